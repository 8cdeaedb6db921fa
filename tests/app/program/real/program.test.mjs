// The real program on a private desktop (with_desktop.sh), its page driven through
// WebKitWebDriver, keys pressed with XTest, the tray's menu clicked over D-Bus.
// Environment: PELMORA_AUTOMATION (the test build of the program), PELMORA_PROGRAM (the
// program itself, for a second launch), PELMORA_TEST_VIDEOS (where recordings go).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  newSession as openSession,
  request as driverRequest,
  startDriver,
  until as poll,
} from '../../../../web/shell/webdriver.mjs';
import { centreOf, chooseRectangle, clickButton } from './page_steps.mjs';
import { clientGeometry, findWindows, run, shownTooltips } from './x_windows.mjs';

const automation = process.env.PELMORA_AUTOMATION;
const program = process.env.PELMORA_PROGRAM;
const videos = process.env.PELMORA_TEST_VIDEOS;
const dataDir = join(process.env.XDG_DATA_HOME, 'local.pelmora');
if (!automation || !program || !videos) throw new Error('run me through the program_real test');

let driver;

const request = (method, path, body) => driverRequest(driver, method, path, body);
const until = (check, what, timeout = 60000) => poll(check, what, timeout);

// One program started by the driver (or another one), with the page's own channel to call
// commands on.
async function startProgram(by = driver) {
  const { id: session, run: script } = await openSession(by, automation, ['--automation']);
  // {ok: answer} or {error: text}, as the page's bridge receives them.
  const call = (cmd, args = {}) =>
    script(
      `return window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
         .then((t) => ({ ok: t === undefined || t === null ? null : JSON.parse(t) }),
               (e) => ({ error: typeof e === 'string' ? e : e.message }));`,
      cmd,
      args,
    );
  await until(
    () => script("return document.readyState === 'complete' && !!window.__pelmora_emit;"),
    'the page',
  );
  const state = async () => (await call('get_state')).ok;
  return { session, script, call, state };
}

async function endProgram(page, by = driver) {
  await driverRequest(by, 'DELETE', `/session/${page.session}`).catch(() => {});
}

async function windowVisible() {
  return (await findWindows('--onlyvisible', '--name', '^Pelmora$')).length > 0;
}

async function trayItemName() {
  const { stdout } = await run('gdbus', [
    'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames',
  ]);
  return stdout.match(/org\.kde\.StatusNotifierItem-\d+-\d+/)?.[0];
}

// Starts a capture of the first monitor (whole, so that the panel is in the picture, or a
// small region at its top-left corner) and waits for frames.
// Chooses the tray menu's exit item (id 2) over the bus, as a click would, and waits until the
// program has ended.
async function exitFromTheTray(item) {
  await run('gdbus', [
    'call', '--session', '--dest', item, '--object-path', '/MenuBar', '--method',
    'com.canonical.dbusmenu.Event', '2', 'clicked', '<0>', '0',
  ]);
  await until(async () => (await trayItemName()) === undefined, 'the program to end');
}

async function record(page, sound, whole = true) {
  const [target] = (await page.call('list_monitors')).ok;
  const before = await page.state();
  const started = await page.call('start', {
    version: before.version,
    target,
    region: whole
      ? { x: 0, y: 0, width: target.width, height: target.height }
      : { x: 0, y: 0, width: 320, height: 240 },
    cursor: true,
    webm: true,
    sound,
    folder: videos,
  });
  assert.equal(started.ok?.phase, 'starting', JSON.stringify(started));
  await until(async () => (await page.state()).frames > 5, 'frames');
  return started.ok.session;
}

async function control(page, session, action) {
  const now = await page.state();
  return (await page.call('control', { session, version: now.version, action })).ok;
}

function history() {
  return JSON.parse(readFileSync(join(dataDir, 'recordings-v1.json'), 'utf8'));
}

async function probeVideo(path) {
  const { stdout } = await run('ffprobe', [
    '-v', 'error', '-show_entries', 'stream=codec_type,codec_name', '-of', 'json', path,
  ]);
  return JSON.parse(stdout).streams.map((s) => `${s.codec_type}:${s.codec_name}`).sort();
}

before(async () => {
  driver = await startDriver();
});

after(() => driver?.stop());

