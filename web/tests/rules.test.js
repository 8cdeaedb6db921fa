import { describe, expect, it } from 'vitest';
import {
  acceptStatus,
  applyRegionRule,
  attentionText,
  elapsedSeconds,
  elapsedText,
  INITIAL_STATUS,
  keyMap,
  monitorOptionText,
  pauseLabel,
  phaseLabel,
  primaryLabel,
  primaryShortcut,
  readinessDetail,
  reconcileMonitors,
  shortcutText,
  startupKey,
  statusLine,
  usableGlobally,
  withShortcut,
} from '../src/rules.js';

const status = (version, frames, extra = {}) => ({ ...INITIAL_STATUS, version, frames, ...extra });
const files = (...pending) => status(3, 10, { pending });

describe('acceptStatus', () => {
  it.each([
    ['higher version', status(3, 0), status(4, 0), true],
    ['lower version, more frames', status(3, 10), status(2, 90), false],
    ['equal version, more frames', status(3, 10), status(3, 11), true],
    ['equal frames, a new notice', status(3, 10), status(3, 10, { message: 'm' }), true],
    ['equal frames, other files', files('/a'), files('/b'), true],
    // The same status again is taken by keeping the held one: nothing changes, nothing redraws.
    ['the same status again', files('/a'), files('/a'), false],
    ['equal version, fewer frames', status(3, 10), status(3, 9), false],
  ])('%s', (_, held, next, taken) => {
    expect(acceptStatus(held, next)).toBe(taken ? next : held);
  });
});

describe('elapsed time', () => {
  it.each([
    [0, '00:00:00'],
    [29, '00:00:00'],
    [30, '00:00:01'],
    [30 * 61, '00:01:01'],
    [30 * 3723, '01:02:03'],
    [30 * 3600, '01:00:00'],
    [30 * 3600 * 100, '100:00:00'],
  ])('%i frames read %s', (frames, text) => {
    expect(elapsedText(elapsedSeconds(status(1, frames, { session: 2 }), null))).toBe(text);
  });

  it('reads zero while the session is the one at which the region was taken', () => {
    const s = status(1, 900, { session: 4 });
    expect(elapsedSeconds(s, 4)).toBe(0);
    expect(elapsedSeconds(s, 3)).toBe(30);
  });
});

describe('applyRegionRule', () => {
  const monitor = { width: 1920, height: 1080 };
  it.each([
    [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 0, y: 0, width: 1920, height: 1080 }],
    [{ x: 1, y: 1, width: 1919, height: 1079 }, { x: 1, y: 1, width: 1918, height: 1078 }],
    [{ x: 10, y: 20, width: 3, height: 3 }, { x: 10, y: 20, width: 2, height: 2 }],
    [{ x: 1918, y: 1078, width: 2, height: 2 }, { x: 1918, y: 1078, width: 2, height: 2 }],
  ])('takes %o as %o', (candidate, region) => {
    expect(applyRegionRule(candidate, monitor)).toEqual(region);
  });

  it.each([
    ['one pixel too wide', { x: 1, y: 0, width: 1920, height: 10 }, monitor],
    ['one pixel too tall', { x: 0, y: 1, width: 10, height: 1080 }, monitor],
    ['too narrow', { x: 0, y: 0, width: 1, height: 100 }, monitor],
    ['negative', { x: -1, y: 0, width: 10, height: 10 }, monitor],
    ['fraction', { x: 0.5, y: 0, width: 10, height: 10 }, monitor],
    ['empty field', { x: NaN, y: 0, width: 10, height: 10 }, monitor],
    ['no monitor', { x: 0, y: 0, width: 10, height: 10 }, null],
  ])('refuses %s', (_, candidate, target) => {
    expect(() => applyRegionRule(candidate, target)).toThrow(
      new Error('모니터 안에서 2px 이상의 영역을 지정하세요.'),
    );
  });
});

