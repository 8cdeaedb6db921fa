// The page's one root component: it holds the state, talks to the shell through the bridge and
// hands the views what they show and what they may start.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, listen, onWindowMoved } from './bridge.js';
import {
  acceptStatus,
  applyRegionRule,
  DEFAULT_KEYS,
  elapsedSeconds,
  elapsedText,
  EMPTY_KEYS,
  failureText,
  INITIAL_STATUS,
  isBusy,
  keyMap,
  readinessDetail,
  reconcileMonitors,
  recordChoices,
  sameChoices,
  sameMonitor,
  sameMonitorList,
  shownPhase,
  startupKey,
  usableGlobally,
} from './rules.js';
import { loadSettings, storedKey, writeSetting } from './settings.js';
import { SHORTCUT_ACTIONS, TEXT } from './texts.js';
import Header from './views/Header.jsx';
import PanelBody from './views/PanelBody.jsx';
import SettingsBody from './views/SettingsBody.jsx';
import StatusLine from './views/StatusLine.jsx';
import WidgetBar from './views/WidgetBar.jsx';

const STATUS_POLL_MS = 200;
const MONITOR_POLL_MS = 1800;
const MOVE_SETTLE_MS = 200;

export function koreanTime(date = new Date()) {
  return date.toLocaleTimeString('ko-KR');
}

