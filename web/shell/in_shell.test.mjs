// The embedded page inside the real program, driven through WebKitWebDriver: it loads under the
// program's CSP, its commands are answered and events reach it, and its settings survive a
// restart. Runs when PELMORA_AUTOMATION names the program's automation build, under an X server.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, statSync, writeFileSync } from 'node:fs';
import { rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { OUTPUT } from '../browser/harness.mjs';
import { newSession, startDriver } from './webdriver.mjs';

const run = promisify(execFile);
const top = fileURLToPath(new URL('../..', import.meta.url));
const program = process.env.PELMORA_AUTOMATION ? resolve(top, process.env.PELMORA_AUTOMATION) : null;
const skip =
  (!program && 'PELMORA_AUTOMATION not set') ||
  (!existsSync(program) && `no program at ${program}`) ||
  (!process.env.DISPLAY && 'no X server') ||
  (!existsSync('/usr/bin/WebKitWebDriver') && 'no WebKitWebDriver') ||
  (!existsSync('/usr/bin/xdotool') && 'no xdotool');

describe('page in the program', { skip }, () => {
  let home;
  let driver;

  before(async () => {
    // A private home, data and runtime folder: the program's storage and its instance lock.
    home = mkdtempSync(join(tmpdir(), 'pelmora-shell-'));
    const runtime = join(home, 'run');
    mkdirSync(runtime, { mode: 0o700 });
    driver = await startDriver({
      ...process.env,
      // The program accepts the driver only when a test asks for it this way too.
      PELMORA_TEST_AUTOMATION: '1',
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: runtime,
    });
  });

  after(async () => {
    // Stopping the driver ends the program and the web view's helpers, which write their caches
    // under the home, before it goes.
    await driver?.stop();
    if (home) await rm(home, { recursive: true, force: true });
  });

  const open = async () => {
    const session = await newSession(driver, program, ['--automation']);
    await session.until(`return document.querySelector('main') !== null`, 'the page');
    return session;
  };

  // Keeps every event the shell sends the page in window.__seen, still delivering it.
  const recordEvents = (session) =>
    session.run(`
      window.__seen = [];
      const emit = window.__pelmora_emit;
      window.__pelmora_emit = (name, payload) => {
        window.__seen.push([name, payload]);
        emit(name, payload);
      };`);

  it('loads under its CSP, is answered and receives events', async () => {
    const session = await open();
    try {
      // The style sheet and the module script came from the program's own origin.
      const loaded = await session.run(`
        const main = document.querySelector('main');
        return {
          style: getComputedStyle(main).maxWidth,
          scripts: [...document.scripts].map((s) => new URL(s.src).pathname.startsWith('/assets/')),
        };`);
      assert.equal(loaded.style, '650px');
      assert.deepEqual(loaded.scripts, [true]);
      // Inline script and eval stay blocked.
      const blocked = await session.run(`
        try { return eval('1') === 1 ? 'eval ran' : 'odd'; } catch (e) { return e.name; }`);
      assert.equal(blocked, 'EvalError');

      // get_state and list_monitors answered: the phase and the X server's monitor show.
      await session.until(`return document.querySelector('.phase')?.textContent === '대기'`, 'status');
      await session.until(`return document.querySelectorAll('select option').length > 0`, 'monitors');

      // A global shortcut press reaches the page as an event: the pause shortcut while idle
      // changes nothing in the recorder.
      await session.until(
        `return document.querySelector('.console .pause')?.dataset.shortcut === 'Ctrl+Shift+F10'`,
        'registered shortcuts',
      );
      // Two frames, so the snapshot shows what the page has drawn by now.
      await session.runAsync(`const done = arguments[arguments.length - 1];
        requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
      mkdirSync(OUTPUT, { recursive: true });
      writeFileSync(join(OUTPUT, 'in-program.png'), Buffer.from(await session.screenshot(), 'base64'));
      await recordEvents(session);
      let seen = [];
      for (let i = 0; i < 20 && seen.length === 0; i++) {
        await run('xdotool', ['key', 'ctrl+shift+F10']);
        seen = await session.run(`return window.__seen`);
      }
      assert.equal(seen[0][0], 'recorder-key');
      assert.equal(seen[0][1][0], 'pause');
      assert.equal(seen[0][1][1].phase, 'idle');
    } finally {
      await session.close();
    }
  });

  it('turns into the widget bar and back, fitting the panel to the page', async () => {
    const session = await open();
    const click = (text) =>
      session.run(
        `[...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]).click()`,
        text,
      );
    try {
      // The window follows the panel's height (at least 400 pixels).
      const fitted = `const h = Math.ceil(document.querySelector('main').getBoundingClientRect().height);
        return innerHeight === Math.max(h, 400);`;
      await session.until(fitted, 'the fitted panel');
      await click('위젯');
      await session.until(
        `return document.querySelector('main.widget') !== null && innerWidth === 244 && innerHeight === 44`,
        'the 244 x 44 widget bar',
      );
      await session.run(`document.querySelector('[aria-label="작업 패널 열기"]').click()`);
      await session.until(`return document.querySelector('main.panel') !== null`, 'the panel');
      await session.until(fitted, 'the panel fitted again');
      assert.equal(await session.run(`return localStorage.getItem('widget')`), '0');
    } finally {
      await session.close();
    }
  });

  it('records from the panel and stops with the record shortcut', async () => {
    const session = await open();
    try {
      await session.until(
        `return document.querySelectorAll('select option').length > 0
          && document.querySelector('.console .primary').dataset.shortcut === 'Ctrl+Shift+F8'`,
        'monitors and shortcuts',
      );
      // A small region keeps the encoder's work light.
      await session.run(
        `[...document.querySelectorAll('button')].find((b) => b.textContent === '수치 입력').click()`,
      );
      await session.until(`return document.querySelectorAll('.region-form input').length === 4`, 'the form');
      await session.run(`
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        const inputs = document.querySelectorAll('.region-form input');
        ['100', '100', '640', '480'].forEach((v, i) => {
          set.call(inputs[i], v);
          inputs[i].dispatchEvent(new Event('input', { bubbles: true }));
        });
        [...document.querySelectorAll('button')].find((b) => b.textContent === '적용').click();`);
      await session.until(
        `return document.querySelector('.readiness summary')?.textContent === '✓ 녹화 준비됨'`,
        'the readiness check',
        30000,
      );
      await session.run(`document.querySelector('.console .primary').click()`);
      await session.until(`return document.querySelector('.console').dataset.phase === 'recording'`, 'recording', 30000);
      await run('xdotool', ['key', 'ctrl+shift+F9']);
      await session.until(`return document.querySelector('.console').dataset.phase === 'saved'`, 'saved', 60000);
      const last = await session.until(`return document.querySelector('.result .path')?.textContent`, 'last file');
      assert.match(last, /\/화면녹화_\d{8}_\d{6}\.mp4$/);
      assert.ok(statSync(last).size > 0);
      // The page stopped it: the panel was brought back, and nothing failed on the way.
      await session.until(`return document.visibilityState === 'visible'`, 'the panel shown');
      assert.equal(await session.run(`return document.querySelector('[role="status"]')?.textContent ?? ''`), '');
    } finally {
      await session.close();
    }
  });

  it('gives the web engine named controls', async () => {
    const session = await open();
    try {
      assert.deepEqual(await session.accessible('.elapsed'), { role: 'timer', label: '경과 시간 00:00:00' });
      await session.until(
        `return document.querySelector('.console .primary').dataset.shortcut === 'Ctrl+Shift+F8'`,
        'registered shortcuts',
      );
      await session.run(`
        [...document.querySelectorAll('button')].find((b) => b.textContent === '설정').click();`);
      const record = '.shortcut:nth-of-type(2) .key';
      await session.until(`return document.querySelector('${record}') !== null`, 'the settings view');
      await session.run(`const key = document.querySelector('${record}'); key.focus(); key.click();`);
      await session.until(`return document.querySelector('${record}').textContent === '새 키 입력 · Esc 취소'`, 'capture');
      assert.deepEqual(await session.accessible(record), {
        role: 'button',
        label: '시작 / 중지 단축키 새 키 입력 · Esc 취소',
      });
    } finally {
      await session.close();
    }
  });

  it('keeps its settings across a restart', async () => {
    const first = await open();
    try {
      // Chosen once, as a user does, in the page's first moments.
      await first.run(`
        const format = document.querySelector('label.format select');
        format.value = 'webm';
        format.dispatchEvent(new Event('change', { bubbles: true }));`);
      assert.equal(await first.run(`return localStorage.getItem('format')`), 'webm');
    } finally {
      await first.close();
    }
    const second = await open();
    try {
      await second.until(`return document.querySelectorAll('select')[1]?.value === 'webm'`, 'stored format');
    } finally {
      await second.close();
    }
  });

  it('never takes a key that programs type with from the desktop', async () => {
    const first = await open();
    try {
      await first.run(`localStorage.setItem('key-select', 'Tab')`);
    } finally {
      await first.close();
    }
    const second = await open();
    try {
      // The program refuses the stored key at start-up; the other two are registered.
      const refused = await second.until(
        `const text = document.querySelector('[role="status"]')?.textContent ?? '';
        return text.startsWith('Tab ') && text;`,
        'the refusal',
      );
      assert.equal(
        refused,
        'Tab 단축키 등록 실패 · 전역 단축키는 Ctrl, Alt, Super 중 하나와 함께 누르세요. ' +
          'F1~F24, Pause, ScrollLock, PrintScreen과 미디어 키만 단독으로 쓸 수 있습니다.',
      );
      await second.until(
        `return document.querySelector('.console .pause')?.dataset.shortcut === 'Ctrl+Shift+F10'`,
        'the other shortcuts',
      );
      assert.equal(await second.run(`return document.querySelector('.console .primary').dataset.shortcut ?? null`), null);
      await recordEvents(second);
      // Tab stays the desktop's: pressing it sends no shortcut event, while a registered
      // shortcut pressed after it does.
      await run('xdotool', ['key', 'Tab', 'Tab']);
      let seen = [];
      for (let i = 0; i < 20 && seen.length === 0; i++) {
        await run('xdotool', ['key', 'ctrl+shift+F10']);
        seen = await second.run(`return window.__seen`);
      }
      assert.deepEqual(seen.map(([name, [action]]) => [name, action]).slice(0, 1), [['recorder-key', 'pause']]);
      assert.ok(seen.every(([, [action]]) => action === 'pause'), JSON.stringify(seen));
      await second.run(`localStorage.removeItem('key-select')`);
    } finally {
      await second.close();
    }
  });
});

