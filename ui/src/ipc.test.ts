import { afterEach, describe, expect, it } from "vitest";
import { invoke, set_transport, type Args } from "./ipc";
import { open_link } from "./open_link";

const sent: { cmd: string; args: Args }[] = [];

function reply_with(reply: unknown | (() => Promise<unknown>)): void {
  set_transport((cmd, args) => {
    sent.push({ cmd, args });
    return typeof reply === "function" ? (reply as () => Promise<unknown>)() : Promise.resolve(reply);
  });
}

afterEach(() => {
  sent.length = 0;
});

describe("invoke", () => {
  it("sends the command with its arguments and resolves with the value", async () => {
    reply_with({ ok: true, value: { project: "/p", recents: ["/p"] } });
    await expect(invoke("add_project", { path: "/p" })).resolves.toEqual({ project: "/p", recents: ["/p"] });
    expect(sent).toEqual([{ cmd: "add_project", args: { path: "/p" } }]);
  });

  it("resolves with null and false values", async () => {
    reply_with({ ok: true, value: null });
    await expect(invoke("stop", { id: "a" })).resolves.toBeNull();
    reply_with({ ok: true, value: false });
    await expect(invoke("x")).resolves.toBe(false);
    expect(sent.at(-1)?.args).toEqual({});
  });

  it.each([
    ["a text", "signed_out"],
    ["an object", { code: "signed_out", message: "Sign in first.", status: 0, retryable: false }],
    ["null", null],
  ])("rejects with the raw error value: %s", async (_, error) => {
    reply_with({ ok: false, error });
    await expect(invoke("usage", { days: 30 })).rejects.toEqual(error);
  });

  it.each([
    ["a bare value", "hello"],
    ["null", null],
    ["ok without value", { ok: true }],
    ["failure without error", { ok: false }],
    ["ok as text", { ok: "true", value: 1 }],
  ])("rejects a reply that is no envelope: %s", async (_, reply) => {
    reply_with(reply);
    await expect(invoke("sessions")).rejects.toThrow("The reply to the command sessions is not readable.");
  });

  it("passes on a failure of the channel itself", async () => {
    reply_with(() => Promise.reject(new Error("gone")));
    await expect(invoke("sessions")).rejects.toThrow("gone");
  });
});

describe("open_link", () => {
  it("asks the native side to open the address and returns at once", async () => {
    let answer: (v: unknown) => void = () => {};
    reply_with(() => new Promise((resolve) => (answer = resolve)));
    expect(open_link("https://tarnix.example/app/billing")).toBeUndefined();
    expect(sent).toEqual([{ cmd: "open_url", args: { url: "https://tarnix.example/app/billing" } }]);
    answer({ ok: true, value: null });
  });

  it("swallows a refusal", async () => {
    // Vitest fails the run on any unhandled rejection.
    reply_with({ ok: false, error: "Only web and mail links can be opened." });
    open_link("file:///etc/passwd");
    reply_with(() => Promise.reject(new Error("channel down")));
    open_link("https://tarnix.example");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(sent.map((s) => s.args)).toEqual([{ url: "file:///etc/passwd" }, { url: "https://tarnix.example" }]);
  });
});
