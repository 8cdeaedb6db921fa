// The real program and its page on a private desktop without a tray (with_desktop.sh none), the
// machine made busy on purpose: whole-monitor recordings started and stopped with the record
// shortcut. The panel goes to the taskbar during each one and openbox animates its way back at
// the end, while the page fits the panel's height as it sees itself shown. After every stop the
// panel must rest where it stood, all of it on the screen, as the X server has it; the first
// recording, which adds the last file's section to the panel, included. Environment as for
// program.test.mjs; PELMORA_KEY_STOPS sets the number of stops at each place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  newSession as openSession,
  request as driverRequest,
  startDriver,
  until as poll,
} from '../../../../web/shell/webdriver.mjs';
import { keepEveryCoreBusy } from './busy_machine.mjs';
import { clickButton, waitForPanel } from './page_steps.mjs';
import { clientGeometry, findWindows, resting, run } from './x_windows.mjs';

const automation = process.env.PELMORA_AUTOMATION;
const videos = process.env.PELMORA_TEST_VIDEOS;
if (!automation || !videos) throw new Error('run me through the program_key_stop_return test');
const stops = Number.parseInt(process.env.PELMORA_KEY_STOPS ?? '8', 10);

const until = (check, what, timeout = 60000) => poll(check, what, timeout);

keepEveryCoreBusy();

// Each place with a program of its own and no saved history, so that its first recording grows
// the panel. Near the right edge first: a panel taken off its place there ends partly off the
// screen.
for (const [index, place] of [
  [1380, 100],
  [719, 277],
].entries()) {
  test(`after key stops the panel rests at ${place} again, whole on the screen`, async () => {
    const data = join(process.env.XDG_DATA_HOME, `place-${index}`);
    mkdirSync(data, { recursive: true });
    const driver = await startDriver({ ...process.env, XDG_DATA_HOME: data });
    let session;
    try {
      const opened = await openSession(driver, automation, ['--automation']);
      session = opened.id;
      const page = opened.run;
      const state = async () =>
        JSON.parse(
          await page(`return window.webkit.messageHandlers.ipc.postMessage(
            JSON.stringify({cmd: 'get_state', args: {}}));`),
        );
      await waitForPanel(page);
      await clickButton(page, '전체');
      await until(
        () =>
          page(`return document.querySelector('.readiness summary')?.textContent
            === '✓ 녹화 준비됨'`),
        'the whole monitor chosen and checked',
      );
      // The shown one: without a tray the icon's own window, named alike, waits unmapped.
      const [client] = await findWindows('--onlyvisible', '--name', '^Pelmora$');
      // At rest, and at the height its page asks for: the page's content, at least 400 pixels.
      const settled = () =>
        until(async () => {
          const box = await resting(client);
          if (!box) return null;
          const content = await page(
            `return Math.ceil(document.querySelector('main').getBoundingClientRect().height
              * devicePixelRatio);`,
          );
          const { height } = await clientGeometry(client);
          return height === Math.max(content, 400) && box;
        }, 'the panel at rest at its page\u2019s height');

      // Where a user left it: the window manager puts the outer corner where the move asks.
      const placeAt = ([x, y]) =>
        run('xdotool', ['windowmove', client, String(x), String(y)]).then(() =>
          until(async () => {
            const box = await resting(client);
            return box && box.x === x && box.y === y && box;
          }, `the panel at ${x},${y}`),
        );
      await placeAt(place);
      await settled();

      const failures = [];
      for (let stop = 1; stop <= stops; stop++) {
        const at = await settled();
        const { session: before } = await state();
        await run('xdotool', ['key', 'ctrl+shift+F9']);
        // Frames taken: a stop before the first one would fail the recording, which the panel
        // then reports at a greater height.
        await until(async () => {
          const now = await state();
          return now.session !== before && now.phase === 'recording' && now.frames >= 3;
        }, 'a recording with frames');
        assert.equal((await clientGeometry(client)).viewable, false, 'the panel is hidden');
        await run('xdotool', ['key', 'ctrl+shift+F9']);
        await until(async () => (await state()).phase === 'saved', 'the saved file');
        const back = await settled();
        const screen = await screenSize();
        const whole =
          back.x >= 0 &&
          back.y >= 0 &&
          back.x + back.width <= screen.width &&
          back.y + back.height <= screen.height;
        if (back.x !== at.x || back.y !== at.y || !whole) {
          failures.push(`stop ${stop}: from ${JSON.stringify(at)} to ${JSON.stringify(back)}`);
          // The next stop from the place again.
          await placeAt(place);
        }
      }
      assert.deepEqual(failures, []);
    } finally {
      if (session) await driverRequest(driver, 'DELETE', `/session/${session}`).catch(() => {});
      await driver.stop();
    }
  });
}

async function screenSize() {
  const { stdout } = await run('xwininfo', ['-root']);
  const field = (name) => Number.parseInt(stdout.match(new RegExp(`${name}:\\s+(\\d+)`))[1], 10);
  return { width: field('Width'), height: field('Height') };
}
