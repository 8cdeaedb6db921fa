// The real shell driven by WebKitWebDriver: the probe program with its probe page, on the
// private desktop that with_desktop.sh provides. Usage: node --test shell.test.mjs <probe>
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  newSession as openSession,
  request as driverRequest,
  startDriver,
  until as poll,
} from '../../../web/shell/webdriver.mjs';

const probe = process.env.PELMORA_PROBE;
if (!probe) throw new Error('PELMORA_PROBE must name the probe program');

let driver;

const request = (method, path, body) => driverRequest(driver, method, path, body);
const until = (check, what, timeout = 10000) => poll(check, what, timeout);

async function newSession() {
  const { id: session, run } = await openSession(driver, probe, ['--automation']);
  // Resolves with what the page's call answered: {ok: value} or {error: text}.
  const call = (cmd, args = {}) =>
    run('return window.call(arguments[0], arguments[1]);', cmd, args);
  await until(() => run('return window.__ready === true;'), 'the probe page');
  return { session, run, call };
}

// Ending the session closes the window, which ends the probe.
async function endSession(page) {
  await request('DELETE', `/session/${page.session}`);
}

before(async () => {
  driver = await startDriver();
});

after(() => driver?.stop());

test('commands answer, asynchronous ones later, rejections as plain text', async () => {
  const page = await newSession();
  try {
    assert.deepEqual(await page.call('echo', { a: 1, text: '화면' }), { ok: { a: 1, text: '화면' } });
    assert.deepEqual(await page.call('later', { b: [2] }), { ok: { b: [2] } });
    assert.deepEqual(await page.call('refuse', { text: '완성 파일이 없습니다.' }), {
      error: '완성 파일이 없습니다.',
    });
    assert.deepEqual(await page.call('nope'), { error: 'Command nope not found' });
  } finally {
    await endSession(page);
  }
});

test('no message ends the shell: deep nesting is refused, NULs are carried whole', async () => {
  const page = await newSession();
  try {
    const post = (text) => page.run('return window.post(arguments[0]);', text);
    assert.deepEqual(
      await page.run(
        "return window.post('{\"cmd\":\"later\",\"args\":' + '['.repeat(100000) + ']'.repeat(100000) + '}');",
      ),
      { error: 'a message must not nest deeper than 128 levels' },
    );
    // Read to its end, the text after the NUL makes it no JSON message.
    assert.deepEqual(await post('{"cmd":"echo","args":{}}\u0000{}'), {
      error: 'a message must be a JSON object with a command name',
    });
    assert.deepEqual(await page.call('echo', { text: 'a\u0000b' }), { ok: { text: 'a\u0000b' } });
    // WebKit takes an error text only up to a NUL: the NUL comes as its escape.
    assert.deepEqual(await page.call('nope\u0000x'), { error: 'Command nope\\u0000x not found' });
    assert.deepEqual(await page.call('later', { after: [[[1]]] }), { ok: { after: [[[1]]] } });
  } finally {
    await endSession(page);
  }
});

test('events reach listeners only; shell commands outside the grants are refused', async () => {
  const page = await newSession();
  try {
    const listened = await page.call('shell:listen', { event: 'test-event' });
    assert.equal(typeof listened.ok, 'number');
    await page.call('emit', { event: 'unheard', payload: 1 });
    await page.call('emit', { event: 'test-event', payload: { x: 1, text: '녹화' } });
    const events = await until(async () => {
      const seen = await page.run('return window.__events;');
      return seen.length > 0 && seen;
    }, 'the event');
    assert.deepEqual(events, [['test-event', { x: 1, text: '녹화' }]]);

    assert.deepEqual(await page.call('shell:unlisten', { event: 'test-event', id: listened.ok }), { ok: null });
    await page.call('emit', { event: 'test-event', payload: 2 });
    await sleep(200);
    assert.equal((await page.run('return window.__events;')).length, 1);

    assert.deepEqual(await page.call('shell:start_dragging', {}), { ok: null });
    for (const cmd of ['shell:close', 'shell:set_size', 'shell:listen_everything']) {
      assert.deepEqual(await page.call(cmd, {}), { error: `Command ${cmd} not allowed` });
    }
  } finally {
    await endSession(page);
  }
});

test('the policy blocks injected inline script and eval, not the page own hashed script', async () => {
  const page = await newSession();
  try {
    assert.equal(await page.run('return window.__inlineRan === true;'), true);
    const result = await page.run(`
      const script = document.createElement('script');
      script.textContent = 'window.__injected = true;';
      document.head.appendChild(script);
      let evaluated = false;
      try { evaluated = eval('true'); } catch (error) { evaluated = false; }
      return { injected: window.__injected === true, evaluated };
    `);
    assert.deepEqual(result, { injected: false, evaluated: false });
  } finally {
    await endSession(page);
  }
});

test('the page cannot navigate away, as a dropped file would make it', async () => {
  const page = await newSession();
  try {
    await page.run("window.location.href = 'file:///etc/hostname';");
    await sleep(500);
    assert.equal(await request('GET', `/session/${page.session}/url`), 'app://localhost/index.html');
    assert.equal(await page.run('return window.__ready === true;'), true);
  } finally {
    await endSession(page);
  }
});

test('moving the window sends window-moved to a listener', async () => {
  const page = await newSession();
  try {
    await page.call('shell:listen', { event: 'window-moved' });
    await request('POST', `/session/${page.session}/window/rect`, { x: 37, y: 53 });
    const moved = await until(async () => {
      const events = await page.run('return window.__events;');
      return events.find(([name, at]) => name === 'window-moved' && at.x === 37 && at.y === 53);
    }, 'window-moved at the new place');
    assert.ok(moved);
  } finally {
    await endSession(page);
  }
});

test('local storage survives a restart', async () => {
  const first = await newSession();
  await first.run("localStorage.setItem('format', 'webm');");
  await endSession(first);
  const second = await newSession();
  try {
    assert.equal(await second.run("return localStorage.getItem('format');"), 'webm');
  } finally {
    await endSession(second);
  }
});
