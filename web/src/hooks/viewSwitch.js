// The page's three views: the work panel, the settings view and the widget bar, and where the
// keyboard focus goes when the user switches between them.
import { useCallback, useEffect } from 'react';
import { invoke } from '../bridge.js';
import { writeSetting } from '../settings.js';

export function useViewSwitch(page) {
  const { setWidgetMode, setEditingAction, setRegionFormOpen, setSettingsOpen } = page;
  const { latest, refocus, run, pinned, setPinned, settingsOpen } = page;

  // byUser: the switch comes from the view's own button. A click may leave the focus on the page
  // itself (some engines give buttons no focus on click).
  const localWidgetSwitch = useCallback(
    (on, byUser = false) => {
      // The focus moves on to the other view when the user was working in the page.
      const focused = document.activeElement;
      const working = byUser || (focused !== null && focused !== document.body);
      refocus.current = latest.current.widgetMode !== on && working;
      setWidgetMode(on);
      setEditingAction(null);
      setRegionFormOpen(false);
      setSettingsOpen(false);
      writeSetting('widget', on ? '1' : '0');
    },
    [latest, refocus, setWidgetMode, setEditingAction, setRegionFormOpen, setSettingsOpen],
  );

  const setWidget = useCallback(
    async (on, byUser = false) => {
      await invoke('widget_mode', { enabled: on });
      localWidgetSwitch(on, byUser);
    },
    [localWidgetSwitch],
  );

  const actions = {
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
  };

  return { localWidgetSwitch, setWidget, actions };
}

// The control that switched the view leaves with it, and the focus would fall back to the page
// itself: after a switch the user started, it goes to the control that switches back. The
// restore at start-up takes no focus.
export function useFocusReturn(page) {
  const { widgetMode, refocus, panelFocus, widgetFocus } = page;
  useEffect(() => {
    if (!refocus.current) return;
    refocus.current = false;
    const focused = document.activeElement;
    if (focused && focused !== document.body && focused.isConnected) return;
    (widgetMode ? widgetFocus : panelFocus).current?.focus();
  }, [widgetMode, refocus, panelFocus, widgetFocus]);
}
