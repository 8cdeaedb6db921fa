// The recorded files: the last one and the unfinished ones the history lists, and save-as.
import { useCallback } from 'react';
import { invoke } from '../bridge.js';
import { TEXT } from '../texts.js';

export function useFiles(page) {
  const { setSaveNote, run } = page;

  const saveAs = useCallback(async () => {
    const path = await invoke('save_as');
    setSaveNote(path === null ? TEXT.keptAutoName : TEXT.savedTo + path);
  }, [setSaveNote]);

  const actions = {
    inspect: (path) =>
      run(async () => {
        setSaveNote(await invoke('inspect_recovery', { path }));
      }),
    revealPending: (path) => run(() => invoke('open_output', { folder: true, pending: path })),
    openLast: () => run(() => invoke('open_output', { folder: false })),
    revealLast: () => run(() => invoke('open_output', { folder: true })),
    saveAs: () => run(saveAs),
  };

  return { saveAs, actions };
}
