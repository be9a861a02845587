// window.__TAVO_IPC__, frozen: the page's one way to the shell. `post(message)` carries
// { cmd, args } to the shell and resolves with the answer's JSON text, {"ok": value} or
// {"err": message}; it is all that the shell's document-start script and the tests' stand-ins
// put around this function.
function installTavoIpc(post) {
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const callbacks = new Map();
  let next = 1;
  const ipc = Object.freeze({
    invoke(cmd, args) {
      return post({ cmd: String(cmd), args: args === undefined ? {} : args }).then((text) => {
        const answer = parse(text);
        if (hasOwn.call(answer, 'err')) throw answer.err;
        return answer.ok;
      });
    },
    registerCallback(fn) { const id = next++; callbacks.set(id, fn); return id; },
    unregisterCallback(id) { callbacks.delete(id); },
    __deliver(id, json) { const fn = callbacks.get(id); if (fn) fn(parse(json)); },
  });
  Object.defineProperty(window, '__TAVO_IPC__', { value: ipc, writable: false, configurable: false, enumerable: false });
  return ipc;
}
