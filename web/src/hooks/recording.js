// Recording controls: start, stop and pause, from the buttons and from the global shortcuts;
// the readiness check that pre-checks the next recording; and what follows a recording's end.
import { useEffect } from 'react';
import { invoke } from '../bridge.js';
import { failureText, readinessDetail, recordChoices, sameChoices } from '../rules.js';
import { TEXT } from '../texts.js';

// regionDrag: a toggle with no region chosen asks for one instead.
export function useRecordingControls(page, regionDrag) {
  const { heldStatus, active, selectedRegion, readiness, setSaveNote, editingAction } = page;
  const { regionFormOpen, latest, stoppedSession, accept, run } = page;

  // basis: the held status, or the one a shortcut event carries.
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

  // A global shortcut: [action, the status it was pressed in].
  const onRecorderKey = (payload) => {
    if (editingAction !== null || regionFormOpen) return;
    const [action, status] = Array.isArray(payload) ? payload : [];
    if (action === 'record') run(() => recordToggle(status));
    else if (action === 'pause') run(() => pauseToggle(status));
    else if (!active) run(regionDrag);
  };

  const actions = {
    recordToggle: () => run(() => recordToggle(heldStatus)),
    pauseToggle: () => run(() => pauseToggle(heldStatus)),
  };

  return { onRecorderKey, actions };
}

// Readiness check: a pre-check of the next recording, dropped when superseded.
export function useReadinessCheck(page, formatTime) {
  const { active, selectedMonitor, selectedRegion, folder, format, sound, recheckCount } = page;
  const { setReadiness, setRecheckCount, readinessCheck } = page;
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
  }, [
    active,
    selectedMonitor,
    selectedRegion,
    folder,
    format,
    sound,
    recheckCount,
    formatTime,
    readinessCheck,
    setReadiness,
  ]);

  return { recheck: () => setRecheckCount((n) => n + 1) };
}

// End of a recording: bring back the panel the page stopped, and offer save-as once.
export function useRecordingEnd(page, localWidgetSwitch, saveAs) {
  const { heldStatus, saveMode, stoppedSession, saveAskedSession, showFailure } = page;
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
  }, [
    phase,
    session,
    saveMode,
    stoppedSession,
    saveAskedSession,
    localWidgetSwitch,
    saveAs,
    showFailure,
  ]);
}