test('a recording started, paused, resumed and stopped from commands is saved and listed', async () => {
  const page = await startProgram();
  try {
    const session = await record(page, true);
    assert.equal(await windowVisible(), false, 'the panel is hidden during the capture');
    assert.equal((await control(page, session, 'pause')).phase, 'paused');
    await until(async () => {
      const a = (await page.state()).frames;
      await sleep(300);
      return (await page.state()).frames === a;
    }, 'the pause to hold the frames');
    const paused = (await page.state()).frames;
    assert.equal((await control(page, session, 'resume')).phase, 'recording');
    await until(async () => (await page.state()).frames > paused + 5, 'frames after resume');
    assert.equal((await control(page, session, 'stop')).phase, 'finishing');
    const saved = await until(async () => {
      const s = await page.state();
      return s.phase === 'saved' && s;
    }, 'the saved file');
    assert.match(saved.last, /\/화면녹화_\d{8}_\d{6}\.webm$/);
    assert.equal(saved.last.startsWith(videos + '/'), true);
    assert.deepEqual(await probeVideo(saved.last), ['audio:opus', 'video:vp8']);
    assert.deepEqual(history(), { last: saved.last, pending: [] });
    await until(windowVisible, 'the panel back after the capture');
  } finally {
    await endProgram(page);
  }
});

test('a global shortcut press reaches the page as recorder-key', async () => {
  const page = await startProgram();
  try {
    await page.script(`window.__keys = [];
      const page = window.__pelmora_emit;
      window.__pelmora_emit = (name, payload) => {
        if (name === 'recorder-key') window.__keys.push(payload);
        page(name, payload);
      };`);
    // The page registers its default keys at start-up ("pause" is Ctrl+Shift+F10, which does
    // nothing while idle); press until its registration is in place.
    const keys = await until(async () => {
      await run('xdotool', ['key', 'ctrl+shift+F10']);
      await sleep(200);
      const seen = await page.script('return window.__keys;');
      return seen.length > 0 && seen;
    }, 'recorder-key');
    assert.equal(keys[0][0], 'pause');
    // The driver's JSON does not keep member order; the wire's order is the unit tests' concern.
    assert.deepEqual(Object.keys(keys[0][1]).sort(),
      ['frames', 'last', 'message', 'pending', 'phase', 'session', 'version']);
    assert.equal(keys[0][1].phase, (await page.state()).phase);
  } finally {
    await endProgram(page);
  }
});

test('a second launch shows the panel and exits 0', async () => {
  const page = await startProgram();
  try {
    assert.deepEqual(await page.call('widget_mode', { enabled: true }), { ok: null });
    assert.deepEqual(await page.call('hide_widget'), { ok: null });
    await until(async () => !(await windowVisible()), 'the hidden bar');
    const second = await run(program, ['--anything']).then(() => 0, (e) => e.code);
    assert.equal(second, 0);
    await until(windowVisible, 'the panel shown by the second launch');
    assert.deepEqual(await page.call('widget_mode', { enabled: false }), { ok: null });
  } finally {
    await endProgram(page);
  }
});

test('a dialog opens over the pinned panel, transient for it', async () => {
  const page = await startProgram();
  try {
    assert.deepEqual(await page.call('pin', { value: true }), { ok: null });
    const panel = await until(
      async () => (await findWindows('--onlyvisible', '--name', '^Pelmora$'))[0],
      'the panel window',
    );
    await page.script(`window.__folder = undefined;
      window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'choose_folder', args: {}}))
        .then((t) => { window.__folder = { ok: JSON.parse(t) }; },
              (e) => { window.__folder = { error: String(e) }; });`);
    const dialog = await until(
      async () =>
        (await findWindows('--onlyvisible', '--class', 'pelmora')).find((id) => id !== panel),
      'the folder dialog',
    );
    const { stdout } = await run('xprop', ['-id', dialog, 'WM_TRANSIENT_FOR']);
    // Cancel first: an open dialog would keep the program from ending with the session.
    await run('xdotool', ['windowactivate', '--sync', dialog]);
    await run('xdotool', ['key', 'Escape']);
    const answer = await until(() => page.script('return window.__folder;'), 'the answer');
    assert.deepEqual(answer, { ok: null });
    assert.equal(Number.parseInt(stdout.trim().split(' ').pop(), 16), Number(panel), stdout);
  } finally {
    await endProgram(page);
  }
});

test("the tray's exit during a recording saves the file before the program ends", async () => {
  const page = await startProgram();
  const item = await until(trayItemName, 'the tray icon on the bus');
  await record(page, false);
  await exitFromTheTray(item);
  const { last, pending } = history();
  assert.deepEqual(pending, []);
  assert.match(last, /\/화면녹화_\d{8}_\d{6}(_\d{2,})?\.webm$/);
  assert.equal(existsSync(last), true);
  assert.deepEqual(await probeVideo(last), ['video:vp8']);
  await endProgram(page);
});

