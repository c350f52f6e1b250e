// A stand-in native side for tests: answers commands through `set_transport`
// and delivers events to the subscriptions made through it.

import { dispatch } from "./events";
import { set_transport, type Args } from "./ipc";

type Handler = (args: Args) => unknown;

export class FakeNative {
  readonly calls: { cmd: string; args: Args }[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<number, { event: string; handler: number }>();
  private next_event_id = 100;

  constructor(handlers: Record<string, Handler> = {}) {
    for (const [cmd, handler] of Object.entries(handlers)) this.on(cmd, handler);
    set_transport((cmd, args) => this.receive(cmd, args));
  }

  /** Answers the command with the handler's value; a thrown value becomes
   *  the rejection. */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** The arguments of every call of that command, in order. */
  sent(cmd: string): Args[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  emit(event: string, payload: unknown): void {
    for (const l of [...this.listeners.values()]) if (l.event === event) dispatch(l.handler, payload);
  }

  listening(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  private async receive(cmd: string, args: Args): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (cmd === "plugin:event|listen") {
      const id = this.next_event_id++;
      this.listeners.set(id, { event: args.event as string, handler: args.handler as number });
      return { ok: true, value: id };
    }
    if (cmd === "plugin:event|unlisten") {
      this.listeners.delete(args.eventId as number);
      return { ok: true, value: null };
    }
    const handler = this.handlers.get(cmd);
    if (!handler) return { ok: false, error: `Command ${cmd} not found` };
    try {
      return { ok: true, value: await handler(args) };
    } catch (error) {
      return { ok: false, error };
    }
  }
}

/** Resolves once every reply already on its way has been handled. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** A promise with its resolve and reject at hand. */
export function deferred<T>(): { promise: Promise<T>; resolve(value: T): void; reject(error: unknown): void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
