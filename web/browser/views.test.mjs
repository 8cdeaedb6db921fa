// How the built page looks and reads in Chromium: colours under the mouse, where Korean text
// wraps, what fits at the window's width, and what reaches the accessibility tree.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { FakeBackend } from './fake_backend.mjs';
import { pageSuite, screenshot, until } from './harness.mjs';

const withPage = pageSuite();

const START = 'rgb(156, 230, 197)';
const START_HOVER = 'rgb(186, 243, 217)';
const STOP = { background: 'rgb(255, 195, 179)', color: 'rgb(84, 32, 20)' };

// The colours of a button with the mouse on it, and with the mouse away.
async function colours(page, selector) {
  const read = () =>
    page.locator(selector).evaluate((el) => {
      const style = getComputedStyle(el);
      return { background: style.backgroundColor, color: style.color };
    });
  await page.hover(selector);
  const hovered = await read();
  await page.mouse.move(0, 0);
  return { hovered, away: await read() };
}

// Words that the layout cut across two lines: a line starts inside the element's text at a
// character that does not follow a blank.
function wordsCutAcrossLines(element) {
  const cuts = [];
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.data;
    let lastTop = null;
    for (let i = 0; i < text.length; i++) {
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getClientRects()[0];
      if (!rect) continue;
      if (lastTop !== null && rect.top > lastTop + 1 && i > 0 && !/\s/.test(text[i - 1])) {
        cuts.push(`${text.slice(Math.max(0, i - 6), i)} / ${text.slice(i, i + 6)}`);
      }
      lastTop = rect.top;
    }
  }
  return cuts;
}

// The width the list box needs to show its longest entry whole, next to the width it has.
function listBoxRoom(select) {
  const probe = select.cloneNode(true);
  probe.style.cssText = 'position:absolute; width:auto; min-width:0; max-width:none; flex:none';
  document.body.append(probe);
  const needed = probe.getBoundingClientRect().width;
  probe.remove();
  return { needed, has: select.getBoundingClientRect().width };
}

// Chromium's own accessibility tree: the nodes that assistive technology is given.
async function accessibleNodes(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    return nodes
      .filter((n) => !n.ignored)
      .map((n) => ({
        role: n.role?.value,
        name: n.name?.value ?? '',
        focused: n.properties?.some((p) => p.name === 'focused' && p.value.value) ?? false,
      }));
  } finally {
    await cdp.detach();
  }
}

const focusedLabel = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el && el !== document.body ? el.getAttribute('aria-label') ?? el.textContent : null;
  });

describe('record button colours', () => {
  const views = [
    ['panel', { viewport: { width: 480, height: 500 } }, '.console .primary', '.console .pause', 'rgb(19, 59, 45)'],
    ['widget bar', { viewport: { width: 244, height: 44 }, storage: { widget: '1' } }, '.widget-record', '.widget-pause', 'rgb(21, 53, 41)'],
  ];
  for (const [name, options, record, pause, ink] of views) {
    it(`keeps the stop colours under the mouse in the ${name}`, async () => {
      const backend = new FakeBackend();
      await withPage(backend, options, async (page) => {
        await until(() => backend.calledWith('list_monitors').length > 0, 'monitor list');
        await page.locator(record).click();
        await until(() => backend.calledWith('select_region').length === 1, 'region drag');
        await until(async () => (await page.locator(record).getAttribute('aria-label')) === '녹화 시작', 'region');
        assert.deepEqual(await colours(page, record), {
          hovered: { background: START_HOVER, color: ink },
          away: { background: START, color: ink },
        });

        await page.locator(record).click();
        await until(() => backend.status.phase === 'starting', 'start');
        backend.progress(30);
        await until(async () => (await page.locator(record).getAttribute('aria-label')) === '중지', 'recording');
        await until(async () => (await page.locator(pause).isEnabled()), 'pause enabled');
        assert.deepEqual(await colours(page, record), { hovered: STOP, away: STOP }, 'recording');
        await screenshot(page, `${name.replace(' ', '-')}-recording`);

        await page.locator(pause).click();
        await until(() => backend.status.phase === 'paused', 'pause');
        await until(async () => (await page.locator(pause).getAttribute('aria-label')) === '재개', 'paused');
        assert.deepEqual(await colours(page, record), { hovered: STOP, away: STOP }, 'paused');
      });
    });
  }
});

