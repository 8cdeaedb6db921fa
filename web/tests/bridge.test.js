// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { installBridge, invoke, listen } from '../src/bridge.js';
import { installFakeChannel } from './fake_channel.js';

let channel;

beforeEach(() => {
  channel = installFakeChannel();
  installBridge();
});

describe('bridge', () => {
  it('sends the command and its arguments as one JSON text and parses the answer', async () => {
    const answer = invoke('border', { target: null, region: null, generation: 3 });
    expect(channel.last('border').args).toEqual({ target: null, region: null, generation: 3 });
    channel.last('border').answer({ ok: [1, '둘'] });
    await expect(answer).resolves.toEqual({ ok: [1, '둘'] });
  });

  it('rejects with the plain error text', async () => {
    const answer = invoke('start', {});
    channel.last('start').fail('invalid args `version` for command `start`: missing');
    await expect(answer).rejects.toBe('invalid args `version` for command `start`: missing');
  });

  it('rejects when there is no shell channel', async () => {
    delete window.webkit;
    await expect(invoke('get_state')).rejects.toBe('shell channel unavailable');
  });

  it('delivers events by name from the moment of subscribing until its end', async () => {
    const seen = [];
    const pending = listen('cancel-selected-area', (g) => seen.push(g));
    const call = channel.last('shell:listen');
    expect(call.args).toEqual({ event: 'cancel-selected-area' });
    // The shell may send the event before its answer to the subscription arrives.
    window.__pelmora_emit('cancel-selected-area', 1);
    call.answer(7);
    const end = await pending;
    window.__pelmora_emit('cancel-selected-area', 2);
    window.__pelmora_emit('resize-selected-area', [2, {}]);
    end();
    expect(channel.last('shell:unlisten').args).toEqual({ event: 'cancel-selected-area', id: 7 });
    window.__pelmora_emit('cancel-selected-area', 3);
    expect(seen).toEqual([1, 2]);
  });

  it('starts a window drag only for the primary button on a drag region', () => {
    document.body.innerHTML = '<div data-drag-region=""><span id="in">x</span></div><p id="out">y</p>';
    const press = (id, button) =>
      document.getElementById(id).dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, button }));
    press('out', 0);
    press('in', 2);
    expect(channel.of('shell:start_dragging')).toHaveLength(0);
    press('in', 0);
    expect(channel.of('shell:start_dragging').map((c) => c.args)).toEqual([{}]);
  });
});
