// The built page in Chromium under the shell's CSP, against the fake shell and recorder.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { FakeBackend, MONITORS } from './fake_backend.mjs';
import { pageSuite, screenshot, until } from './harness.mjs';

const withPage = pageSuite();

const text = (page, selector) => page.locator(selector).first().innerText();
const statusText = (page) =>
  page.evaluate(() => document.querySelector('[role="status"]')?.textContent ?? '');

describe('work panel', () => {
  it('records from region drag to save-as, with the panel restored', async () => {
    const backend = new FakeBackend({ saveAsTarget: () => '/home/user/Desktop/demo.webm' });
    await withPage(backend, { storage: { saveMode: 'ask', format: 'webm' } }, async (page) => {
      await until(() => backend.calledWith('list_monitors').length > 0, 'monitor list');
      await until(async () => (await page.locator('select').first().inputValue()) === MONITORS[0].id, 'first monitor');

      await page.getByRole('button', { name: '영역 선택' }).click();
      await until(async () => (await text(page, '.region-size')) === '800 × 600 px', 'dragged region');
      assert.deepEqual(backend.calledWith('select_region').at(-1), { target: MONITORS[0] });

      await page.locator('details.readiness').evaluate((d) => (d.open = true));
      await until(async () => (await text(page, '.readiness summary')) === '✓ 녹화 준비됨', 'readiness');
      assert.match(await text(page, '.readiness p'), /Pelmora-Test-Display · 800 × 600 · WEBM · 무음 · \/home\/user\/Videos\/화면 녹화$/);
      await screenshot(page, 'panel-ready');

      await page.getByRole('button', { name: '녹화 시작' }).click();
      await until(() => backend.status.phase === 'starting', 'start');
      const start = backend.calledWith('start').at(-1);
      assert.deepEqual(start, {
        version: 0,
        target: MONITORS[0],
        region: { x: 100, y: 80, width: 800, height: 600 },
        cursor: true,
        webm: true,
        sound: false,
        folder: '/home/user/Videos/화면 녹화',
      });
      // A whole-number start needs no extra pre-check once the readiness check passed.
      assert.equal(backend.calledWith('prepare_output').length, 1);

      backend.progress(95);
      await until(async () => (await text(page, '.elapsed')) === '00:00:03', 'elapsed time');
      assert.equal(await page.locator('.console').getAttribute('data-phase'), 'recording');
      await page.locator('.console .pause').click();
      await until(() => backend.status.phase === 'paused', 'pause');
      await until(async () => (await text(page, '.console .pause')).startsWith('재개'), 'resume label');
      await page.locator('.console .pause').click();
      await until(() => backend.status.phase === 'recording', 'resume');
      await until(async () => (await text(page, '.console .primary')).startsWith('중지'), 'stop label');
      await screenshot(page, 'panel-recording');
      await page.locator('.console .primary').click();
      await until(() => backend.status.phase === 'finishing', 'stop');

      backend.finish();
      await until(() => backend.calledWith('save_as').length === 1, 'save-as offered');
      assert.deepEqual(backend.calledWith('restore_stopped_panel'), [{ session: 1 }]);
      await until(async () => (await statusText(page)).includes('저장 완료 · /home/user/Desktop/demo.webm'), 'save note');
      await until(async () => (await text(page, '.result .path')) === '/home/user/Desktop/demo.webm', 'last file');
      // Later polls bring newer statuses of the same session: save-as is offered only once.
      await new Promise((r) => setTimeout(r, 600));
      assert.equal(backend.calledWith('save_as').length, 1);
      await screenshot(page, 'panel-saved');
    });
  });

  it('clears the region when the monitor changes', async () => {
    const backend = new FakeBackend();
    await withPage(backend, {}, async (page) => {
      await until(async () => (await page.locator('select').first().inputValue()) === MONITORS[0].id, 'monitor');
      await page.getByRole('button', { name: '전체' }).click();
      await until(async () => (await text(page, '.region-size')) === '1920 × 1080 px', 'whole monitor');
      backend.monitors = [{ ...MONITORS[0], width: 2560, height: 1440 }, MONITORS[1]];
      await until(async () => (await statusText(page)) === '화면 구성이 바뀌었습니다. 영역을 다시 선택하세요.', 'change message', 15000);
      assert.equal(await text(page, '.region-size'), '영역 선택 필요');
      assert.match(await page.locator('select option').first().innerText(), /2560 × 1440/);
      const border = backend.calledWith('border').at(-1);
      assert.equal(border.region, null);
    });
  });

  it('takes area events only for the latest border generation', async () => {
    const backend = new FakeBackend();
    await withPage(backend, {}, async (page) => {
      await until(() => backend.listening('resize-selected-area') && backend.listening('cancel-selected-area'), 'subscriptions');
      await page.getByRole('button', { name: '전체' }).click();
      await until(async () => (await text(page, '.region-size')) === '1920 × 1080 px', 'whole monitor');
      const current = backend.border.generation;
      assert.equal(current, backend.calledWith('border').length);

      await backend.emit('resize-selected-area', [current - 1, { x: 0, y: 0, width: 640, height: 480 }]);
      await backend.emit('cancel-selected-area', current - 1);
      await new Promise((r) => setTimeout(r, 100));
      assert.equal(await text(page, '.region-size'), '1920 × 1080 px');

      await backend.emit('resize-selected-area', [current, { x: 10, y: 10, width: 640, height: 480 }]);
      await until(async () => (await text(page, '.region-size')) === '640 × 480 px', 'resized region');
      await until(() => backend.border.generation === current + 1, 'new border');
      assert.deepEqual(backend.border, { x: 10, y: 10, width: 640, height: 480, generation: current + 1, editable: true });

      await backend.emit('cancel-selected-area', current);
      await new Promise((r) => setTimeout(r, 100));
      assert.equal(await text(page, '.region-size'), '640 × 480 px');
      await backend.emit('cancel-selected-area', current + 1);
      await until(async () => (await text(page, '.region-size')) === '영역 선택 필요', 'cancelled region');
    });
  });

  it('fits the window height in physical pixels at device scale 1.25', async () => {
    const backend = new FakeBackend({ pending: ['/home/user/Videos/화면 녹화/화면녹화_20261215_101010_77_0.partial.mp4'] });
    await withPage(backend, { deviceScaleFactor: 1.25 }, async (page) => {
      const expected = async () =>
        page.evaluate(() => Math.ceil(document.querySelector('main').getBoundingClientRect().height * 1.25));
      await until(async () => backend.calledWith('fit_panel_height').at(-1)?.height === (await expected()), 'first fitting');
      assert.equal(await page.evaluate(() => window.devicePixelRatio), 1.25);

      // The switch turns on only once the device name has come back.
      await page.getByLabel('PC 소리 꺼짐').click();
      await page.getByText('Pelmora-Test-Speakers에서 재생되는 모든 앱 소리를 포함합니다.').waitFor();
      await page.getByRole('button', { name: '수치 입력' }).click();
      await page.getByLabel('너비').fill('1001');
      await page.getByText('최종 크기 1000 × 600 px').waitFor();
      await screenshot(page, 'panel-details');
      await until(async () => backend.calledWith('fit_panel_height').at(-1)?.height === (await expected()), 'fitting of the grown panel');

      const before = (await expected());
      await page.getByRole('button', { name: '설정' }).click();
      await until(async () => {
        const now = await expected();
        return now !== before && backend.calledWith('fit_panel_height').at(-1)?.height === now;
      }, 'fitting of the settings view');

      // Moves settle for 200 ms before one measurement is taken.
      const count = backend.calledWith('fit_panel_height').length;
      assert.ok(backend.listening('window-moved'));
      await page.evaluate(() => {
        for (let i = 0; i < 5; i++) window.__pelmora_emit('window-moved', { x: i, y: i });
      });
      await until(() => backend.calledWith('fit_panel_height').length === count + 1, 'fitting after moves');
      await new Promise((r) => setTimeout(r, 400));
      assert.equal(backend.calledWith('fit_panel_height').length, count + 1);
    });
  });
});

