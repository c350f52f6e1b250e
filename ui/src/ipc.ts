// Commands to the native side. Every reply arrives as an envelope,
// {"ok": true, "value": …} or {"ok": false, "error": …}; `invoke` resolves
// with the value, or rejects with the error exactly as the native side sent
// it (a text, or an object such as a model-service error).

export type Args = Record<string, unknown>;

/** Sends one command and resolves with the native side's envelope. */
export type Transport = (cmd: string, args: Args) => Promise<unknown>;

interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}

function webkit_transport(cmd: string, args: Args): Promise<unknown> {
  const handler = (
    globalThis as { webkit?: { messageHandlers?: { ipc?: ReplyHandler } } }
  ).webkit?.messageHandlers?.ipc;
  if (!handler) {
    return Promise.reject(new Error("The desktop program's command channel is not available."));
  }
  return handler.postMessage({ cmd, args });
}

let transport: Transport = webkit_transport;

/** Replaces the transport (a stand-in native side in tests); gives the one
 *  that was in use. */
export function set_transport(next: Transport): Transport {
  const previous = transport;
  transport = next;
  return previous;
}

/** The value of a success envelope; throws the raw error of a failure
 *  envelope, and an Error for a reply that is no envelope. */
export function unwrap_envelope(cmd: string, reply: unknown): unknown {
  if (typeof reply === "object" && reply !== null && "ok" in reply) {
    const envelope = reply as { ok: unknown; value?: unknown; error?: unknown };
    if (envelope.ok === true && "value" in envelope) return envelope.value;
    if (envelope.ok === false && "error" in envelope) throw envelope.error;
  }
  throw new Error(`The reply to the command ${cmd} is not readable.`);
}

export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const reply = await transport(cmd, args);
  return unwrap_envelope(cmd, reply) as T;
}
