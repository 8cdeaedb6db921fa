// Global shortcuts: their registration at start-up and the editor in the settings view.
import { invoke } from '../bridge.js';
import { DEFAULT_KEYS, EMPTY_KEYS, failureText, keyMap, startupKey, usableGlobally } from '../rules.js';
import { storedKey } from '../settings.js';
import { SHORTCUT_ACTIONS, TEXT } from '../texts.js';

// The start-up registration: the saved shortcuts, else the stored or default ones, registered one
// action after the other, so that one refused key leaves the others registered. ended: whether
// the page has gone meanwhile.
export async function registerStartupKeys(page, ended) {
  const { setErrorText, setShortcutKeys, setKeysReady, showFailure } = page;
  const registered = { ...EMPTY_KEYS };
  try {
    const saved = await invoke('saved_keys');
    for (const { action } of SHORTCUT_ACTIONS) {
      const key = startupKey(saved, action, storedKey(action));
      try {
        await invoke('apply_keys', { keys: keyMap(registered, action, key), persist: false });
        registered[action] = key;
      } catch (error) {
        setErrorText(key + TEXT.keyFailed + failureText(error));
      }
    }
    if (!ended()) setShortcutKeys(registered);
  } catch (error) {
    showFailure(error);
  } finally {
    if (!ended()) setKeysReady(true);
  }
}

export function useShortcutEditor(page) {
  const { shortcutKeys, setShortcutKeys, setEditingAction, run } = page;

  // captured: the text of a key the user just pressed, checked before anything is sent.
  const applyKeys = (keys, captured = null) =>
    run(async () => {
      if (captured !== null && !usableGlobally(captured)) throw new Error(TEXT.keyNeedsModifier);
      await invoke('apply_keys', { keys, persist: true });
      setShortcutKeys(keys);
      setEditingAction(null);
    });

  const actions = {
    startCapture: (action) => setEditingAction(action),
    endCapture: () => setEditingAction(null),
    captureKey: (action, text) => applyKeys(keyMap(shortcutKeys, action, text), text),
    clearKey: (action) => applyKeys(keyMap(shortcutKeys, action, '')),
    defaultKey: (action) => applyKeys(keyMap(shortcutKeys, action, DEFAULT_KEYS[action])),
    restoreAllKeys: () => applyKeys({ ...DEFAULT_KEYS }),
  };

  return { actions };
}
