// @vitest-environment jsdom
import { act, Profiler } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../src/App.jsx';
import { installBridge } from '../src/bridge.js';
import { INITIAL_STATUS } from '../src/rules.js';
import { installFakeChannel } from './fake_channel.js';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const A = { id: 'A', name: 'DP-1', primary: true, left: 0, top: 0, width: 1920, height: 1080 };
const B = { id: 'B', name: 'HDMI-1', primary: false, left: 1920, top: 0, width: 1280, height: 720 };
const status = (fields) => ({ ...INITIAL_STATUS, ...fields });

let channel;
let root;
let container;

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

async function advance(ms) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

// onCommit: called for every commit of the page (React's Profiler), to count redraws.
async function boot({ storage = {}, auto = {}, onCommit = null } = {}) {
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  let listenId = 0;
  channel.auto('shell:listen', () => ++listenId);
  for (const cmd of ['shell:unlisten', 'border', 'pin', 'fit_panel_height', 'apply_keys']) {
    channel.auto(cmd, null);
  }
  channel.auto('panel_hidden_required', false);
  channel.auto('tray_shown', true);
  channel.auto('default_folder', '/home/u/Videos');
  channel.auto('saved_keys', null);
  for (const [cmd, rule] of Object.entries(auto)) channel.auto(cmd, rule);
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  const app = <App formatTime={() => '오후 1:02:03'} />;
  await act(async () =>
    root.render(
      onCommit ? (
        <Profiler id="page" onRender={onCommit}>
          {app}
        </Profiler>
      ) : (
        app
      ),
    ),
  );
  await settle();
}

const $ = (selector) => container.querySelector(selector);
const button = (label) =>
  [...container.querySelectorAll('button')].find(
    (b) => b.getAttribute('aria-label') === label || b.textContent === label,
  );
const statusLine = () => $('[role="status"]')?.textContent ?? '';

async function click(element) {
  expect(element, 'element to click').toBeTruthy();
  await act(async () => element.click());
  await settle();
}

async function emit(name, payload) {
  await act(async () => window.__pelmora_emit(name, payload));
  await settle();
}

// Answers the open status poll(s) and the monitor list, so the page holds them.
async function hold(held, monitors = [A, B]) {
  channel.auto('get_state', held);
  channel.auto('list_monitors', monitors);
  for (const call of channel.open('get_state')) call.answer(held);
  for (const call of channel.open('list_monitors')) call.answer(monitors);
  await advance(200);
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  channel = installFakeChannel();
  installBridge();
});

afterEach(async () => {
  await act(async () => root?.unmount());
  container?.remove();
  root = null;
  vi.useRealTimers();
});

