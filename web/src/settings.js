// The user's choices kept in the web view's local storage. Storage that is missing or throws
// (disabled, full, or refused for the origin) leaves the defaults in place: the page must still
// open.

function storage() {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readSetting(key) {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeSetting(key, value) {
  try {
    storage()?.setItem(key, value);
  } catch {
    // The choice still applies for this run.
  }
}

export function loadSettings() {
  return {
    // Only "webm" selects WebM; any other stored word records MP4 and reads as "mp4".
    format: readSetting('format') === 'webm' ? 'webm' : 'mp4',
    folder: readSetting('folder') ?? '',
    cursor: (readSetting('cursor') ?? '1') === '1',
    pinned: readSetting('pin') === '1',
    saveMode: readSetting('saveMode') === 'ask' ? 'ask' : 'auto',
    widget: readSetting('widget') === '1',
  };
}

export function storedKey(action) {
  return readSetting(`key-${action}`);
}
