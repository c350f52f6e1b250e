import { describe, expect, it } from "vitest";
import type { AgentEvent, ApprovalRequest, Item, SessionSnapshot } from "./contract";
import { apply_session_snapshot, new_session_state, reduce_agent_event, type SessionState } from "./session";

const approval = (id: string, title = "Run it"): ApprovalRequest => ({
  id,
  name: "run_command",
  title,
  kind: "command",
  risk: null,
  preview: { type: "command", command: "ls" },
  rememberable: true,
});
const tool_item = (id: string): Item => ({
  type: "tool",
  id,
  name: "read_file",
  title: "a.txt",
  ok: true,
  output: "x",
  preview: { type: "none" },
});
const snapshot = (over: Partial<SessionSnapshot> = {}): SessionSnapshot => ({
  id: "s1",
  title: "T",
  project: "/p",
  model: "m",
  transcript: [{ type: "assistant", text: "done" }],
  todos: [{ content: "a", status: "completed" }],
  totals: { inputTokens: 5, outputTokens: 6, chargeUsd: 0.5 },
  canUndo: true,
  running: false,
  ...over,
});
const busy: SessionState = {
  ...new_session_state(),
  items: [{ type: "user", id: "u", text: "hi", attachments: [] }],
  streaming: "Hel",
  thinking: "hmm",
  status: "compacting",
  active: [{ id: "t1", name: "read_file", title: "a" }],
  approvals: [approval("t1"), approval("t2")],
  warning: "w",
};

describe("reduce_agent_event", () => {
  it.each<[string, AgentEvent, Partial<SessionState>]>([
    ["text streams and clears reasoning and status", { kind: "text", text: "lo" }, { streaming: "Hello", thinking: "", status: "", running: true }],
    ["thinking appends", { kind: "thinking", text: "!" }, { thinking: "hmm!", running: true }],
    [
      "toolStart drops its approval and adds the tool",
      { kind: "toolStart", id: "t2", name: "run_command", title: "ls" },
      { approvals: [approval("t1")], active: [...busy.active, { id: "t2", name: "run_command", title: "ls" }], running: true },
    ],
    ["toolEnd drops tool and approval", { kind: "toolEnd", id: "t1" }, { active: [], approvals: [approval("t2")] }],
    [
      "an assistant item ends the stream",
      { kind: "item", item: { type: "assistant", text: "Hello" } },
      { items: [...busy.items, { type: "assistant", text: "Hello" }], streaming: "", status: "", running: true },
    ],
    [
      "a notice item ends the stream",
      { kind: "item", item: { type: "notice", code: "stopped", text: "" } },
      { items: [...busy.items, { type: "notice", code: "stopped", text: "" }], streaming: "", status: "", running: true },
    ],
    [
      "a tool item drops tool and approval of its id, keeps the stream",
      { kind: "item", item: tool_item("t1") },
      { items: [...busy.items, tool_item("t1")], active: [], approvals: [approval("t2")], status: "", running: true },
    ],
    ["todos replace the list", { kind: "todos", todos: [{ content: "x", status: "pending" }] }, { todos: [{ content: "x", status: "pending" }] }],
    ["status is kept", { kind: "status", code: "compacting" }, { status: "compacting" }],
    ["a save error warns", { kind: "error", code: "save", message: "disk full" }, { warning: "disk full" }],
    ["an mcp error warns", { kind: "error", code: "mcp", message: "srv: gone" }, { warning: "srv: gone" }],
    ["another error changes nothing", { kind: "error", code: "network", message: "x" }, {}],
    [
      "an approval with a waiting id replaces it and goes last",
      { kind: "approval", request: approval("t1", "again") },
      { approvals: [approval("t2"), approval("t1", "again")], running: true },
    ],
  ])("%s", (_, event, change) => {
    const before = structuredClone(busy);
    expect(reduce_agent_event(busy, event)).toEqual({ ...busy, ...change });
    expect(busy).toEqual(before);
  });

  it("keeps the last 2,000 characters of a long reasoning stream", () => {
    let state = new_session_state();
    const text = Array.from({ length: 5000 }, (_, i) => String.fromCharCode(97 + (i % 26))).join("");
    for (let i = 0; i < text.length; i += 700) state = reduce_agent_event(state, { kind: "thinking", text: text.slice(i, i + 700) });
    expect(state.thinking).toBe(text.slice(-2000));
  });

  it("adds usage to the totals from a fresh state, a null charge as 0", () => {
    let state = reduce_agent_event(new_session_state(), { kind: "usage", inputTokens: 10, outputTokens: 3, chargeUsd: 0.25, model: "m" });
    expect(state.totals).toEqual({ inputTokens: 10, outputTokens: 3, chargeUsd: 0.25 });
    state = reduce_agent_event(state, { kind: "usage", inputTokens: 1, outputTokens: 1, chargeUsd: null, model: "m" });
    expect(state.totals).toEqual({ inputTokens: 11, outputTokens: 4, chargeUsd: 0.25 });
  });

  it("end takes the snapshot, stops running whatever it says and keeps the warning", () => {
    const next = reduce_agent_event({ ...busy, running: true }, { kind: "end", session: snapshot({ running: true }) });
    expect(next).toEqual({ ...apply_session_snapshot(snapshot()), running: false, warning: "w" });
  });

  it("a null event or an unknown kind changes nothing", () => {
    expect(reduce_agent_event(busy, null)).toBe(busy);
    expect(reduce_agent_event(busy, { kind: "later" } as unknown as AgentEvent)).toBe(busy);
  });
});

describe("apply_session_snapshot", () => {
  it("takes transcript, todos, totals, running and canUndo; the rest starts fresh", () => {
    const snap = snapshot({ running: true });
    expect(apply_session_snapshot(snap)).toEqual({
      ...new_session_state(),
      items: snap.transcript,
      todos: snap.todos,
      totals: snap.totals,
      running: true,
      canUndo: true,
    });
  });
});