export default function App({ formatTime = koreanTime }) {
  const [initial] = useState(loadSettings);

  const [heldStatus, setHeldStatus] = useState(INITIAL_STATUS);
  const [monitors, setMonitors] = useState([]);
  const [selectedMonitor, setSelectedMonitor] = useState(null);
  const [selectedRegion, setSelectedRegion] = useState(null);
  const [regionInput, setRegionInput] = useState({ x: 0, y: 0, width: 800, height: 600 });
  const [audioDevice, setAudioDevice] = useState('');
  const [format, setFormat] = useState(initial.format);
  const [sound, setSound] = useState(false);
  const [folder, setFolder] = useState(initial.folder);
  const [cursor, setCursor] = useState(initial.cursor);
  const [pinned, setPinned] = useState(initial.pinned);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [errorText, setErrorText] = useState('');
  const [saveNote, setSaveNote] = useState('');
  const [regionFormOpen, setRegionFormOpen] = useState(false);
  const [shortcutKeys, setShortcutKeys] = useState(EMPTY_KEYS);
  const [editingAction, setEditingAction] = useState(null);
  const [saveMode, setSaveMode] = useState(initial.saveMode);
  const [widgetMode, setWidgetMode] = useState(false);
  const [panelHiddenRequired, setPanelHiddenRequired] = useState(false);
  const [trayShown, setTrayShown] = useState(true);
  const [recheckCount, setRecheckCount] = useState(0);
  const [readiness, setReadiness] = useState(null);
  const [keysReady, setKeysReady] = useState(false);
  const [elapsedResetSession, setElapsedResetSession] = useState(null);

  const actionRunning = useRef(false);
  const borderGeneration = useRef(0);
  const stoppedSession = useRef(null);
  const saveAskedSession = useRef(0);
  const readinessCheck = useRef(0);
  const mainRef = useRef(null);
  const panelFocus = useRef(null);
  const widgetFocus = useRef(null);
  const refocus = useRef(false);

  const active = isBusy(heldStatus.phase);
  const elapsed = elapsedText(elapsedSeconds(heldStatus, elapsedResetSession));
  const phaseShown = shownPhase(heldStatus, elapsedResetSession);

  // The newest state, for answers that arrive after the redraw that sent their call.
  const latest = useRef(null);
  latest.current = {
    selectedMonitor,
    selectedRegion,
    heldStatus,
    format,
    sound,
    folder,
    cursor,
    widgetMode,
  };

  const accept = useCallback((status) => setHeldStatus((held) => acceptStatus(held, status)), []);
  const showFailure = useCallback((error) => setErrorText(failureText(error)), []);

  // One user action at a time; a new action clears the previous error.
  const run = useCallback(async (action) => {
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
  }, []);

  // byUser: the switch comes from the view's own button. A click may leave the focus on the page
  // itself (some engines give buttons no focus on click).
  const localWidgetSwitch = useCallback((on, byUser = false) => {
    // The focus moves on to the other view when the user was working in the page.
    const focused = document.activeElement;
    const working = byUser || (focused !== null && focused !== document.body);
    refocus.current = latest.current.widgetMode !== on && working;
    setWidgetMode(on);
    setEditingAction(null);
    setRegionFormOpen(false);
    setSettingsOpen(false);
    writeSetting('widget', on ? '1' : '0');
  }, []);

  const setWidget = useCallback(
    async (on, byUser = false) => {
      await invoke('widget_mode', { enabled: on });
      localWidgetSwitch(on, byUser);
    },
    [localWidgetSwitch],
  );

  const saveAs = useCallback(async () => {
    const path = await invoke('save_as');
    setSaveNote(path === null ? TEXT.keptAutoName : TEXT.savedTo + path);
  }, []);

  // --- Operations that read the state of the redraw that offered them.

  const takeRegion = (region) => {
    setSelectedRegion(region);
    setRegionInput(region);
    setRegionFormOpen(false);
    setElapsedResetSession(latest.current.heldStatus.session);
  };

  const applyRegion = (candidate, monitor = selectedMonitor) => {
    takeRegion(applyRegionRule(candidate, monitor));
  };

  const regionDrag = async () => {
    const asked = selectedMonitor;
    if (!asked) throw new Error(TEXT.checkMonitor);
    const region = await invoke('select_region', { target: asked });
    if (region === null) return;
    // The list may have changed while the selector was open: a region drawn on a monitor that
    // is no longer the selected one would be recorded on the wrong screen.
    const now = latest.current.selectedMonitor;
    if (!sameMonitor(now, asked)) throw new Error(TEXT.checkMonitor);
    applyRegion(region, now);
  };

  const recordToggle = async (basis) => {
    if (basis.phase === 'starting' || basis.phase === 'recording' || basis.phase === 'paused') {
      const answer = await invoke('control', {
        session: basis.session,
        version: basis.version,
        action: 'stop',
      });
      if (answer.session === basis.session && answer.phase === 'finishing') {
        stoppedSession.current = basis.session;
      }
      accept(answer);
      return;
    }
    if (basis.phase === 'finishing') return;
    if (!selectedRegion) {
      await regionDrag();
      return;
    }
    setSaveNote('');
    // The pre-check takes time and the panel stays usable meanwhile: the start carries what the
    // panel shows when it is sent, and choices that changed during a check are checked again.
    let checked = readiness?.ok ? null : recordChoices(latest.current);
    while (checked) {
      await invoke('prepare_output', checked);
      const now = recordChoices(latest.current);
      // Another monitor, chosen or listed meanwhile, has cleared the region.
      if (!now.region) throw new Error(TEXT.checkMonitor);
      checked = sameChoices(now, checked) ? null : now;
    }
    const answer = await invoke('start', {
      version: basis.version,
      ...recordChoices(latest.current),
      cursor: latest.current.cursor,
    });
    accept(answer);
  };

  const pauseToggle = async (basis) => {
    const action = basis.phase === 'paused' ? 'resume' : 'pause';
    accept(await invoke('control', { session: basis.session, version: basis.version, action }));
  };

  // captured: the text of a key the user just pressed, checked before anything is sent.
  const applyKeys = (keys, captured = null) =>
    run(async () => {
      if (captured !== null && !usableGlobally(captured)) throw new Error(TEXT.keyNeedsModifier);
      await invoke('apply_keys', { keys, persist: true });
      setShortcutKeys(keys);
      setEditingAction(null);
    });

  // --- Handlers that subscriptions made once at start-up call; replaced at every redraw.

  const keyHandler = useRef(null);
  keyHandler.current = (payload) => {
    if (editingAction !== null || regionFormOpen) return;
    const [action, status] = Array.isArray(payload) ? payload : [];
    if (action === 'record') run(() => recordToggle(status));
    else if (action === 'pause') run(() => pauseToggle(status));
    else if (!active) run(regionDrag);
  };

  const monitorHandler = useRef(null);
  monitorHandler.current = (list) => {
    // The same list again keeps the held one: an unchanged desktop redraws nothing.
    setMonitors((held) => (sameMonitorList(held, list) ? held : list));
    const { selected, changed } = reconcileMonitors(list, selectedMonitor);
    if (selected !== selectedMonitor) setSelectedMonitor(selected);
    if (changed) {
      setSelectedRegion(null);
      setRegionFormOpen(false);
      setErrorText(TEXT.monitorsChanged);
    }
  };

  const resizeHandler = useRef(null);
  resizeHandler.current = (payload) => {
    const [generation, region] = Array.isArray(payload) ? payload : [];
    if (generation !== borderGeneration.current || actionRunning.current) return;
    takeRegion(region);
  };

  const cancelHandler = useRef(null);
  cancelHandler.current = (generation) => {
    if (generation !== borderGeneration.current || actionRunning.current) return;
    setSelectedRegion(null);
    setRegionFormOpen(false);
  };

  // --- Panel height fitting: the window follows the panel's height, only in panel mode.
  useEffect(() => {
    if (widgetMode) return undefined;
    const element = mainRef.current;
    let torn = false;
    let frame = null;
    let settle = null;
    let unlisten = null;

    const measure = () => {
      frame = null;
      if (torn) return;
      const height = Math.ceil(element.getBoundingClientRect().height * window.devicePixelRatio);
      if (height > 0) {
        invoke('fit_panel_height', { height }).catch((error) => {
          if (!torn) showFailure(error);
        });
      }
    };
    const schedule = () => {
      if (torn || frame !== null) return;
      frame = window.requestAnimationFrame(measure);
    };
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(schedule) : null;
    observer?.observe(element);
    window.addEventListener('resize', schedule);
    document.addEventListener('visibilitychange', schedule);
    onWindowMoved(() => {
      clearTimeout(settle);
      settle = setTimeout(schedule, MOVE_SETTLE_MS);
    }).then(
      (end) => {
        if (torn) end();
        else unlisten = end;
      },
      (error) => {
        if (!torn) showFailure(error);
      },
    );
    schedule();

    return () => {
      torn = true;
      observer?.disconnect();
      window.removeEventListener('resize', schedule);
      document.removeEventListener('visibilitychange', schedule);
      clearTimeout(settle);
      if (frame !== null) window.cancelAnimationFrame(frame);
      unlisten?.();
    };
  }, [widgetMode, showFailure]);

  // --- The control that switched the view leaves with it, and the focus would fall back to the
  // page itself: after a switch the user started, it goes to the control that switches back.
  // The restore at start-up takes no focus.
  useEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    const focused = document.activeElement;
    if (focused && focused !== document.body && focused.isConnected) return;
    (widgetMode ? widgetFocus : panelFocus).current?.focus();
  }, [widgetMode]);

  // --- Start-up, once after the first display.
  useEffect(() => {
    let ended = false;
    const unlistens = [];

    const pollStatus = () => invoke('get_state').then(accept, showFailure);
    const pollMonitors = () =>
      invoke('list_monitors').then((list) => monitorHandler.current(list), showFailure);
    // A tray host may come and go: the way back to the panel is told as it is now.
    const pollTray = () => invoke('tray_shown').then(setTrayShown, showFailure);

    pollStatus();
    pollMonitors();
    invoke('panel_hidden_required').then(setPanelHiddenRequired, showFailure);
    pollTray();
    if (initial.widget) run(() => setWidget(true));
    if (!initial.folder) invoke('default_folder').then(setFolder, showFailure);
    invoke('pin', { value: initial.pinned }).catch(showFailure);

    (async () => {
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
        if (!ended) setShortcutKeys(registered);
      } catch (error) {
        showFailure(error);
      } finally {
        if (!ended) setKeysReady(true);
      }
    })();

    const subscribe = (event, handler) =>
      listen(event, handler).then(
        (end) => (ended ? end() : unlistens.push(end)),
        showFailure,
      );
    subscribe('recorder-key', (payload) => keyHandler.current(payload));
    subscribe('cancel-selected-area', (payload) => cancelHandler.current(payload));
    subscribe('resize-selected-area', (payload) => resizeHandler.current(payload));

    const statusTimer = setInterval(pollStatus, STATUS_POLL_MS);
    const monitorTimer = setInterval(() => {
      pollMonitors();
      pollTray();
    }, MONITOR_POLL_MS);
    return () => {
      ended = true;
      clearInterval(statusTimer);
      clearInterval(monitorTimer);
      unlistens.forEach((end) => end());
    };
    // Runs once: what it names here never changes, and later redraws reach it only through the
    // handler refs.
  }, [initial, accept, showFailure, run, setWidget]);

  // --- Border requests keep the native border in step with the selection.
  useEffect(() => {
    borderGeneration.current += 1;
    invoke('border', {
      target: selectedMonitor,
      region: selectedRegion,
      generation: borderGeneration.current,
    }).catch(showFailure);
  }, [selectedMonitor, selectedRegion, active, showFailure]);

  // --- Readiness check: a pre-check of the next recording, dropped when superseded.
  useEffect(() => {
    const check = ++readinessCheck.current;
    setReadiness(null);
    // An empty folder is checked too, so its failure shows instead of an endless wait.
    if (active || !selectedMonitor || !selectedRegion) return;
    const monitor = selectedMonitor;
    const region = selectedRegion;
    invoke('prepare_output', {
      folder,
      target: monitor,
      region,
      webm: format === 'webm',
      sound,
    }).then(
      (answer) => {
        if (check !== readinessCheck.current) return;
        const detail = readinessDetail(monitor, region, format, answer, folder);
        setReadiness({ ok: true, detail, time: formatTime(new Date()) });
      },
      (error) => {
        if (check !== readinessCheck.current) return;
        setReadiness({ ok: false, detail: failureText(error), time: formatTime(new Date()) });
      },
    );
  }, [active, selectedMonitor, selectedRegion, folder, format, sound, recheckCount, formatTime]);

  // --- End of a recording: bring back the panel the page stopped, and offer save-as once.
  const { phase, session } = heldStatus;
  useEffect(() => {
    if (phase !== 'saved' && phase !== 'failed') return;
    const restore = stoppedSession.current === session;
    const ask = phase === 'saved' && saveMode === 'ask' && saveAskedSession.current !== session;
    if (!restore && !ask) return;
    stoppedSession.current = null;
    if (ask) saveAskedSession.current = session;
    (async () => {
      if (restore) {
        const restored = await invoke('restore_stopped_panel', { session });
        if (!restored) return;
        localWidgetSwitch(false);
      }
      if (ask) await saveAs();
    })().catch(showFailure);
  }, [phase, session, saveMode, localWidgetSwitch, saveAs, showFailure]);

  // --- What the views may start.
  // The views get one set of actions for the page's whole life, each calling the newest of its
  // kind: a redraw then leaves every part whose view values did not change alone.
  const newestActions = useRef(null);
  newestActions.current = {
    recordToggle: () => run(() => recordToggle(heldStatus)),
    pauseToggle: () => run(() => pauseToggle(heldStatus)),
    enterWidget: () => run(() => setWidget(true, true)),
    leaveWidget: () => run(() => setWidget(false, true)),
    hideWidget: () => run(() => invoke('hide_widget')),
    togglePin: () =>
      run(async () => {
        await invoke('pin', { value: !pinned });
        writeSetting('pin', pinned ? '0' : '1');
        setPinned(!pinned);
      }),
    toggleSettings: () => {
      setEditingAction(null);
      setSettingsOpen(!settingsOpen);
    },
    chooseMonitor: (id) => {
      setSelectedMonitor(monitors.find((m) => m.id === id) ?? null);
      setSelectedRegion(null);
      setRegionFormOpen(false);
    },
    regionDrag: () => run(regionDrag),
    wholeMonitor: () =>
      run(async () => {
        if (!selectedMonitor) return;
        applyRegion({ x: 0, y: 0, width: selectedMonitor.width, height: selectedMonitor.height });
      }),
    toggleRegionForm: () => setRegionFormOpen(!regionFormOpen),
    editRegionInput: (field, value) => setRegionInput((input) => ({ ...input, [field]: value })),
    submitRegionInput: () => run(async () => applyRegion(regionInput)),
    recheck: () => setRecheckCount((n) => n + 1),
    chooseFormat: (value) => {
      writeSetting('format', value);
      setFormat(value === 'webm' ? 'webm' : 'mp4');
    },
    switchSound: (on) =>
      run(async () => {
        if (on) {
          setAudioDevice(await invoke('audio_device'));
          setSound(true);
        } else {
          setSound(false);
        }
      }),
    inspect: (path) =>
      run(async () => {
        setSaveNote(await invoke('inspect_recovery', { path }));
      }),
    revealPending: (path) => run(() => invoke('open_output', { folder: true, pending: path })),
    openLast: () => run(() => invoke('open_output', { folder: false })),
    revealLast: () => run(() => invoke('open_output', { folder: true })),
    saveAs: () => run(saveAs),
    chooseCursor: (on) => {
      writeSetting('cursor', on ? '1' : '0');
      setCursor(on);
    },
    chooseFolder: () =>
      run(async () => {
        const path = await invoke('choose_folder');
        if (path === null) return;
        setFolder(path);
        writeSetting('folder', path);
      }),
    chooseSaveMode: (value) => {
      writeSetting('saveMode', value);
      setSaveMode(value === 'ask' ? 'ask' : 'auto');
    },
    startCapture: (action) => setEditingAction(action),
    endCapture: () => setEditingAction(null),
    captureKey: (action, text) => applyKeys(keyMap(shortcutKeys, action, text), text),
    clearKey: (action) => applyKeys(keyMap(shortcutKeys, action, '')),
    defaultKey: (action) => applyKeys(keyMap(shortcutKeys, action, DEFAULT_KEYS[action])),
    restoreAllKeys: () => applyKeys({ ...DEFAULT_KEYS }),
  };

  const actions = useMemo(
    () =>
      Object.fromEntries(
        Object.keys(newestActions.current).map((name) => [
          name,
          (...args) => newestActions.current[name](...args),
        ]),
      ),
    [],
  );

  // What the views show of the status: the frames reach them only as the elapsed time, so a poll
  // that only counts frames redraws the elapsed time alone.
  const { session: shownSession, version, last, pending, message } = heldStatus;
  const pendingKey = pending.join('\n');
  const shownStatus = useMemo(
    () => ({ session: shownSession, version, phase: heldStatus.phase, last, pending, message }),
    // pending by its paths: an equal list in a newer status is the same list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [shownSession, version, heldStatus.phase, last, pendingKey, message],
  );

  const view = useMemo(
    () => ({
      heldStatus: shownStatus,
      active,
      shownPhase: phaseShown,
      monitors,
      selectedMonitor,
      selectedRegion,
      regionInput,
      regionFormOpen,
      audioDevice,
      format,
      sound,
      folder,
      cursor,
      pinned,
      saveMode,
      settingsOpen,
      errorText,
      saveNote,
      shortcutKeys,
      editingAction,
      keysReady,
      panelHiddenRequired,
      trayShown,
      readiness,
    }),
    [
      shownStatus,
      active,
      phaseShown,
      monitors,
      selectedMonitor,
      selectedRegion,
      regionInput,
      regionFormOpen,
      audioDevice,
      format,
      sound,
      folder,
      cursor,
      pinned,
      saveMode,
      settingsOpen,
      errorText,
      saveNote,
      shortcutKeys,
      editingAction,
      keysReady,
      panelHiddenRequired,
      trayShown,
      readiness,
    ],
  );

  if (widgetMode) {
    return (
      <WidgetBar
        view={view}
        elapsed={elapsed}
        actions={actions}
        mainRef={mainRef}
        openPanelRef={widgetFocus}
      />
    );
  }
  return (
    <main ref={mainRef} className={settingsOpen ? 'settings' : 'panel'}>
      <Header view={view} actions={actions} widgetRef={panelFocus} />
      {settingsOpen ? (
        <SettingsBody view={view} actions={actions} />
      ) : (
        <PanelBody view={view} elapsed={elapsed} actions={actions} />
      )}
      <StatusLine view={view} />
    </main>
  );
}

