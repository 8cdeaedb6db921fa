// What the X server has of the program's windows, read for the desktop suites in real/. The
// window manager makes a new frame each time a window is mapped, so a window's id found in one
// call can be gone in the next: geometry is read in one call about the client window alone, and
// a search that met a window going during its walk walks the tree again.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { until } from '../../../../web/shell/webdriver.mjs';

// A helper program ends within a minute or fails with its name: one that waits on a window that
// never comes would otherwise hold the test.
export const run = (file, args) => promisify(execFile)(file, args, { timeout: 60000 });

// The ids of the windows `xdotool search <args>` finds; none when none matches.
export async function findWindows(...args) {
  const found = await until(async () => {
    try {
      const { stdout } = await run('xdotool', ['search', ...args]);
      return { ids: stdout.trim().split('\n').filter(Boolean) };
    } catch (error) {
      // Nothing matches: status 1 and nothing said. A window gone during the walk: an X error,
      // and the tree is walked again.
      if (error.killed) throw error;
      return /X Error/.test(error.stderr ?? '') ? null : { ids: [] };
    }
  }, `a window search (${args.join(' ')}) that no closing window disturbs`, 60000);
  return found.ids;
}

// The client's own place on the screen (its inside), its frame extents (left, right, top,
// bottom; none without a frame) and whether it is shown.
export async function clientGeometry(client) {
  const { stdout } = await run('xwininfo', ['-id', client, '-stats', '-wm']);
  const field = (name) => Number.parseInt(stdout.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1], 10);
  const extents = stdout.match(/Frame extents: (\d+), (\d+), (\d+), (\d+)/);
  const [left, right, top, bottom] = extents ? extents.slice(1).map(Number) : [0, 0, 0, 0];
  return {
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
    viewable: /Map State: IsViewable/.test(stdout),
    frame: { left, right, top, bottom },
  };
}

// Outer left, top, width and height of the client with its frame, and whether it is shown.
export async function outer(client) {
  const { x, y, width, height, viewable, frame } = await clientGeometry(client);
  return {
    x: x - frame.left,
    y: y - frame.top,
    width: width + frame.left + frame.right,
    height: height + frame.top + frame.bottom,
    viewable,
  };
}

// The client's outer place while it rests: shown, managed as a normal window, and its frame
// where its extents say. A window manager that animates a window's way back from the taskbar
// moves and sizes the frame on its own meanwhile, and the client inside it. Null while it does,
// and while the client is not shown or a frame went during the look.
export async function resting(client) {
  const box = await outer(client).catch(() => null);
  if (!box?.viewable) return null;
  const state = await run('xprop', ['-id', client, 'WM_STATE']).then((r) => r.stdout, () => '');
  if (!/window state: Normal/.test(state)) return null;
  // The window right below the root that holds the client: its frame.
  let top = client;
  for (;;) {
    const tree = await run('xwininfo', ['-id', top, '-tree']).then((r) => r.stdout, () => null);
    if (!tree) return null;
    const root = tree.match(/Root window id: (0x[0-9a-f]+)/)?.[1];
    const parent = tree.match(/Parent window id: (0x[0-9a-f]+)/)?.[1];
    if (!parent || parent === root) break;
    top = parent;
  }
  const frame = await run('xwininfo', ['-id', top]).then((r) => r.stdout, () => null);
  if (!frame) return null;
  const field = (name) => Number.parseInt(frame.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1], 10);
  const same =
    field('Absolute upper-left X') === box.x &&
    field('Absolute upper-left Y') === box.y &&
    field('Width') === box.width &&
    field('Height') === box.height;
  return same ? box : null;
}

// Tooltips on the screen: shown override-redirect windows of the tooltip type. A window that
// goes between the listing and the look at it is not shown.
export async function shownTooltips() {
  const { stdout } = await run('xwininfo', ['-root', '-children']);
  const shown = [];
  for (const [, id] of stdout.matchAll(/^\s+(0x[0-9a-f]+) /gm)) {
    const info = await run('xwininfo', ['-id', id]).then((r) => r.stdout, () => '');
    if (!/Map State: IsViewable/.test(info) || !/Override Redirect State: yes/.test(info)) continue;
    const type = await run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']).then(
      (r) => r.stdout,
      () => '',
    );
    if (/_NET_WM_WINDOW_TYPE_TOOLTIP/.test(type)) shown.push(id);
  }
  return shown;
}