describe('labels by phase', () => {
  it.each([
    ['idle', '대기'],
    ['starting', '시작 중'],
    ['recording', '녹화 중'],
    ['paused', '일시정지'],
    ['finishing', '저장 마무리 중'],
    ['saved', '저장 완료'],
    ['failed', '복구 확인 필요'],
  ])('%s reads %s', (phase, label) => expect(phaseLabel(phase)).toBe(label));

  it.each([
    [true, true, false, '중지'],
    [true, false, true, '중지'],
    [false, true, true, '숨기고 녹화 시작'],
    [false, true, false, '녹화 시작'],
    [false, false, true, '영역 선택'],
  ])('primary: active %s, region %s, hidden %s reads %s', (active, hasRegion, hidden, label) => {
    expect(primaryLabel({ active, hasRegion, panelHiddenRequired: hidden })).toBe(label);
  });

  it.each([
    ['recording', false, '일시정지'],
    ['recording', true, '일시정지'],
    ['paused', false, '재개'],
    ['paused', true, '숨기고 재개'],
  ])('pause in %s, hidden %s reads %s', (phase, hidden, label) => {
    expect(pauseLabel({ phase, panelHiddenRequired: hidden })).toBe(label);
  });

  const shortcutKeys = { select: 'Ctrl+Shift+F8', record: 'Ctrl+Shift+F9', pause: '' };
  it.each([
    [false, false, 'Ctrl+Shift+F8'],
    [false, true, 'Ctrl+Shift+F9'],
    [true, false, 'Ctrl+Shift+F9'],
  ])('primary shortcut: active %s, region %s is %s', (active, hasRegion, key) => {
    expect(primaryShortcut({ active, hasRegion, shortcutKeys })).toBe(key);
  });

  it('titles carry the shortcut only when there is one', () => {
    expect(withShortcut('녹화 시작', 'Ctrl+Shift+F9')).toBe('녹화 시작 (Ctrl+Shift+F9)');
    expect(withShortcut('일시정지', '')).toBe('일시정지');
  });
});

describe('status line and attention text', () => {
  it.each([
    ['', '', '', ''],
    ['오류', '', '', '오류'],
    ['', '메시지', '저장 완료 · /v/a.mp4', '메시지 · 저장 완료 · /v/a.mp4'],
    ['오류', '메시지', '노트', '오류 · 메시지 · 노트'],
  ])('%j %j %j', (error, message, note, line) => {
    expect(statusLine(error, message, note)).toBe(line);
  });

  it.each([
    ['오류', '메시지', ['/p'], '오류'],
    ['', '메시지', ['/p'], '메시지'],
    ['', '', ['/p'], '복구 확인 필요'],
    ['', '', [], ''],
  ])('attention of %j %j %j', (error, message, pending, text) => {
    expect(attentionText(error, { ...INITIAL_STATUS, message, pending })).toBe(text);
  });

  it.each([
    ['starting', ['/now'], ''],
    ['recording', ['/now'], ''],
    ['paused', ['/now'], ''],
    ['finishing', ['/now'], ''],
    ['paused', ['/before', '/now'], '복구 확인 필요'],
    ['saved', ['/before'], '복구 확인 필요'],
    ['failed', ['/now'], '복구 확인 필요'],
  ])('while %s, pending %j needs %j', (phase, pending, text) => {
    expect(attentionText('', { ...INITIAL_STATUS, phase, pending })).toBe(text);
  });
});

