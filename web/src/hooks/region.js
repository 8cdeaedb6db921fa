// Region and monitor choice: which monitor is recorded, which part of it, and the native border
// that shows that part on the screen.
import { useEffect } from 'react';
import { invoke } from '../bridge.js';
import { applyRegionRule, reconcileMonitors, sameMonitor, sameMonitorList } from '../rules.js';
import { TEXT } from '../texts.js';

export function useRegionChoice(page) {
  const { monitors, setMonitors, selectedMonitor, setSelectedMonitor } = page;
  const { setSelectedRegion, regionInput, setRegionInput, regionFormOpen, setRegionFormOpen } = page;
  const { setElapsedResetSession, setErrorText, latest, borderGeneration, actionRunning } = page;
  const { run } = page;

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

  // --- What the shell reports: the monitor list of each poll, and the border's area events.

  const onMonitorList = (list) => {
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

  const onResizeArea = (payload) => {
    const [generation, region] = Array.isArray(payload) ? payload : [];
    if (generation !== borderGeneration.current || actionRunning.current) return;
    takeRegion(region);
  };

  const onCancelArea = (generation) => {
    if (generation !== borderGeneration.current || actionRunning.current) return;
    setSelectedRegion(null);
    setRegionFormOpen(false);
  };

  const actions = {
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
  };

  return { regionDrag, onMonitorList, onResizeArea, onCancelArea, actions };
}

// Border requests keep the native border in step with the selection; each carries a new
// generation, which the border's area events name.
export function useBorderRequests(page) {
  const { selectedMonitor, selectedRegion, active, borderGeneration, showFailure } = page;
  useEffect(() => {
    borderGeneration.current += 1;
    invoke('border', {
      target: selectedMonitor,
      region: selectedRegion,
      generation: borderGeneration.current,
    }).catch(showFailure);
  }, [selectedMonitor, selectedRegion, active, borderGeneration, showFailure]);
}
