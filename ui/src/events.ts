// Events from the native side. A subscription registers a handler under a
// number of its own and asks the shell to listen for the event; the native
// side then delivers each event by calling
// `globalThis.__tarnix_ipc.dispatch(handler, payload)` with the handler's
// number and the event's JSON value, in the order the events were sent.

import { invoke } from "./ipc";

export type EventHandler = (payload: unknown) => void;

const handlers = new Map<number, EventHandler>();
let next_handler = 1;

/** Calls the handler of that number; an event for a handler that has been
 *  unsubscribed reaches nobody. */
export function dispatch(handler: number, payload: unknown): void {
  handlers.get(handler)?.(payload);
}

const host = globalThis as { __tarnix_ipc?: { dispatch?: typeof dispatch } };
host.__tarnix_ipc = { ...host.__tarnix_ipc, dispatch };

/** Listens for one event on every window; gives the function that ends the
 *  subscription. The handler is dropped at once; the shell is told once it
 *  has confirmed the subscription. */
export function subscribe(event: string, handler: EventHandler): () => void {
  return listen(event, handler).stop;
}

/** As `subscribe`, with `ready`, which resolves once the shell has put the
 *  subscription in place (and also when it refused it). */
export function listen(event: string, handler: EventHandler): { ready: Promise<void>; stop(): void } {
  const id = next_handler++;
  handlers.set(id, handler);
  const confirmed = invoke<number>("plugin:event|listen", { event, target: "any", handler: id });
  confirmed.catch(() => handlers.delete(id));
  let ended = false;
  return {
    ready: confirmed.then(
      () => {},
      () => {},
    ),
    stop: () => {
      if (ended) return;
      ended = true;
      handlers.delete(id);
      confirmed.then((eventId) => invoke("plugin:event|unlisten", { event, eventId })).catch(() => {});
    },
  };
}