describe('start-up', () => {
  it('sends its calls once, in order, then polls on its timers', async () => {
    await boot();
    const sent = channel.calls.map((c) => c.cmd);
    // The tray is asked once its event is subscribed, whenever that answer comes.
    expect(sent.indexOf('tray_shown')).toBeGreaterThan(sent.lastIndexOf('shell:listen'));
    expect(sent.filter((cmd) => cmd !== 'tray_shown')).toEqual([
      'shell:listen',
      'get_state',
      'list_monitors',
      'panel_hidden_required',
      'default_folder',
      'pin',
      'saved_keys',
      'shell:listen',
      'shell:listen',
      'shell:listen',
      'shell:listen',
      'border',
      'apply_keys',
      'apply_keys',
      'apply_keys',
    ]);
    expect(channel.of('shell:listen').map((c) => c.args.event)).toEqual([
      'window-moved',
      'recorder-key',
      'cancel-selected-area',
      'resize-selected-area',
      'tray-shown',
    ]);
    expect(channel.last('border').args).toEqual({ target: null, region: null, generation: 1 });
    expect(channel.of('apply_keys').map((c) => c.args)).toEqual([
      { keys: { select: 'Ctrl+Shift+F8', record: '', pause: '' }, persist: false },
      { keys: { select: 'Ctrl+Shift+F8', record: 'Ctrl+Shift+F9', pause: '' }, persist: false },
      {
        keys: { select: 'Ctrl+Shift+F8', record: 'Ctrl+Shift+F9', pause: 'Ctrl+Shift+F10' },
        persist: false,
      },
    ]);
    // A poll fires whether or not the previous one answered.
    await advance(400);
    expect(channel.of('get_state')).toHaveLength(3);
    expect(channel.of('list_monitors')).toHaveLength(1);
    await advance(1400);
    expect(channel.of('list_monitors')).toHaveLength(2);
    // The tray is asked once; its changes come as events.
    expect(channel.of('tray_shown')).toHaveLength(1);
  });

  it('tells the way back to a hidden panel that works now: the tray, else the taskbar', async () => {
    let tray = true;
    await boot({ auto: { panel_hidden_required: true, tray_shown: () => tray } });
    const note = () => $('p.note')?.textContent;
    expect(note()).toBe(
      '이 PC에서는 녹화 영역에 겹치는 패널을 녹화 중 숨깁니다. 트레이에서 다시 열면 일시정지합니다.',
    );
    tray = false;
    await emit('tray-shown', false);
    expect(note()).toBe(
      '이 PC에서는 녹화 영역에 겹치는 패널을 녹화 중 숨깁니다. 작업 표시줄에서 열거나 프로그램을 다시 실행하면 일시정지합니다.',
    );
    tray = true;
    await emit('tray-shown', true);
    expect(note()).toContain('트레이에서 다시 열면 일시정지합니다.');
  });

  it('keeps an empty saved shortcut and reports a refused one', async () => {
    await boot({
      storage: { 'key-select': 'KeyQ', 'key-pause': 'KeyP' },
      auto: {
        saved_keys: { select: '' },
        apply_keys: (args) =>
          args.keys.record ? new Error(`${args.keys.record} 등록 실패 · taken`) : null,
      },
    });
    expect(channel.of('apply_keys').map((c) => c.args.keys)).toEqual([
      { select: '', record: '', pause: '' },
      { select: '', record: 'Ctrl+Shift+F9', pause: '' },
      { select: '', record: '', pause: 'KeyP' },
    ]);
    expect(statusLine()).toBe('Ctrl+Shift+F9 단축키 등록 실패 · Ctrl+Shift+F9 등록 실패 · taken');
    await click(button('설정'));
    expect(button('영역 선택 단축키 미등록')).toBeTruthy();
    expect(button('시작 / 중지 단축키 미등록')).toBeTruthy();
    expect(button('일시정지 / 재개 단축키 KeyP')).toBeTruthy();
    expect($('fieldset:nth-of-type(2)').disabled).toBe(false);
  });

  it('opens with the defaults when local storage throws', async () => {
    const denied = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    const getItem = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(denied);
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(denied);
    try {
      await boot();
      await hold(status({}));
      expect($('main.panel')).toBeTruthy();
      expect(channel.last('pin').args).toEqual({ value: false });
      expect(channel.of('default_folder')).toHaveLength(1);
      await click(button('설정'));
      expect($('input[type="checkbox"]').checked).toBe(true);
    } finally {
      getItem.mockRestore();
      setItem.mockRestore();
    }
  });
});

describe('status acceptance', () => {
  it('never moves backwards when answers arrive out of order', async () => {
    await boot();
    await advance(200);
    const [first, second] = channel.open('get_state');
    second.answer(status({ session: 1, version: 3, phase: 'recording', frames: 60 }));
    await settle();
    first.answer(status({ session: 1, version: 2, phase: 'starting', frames: 0 }));
    await settle();
    expect($('.console').dataset.phase).toBe('recording');
    expect($('.elapsed').textContent).toBe('00:00:02');
  });
});