test("the tray's exit during a recording that the panel stays out of saves the file too", async () => {
  const page = await startProgram();
  const item = await until(trayItemName, 'the tray icon on the bus');
  // Away from the recorded corner: the panel stays shown.
  const [panel] = await findWindows('--onlyvisible', '--name', '^Pelmora$');
  await run('xdotool', ['windowmove', panel, '900', '400']);
  await until(async () => {
    const { stdout } = await run('xdotool', ['getwindowgeometry', panel]);
    const [x, y] = stdout.match(/Position: (-?\d+),(-?\d+)/).slice(1).map(Number);
    return x >= 320 || y >= 240;
  }, 'the panel out of the recorded corner');
  await record(page, false, false);
  assert.equal(await windowVisible(), true, 'the panel is shown during the capture');
  await exitFromTheTray(item);
  const { last, pending } = history();
  assert.deepEqual(pending, []);
  assert.equal(existsSync(last), true);
  await endProgram(page);
});

test("the widget bar's tooltip goes when the panel comes back under a still pointer", async () => {
  // A fresh history: the panel comes back taller, with its first section for the last file.
  const data = join(process.env.XDG_DATA_HOME, 'fresh');
  mkdirSync(data);
  const fresh = await startDriver({ ...process.env, XDG_DATA_HOME: data });
  const page = await startProgram(fresh);
  const pageUntil = (text, what) => until(() => page.script(text), what);
  try {
    await pageUntil(
      `return document.querySelector('main.panel') !== null
        && document.querySelectorAll('select option').length > 0`,
      'the panel with its monitors',
    );
    const [client] = await findWindows('--name', '^Pelmora$');
    await chooseRectangle(page.script);
    await clickButton(page.script, '위젯');
    await pageUntil(
      `return document.querySelector('main.widget .widget-record:enabled') !== null`,
      'the bar',
    );
    // The bar on the screen, and its size taken in by the program too (the page's view has it):
    // a size change that reached the program only after the pointer came to rest would hold the
    // tooltip back until the pointer moved again.
    const bar = await until(async () => {
      const at = await clientGeometry(client);
      if (!at.viewable || at.height >= 100) return false;
      const [width, height] = await page.script(
        'return [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio];',
      );
      return width === at.width && height === at.height && at;
    }, 'the bar on the screen');
    // The pointer comes to rest over the bar's record button, and its tooltip shows.
    const [left, top] = await centreOf(page.script, '.widget-record');
    const pointer = { x: bar.x + left, y: bar.y + top };
    await run('xdotool', ['mousemove', String(pointer.x), String(pointer.y)]);
    await until(async () => (await shownTooltips()).length > 0, "the record button's tooltip");
    // Recorded from the bar and stopped with its own button, the pointer left where it was.
    await run('xdotool', ['click', '1']);
    // The bar itself shows the recording, so that its button now stops it.
    await pageUntil(
      `return document.querySelector('main.widget')?.dataset.phase === 'recording'`,
      'the bar recording',
    );
    await until(async () => (await page.state()).frames > 5, 'frames');
    await run('xdotool', ['click', '1']);
    await until(async () => (await page.state()).phase === 'saved', 'the saved file');
    // The panel back at the height that fits its new section, the same in two looks apart.
    let last;
    const panel = await until(async () => {
      await sleep(400);
      const height = await page.script(`const main = document.querySelector('main.panel');
        return main && document.querySelector('section.result') !== null
          ? Math.ceil(main.getBoundingClientRect().height * devicePixelRatio) : 0;`);
      const now = await clientGeometry(client);
      const same = JSON.stringify(now) === JSON.stringify(last);
      last = now;
      return same && now.viewable && now.height === height && now;
    }, 'the panel back at its fitted height');
    const under = await page.script(
      `return document.elementFromPoint(arguments[0], arguments[1])?.closest('[title]')?.title
        ?? null;`,
      pointer.x - panel.x,
      pointer.y - panel.y,
    );
    assert.equal(under, null, 'the pointer rests where the panel has no tooltip');
    // The engine's late answers for what was under the pointer come within moments.
    for (let look = 0; look < 8; look++) {
      assert.deepEqual(await shownTooltips(), [], `a tooltip over the panel, look ${look + 1}`);
      await sleep(250);
    }
    // Moved by the user onto the panel's record button, the pointer shows its tooltip again.
    const [x, y] = await centreOf(page.script, '.console .primary');
    await run('xdotool', ['mousemove', String(panel.x + x), String(panel.y + y)]);
    await until(async () => (await shownTooltips()).length > 0, "the panel record button's tooltip");
  } finally {
    await endProgram(page, fresh);
    await fresh.stop();
  }
});
