// The probe page: a minimal bridge to the shell that records what it receives.
window.__events = [];
window.__pelmora_emit = (name, payload) => window.__events.push([name, payload]);

window.call = (cmd, args) =>
  window.webkit.messageHandlers.ipc
    .postMessage(JSON.stringify({ cmd, args }))
    .then((text) => ({ ok: JSON.parse(text) }), (error) => ({ error: error.message }));

// Posts a message text as it is, for texts that no call would make.
window.post = (text) =>
  window.webkit.messageHandlers.ipc
    .postMessage(text)
    .then((answer) => ({ ok: JSON.parse(answer) }), (error) => ({ error: error.message }));

window.__ready = true;
