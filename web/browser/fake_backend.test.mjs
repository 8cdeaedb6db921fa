// The fake shell reads arguments and rejects calls exactly as the program's command bridge does:
// every argument case of the bridge's call table is replayed against it.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { FakeBackend } from './fake_backend.mjs';

const table = fileURLToPath(new URL('../../tests/app/command_table.json', import.meta.url));

// Cases the page's JSON cannot produce: raw call texts, and numbers written with a fraction
// (JSON.parse reads 3.0 as the integer 3). Shell commands never reach the bridge.
const replayable = (c) =>
  c.args !== undefined &&
  !c.name.startsWith('shell:') &&
  typeof c.rejection === 'string' &&
  (c.rejection.startsWith('invalid args') || c.rejection.startsWith('Command ')) &&
  !c.rejection.includes('floating point');

describe('fake shell against the bridge call table', { skip: !existsSync(table) && 'no call table' }, () => {
  const cases = existsSync(table) ? JSON.parse(readFileSync(table, 'utf8')).cases.filter(replayable) : [];
  for (const c of cases) {
    it(c.label, async () => {
      await assert.rejects(new FakeBackend().handle(c.name, c.args), (error) => {
        assert.equal(error, c.rejection);
        return true;
      });
    });
  }
});

describe('fake shell rules', () => {
  const target = new FakeBackend().monitors[0];
  const region = { x: 0, y: 0, width: 640, height: 480 };
  const start = (b, version) =>
    b.handle('start', { version, target, region, cursor: true, webm: false, sound: false, folder: '/v' });

  it('starts only on the current version and controls only the current session', async () => {
    const b = new FakeBackend();
    assert.equal((await start(b, 1)).phase, 'idle');
    const started = await start(b, 0);
    assert.deepEqual([started.session, started.version, started.phase], [1, 1, 'starting']);
    assert.equal((await start(b, 1)).session, 1);
    assert.equal((await b.handle('control', { session: 1, version: 0, action: 'stop' })).phase, 'starting');
    assert.equal((await b.handle('control', { session: 1, version: 1, action: 'Pause' })).version, 1);
    assert.equal((await b.handle('control', { session: 1, version: 1, action: 'pause' })).phase, 'paused');
    assert.equal((await b.handle('control', { session: 1, version: 2, action: 'stop' })).phase, 'finishing');
    assert.equal(await b.handle('restore_stopped_panel', { session: 1 }), false);
    b.finish();
    assert.equal(await b.handle('restore_stopped_panel', { session: 1 }), true);
    assert.deepEqual((await b.handle('get_state', {})).pending, []);
  });

  it('answers the commands own refusals', async () => {
    const b = new FakeBackend();
    await assert.rejects(b.handle('start', { version: 0, target: { ...target, name: 'x' }, region, cursor: true, webm: false, sound: false, folder: '/v' }), (e) => e === '모니터 구성이 바뀌었습니다. 영역을 다시 선택하세요.');
    await assert.rejects(b.handle('border', { target, region: { ...region, width: 1921 }, generation: 1 }), (e) => e === '모니터 안에 가로·세로 2px 이상의 영역을 지정하세요.');
    await assert.rejects(b.handle('prepare_output', { folder: '', target, region, webm: false, sound: false }), (e) => e === '저장 폴더를 선택하세요.');
    await assert.rejects(b.handle('save_as', {}), (e) => e === '완성 파일이 없습니다.');
    await assert.rejects(b.handle('apply_keys', { keys: { select: 'F8', record: 'F8', pause: '' }, persist: false }), (e) => e === '중복 단축키 · F8');
  });
});
