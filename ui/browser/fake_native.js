// A stand-in native side, run in the page before the front end's bundle. It
// answers commands through the same channel as the desktop window
// (`webkit.messageHandlers.ipc.postMessage`, replying with an envelope) and
// delivers events by calling `__tarnix_ipc.dispatch` with the handler's
// number, as the window does. `window.__fixture` gives the first replies.
(() => {
  const fixture = window.__fixture || {};
  const replies = { ...(fixture.replies || {}) };
  const listeners = new Map();
  const held = new Map();
  let next_event = 1;

  const native = {
    calls: [],
    settings: null,
    /** Functions of the arguments that answer a command; set from tests. */
    handlers: {},
    hold(cmd) {
      held.set(cmd, held.get(cmd) || []);
    },
    /** Answers the oldest held call of the command; the command is no longer held. */
    release(cmd, reply) {
      const queue = held.get(cmd) || [];
      const first = queue.shift();
      if (!queue.length) held.delete(cmd);
      if (first) first(reply);
      return Boolean(first);
    },
    pending(cmd) {
      return (held.get(cmd) || []).length;
    },
    reply(cmd, reply) {
      replies[cmd] = reply;
    },
    sent(cmd) {
      return native.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    listening(event) {
      return [...listeners.values()].filter((l) => l.event === event).length;
    },
    emit(event, payload) {
      for (const l of [...listeners.values()]) {
        if (l.event === event) window.__tarnix_ipc.dispatch(l.handler, payload);
      }
    },
  };

  function scripted(cmd) {
    const reply = replies[cmd];
    if (Array.isArray(reply)) return reply.length > 1 ? reply.shift() : reply[0];
    return reply;
  }

  function answer(cmd, args) {
    if (cmd === "plugin:event|listen") {
      const id = next_event++;
      listeners.set(id, { event: args.event, handler: args.handler });
      return { ok: true, value: id };
    }
    if (cmd === "plugin:event|unlisten") {
      listeners.delete(args.eventId);
      return { ok: true, value: null };
    }
    // Settings are kept: a patch changes them, and `bootstrap` reports them.
    if (cmd === "save_settings" && !replies.save_settings) {
      native.settings = { ...native.settings, ...args.patch };
      return { ok: true, value: native.settings };
    }
    const handler = native.handlers[cmd];
    if (handler) {
      try {
        return { ok: true, value: handler(args) };
      } catch (error) {
        return { ok: false, error };
      }
    }
    const reply = scripted(cmd);
    if (cmd === "bootstrap" && reply && reply.value) {
      native.settings = native.settings ? native.settings : reply.value.settings;
      return { ok: true, value: { ...reply.value, settings: native.settings } };
    }
    if (reply === undefined) return { ok: false, error: `Command ${cmd} not found` };
    return "error" in reply ? { ok: false, error: reply.error } : { ok: true, value: reply.value ?? null };
  }

  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(message) {
          const { cmd, args } = message;
          native.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
          if (held.has(cmd)) {
            return new Promise((resolve) => held.get(cmd).push((reply) => resolve(reply)));
          }
          return Promise.resolve(answer(cmd, args ?? {}));
        },
      },
    },
  };
  window.__native = native;
})();
