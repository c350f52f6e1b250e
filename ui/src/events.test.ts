import { afterEach, expect, it } from "vitest";
import { subscribe } from "./events";
import { set_transport, type Args } from "./ipc";
import { deferred, settle } from "./test_support";

const calls: { cmd: string; args: Args }[] = [];
const native_dispatch = (handler: number, payload: unknown) =>
  (globalThis as unknown as { __tarnix_ipc: { dispatch(h: number, p: unknown): void } }).__tarnix_ipc.dispatch(handler, payload);

afterEach(() => {
  calls.length = 0;
});

it("delivers the events of a subscription in order through the function the native side calls", async () => {
  set_transport(async (cmd, args) => (calls.push({ cmd, args }), { ok: true, value: 7 }));
  const got: unknown[] = [];
  const other: unknown[] = [];
  const stop = subscribe("agent", (p) => got.push(p));
  const stop_other = subscribe("term", (p) => other.push(p));
  const [agent, term] = calls.map((c) => c.args);
  expect(calls.map((c) => c.cmd)).toEqual(["plugin:event|listen", "plugin:event|listen"]);
  expect(agent).toMatchObject({ event: "agent", target: "any" });
  expect(agent?.handler).not.toBe(term?.handler);
  for (const n of [1, 2, 3]) native_dispatch(agent?.handler as number, { n });
  native_dispatch(term?.handler as number, "t");
  expect(got).toEqual([{ n: 1 }, { n: 2 }, { n: 3 }]);
  expect(other).toEqual(["t"]);
  stop();
  stop_other();
});

it("ends a subscription only after the shell has confirmed it, and drops its events at once", async () => {
  const listen = deferred<unknown>();
  set_transport((cmd, args) => {
    calls.push({ cmd, args });
    return cmd === "plugin:event|listen" ? listen.promise : Promise.resolve({ ok: true, value: null });
  });
  const got: unknown[] = [];
  const stop = subscribe("open-request", (p) => got.push(p));
  const handler = calls[0]?.args.handler as number;
  stop();
  stop();
  native_dispatch(handler, { ask: "late" });
  await settle();
  expect(calls).toHaveLength(1);
  listen.resolve({ ok: true, value: 42 });
  await settle();
  expect(calls[1]).toEqual({ cmd: "plugin:event|unlisten", args: { event: "open-request", eventId: 42 } });
  expect(calls).toHaveLength(2);
  expect(got).toEqual([]);
});

it("a refused subscription is dropped quietly", async () => {
  set_transport(async (cmd, args) => (calls.push({ cmd, args }), { ok: false, error: "not allowed" }));
  const stop = subscribe("agent", () => {});
  await settle();
  stop();
  await settle();
  expect(calls.map((c) => c.cmd)).toEqual(["plugin:event|listen"]);
});
