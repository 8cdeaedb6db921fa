// The page's only way to the shell: commands, events and window dragging all pass through here.

function channel() {
  const ipc = window.webkit?.messageHandlers?.ipc;
  if (!ipc) throw new Error('shell channel unavailable');
  return ipc;
}

// A rejection carries the shell's error text as a plain string, never an Error object, so the
// page shows the command's text unchanged.
function rejectionText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason.message === 'string') return reason.message;
  return String(reason);
}

export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    let reply;
    try {
      reply = channel().postMessage(JSON.stringify({ cmd, args }));
    } catch (error) {
      reject(rejectionText(error));
      return;
    }
    Promise.resolve(reply).then(
      (text) => {
        if (text === undefined || text === null) {
          resolve(null);
          return;
        }
        try {
          resolve(typeof text === 'string' ? JSON.parse(text) : text);
        } catch (error) {
          reject(rejectionText(error));
        }
      },
      (reason) => reject(rejectionText(reason)),
    );
  });
}

// Handlers by event name; the shell calls window.__pelmora_emit for every event it sends.
const handlers = new Map();

function emit(name, payload) {
  const set = handlers.get(name);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      // One failing handler must not keep the others from their event.
      setTimeout(() => {
        throw error;
      });
    }
  }
}

// Subscribes to an event of the shell. Resolves with a function that ends the subscription.
// The handler is in place before the shell is asked, so no event sent after the shell's answer
// can be missed.
export async function listen(event, handler) {
  if (!handlers.has(event)) handlers.set(event, new Set());
  const set = handlers.get(event);
  const entry = (payload) => handler(payload);
  set.add(entry);
  let id;
  try {
    id = await invoke('shell:listen', { event });
  } catch (error) {
    set.delete(entry);
    throw error;
  }
  let ended = false;
  return () => {
    if (ended) return Promise.resolve();
    ended = true;
    set.delete(entry);
    return invoke('shell:unlisten', { event, id }).catch(() => {});
  };
}

export const WINDOW_MOVED = 'window-moved';

export function onWindowMoved(handler) {
  return listen(WINDOW_MOVED, handler);
}

export const DRAG_REGION = 'data-drag-region';

function startDragging(event) {
  if (event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element) || !target.closest(`[${DRAG_REGION}]`)) return;
  invoke('shell:start_dragging', {}).catch(() => {});
}

let installed = false;

// Defines the event entry and the drag behaviour once per document.
export function installBridge() {
  window.__pelmora_emit = emit;
  if (!installed) {
    installed = true;
    document.addEventListener('pointerdown', startDragging);
  }
}
