// A stand-in for the shell's script-message channel: every call waits until the test answers
// it, so answers can be given in any order.
export function installFakeChannel() {
  const calls = [];
  const auto = new Map();
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(text) {
          const { cmd, args } = JSON.parse(text);
          return new Promise((resolve, reject) => {
            const call = {
              cmd,
              args,
              settled: false,
              answer(value) {
                call.settled = true;
                resolve(JSON.stringify(value ?? null));
              },
              fail(message) {
                call.settled = true;
                reject(new Error(message));
              },
            };
            calls.push(call);
            if (auto.has(cmd)) {
              const rule = auto.get(cmd);
              const value = typeof rule === 'function' ? rule(args) : rule;
              if (value instanceof Error) call.fail(value.message);
              else call.answer(value);
            }
          });
        },
      },
    },
  };
  return {
    calls,
    // Answers every later call of cmd at once (a value, an Error to reject, or a function).
    auto(cmd, rule) {
      auto.set(cmd, rule);
    },
    of(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    open(cmd) {
      return calls.filter((c) => c.cmd === cmd && !c.settled);
    },
    last(cmd) {
      return this.of(cmd).at(-1);
    },
  };
}