describe('settings view', () => {
  it('edits shortcuts and shows the stored choices', async () => {
    const backend = new FakeBackend({ takenKeys: ['Ctrl+Shift+F9'] });
    await withPage(backend, { storage: { cursor: '0', saveMode: 'ask', folder: '/data/녹화' } }, async (page) => {
      await until(() => backend.calledWith('apply_keys').length === 3, 'start-up registration');
      assert.deepEqual(backend.calledWith('apply_keys').map((a) => a.keys), [
        { select: 'Ctrl+Shift+F8', record: '', pause: '' },
        { select: 'Ctrl+Shift+F8', record: 'Ctrl+Shift+F9', pause: '' },
        { select: 'Ctrl+Shift+F8', record: '', pause: 'Ctrl+Shift+F10' },
      ]);
      await until(async () => (await statusText(page)).startsWith('Ctrl+Shift+F9 단축키 등록 실패 · '), 'registration failure');
      assert.equal(backend.calledWith('default_folder').length, 0);

      await page.getByRole('button', { name: '설정' }).click();
      assert.equal(await page.getByLabel('마우스 포인터 포함').isChecked(), false);
      assert.equal(await text(page, '.folder .path'), '/data/녹화');
      await page.getByRole('button', { name: '시작 / 중지 단축키 미등록' }).waitFor();
      // The button's name follows its text, which changes with capture.
      const record = page.locator('button.key').nth(1);
      await record.click();
      assert.equal(await record.innerText(), '새 키 입력 · Esc 취소');
      // A bare Tab is refused: it neither registers nor moves the focus.
      await page.keyboard.press('Tab');
      await until(async () => (await statusText(page)).startsWith('Error: 전역 단축키는 Ctrl, Alt, Super'), 'refused Tab');
      assert.equal(await record.evaluate((el) => el === document.activeElement), true);
      await screenshot(page, 'settings-refused-key');
      assert.equal(await record.innerText(), '새 키 입력 · Esc 취소');
      await page.keyboard.down('Shift');
      await page.keyboard.down('Control');
      assert.equal(backend.calledWith('apply_keys').length, 3);
      await page.keyboard.press('F7');
      await page.keyboard.up('Control');
      await page.keyboard.up('Shift');
      await until(() => backend.calledWith('apply_keys').length === 4, 'captured key');
      assert.deepEqual(backend.calledWith('apply_keys').at(-1), {
        keys: { select: 'Ctrl+Shift+F8', record: 'Ctrl+Shift+F7', pause: 'Ctrl+Shift+F10' },
        persist: true,
      });
      await until(async () => (await page.getByRole('button', { name: '시작 / 중지 단축키 Ctrl+Shift+F7' }).count()) === 1, 'new key shown');
      await screenshot(page, 'settings');
    });
  });
});

