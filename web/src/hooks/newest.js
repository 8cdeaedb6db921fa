// Values of the newest redraw for code that runs later: answers that arrive after the redraw that
// sent their call, and the views' actions, which stay the same functions for the page's whole
// life. Both are brought up to date as each redraw is put on the screen, before any event can
// reach them.
import { useLayoutEffect, useRef, useState } from 'react';

// A ref that holds value as of the newest redraw on the screen.
export function useNewest(value) {
  const newest = useRef(value);
  useLayoutEffect(() => {
    newest.current = value;
  });
  return newest;
}

// One function per action of fresh, made once, each calling that action of the newest redraw:
// a redraw then leaves every view whose values did not change alone.
export function useLifelongActions(fresh) {
  const newest = useNewest(fresh);
  const [actions] = useState(() => {
    const call = (name) => (...args) => newest.current[name](...args);
    return Object.fromEntries(Object.keys(fresh).map((name) => [name, call(name)]));
  });
  return actions;
}