describe('polls', () => {
  // DOM changes under the page's root, as text: what a redraw made the engine lay out again.
  function watchDom() {
    const changes = [];
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        const node = r.target.nodeType === Node.TEXT_NODE ? r.target.parentNode : r.target;
        changes.push(`${node.className || node.tagName}:${r.attributeName ?? 'text'}`);
      }
    });
    observer.observe(container, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
    return () => {
      changes.push(...observer.takeRecords().map(() => 'late'));
      observer.disconnect();
      return changes;
    };
  }

  it('redraw nothing for the same answers, and only what an answer changes', async () => {
    let commits = 0;
    await boot({ onCommit: () => commits++ });
    const saved = status({ session: 1, version: 3, phase: 'saved', frames: 90, last: '/v/a.mp4' });
    await hold({ ...saved, pending: ['/v/p.mp4'] });
    await advance(2000);

    // Equal answers, each a new object as the shell's JSON makes them.
    channel.auto('get_state', () => ({ ...saved, pending: ['/v/p.mp4'] }));
    channel.auto('list_monitors', () => [{ ...A }, { ...B }]);
    const quiet = commits;
    const polls = channel.of('get_state').length;
    let dom = watchDom();
    await advance(4000);
    expect(channel.of('get_state').length - polls).toBe(20);
    expect(commits).toBe(quiet);
    expect(dom()).toEqual([]);

    // A recording's frames within the same second change no text; the next second changes the
    // elapsed time alone.
    const recording = status({ session: 2, version: 5, phase: 'recording', frames: 30 });
    channel.auto('get_state', recording);
    await advance(200);
    expect($('.console').dataset.phase).toBe('recording');
    expect($('.elapsed').textContent).toBe('00:00:01');
    channel.auto('get_state', { ...recording, frames: 40 });
    dom = watchDom();
    await advance(200);
    expect(dom()).toEqual([]);
    channel.auto('get_state', { ...recording, frames: 60 });
    dom = watchDom();
    await advance(200);
    expect($('.elapsed').textContent).toBe('00:00:02');
    expect(new Set(dom())).toEqual(new Set(['elapsed:aria-label', 'elapsed:text']));
  });

  it('follow a recording that a global shortcut started within one poll', async () => {
    await withRegion();
    const idle = status({ session: 0, version: 0 });
    channel.auto('start', (args) =>
      status({ session: 1, version: args.version + 1, phase: 'starting' }),
    );
    await emit('recorder-key', ['record', idle]);
    expect(channel.of('start')).toHaveLength(1);
    expect($('.console').dataset.phase).toBe('starting');
    // The recorder moves on by itself; the next poll shows it.
    channel.auto('get_state', status({ session: 1, version: 2, phase: 'recording', frames: 45 }));
    await advance(200);
    expect($('.console').dataset.phase).toBe('recording');
    expect($('.elapsed').textContent).toBe('00:00:01');
    expect(button('중지')).toBeTruthy();
  });
});

async function withRegion(extra = {}) {
  await boot({ auto: { prepare_output: '무음', ...extra.auto }, storage: extra.storage });
  await hold(extra.held ?? status({}));
  await click(button('전체'));
  expect($('.region-size').textContent).toBe('1920 × 1080 px');
}

