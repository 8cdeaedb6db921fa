// The action runner: one user action at a time, and a new action clears the previous error.
import { useCallback } from 'react';
import { failureText } from '../rules.js';

// actionRunning: the root's ref, also read by the area events, which an action in flight refuses.
export function useActionRunner(actionRunning, setErrorText) {
  return useCallback(
    async (action) => {
      if (actionRunning.current) return;
      actionRunning.current = true;
      setErrorText('');
      try {
        await action();
      } catch (error) {
        setErrorText(failureText(error));
      } finally {
        actionRunning.current = false;
      }
    },
    [actionRunning, setErrorText],
  );
}
