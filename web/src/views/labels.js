// The labels that the panel's console and the widget bar share.
import { pauseLabel, phaseLabel, primaryLabel, primaryShortcut, withShortcut } from '../rules.js';

export function controlLabels(view) {
  const hasRegion = view.selectedRegion !== null;
  const { phase } = view.heldStatus;
  const primary = primaryLabel({
    active: view.active,
    hasRegion,
    panelHiddenRequired: view.panelHiddenRequired,
  });
  const primaryKey = primaryShortcut({
    active: view.active,
    hasRegion,
    shortcutKeys: view.shortcutKeys,
  });
  const pause = pauseLabel({ phase, panelHiddenRequired: view.panelHiddenRequired });
  const pauseKey = view.shortcutKeys.pause;
  return {
    phase: phaseLabel(view.shownPhase),
    primary,
    primaryKey,
    primaryTitle: withShortcut(primary, primaryKey),
    // Stopping needs no monitor: only a start does.
    primaryDisabled: (!view.active && !view.selectedMonitor) || phase === 'finishing',
    pause,
    pauseKey,
    pauseTitle: withShortcut(pause, pauseKey),
    pauseEnabled: phase === 'recording' || phase === 'paused',
  };
}

// Props that carry a shortcut hint: the description for assistive technology and the data the
// style sheet shows as a second line. Nothing when there is no shortcut.
export function shortcutHint(key) {
  return key ? { 'aria-description': key, 'data-shortcut': key } : {};
}