describe('recording', () => {
  it('sends one start for two quick clicks', async () => {
    await withRegion();
    const primary = button('녹화 시작');
    await act(async () => {
      primary.click();
      primary.click();
    });
    await settle();
    expect(channel.of('start')).toHaveLength(1);
    expect(channel.last('start').args).toEqual({
      version: 0,
      target: A,
      region: { x: 0, y: 0, width: 1920, height: 1080 },
      cursor: true,
      webm: false,
      sound: false,
      folder: '/home/u/Videos',
    });
    expect(channel.of('prepare_output')).toHaveLength(1);
  });

  it('pre-checks before the start when the readiness check has not passed', async () => {
    await withRegion({ auto: { prepare_output: new Error('저장 폴더를 선택하세요.') } });
    await click(button('녹화 시작'));
    expect(channel.of('prepare_output')).toHaveLength(2);
    expect(channel.of('start')).toHaveLength(0);
    expect(statusLine()).toBe('저장 폴더를 선택하세요.');
  });

  // The pre-check of the record toggle is slow (each call waits for the test's answer); the
  // panel changes meanwhile, and the start must carry what the panel shows when it is sent.
  const choose = async (select, value) => {
    await act(async () => {
      select.value = value;
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
  };
  it.each([
    [
      'a new format is checked again and started',
      async () => choose(container.querySelectorAll('select')[1], 'webm'),
      { checks: [false, false, true, true], start: { webm: true, cursor: true } },
    ],
    [
      'a cleared pointer is started without a new check',
      async () => {
        await click(button('설정'));
        await click($('input[type="checkbox"]'));
        await click(button('작업 패널'));
      },
      { checks: [false, false], start: { webm: false, cursor: false } },
    ],
    [
      'another monitor starts nothing',
      async () => choose(container.querySelectorAll('select')[0], 'B'),
      { checks: [false, false], error: 'Error: 녹화할 모니터를 확인하세요.' },
    ],
  ])('during a slow pre-check, %s', async (_, change, expected) => {
    await boot();
    channel.auto('start', (args) => status({ session: 1, version: 1, phase: 'starting', ...args }));
    await hold(status({}));
    await click(button('전체'));
    // The readiness check has not answered: the toggle checks for itself.
    await click(button('녹화 시작'));
    expect(channel.of('prepare_output')).toHaveLength(2);
    await change();
    expect(channel.of('start')).toHaveLength(0);
    // Every check answers now, the ones the change caused included (readiness and toggle
    // checks, in the order sent).
    for (let i = 0; i < 3; i++) {
      for (const call of channel.open('prepare_output')) call.answer('무음');
      await settle();
    }
    expect(channel.of('prepare_output').map((c) => c.args.webm)).toEqual(expected.checks);
    if (expected.error) {
      expect(channel.of('start')).toHaveLength(0);
      expect(statusLine()).toBe(expected.error);
      expect($('.region-size').textContent).toBe('영역 선택 필요');
      return;
    }
    expect(channel.of('start')).toHaveLength(1);
    expect(channel.last('start').args).toEqual({
      version: 0,
      target: A,
      region: { x: 0, y: 0, width: 1920, height: 1080 },
      sound: false,
      folder: '/home/u/Videos',
      ...expected.start,
    });
  });

  it.each([
    ['restored and offered save-as', 'finishing', true, 1, 1],
    ['not offered save-as when the restore answers false', 'finishing', false, 1, 0],
    ['not restored when the stop did not take', 'recording', true, 0, 1],
  ])('a stopped recording is %s', async (_, stopPhase, restored, restores, saves) => {
    const recording = status({ session: 4, version: 7, phase: 'recording', frames: 90 });
    await withRegion({ storage: { saveMode: 'ask' } });
    await hold(recording);
    channel.auto('restore_stopped_panel', restored);
    channel.auto('save_as', '/home/u/Desktop/a.mp4');
    channel.auto('control', () => ({ ...recording, version: 8, phase: stopPhase }));
    await click(button('중지'));
    expect(channel.last('control').args).toEqual({ session: 4, version: 7, action: 'stop' });
    await hold(status({ session: 4, version: 9, phase: 'saved', frames: 95, last: '/v/a.mp4' }));
    await advance(1000);
    expect(channel.of('restore_stopped_panel')).toHaveLength(restores);
    expect(channel.of('save_as')).toHaveLength(saves);
    if (saves) expect(statusLine()).toBe('저장 완료 · /home/u/Desktop/a.mp4');
  });

  it('offers save-as at once when the mode turns to ask after a save', async () => {
    await boot();
    channel.auto('save_as', null);
    await hold(status({ session: 2, version: 5, phase: 'saved', last: '/v/b.mp4' }));
    expect(channel.of('save_as')).toHaveLength(0);
    await click(button('설정'));
    const mode = container.querySelectorAll('select')[0];
    await act(async () => {
      mode.value = 'ask';
      mode.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(localStorage.getItem('saveMode')).toBe('ask');
    expect(channel.of('save_as')).toHaveLength(1);
    expect(statusLine()).toBe('자동 이름으로 보관됨');
  });

  it('keeps the stop button enabled without a monitor', async () => {
    await boot();
    await hold(status({ session: 1, version: 2, phase: 'recording' }), []);
    expect(button('중지').disabled).toBe(false);
    await hold(status({ session: 1, version: 3, phase: 'finishing' }), []);
    expect(button('중지').disabled).toBe(true);
    await hold(status({ session: 1, version: 4, phase: 'saved' }), []);
    expect(button('영역 선택').disabled).toBe(true);
  });
});

describe('region', () => {
  it('refuses a dragged region when the monitor changed meanwhile', async () => {
    await boot();
    await hold(status({}));
    await click(button('드래그'));
    const drag = channel.last('select_region');
    expect(drag.args).toEqual({ target: A });
    await hold(status({}), [{ ...A, name: 'DP-1 renamed' }, B]);
    await advance(1800);
    expect(statusLine()).toBe('화면 구성이 바뀌었습니다. 영역을 다시 선택하세요.');
    drag.answer({ x: 0, y: 0, width: 640, height: 480 });
    await settle();
    expect(statusLine()).toBe('Error: 녹화할 모니터를 확인하세요.');
    expect($('.region-size').textContent).toBe('영역 선택 필요');
  });

  it('applies the numeric form with the region rule', async () => {
    await boot();
    await hold(status({}));
    await click(button('수치 입력'));
    const inputs = container.querySelectorAll('.region-form input');
    const type = async (input, value) => {
      await act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        setter.call(input, value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    };
    await type(inputs[0], '1');
    await type(inputs[2], '1919');
    await type(inputs[3], '7');
    expect(container.querySelector('.region-form .small').textContent).toBe('최종 크기 1918 × 6 px');
    await click(button('적용'));
    expect($('.region-size').textContent).toBe('1918 × 6 px');
    await click(button('수치 입력'));
    await type(container.querySelectorAll('.region-form input')[2], '1920');
    await click(button('적용'));
    expect(statusLine()).toBe('Error: 모니터 안에서 2px 이상의 영역을 지정하세요.');
  });

  it('waits for the next recording once a region is taken after one ended', async () => {
    await boot();
    const phase = () => $('.console .phase').textContent;
    const lamp = () => $('.console').getAttribute('data-phase');
    for (const [session, ended, label] of [
      [4, 'saved', '저장 완료'],
      [5, 'failed', '복구 확인 필요'],
    ]) {
      await hold(status({ session, version: session * 10, phase: ended, frames: 95 }));
      expect([$('.elapsed').textContent, phase(), lamp()]).toEqual(['00:00:03', label, ended]);
      await click(button('전체'));
      expect([$('.elapsed').textContent, phase(), lamp()]).toEqual(['00:00:00', '대기', 'idle']);
      // The next recording shows its own phase and time.
      await hold(status({ session: session + 1, version: session * 10 + 1, phase: 'recording', frames: 30 }));
      expect([$('.elapsed').textContent, phase()]).toEqual(['00:00:01', '녹화 중']);
    }
  });

  it('takes area events only for the latest border and while no action runs', async () => {
    await boot();
    await hold(status({}));
    await click(button('전체'));
    const generation = channel.last('border').args.generation;
    await emit('resize-selected-area', [generation - 1, { x: 0, y: 0, width: 10, height: 10 }]);
    await emit('cancel-selected-area', generation - 1);
    expect($('.region-size').textContent).toBe('1920 × 1080 px');

    await click(button('드래그'));
    await emit('cancel-selected-area', generation);
    expect($('.region-size').textContent).toBe('1920 × 1080 px');
    channel.last('select_region').answer(null);
    await settle();

    await emit('resize-selected-area', [generation, { x: 2, y: 2, width: 10, height: 10 }]);
    expect($('.region-size').textContent).toBe('10 × 10 px');
    expect(channel.last('border').args).toEqual({
      target: A,
      region: { x: 2, y: 2, width: 10, height: 10 },
      generation: generation + 1,
    });
    await emit('cancel-selected-area', generation + 1);
    expect($('.region-size').textContent).toBe('영역 선택 필요');
  });
});

describe('readiness', () => {
  it('checks with an empty folder and shows its failure only in the readiness area', async () => {
    await boot({ auto: { default_folder: new Error('no videos folder') } });
    channel.auto('prepare_output', (args) =>
      args.folder ? '무음' : new Error('저장 폴더를 선택하세요.'),
    );
    await hold(status({}));
    await click(button('전체'));
    expect(channel.last('prepare_output').args.folder).toBe('');
    expect($('.readiness summary').textContent).toBe('⚠ 녹화 준비 확인 필요');
    expect($('.readiness p').textContent).toBe('오후 1:02:03 · 저장 폴더를 선택하세요.');
    expect(statusLine()).not.toContain('저장 폴더를 선택하세요.');
  });

  it('drops the answer of a superseded check and treats an unknown format as MP4', async () => {
    await boot({ storage: { format: 'mkv' } });
    await hold(status({}));
    await click(button('전체'));
    const first = channel.last('prepare_output');
    expect(first.args.webm).toBe(false);
    await click(button('다시 확인'));
    const second = channel.last('prepare_output');
    expect(second).not.toBe(first);
    second.answer('무음');
    await settle();
    first.fail('late failure');
    await settle();
    expect($('.readiness summary').textContent).toBe('✓ 녹화 준비됨');
    expect($('.readiness p').textContent).toBe(
      '오후 1:02:03 · DP-1 · 1920 × 1080 · MP4 · 무음 · /home/u/Videos',
    );
    expect(container.querySelectorAll('select')[1].value).toBe('mp4');
  });
});

describe('settings', () => {
  // The browser changes the list box and then sends its change event; in the page's first
  // moments React may redraw in between (it finishes pending work before it handles an event).
  it('keeps a format picked while a redraw lands before its change event', async () => {
    await boot();
    await hold(status({}));
    const format = $('label.format select');
    format.value = 'webm';
    await hold(status({ version: 1 }));
    await act(async () => format.dispatchEvent(new Event('change', { bubbles: true })));
    await settle();
    expect(localStorage.getItem('format')).toBe('webm');
    expect(format.value).toBe('webm');
  });
});

describe('shortcuts', () => {
  const keydown = async (target, init) => {
    await act(async () => {
      target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    });
    await settle();
  };

  it('captures only a real key and ends on Escape', async () => {
    await boot();
    await hold(status({}));
    await click(button('설정'));
    const key = button('시작 / 중지 단축키 Ctrl+Shift+F9');
    await click(key);
    expect(key.textContent).toBe('새 키 입력 · Esc 취소');
    const before = channel.of('apply_keys').length;
    await keydown(key, { key: 'Shift', code: 'ShiftLeft', shiftKey: true });
    await keydown(key, { key: 'AltGraph', code: 'AltRight' });
    await keydown(key, { key: 'OS', code: 'OSLeft' });
    await keydown(key, { key: 'a', code: '' });
    await keydown(key, { key: 'Unidentified', code: 'Unidentified' });
    expect(channel.of('apply_keys')).toHaveLength(before);
    expect(key.textContent).toBe('새 키 입력 · Esc 취소');

    channel.auto('apply_keys', new Error('중복 단축키 · Ctrl+Shift+F8'));
    await keydown(key, { key: 'F8', code: 'F8', ctrlKey: true, shiftKey: true });
    expect(statusLine()).toBe('중복 단축키 · Ctrl+Shift+F8');
    expect(key.textContent).toBe('새 키 입력 · Esc 취소');

    // Keys that programs type with are refused before anything is sent; capture goes on.
    const sent = channel.of('apply_keys').length;
    for (const [code, keyValue, mods] of [
      ['Tab', 'Tab', {}],
      ['Space', ' ', {}],
      ['KeyA', 'A', { shiftKey: true }],
    ]) {
      await keydown(key, { key: keyValue, code, ...mods });
      expect(statusLine()).toBe(
        'Error: 전역 단축키는 Ctrl, Alt, Super 중 하나와 함께 누르세요. ' +
          'F1~F24, Pause, ScrollLock, PrintScreen과 미디어 키만 단독으로 쓸 수 있습니다.',
      );
    }
    expect(channel.of('apply_keys')).toHaveLength(sent);
    expect(key.textContent).toBe('새 키 입력 · Esc 취소');

    channel.auto('apply_keys', null);
    await keydown(key, { key: 'F7', code: 'F7', ctrlKey: true, altKey: true });
    expect(channel.last('apply_keys').args).toEqual({
      keys: { select: 'Ctrl+Shift+F8', record: 'Ctrl+Alt+F7', pause: 'Ctrl+Shift+F10' },
      persist: true,
    });
    expect(key.textContent).toBe('Ctrl+Alt+F7');

    await click(key);
    const count = channel.of('apply_keys').length;
    await keydown(key, { key: 'Escape', code: 'Escape' });
    expect(channel.of('apply_keys')).toHaveLength(count);
    expect(key.textContent).toBe('Ctrl+Alt+F7');

    await click(button('해제'));
    expect(channel.last('apply_keys').args.keys).toEqual({
      select: '',
      record: 'Ctrl+Alt+F7',
      pause: 'Ctrl+Shift+F10',
    });
    await click(button('단축키 기본값 모두 복원'));
    expect(channel.last('apply_keys').args).toEqual({
      keys: { select: 'Ctrl+Shift+F8', record: 'Ctrl+Shift+F9', pause: 'Ctrl+Shift+F10' },
      persist: true,
    });
  });

  it.each([
    ['record while finishing sends nothing', 'record', 'finishing', null],
    ['pause while idle sends pause', 'pause', 'idle', 'pause'],
    ['pause while paused sends resume', 'pause', 'paused', 'resume'],
    ['record while recording sends stop', 'record', 'recording', 'stop'],
  ])('%s', async (_, action, phase, sent) => {
    await boot();
    await hold(status({}));
    channel.auto('control', (args) => status({ session: args.session, version: args.version }));
    await emit('recorder-key', [action, status({ session: 3, version: 6, phase })]);
    const controls = channel.of('control').map((c) => c.args);
    expect(controls).toEqual(sent ? [{ session: 3, version: 6, action: sent }] : []);
  });

  it('drops shortcut events while a key is captured or the numeric form is open', async () => {
    await boot();
    await hold(status({}));
    await click(button('수치 입력'));
    await emit('recorder-key', ['select', status({})]);
    expect(channel.of('select_region')).toHaveLength(0);
    await click(button('수치 입력'));
    await emit('recorder-key', ['select', status({})]);
    expect(channel.of('select_region')).toHaveLength(1);
  });
});

describe('widget mode', () => {
  it('counts only partial files of earlier recordings as needing a check', async () => {
    await boot({ storage: { widget: '1' }, auto: { widget_mode: null } });
    const small = () => $('.widget-phase').textContent;
    const own = '/v/화면녹화_now.partial.webm';
    const old = '/v/화면녹화_before.partial.webm';
    await hold(status({ session: 2, version: 3, phase: 'recording', frames: 40, pending: [own] }));
    expect(small()).toBe('녹화 중');
    await hold(status({ session: 2, version: 4, phase: 'paused', frames: 40, pending: [own] }));
    expect(small()).toBe('일시정지');
    expect($('.widget-time').getAttribute('title')).toBe('드래그하여 위젯 이동');
    await hold(status({ session: 2, version: 5, phase: 'paused', frames: 40, pending: [old, own] }));
    expect(small()).toBe('확인 필요');
    expect($('.widget-time').getAttribute('title')).toBe('복구 확인 필요');
    // Left behind by a recording that failed: it needs a check now.
    await hold(status({ session: 2, version: 6, phase: 'failed', frames: 40, pending: [own] }));
    expect(small()).toBe('확인 필요');
  });

  it('restores widget mode from storage and stops fitting the panel', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ height: 400 });
    await boot({ storage: { widget: '1' }, auto: { widget_mode: null } });
    expect(channel.last('widget_mode').args).toEqual({ enabled: true });
    expect($('main.widget')).toBeTruthy();
    expect($('main.widget').getAttribute('aria-label')).toBe('녹화 위젯');
    expect(channel.of('shell:unlisten').map((c) => c.args.event)).toEqual(['window-moved']);
    const fits = channel.of('fit_panel_height').length;
    await act(async () => window.dispatchEvent(new Event('resize')));
    await advance(100);
    expect(channel.of('fit_panel_height')).toHaveLength(fits);

    await click(button('작업 패널 열기'));
    expect(channel.last('widget_mode').args).toEqual({ enabled: false });
    expect(localStorage.getItem('widget')).toBe('0');
    expect($('main.panel')).toBeTruthy();
    // Back in panel mode the fitting is set up again and measures at the next frame.
    await advance(20);
    expect(channel.of('fit_panel_height').slice(fits).map((c) => c.args)).toEqual([{ height: 400 }]);
  });
});