describe('monitors', () => {
  const a = { id: 'A', name: 'DP-1', primary: true, left: 0, top: 0, width: 1920, height: 1080 };
  const b = { id: 'B', name: 'HDMI-1', primary: false, left: 1920, top: 0, width: 1280, height: 720 };

  it('names list entries by position', () => {
    expect(monitorOptionText(a, 0)).toBe('모니터 1 (주 모니터) · DP-1 · 1920 × 1080');
    expect(monitorOptionText(b, 1)).toBe('모니터 2 · HDMI-1 · 1280 × 720');
  });

  it.each([
    ['selects the first when none is selected', [a, b], null, a, false],
    ['selects none from an empty list', [], null, null, false],
    ['keeps an identical selection', [b, { ...a }], a, a, false],
    ['follows a changed name', [{ ...a, name: 'X' }, b], a, { ...a, name: 'X' }, true],
    ['follows a moved monitor', [b, { ...a, left: 5 }], a, { ...a, left: 5 }, true],
    ['falls back to the first when gone', [b], a, b, true],
    ['clears when the list empties', [], a, null, true],
  ])('%s', (_, list, selected, expected, changed) => {
    const result = reconcileMonitors(list, selected);
    expect(result.selected).toEqual(expected);
    expect(result.changed).toBe(changed);
    if (!changed && selected) expect(result.selected).toBe(selected);
  });

  it('writes the readiness detail with the format in capitals', () => {
    expect(readinessDetail(a, { width: 800, height: 600 }, 'webm', '무음', '/home/v')).toBe(
      'DP-1 · 800 × 600 · WEBM · 무음 · /home/v',
    );
  });
});

describe('shortcutText', () => {
  const press = (code, key, mods = {}) => ({ code, key, ...mods });
  it.each([
    ['Shift alone', press('ShiftLeft', 'Shift', { shiftKey: true }), null],
    ['Control alone', press('ControlRight', 'Control', { ctrlKey: true }), null],
    ['AltGraph alone', press('AltRight', 'AltGraph'), null],
    ['OS alone', press('OSLeft', 'OS'), null],
    ['Meta alone', press('MetaLeft', 'Meta', { metaKey: true }), null],
    ['empty code', press('', 'a'), null],
    ['unidentified code', press('Unidentified', 'Unidentified'), null],
    ['F9 alone', press('F9', 'F9'), 'F9'],
    ['Ctrl+Shift+F8', press('F8', 'F8', { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+F8'],
    [
      'Ctrl+Alt+Meta with a letter',
      press('KeyA', 'a', { ctrlKey: true, altKey: true, metaKey: true }),
      'Ctrl+Alt+Super+KeyA',
    ],
    ['digit by its code', press('Digit1', '!', { shiftKey: true }), 'Shift+Digit1'],
  ])('%s', (_, event, text) => expect(shortcutText(event)).toBe(text));
});

describe('usableGlobally', () => {
  it.each([
    ['Tab', false],
    ['Space', false],
    ['KeyA', false],
    ['Escape', false],
    ['Numpad5', false],
    ['Shift+KeyA', false],
    ['Shift+Tab', false],
    ['F0', false],
    ['F25', false],
    ['F1', true],
    ['F24', true],
    ['Shift+F8', true],
    ['Pause', true],
    ['ScrollLock', true],
    ['PrintScreen', true],
    ['MediaPlayPause', true],
    ['AudioVolumeUp', true],
    ['Ctrl+Tab', true],
    ['Alt+Space', true],
    ['Super+KeyA', true],
    ['Ctrl+Shift+Digit1', true],
  ])('%s: %s', (text, usable) => expect(usableGlobally(text)).toBe(usable));
});

describe('start-up keys', () => {
  it.each([
    ['default without saved or stored', null, null, 'Ctrl+Shift+F8'],
    ['stored key without saved file', null, 'KeyQ', 'KeyQ'],
    ['saved entry wins', { select: 'F2' }, 'KeyQ', 'F2'],
    ['an empty saved entry counts', { select: '' }, 'KeyQ', ''],
    ['a saved map without the action', { record: 'F3' }, null, 'Ctrl+Shift+F8'],
  ])('%s', (_, saved, stored, key) => expect(startupKey(saved, 'select', stored)).toBe(key));

  it('sends maps with all three actions in order', () => {
    const map = keyMap({ pause: 'F1' }, 'record', 'F2');
    expect(Object.keys(map)).toEqual(['select', 'record', 'pause']);
    expect(map).toEqual({ select: '', record: 'F2', pause: 'F1' });
  });
});
