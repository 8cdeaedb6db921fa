// The page's pure rules: what it accepts, how it counts and what its controls read.
import { JOIN, PHASE_LABEL, SHORTCUT_ACTIONS, size, TEXT } from './texts.js';

export const INITIAL_STATUS = Object.freeze({
  session: 0,
  version: 0,
  phase: 'idle',
  frames: 0,
  last: null,
  pending: [],
  message: '',
});

const BUSY = new Set(['starting', 'recording', 'paused', 'finishing']);

export function isBusy(phase) {
  return BUSY.has(phase);
}

export function sameStatus(a, b) {
  return (
    a.session === b.session &&
    a.version === b.version &&
    a.phase === b.phase &&
    a.frames === b.frames &&
    a.last === b.last &&
    a.message === b.message &&
    a.pending.length === b.pending.length &&
    a.pending.every((path, i) => path === b.pending[i])
  );
}

// Answers can arrive in any order: a status is taken only when it is newer than the held one.
// An answer that says what the held status says keeps the held one, so a poll of an unchanged
// recorder redraws nothing.
export function acceptStatus(held, next) {
  if (next.version > held.version) return next;
  if (next.version === held.version && next.frames >= held.frames) {
    return sameStatus(held, next) ? held : next;
  }
  return held;
}

export function elapsedSeconds(status, resetSession) {
  if (resetSession !== null && status.session === resetSession) return 0;
  return Math.floor(status.frames / 30);
}

// The phase the page shows. Once a region has been taken after a recording ended, the page waits
// for the next one, as its reset timer does: the last recording's outcome no longer heads it.
export function shownPhase(status, resetSession) {
  if (resetSession !== null && status.session === resetSession && !isBusy(status.phase)) {
    return 'idle';
  }
  return status.phase;
}

const two = (n) => String(n).padStart(2, '0');

export function elapsedText(seconds) {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor(seconds / 60) % 60;
  return `${two(hours)}:${two(minutes)}:${two(seconds % 60)}`;
}

export const evenDown = (n) => (Number.isFinite(n) ? Math.floor(n / 2) * 2 : 0);

// The region the page will use, or an Error with the page's own text.
export function applyRegionRule(candidate, monitor) {
  const { x, y, width, height } = candidate;
  const whole = [x, y, width, height].every((v) => Number.isInteger(v) && v >= 0);
  if (
    !monitor ||
    !whole ||
    x + width > monitor.width ||
    y + height > monitor.height ||
    width < 2 ||
    height < 2
  ) {
    throw new Error(TEXT.regionRule);
  }
  return { x, y, width: evenDown(width), height: evenDown(height) };
}

// A command's error is its plain text; the page's own failures are Error objects.
export function failureText(error) {
  return typeof error === 'string' ? error : String(error);
}

export function phaseLabel(phase) {
  return PHASE_LABEL[phase] ?? phase;
}

export function primaryLabel({ active, hasRegion, panelHiddenRequired }) {
  if (active) return TEXT.stop;
  if (hasRegion) return panelHiddenRequired ? TEXT.hideAndStart : TEXT.start;
  return TEXT.selectRegion;
}

export function pauseLabel({ phase, panelHiddenRequired }) {
  if (phase !== 'paused') return TEXT.pause;
  return panelHiddenRequired ? TEXT.hideAndResume : TEXT.resume;
}

export function primaryShortcut({ active, hasRegion, shortcutKeys }) {
  return !active && !hasRegion ? shortcutKeys.select : shortcutKeys.record;
}

export function withShortcut(label, shortcut) {
  return shortcut ? `${label} (${shortcut})` : label;
}

export function statusLine(errorText, message, saveNote) {
  return [errorText, message, saveNote].filter((t) => t).join(JOIN);
}

// The partial file of the recording under way is the newest pending one, and it needs no check
// while it is being written; partial files left by earlier recordings still do.
export function unfinishedFiles(status) {
  return isBusy(status.phase) ? status.pending.slice(0, -1) : status.pending;
}

export function attentionText(errorText, status) {
  if (errorText) return errorText;
  if (status.message) return status.message;
  if (unfinishedFiles(status).length > 0) return TEXT.pendingHeading;
  return '';
}

