// The real program and its page on a private desktop (with_desktop.sh), the machine made busy
// on purpose: recordings run from the widget bar and stopped each way the user can, after which
// the panel must come back with the outer size and at the place it had before, as the X server
// has it. Environment as for program.test.mjs; PELMORA_WIDGET_RUNS sets the number of runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  newSession as openSession,
  request as driverRequest,
  startDriver,
  until as poll,
} from '../../../../web/shell/webdriver.mjs';
import { keepEveryCoreBusy } from './busy_machine.mjs';
import { chooseRectangle, waitForPanel } from './page_steps.mjs';
import { findWindows, outer, run } from './x_windows.mjs';

const automation = process.env.PELMORA_AUTOMATION;
const videos = process.env.PELMORA_TEST_VIDEOS;
if (!automation || !videos) throw new Error('run me through the program_widget_return test');
const runs = Number.parseInt(process.env.PELMORA_WIDGET_RUNS ?? '6', 10);

let driver;
const until = (check, what, timeout = 60000) => poll(check, what, timeout);

keepEveryCoreBusy();

before(async () => {
  driver = await startDriver();
});

after(async () => {
  await driver?.stop();
});

test('after widget-bar recordings stopped every way the panel comes back as it was', async () => {
  const { id: session, run: script } = await openSession(driver, automation, ['--automation']);
  const page = (text, ...args) => script(text, ...args);
  const pageUntil = (text, what, timeout) => until(() => page(text), what, timeout);
  try {
    await waitForPanel(page);
    const [client] = await findWindows('--name', '^Pelmora$');
    await chooseRectangle(page);
    // The panel where a user left it, below the recorded rectangle.
    await run('xdotool', ['windowmove', client, '720', '297']);
    const settled = async () => {
      let last = await outer(client);
      return until(async () => {
        await sleep(400);
        const now = await outer(client);
        const same = JSON.stringify(now) === JSON.stringify(last);
        last = now;
        return same && now.viewable && now;
      }, 'the window to settle');
    };
    const ways = ['the bar\u2019s stop button', 'the record shortcut', 'the bar moved into the rectangle'];
    const failures = [];
    // The first recording adds the section of the last file to the panel and is not counted:
    // the panel's content is then the same before and after every counted run.
    for (let round = -1; round < runs; round++) {
      const way = ways[(round + ways.length) % ways.length];
      const before = await settled();
      await page(`[...document.querySelectorAll('button')].find((b) => b.textContent === '위젯').click()`);
      await pageUntil(`return document.querySelector('main.widget') !== null`, 'the widget bar');
      const bar = await settled();
      // Out of the rectangle, where the bar was left last time or not.
      if (bar.x < 700) await run('xdotool', ['windowmove', client, '720', '297']);
      await pageUntil(`return !document.querySelector('.widget-record').disabled`, 'the bar');
      await page(`document.querySelector('.widget-record').click()`);
      await pageUntil(`return document.querySelector('main.widget').dataset.phase === 'recording'`, 'recording');
      await sleep(500);
      if (way === ways[0]) {
        await page(`document.querySelector('.widget-record').click()`);
      } else {
        if (way === ways[2]) {
          await run('xdotool', ['windowmove', client, '100', '100']);
          await until(async () => !(await outer(client)).viewable, 'the bar hidden in the rectangle');
        }
        await run('xdotool', ['key', 'ctrl+shift+F9']);
      }
      await pageUntil(`return document.querySelector('main.panel') !== null`, 'the panel back');
      const after = await settled();
      if (round >= 0 && JSON.stringify(after) !== JSON.stringify(before)) {
        failures.push(`run ${round + 1} (${way}): ${JSON.stringify(before)} -> ${JSON.stringify(after)}`);
      }
    }
    assert.deepEqual(failures, []);
  } finally {
    await driverRequest(driver, 'DELETE', `/session/${session}`).catch(() => {});
  }
});
