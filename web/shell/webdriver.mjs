// A small W3C WebDriver client for WebKitWebDriver, which drives the program's own web view
// (the page's in-program suite and the desktop suites under tests/app).
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

export async function startDriver(env) {
  const port = await freePort();
  const child = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let errors = '';
  child.stderr.on('data', (d) => (errors += d));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok) break;
    } catch {
      // not listening yet
    }
    if (child.exitCode !== null || i > 200) {
      child.kill();
      throw new Error(`WebKitWebDriver did not start: ${errors}`);
    }
    await pause(50);
  }
  return {
    base,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', resolve);
        child.kill();
      }),
  };
}

// Polls `check` until it gives something truthy, which it returns.
export async function until(check, what, timeout = 15000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await pause(50);
  }
}

// One WebDriver command; its value, or an error carrying the driver's answer.
export async function request(driver, method, path, body) {
  const res = await fetch(driver.base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

export async function newSession(driver, binary, args) {
  const value = await request(driver, 'POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
    },
  });
  const path = `/session/${value.sessionId}`;
  const session = {
    id: value.sessionId,
    run: (script, ...args) => request(driver, 'POST', `${path}/execute/sync`, { script, args }),
    runAsync: (script, ...args) =>
      request(driver, 'POST', `${path}/execute/async`, { script, args }),
    screenshot: () => request(driver, 'GET', `${path}/screenshot`),
    // The web engine's own accessible role and name of the first element the selector finds.
    accessible: async (selector) => {
      const found = await request(driver, 'POST', `${path}/element`, {
        using: 'css selector',
        value: selector,
      });
      const element = `${path}/element/${Object.values(found)[0]}`;
      return {
        role: await request(driver, 'GET', `${element}/computedrole`),
        label: await request(driver, 'GET', `${element}/computedlabel`),
      };
    },
    close: () => request(driver, 'DELETE', path).catch(() => {}),
    until: (script, what, timeout) => until(() => session.run(script), what, timeout),
  };
  return session;
}