describe('text at narrow widths', () => {
  // The window opens 480 wide and can be made as narrow as 400. A connector-like name of 13
  // characters and a monitor of 4-digit sizes still show whole in the list box.
  for (const width of [480, 400]) {
    it(`wraps Korean between words and shows the monitor entry whole at ${width} px`, async () => {
      const backend = new FakeBackend({
        panelHidden: true,
        pending: ['/home/user/Videos/화면 녹화/화면녹화_20261215_101010_77_0.partial.mp4'],
        monitors: [
          { id: 'DP-1:0a1b', name: 'DisplayPort-1', primary: true, left: 0, top: 0, width: 2560, height: 1440 },
          { id: 'HDMI-1:77c2', name: 'Side Display', primary: false, left: 2560, top: 0, width: 1280, height: 720 },
        ],
      });
      await withPage(backend, { viewport: { width, height: 700 } }, async (page) => {
        await page.getByText('이 PC에서는 녹화 영역에 겹치는 패널을 녹화 중 숨깁니다.', { exact: false }).waitFor();
        await until(async () => (await page.locator('select').first().locator('option').count()) === 2, 'monitors');
        await page.locator('details.readiness').evaluate((d) => (d.open = true));
        await page.getByRole('button', { name: '수치 입력' }).click();
        await screenshot(page, `panel-${width}`);
        // Paths are not words: they may break anywhere.
        const cuts = await page.evaluate(
          `[...document.querySelectorAll('main p:not(.path), main summary, main legend, main label, main h2, main span:not(.path)')].flatMap(${wordsCutAcrossLines})`,
        );
        assert.deepEqual(cuts, []);
        const room = await page.locator('select').first().evaluate(listBoxRoom);
        assert.ok(room.has >= room.needed, `monitor list box ${room.has} px wide, needs ${room.needed}`);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.equal(overflow, width);
      });
    });
  }
});

describe('accessibility', () => {
  it('names the elapsed time and the capturing key button as they read', async () => {
    const backend = new FakeBackend();
    await withPage(backend, {}, async (page) => {
      await page.locator('.elapsed').waitFor();
      // A name on an element without a role of its own is dropped by engines that follow the
      // rule that generic elements are not named (WebKit among them).
      const elapsed = (await accessibleNodes(page)).filter((n) => n.name === '경과 시간 00:00:00');
      assert.deepEqual(elapsed, [{ role: 'timer', name: '경과 시간 00:00:00', focused: false }]);

      await until(() => backend.calledWith('apply_keys').length === 3, 'start-up registration');
      await page.getByRole('button', { name: '설정' }).click();
      const key = page.locator('button.key').nth(1);
      await until(async () => (await key.innerText()) === 'Ctrl+Shift+F9', 'registered keys');
      await key.click();
      assert.equal(await key.innerText(), '새 키 입력 · Esc 취소');
      const focused = (await accessibleNodes(page)).filter((n) => n.focused && n.role === 'button');
      assert.deepEqual(focused, [
        { role: 'button', name: '시작 / 중지 단축키 새 키 입력 · Esc 취소', focused: true },
      ]);
      await screenshot(page, 'settings-capturing');
      await page.keyboard.press('Escape');
      assert.equal(await key.getAttribute('aria-label'), '시작 / 중지 단축키 Ctrl+Shift+F9');
    });
  });

  it('puts the focus on a control after switching to and from the widget bar', async () => {
    const backend = new FakeBackend();
    await withPage(backend, {}, async (page) => {
      const widget = page.getByRole('button', { name: '위젯' });
      await widget.focus();
      await page.keyboard.press('Enter');
      await until(() => backend.widget === true, 'widget mode');
      await page.locator('main.widget').waitFor();
      await until(async () => (await focusedLabel(page)) === '작업 패널 열기', 'focus in the widget bar');
      await page.keyboard.press('Enter');
      await until(() => backend.widget === false, 'panel mode');
      await page.locator('main.panel').waitFor();
      await until(async () => (await focusedLabel(page)) === '위젯', 'focus in the panel');
    });
  });
});