describe('widget bar', () => {
  it('fills a 244 x 44 window and drags by its time area', async () => {
    const backend = new FakeBackend({ pending: ['/v/a.partial.mp4'] });
    await withPage(backend, { viewport: { width: 244, height: 44 }, storage: { widget: '1' } }, async (page) => {
      await until(() => backend.widget === true, 'widget mode');
      const main = page.locator('main.widget');
      await main.waitFor();
      assert.deepEqual(await main.boundingBox(), { x: 0, y: 0, width: 244, height: 44 });
      const overflow = await page.evaluate(() => {
        const el = document.querySelector('main.widget');
        return [...el.children].some((c) => {
          const r = c.getBoundingClientRect();
          return r.right > 244 || r.bottom > 44 || r.top < 0;
        }) || document.documentElement.scrollWidth > 244 || document.documentElement.scrollHeight > 44;
      });
      assert.equal(overflow, false);
      assert.equal(await text(page, '.widget-phase'), '확인 필요');
      // Restored at start-up, not switched by the user: no control takes the focus.
      assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
      assert.equal(await page.locator('.widget-time').getAttribute('title'), '복구 확인 필요');
      await screenshot(page, 'widget');

      const fits = backend.calledWith('fit_panel_height').length;
      await page.locator('.widget-elapsed').click();
      await until(() => backend.calledWith('shell:start_dragging').length === 1, 'drag start');
      await page.getByRole('button', { name: '트레이로 숨기기' }).click();
      await until(() => backend.calledWith('hide_widget').length === 1, 'hide');

      await page.getByRole('button', { name: '작업 패널 열기' }).click();
      await until(() => backend.widget === false, 'panel mode');
      await page.locator('main.panel').waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem('widget')), '0');
      await until(() => backend.calledWith('fit_panel_height').length > fits, 'fitting again in panel mode');
    });
  });
});
