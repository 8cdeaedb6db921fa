// Serves the built page under the shell's content security policy and opens it in the machine's
// Chromium with a fake shell behind the page's channel.
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const web = fileURLToPath(new URL('..', import.meta.url));
const dist = join(web, 'dist');
export const OUTPUT = join(web, 'test-output');

// The policy the shell serves the page with, from the application configuration.
const config = join(web, '..', 'config', 'pelmora.json');
export const CSP = existsSync(config)
  ? JSON.parse(readFileSync(config, 'utf8')).security.csp
  : "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc:";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

export function serve() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('build the page first (vite build)');
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://localhost').pathname;
    // Chromium asks for a favicon on its own; the shell's web view does not.
    if (path === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const file = normalize(join(dist, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dist) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': CSP,
    });
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // Playwright gives every launch a fresh, temporary user-data-dir of its own.
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// What the shell provides inside the page: the "ipc" script-message channel whose postMessage
// answers with a promise of the JSON text or rejects with an Error carrying the text.
function channelScript() {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(text) {
          return window.__fakeShell(text).then((reply) => {
            if (!reply.ok) throw new Error(reply.error);
            return reply.json;
          });
        },
      },
    },
  };
}

function seedScript(entries) {
  if (sessionStorage.getItem('__seeded')) return;
  sessionStorage.setItem('__seeded', '1');
  for (const [key, value] of entries) localStorage.setItem(key, value);
}

export async function openPage(browser, url, backend, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 480, height: 500 },
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
    locale: 'ko-KR',
  });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(`console: ${msg.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));

  await page.exposeBinding('__fakeShell', async (_source, text) => {
    try {
      const { cmd, args } = JSON.parse(text);
      const answer = await backend.handle(cmd, args);
      return { ok: true, json: JSON.stringify(answer ?? null) };
    } catch (error) {
      return { ok: false, error: typeof error === 'string' ? error : String(error) };
    }
  });
  backend.sender = (event, payload) =>
    page.evaluate(([name, data]) => window.__pelmora_emit(name, data), [event, payload]);
  await page.addInitScript(channelScript);
  if (options.storage) await page.addInitScript(seedScript, Object.entries(options.storage));
  await page.goto(url);

  const close = async () => {
    const violations = await page.evaluate(() => window.__cspViolations).catch(() => []);
    await context.close();
    return [...problems, ...violations.map((v) => `csp: ${v}`)];
  };
  return { page, context, close };
}

export async function screenshot(page, name) {
  mkdirSync(OUTPUT, { recursive: true });
  const path = join(OUTPUT, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

// Waits until check() holds, polling; the page's own polls run on real timers.
export async function until(check, what, timeout = 5000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Serves the page and starts Chromium around the calling test file's tests, and answers withPage:
// opens the page, runs the body and fails on any console error or CSP violation.
export function pageSuite() {
  let server;
  let browser;

  before(async () => {
    server = await serve();
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  return async function withPage(backend, options, body) {
    const opened = await openPage(browser, server.url, backend, options);
    let problems;
    try {
      await body(opened.page);
    } finally {
      problems = await opened.close();
    }
    assert.deepEqual(problems, []);
  };
}
