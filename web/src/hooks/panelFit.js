// Panel height fitting: the window follows the panel's height, only in panel mode.
import { useEffect } from 'react';
import { invoke, onWindowMoved } from '../bridge.js';

const MOVE_SETTLE_MS = 200;

export function usePanelFit(page) {
  const { widgetMode, mainRef, showFailure } = page;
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
  }, [widgetMode, mainRef, showFailure]);
}
