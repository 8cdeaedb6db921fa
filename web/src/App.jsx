// The page's one root component: it holds the state, hands it to the hooks that act on it, one
// per concern, and hands the views what they show and what they may start.
import { useCallback, useMemo, useRef, useState } from 'react';
import { useActionRunner } from './hooks/actionRunner.js';
import { useChoices } from './hooks/choices.js';
import { useFiles } from './hooks/files.js';
import { useLifelongActions, useNewest } from './hooks/newest.js';
import { usePanelFit } from './hooks/panelFit.js';
import { useRecordingControls, useReadinessCheck, useRecordingEnd } from './hooks/recording.js';
import { useBorderRequests, useRegionChoice } from './hooks/region.js';
import { useShortcutEditor } from './hooks/shortcuts.js';
import { useStartup } from './hooks/startup.js';
import { useFocusReturn, useViewSwitch } from './hooks/viewSwitch.js';
import {
  acceptStatus,
  elapsedSeconds,
  elapsedText,
  EMPTY_KEYS,
  failureText,
  INITIAL_STATUS,
  isBusy,
  shownPhase,
} from './rules.js';
import { loadSettings } from './settings.js';
import Header from './views/Header.jsx';
import PanelBody from './views/PanelBody.jsx';
import SettingsBody from './views/SettingsBody.jsx';
import StatusLine from './views/StatusLine.jsx';
import WidgetBar from './views/WidgetBar.jsx';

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
  const latest = useNewest({
    selectedMonitor,
    selectedRegion,
    heldStatus,
    format,
    sound,
    folder,
    cursor,
    widgetMode,
  });

  const accept = useCallback((status) => setHeldStatus((held) => acceptStatus(held, status)), []);
  const showFailure = useCallback((error) => setErrorText(failureText(error)), []);
  const run = useActionRunner(actionRunning, setErrorText);

  // What the concerns below read and change: the state of this redraw, its setters and refs.
  const page = {
    initial,
    heldStatus,
    accept,
    active,
    monitors,
    setMonitors,
    selectedMonitor,
    setSelectedMonitor,
    selectedRegion,
    setSelectedRegion,
    regionInput,
    setRegionInput,
    setAudioDevice,
    format,
    setFormat,
    sound,
    setSound,
    folder,
    setFolder,
    setCursor,
    pinned,
    setPinned,
    settingsOpen,
    setSettingsOpen,
    setErrorText,
    showFailure,
    setSaveNote,
    regionFormOpen,
    setRegionFormOpen,
    shortcutKeys,
    setShortcutKeys,
    editingAction,
    setEditingAction,
    saveMode,
    setSaveMode,
    widgetMode,
    setWidgetMode,
    setPanelHiddenRequired,
    setTrayShown,
    recheckCount,
    setRecheckCount,
    readiness,
    setReadiness,
    setKeysReady,
    setElapsedResetSession,
    run,
    actionRunning,
    borderGeneration,
    stoppedSession,
    saveAskedSession,
    readinessCheck,
    mainRef,
    panelFocus,
    widgetFocus,
    refocus,
    latest,
  };

  // --- What the user can do, by concern.
  const views = useViewSwitch(page);
  const files = useFiles(page);
  const region = useRegionChoice(page);
  const recording = useRecordingControls(page, region.regionDrag);
  const choices = useChoices(page);
  const shortcuts = useShortcutEditor(page);

  // --- What the page does by itself; the effects run in this order.
  usePanelFit(page);
  useFocusReturn(page);
  useStartup(page, views.setWidget, {
    onRecorderKey: recording.onRecorderKey,
    onMonitorList: region.onMonitorList,
    onResizeArea: region.onResizeArea,
    onCancelArea: region.onCancelArea,
  });
  useBorderRequests(page);
  const readinessActions = useReadinessCheck(page, formatTime);
  useRecordingEnd(page, views.localWidgetSwitch, files.saveAs);

  // --- What the views may start.
  const actions = useLifelongActions({
    ...recording.actions,
    ...views.actions,
    ...region.actions,
    ...readinessActions,
    ...choices.actions,
    ...files.actions,
    ...shortcuts.actions,
  });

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

