// A small W3C WebDriver client for WebKitWebDriver, which drives the program's own web view
// (the page's in-program suite and the desktop suites under tests/app).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';

// Every request ends within this: a driver or program that no longer answers fails the request
// with its name instead of holding the test until its runner gives up. A busy machine answers
// within seconds.
const REQUEST_BOUND_MS = 60000;
// How long the driver gets to end on its own when it is stopped.
const STOP_BOUND_MS = 5000;
// How long the processes of its group get to end once killed. Killed processes end within
// moments; one that does not is a fault worth its own failure.
const GROUP_END_BOUND_MS = 30000;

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

// Waits for `promise`, at most `ms`; the timer does not outlive the wait.
function within(promise, ms) {
  let timer;
  const bound = new Promise((r) => {
    timer = setTimeout(r, ms);
  });
  return Promise.race([promise, bound]).finally(() => clearTimeout(timer));
}

// The fields of /proc/<pid>/stat (or a thread's) after the process name: state, parent, group...
function statFields(path) {
  try {
    const text = readFileSync(path, 'utf8');
    return text.slice(text.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null; // gone meanwhile
  }
}

// Whether a process of the group still runs. A zombie has ended for all it can still do (this
// machine's init reaps orphans only now and then); a process whose leading thread has ended still
// runs while another of its threads does.
function groupRunning(group) {
  const threads = (pid) => {
    try {
      return readdirSync(`/proc/${pid}/task`);
    } catch {
      return []; // gone meanwhile
    }
  };
  const ended = (pid, thread) =>
    /^[ZX]/.test(statFields(`/proc/${pid}/task/${thread}/stat`)?.[0] ?? 'X');
  return readdirSync('/proc').some(
    (pid) =>
      /^\d+$/.test(pid) &&
      Number(statFields(`/proc/${pid}/stat`)?.[2]) === group &&
      threads(pid).some((thread) => !ended(pid, thread)),
  );
}

export async function startDriver(env) {
  const port = await freePort();
  // In a process group of its own, which the programs its sessions start share: stopping it ends
  // them too, also one that a failed test's session left running.
  const child = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  let errors = '';
  child.stderr.on('data', (d) => (errors += d));
  const ended = once(child, 'exit').catch(() => {});
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill();
      await within(ended, STOP_BOUND_MS);
    }
    try {
      // The programs of the group and their web engines' helpers, which can still write into
      // the data folders the caller removes next: killed, and waited for.
      const deadline = Date.now() + GROUP_END_BOUND_MS;
      while (groupRunning(child.pid)) {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // nothing of the group is left
        }
        if (Date.now() > deadline) {
          throw new Error(
            `processes of the driver's group ${child.pid} still run after ` +
              `${GROUP_END_BOUND_MS / 1000} s`,
          );
        }
        await pause(50);
      }
    } finally {
      // A program of the group may hold the driver's error stream open; it keeps this process
      // waiting no longer.
      child.stderr.destroy();
    }
  };
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i++) {
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok) break;
    } catch {
      // not listening yet
    }
    if (child.exitCode !== null || i > 200) {
      await stop();
      throw new Error(`WebKitWebDriver did not start: ${errors}`);
    }
    await pause(50);
  }
  return { base, stop };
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
  let json;
  let res;
  try {
    res = await fetch(driver.base + path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(REQUEST_BOUND_MS),
    });
    json = await res.json();
  } catch (error) {
    if (error.name !== 'TimeoutError') throw error;
    throw new Error(`${method} ${path}: no answer within ${REQUEST_BOUND_MS / 1000} s`, {
      cause: error,
    });
  }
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