export function monitorOptionText(monitor, index) {
  const label = TEXT.monitorPrefix + (index + 1) + (monitor.primary ? TEXT.primaryMonitor : '');
  return [label, monitor.name, size(monitor.width, monitor.height)].join(JOIN);
}

export function sameMonitor(a, b) {
  return !!a && !!b && JSON.stringify(a) === JSON.stringify(b);
}

export function sameMonitorList(a, b) {
  return a.length === b.length && a.every((monitor, i) => sameMonitor(monitor, b[i]));
}

// What a fresh monitor list does to the selection. `changed` means the selected monitor left or
// changed, so the region no longer means what it did.
export function reconcileMonitors(list, selected) {
  if (!selected) return { selected: list[0] ?? null, changed: false };
  const found = list.find((m) => m.id === selected.id);
  if (found && sameMonitor(found, selected)) return { selected, changed: false };
  return { selected: found ?? list[0] ?? null, changed: true };
}

// What the pre-check covers of the next recording, from the page's choices.
export function recordChoices({ folder, selectedMonitor, selectedRegion, format, sound }) {
  return { folder, target: selectedMonitor, region: selectedRegion, webm: format === 'webm', sound };
}

export function sameChoices(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function readinessDetail(monitor, region, format, answer, folder) {
  const parts = [monitor.name, size(region.width, region.height), format.toUpperCase(), answer, folder];
  return parts.join(JOIN);
}

// Keys that only modify another key: pressing one of them alone never ends a capture.
const MODIFIER_KEYS = new Set([
  'Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper', 'Fn', 'FnLock',
  'Symbol', 'SymbolLock',
]);
const MODIFIER_CODES = new Set([
  'ControlLeft', 'ControlRight', 'ShiftLeft', 'ShiftRight', 'AltLeft', 'AltRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight', 'Fn', 'FnLock',
]);

// The shortcut text of a key press, or null when the press cannot make a shortcut.
export function shortcutText(event) {
  const code = event.code ?? '';
  if (MODIFIER_KEYS.has(event.key) || MODIFIER_CODES.has(code)) return null;
  if (code === '' || code === 'Unidentified') return null;
  const parts = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.shiftKey) parts.push('Shift');
  if (event.altKey) parts.push('Alt');
  if (event.metaKey) parts.push('Super');
  parts.push(code);
  return parts.join('+');
}

// Keys that no program types with: a global shortcut may use them with no modifier.
const LONE_KEYS = new Set([
  'Pause', 'ScrollLock', 'PrintScreen', 'MediaPlayPause', 'MediaStop', 'MediaTrackNext',
  'MediaTrackPrevious', 'MediaSelect', 'AudioVolumeMute', 'AudioVolumeDown', 'AudioVolumeUp',
]);

// A global shortcut takes its keys from every program on the desktop: any other key needs Ctrl,
// Alt or Super with it (Shift only changes what is typed, as Shift+KeyA or Shift+Tab).
export function usableGlobally(text) {
  const parts = text.split('+');
  const code = parts.at(-1);
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code) || LONE_KEYS.has(code)) return true;
  return parts.slice(0, -1).some((p) => p === 'Ctrl' || p === 'Alt' || p === 'Super');
}

export const DEFAULT_KEYS = Object.freeze(
  Object.fromEntries(SHORTCUT_ACTIONS.map(({ action, defaultKey }) => [action, defaultKey])),
);
export const EMPTY_KEYS = Object.freeze({ select: '', record: '', pause: '' });

// The key registered for an action at start-up: the saved file wins (an empty entry included),
// then the page's stored key, then the default.
export function startupKey(saved, action, storedKey) {
  if (saved && Object.prototype.hasOwnProperty.call(saved, action)) return saved[action];
  if (storedKey !== null && storedKey !== undefined) return storedKey;
  return DEFAULT_KEYS[action];
}

// Maps are always sent with the three actions in order.
export function keyMap(keys, action, text) {
  const map = {};
  for (const { action: a } of SHORTCUT_ACTIONS) map[a] = a === action ? text : (keys[a] ?? '');
  return map;
}
