// Start-up, once after the first display: the first calls, the shortcut registration, the
// subscriptions to the shell's events and the polls that then run for the page's whole life.
import { useEffect, useEffectEvent } from 'react';
import { invoke, listen } from '../bridge.js';
import { registerStartupKeys } from './shortcuts.js';

const STATUS_POLL_MS = 200;
const MONITOR_POLL_MS = 1800;

// handlers: what the events and the monitor poll reach, made anew at every redraw; as effect
// events they act on the current state although the subscriptions are made once.
export function useStartup(page, setWidget, handlers) {
  const { initial, accept, showFailure, run } = page;
  const { setTrayShown, setPanelHiddenRequired, setFolder } = page;
  const { setErrorText, setShortcutKeys, setKeysReady } = page;

  const onRecorderKey = useEffectEvent(handlers.onRecorderKey);
  const onMonitorList = useEffectEvent(handlers.onMonitorList);
  const onResizeArea = useEffectEvent(handlers.onResizeArea);
  const onCancelArea = useEffectEvent(handlers.onCancelArea);

  useEffect(() => {
    let ended = false;
    const unlistens = [];

    const pollStatus = () => invoke('get_state').then(accept, showFailure);
    const pollMonitors = () =>
      invoke('list_monitors').then((list) => onMonitorList(list), showFailure);

    pollStatus();
    pollMonitors();
    invoke('panel_hidden_required').then(setPanelHiddenRequired, showFailure);
    if (initial.widget) run(() => setWidget(true));
    if (!initial.folder) invoke('default_folder').then(setFolder, showFailure);
    invoke('pin', { value: initial.pinned }).catch(showFailure);

    const keySetters = { setErrorText, setShortcutKeys, setKeysReady, showFailure };
    registerStartupKeys(keySetters, () => ended);

    const subscribe = (event, handler) =>
      listen(event, handler).then(
        (end) => (ended ? end() : unlistens.push(end)),
        showFailure,
      );
    subscribe('recorder-key', (payload) => onRecorderKey(payload));
    subscribe('cancel-selected-area', (payload) => onCancelArea(payload));
    subscribe('resize-selected-area', (payload) => onResizeArea(payload));
    // A tray host may come and go, and the way back to a hidden panel with it. The shell tells
    // each change; asked once the subscription holds, no change can fall between the two.
    subscribe('tray-shown', (shown) => setTrayShown(shown)).then(() => {
      if (!ended) invoke('tray_shown').then(setTrayShown, showFailure);
    });

    const statusTimer = setInterval(pollStatus, STATUS_POLL_MS);
    const monitorTimer = setInterval(pollMonitors, MONITOR_POLL_MS);
    return () => {
      ended = true;
      clearInterval(statusTimer);
      clearInterval(monitorTimer);
      unlistens.forEach((end) => end());
    };
    // Runs once: what it names here never changes, and later redraws reach it only through the
    // effect events.
  }, [
    initial,
    accept,
    showFailure,
    run,
    setWidget,
    setTrayShown,
    setPanelHiddenRequired,
    setFolder,
    setErrorText,
    setShortcutKeys,
    setKeysReady,
  ]);
}
