import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AgentEvent, BootInfo, Head, Item, SessionSnapshot, Settings, SettingsPatch } from "./contract";
import { translate } from "./i18n/translate";
import { INIT_PROMPT } from "./composer_rules";
import { new_session_state } from "./session";
import { banner_text, effective_model, Shell, shown_session_state } from "./shell";
import { deferred, FakeNative, settle } from "./test_support";

const en = translate("en");

const settings = (over: Partial<Settings> = {}): Settings => ({
  language: "en",
  theme: "",
  model: "",
  mode: "ask",
  recents: ["/p", "/q"],
  account: { name: "Ann", email: "a@x", organization: "" },
  device: "d",
  trustedMcp: {},
  sandbox: null,
  disabledPlugins: [],
  ...over,
});
const boot = (over: Partial<BootInfo> = {}): BootInfo => ({
  settings: settings(),
  signedIn: true,
  openRequest: null,
  site: "https://tarnix.example",
  version: "0.2.0",
  ...over,
});
const snapshot = (id: string, transcript: Item[], over: Partial<SessionSnapshot> = {}): SessionSnapshot => ({
  id,
  title: "T",
  project: "/r",
  model: "m",
  transcript,
  todos: [],
  totals: { inputTokens: 0, outputTokens: 0, chargeUsd: 0 },
  canUndo: false,
  running: false,
  ...over,
});
const head = (id: string): Head => ({ id, title: "T", project: "/p", updated: 1 });
const agent = (session: string, event: AgentEvent) => ({ session, event });

let native: FakeNative;
let shell: Shell;
let stop: () => void;
let focus: () => void;
let patches: SettingsPatch[];
let boots: number;
let current_settings: Settings;

function make_shell(info: BootInfo = boot()): Shell {
  current_settings = info.settings;
  return new Shell(info, {
    t: () => en,
    settings: () => current_settings,
    save_settings_patch: async (patch) => {
      patches.push(patch);
    },
    refresh_boot: async () => {
      boots++;
    },
    on_focus: (run) => {
      focus = run;
      return () => (focus = () => {});
    },
    now: () => 1000,
  });
}

beforeEach(() => {
  patches = [];
  boots = 0;
  native = new FakeNative({
    sessions: () => [head("a")],
    usage: () => ({ wallet: { available_usd: 4.5, reserved_usd: 0 } }),
    models: () => [{ id: "m1" }],
    project_info: (args) => ({ instructions: null, for: args.project }),
    add_project: (args) => ({ project: `${args.path}`, recents: [args.path, "/p"] }),
    send_message: () => "new1",
    session_load: (args) => snapshot(args.id as string, [{ type: "assistant", text: "stored" }]),
  });
  shell = make_shell();
  stop = shell.start();
});

afterEach(() => stop());

describe("opening the main window", () => {
  it("loads history, balance, models and the first project's info and subscribes", async () => {
    await settle();
    expect(native.sent("usage")).toEqual([{ days: 30 }]);
    expect(native.sent("project_info")).toEqual([{ project: "/p" }]);
    expect(native.listening("agent")).toBe(1);
    expect(native.listening("open-request")).toBe(1);
    expect(shell.state).toMatchObject({
      project: "/p",
      recents: ["/p", "/q"],
      history: [head("a")],
      balance: 4.5,
      modelList: [{ id: "m1" }],
      projectInfo: { instructions: null, for: "/p" },
      currentSessionId: null,
    });
  });

  it("loads the balance again when the window gains the focus", async () => {
    await settle();
    focus();
    await settle();
    expect(native.sent("usage")).toHaveLength(2);
  });

  it("ends its subscriptions when it goes; later events reach nobody", async () => {
    await settle();
    stop();
    native.emit("agent", agent("a", { kind: "text", text: "x" }));
    await settle();
    expect(native.listening("agent")).toBe(0);
    expect(native.listening("open-request")).toBe(0);
    expect(shell.state.sessionStates).toEqual({});
  });

  it("starts with no project when there are no recent folders", async () => {
    stop();
    shell = make_shell(boot({ settings: settings({ recents: [] }) }));
    stop = shell.start();
    await settle();
    expect(shell.state.project).toBe("");
    expect(native.sent("project_info")).toHaveLength(1);
  });
});

describe("agent events", () => {
  it("keep every session up to date, shown or not, in order", async () => {
    native.emit("agent", agent("b", { kind: "usage", inputTokens: 7, outputTokens: 2, chargeUsd: 0.1, model: "m" }));
    native.emit("agent", agent("b", { kind: "text", text: "Hel" }));
    native.emit("agent", agent("c", { kind: "text", text: "other" }));
    native.emit("agent", agent("b", { kind: "text", text: "lo" }));
    const b = shell.state.sessionStates.b;
    expect(b?.totals).toEqual({ inputTokens: 7, outputTokens: 2, chargeUsd: 0.1 });
    expect(b?.streaming).toBe("Hello");
    expect(shell.state.sessionStates.c?.streaming).toBe("other");
    expect(shown_session_state(shell.state)).toEqual(new_session_state());
  });

  it("streamed pieces reach the screen once per frame; any other change at once, with them", () => {
    const frames: (() => void)[] = [];
    const framed = new Shell(boot(), {
      t: () => en,
      settings: () => settings(),
      save_settings_patch: async () => {},
      refresh_boot: async () => {},
      frame: (run) => {
        frames.push(run);
        return () => frames.splice(frames.indexOf(run), 1);
      },
    });
    const seen: string[] = [];
    framed.listen((s) => seen.push(s.sessionStates.b?.streaming ?? ""));
    for (const piece of ["a", "b", "c"]) framed.route_agent_event(agent("b", { kind: "text", text: piece }));
    framed.route_agent_event(agent("b", { kind: "thinking", text: "hmm" }));
    expect(seen).toEqual([]);
    expect(frames).toHaveLength(1);
    frames[0]!();
    expect(seen).toEqual(["abc"]);
    framed.route_agent_event(agent("b", { kind: "text", text: "d" }));
    framed.route_agent_event(agent("b", { kind: "toolStart", id: "t", name: "read_file", title: "x" }));
    expect(seen).toEqual(["abc", "abcd"]);
    expect(frames).toHaveLength(0);
  });

  it("end loads history and balance again", async () => {
    await settle();
    native.emit("agent", agent("b", { kind: "end", session: snapshot("b", []) }));
    await settle();
    expect(native.sent("sessions")).toHaveLength(2);
    expect(native.sent("usage")).toHaveLength(2);
  });

  it("a save warning shows in the banner only while that session is shown", async () => {
    native.emit("agent", agent("a", { kind: "text", text: "x" }));
    native.emit("agent", agent("a", { kind: "error", code: "save", message: "disk full" }));
    expect(banner_text(shell.state)).toBe("");
    await shell.open_session(head("a"));
    expect(banner_text(shell.state)).toBe("disk full");
    shell.dismiss_banner();
    expect(banner_text(shell.state)).toBe("");
  });

  it("ignores payloads without a session id", () => {
    native.emit("agent", { event: { kind: "text", text: "x" } });
    native.emit("agent", null);
    expect(shell.state.sessionStates).toEqual({});
  });
});

describe("send_prompt", () => {
  it("keeps the events that come before the reply and selects the session", async () => {
    await settle();
    const reply = deferred<string>();
    native.on("send_message", () => reply.promise);
    const sending = shell.send_prompt("hi");
    native.emit("agent", agent("new1", { kind: "item", item: { type: "user", id: "u", text: "hi", attachments: [] } }));
    native.emit("agent", agent("new1", { kind: "text", text: "Hel" }));
    expect(shell.state.currentSessionId).toBeNull();
    reply.resolve("new1");
    await sending;
    expect(native.sent("send_message")).toEqual([
      {
        args: { sessionId: null, project: "/p", display: "hi", prompt: "hi", model: "tarnix:auto", mode: "ask", attachments: [] },
      },
    ]);
    expect(shell.state.currentSessionId).toBe("new1");
    expect(shown_session_state(shell.state)).toMatchObject({ streaming: "Hel", running: true });
    expect(shown_session_state(shell.state).items).toHaveLength(1);
    await settle();
    expect(native.sent("sessions")).toHaveLength(2);
  });

  it("a second send in a new chat before the reply starts no second session", async () => {
    await settle();
    const reply = deferred<string>();
    native.on("send_message", () => reply.promise);
    const first = shell.send_prompt("one");
    await shell.send_prompt("two");
    reply.resolve("new1");
    await first;
    expect(native.sent("send_message")).toHaveLength(1);
    native.on("send_message", () => "new2");
    shell.new_chat();
    await shell.send_prompt("three");
    expect(native.sent("send_message")).toHaveLength(2);
  });

  it("marks a session that has no events yet as running", async () => {
    await settle();
    await shell.send_prompt("hi", "full prompt");
    expect(shown_session_state(shell.state)).toEqual({ ...new_session_state(), running: true });
    expect((native.sent("send_message")[0]?.args as { prompt: string }).prompt).toBe("full prompt");
  });

  it("sends nothing while the balance is unknown and no model is set, or while the session runs", async () => {
    stop();
    native.on("usage", () => new Promise(() => {}));
    shell = make_shell();
    stop = shell.start();
    await settle();
    await shell.send_prompt("too early");
    current_settings = settings({ model: "m9" });
    native.emit("agent", agent("x", { kind: "text", text: "busy" }));
    await shell.open_session(head("x"));
    await shell.send_prompt("while running");
    expect(native.sent("send_message")).toEqual([]);
  });

  it("without a project opens the folder dialog instead and sends nothing", async () => {
    stop();
    shell = make_shell(boot({ settings: settings({ recents: [] }) }));
    stop = shell.start();
    native.on("plugin:dialog|open", () => "/chosen");
    await settle();
    await shell.send_prompt("hi");
    expect(native.sent("plugin:dialog|open")).toEqual([{ options: { directory: true, multiple: false } }]);
    expect(native.sent("send_message")).toEqual([]);
    expect(shell.state.project).toBe("/chosen");
    await settle();
    expect(native.sent("project_info").at(-1)).toEqual({ project: "/chosen" });
  });

  it.each([
    ["signed_out", en("notice_invalid_api_key")],
    ["busy", "busy"],
  ])("shows the rejection %s", async (error, text) => {
    await settle();
    native.on("send_message", () => {
      throw error;
    });
    await shell.send_prompt("hi");
    expect(shell.state.errorText).toBe(text);
  });
});

describe("balance", () => {
  it("an invalid key shows its notice and falls back to the free model", async () => {
    native.on("usage", () => {
      throw { code: "invalid_api_key", message: "Bad key", status: 401, retryable: false };
    });
    await shell.refresh_balance();
    expect(shell.state.balance).toBe("unavailable");
    expect(shell.state.errorText).toBe(en("notice_invalid_api_key"));
    expect(effective_model("", shell.state.balance)).toBe("tarnix:free");
  });

  it.each([
    [{ code: "network", message: "Could not reach Tarnix.", status: 0, retryable: true }, "Could not reach Tarnix."],
    ["boom", "boom"],
  ])("another rejection shows the unavailable text and the message", async (error, message) => {
    native.on("usage", () => {
      throw error;
    });
    await shell.refresh_balance();
    expect(shell.state.errorText).toBe(`${en("balance_unavailable")} ${message}`);
  });

  it("a reply without a number makes the balance unavailable", async () => {
    native.on("usage", () => ({ wallet: {} }));
    await shell.refresh_balance();
    expect(shell.state.balance).toBe("unavailable");
  });

  it.each([
    ["m9", "unknown", "m9"],
    ["", "unknown", null],
    ["", 0.01, "tarnix:auto"],
    ["", 0, "tarnix:free"],
    ["", "unavailable", "tarnix:free"],
  ] as const)("effective_model(%j, %j) is %j", (model, balance, expected) => {
    expect(effective_model(model, balance)).toBe(expected);
  });
});

describe("sessions", () => {
  it("opening a running session keeps its live state; after its end the stored one", async () => {
    native.emit("agent", agent("a", { kind: "text", text: "live" }));
    await shell.open_session(head("a"));
    expect(shown_session_state(shell.state).streaming).toBe("live");
    expect(shell.state.project).toBe("/r");
    native.emit("agent", agent("a", { kind: "end", session: snapshot("a", []) }));
    shell.new_chat();
    await shell.open_session(head("a"));
    expect(shown_session_state(shell.state).items).toEqual([{ type: "assistant", text: "stored" }]);
  });

  it("a failed load changes nothing but the banner", async () => {
    native.on("session_load", () => {
      throw "Unknown session.";
    });
    await shell.open_session(head("zz"));
    expect(shell.state.currentSessionId).toBeNull();
    expect(shell.state.errorText).toBe("Unknown session.");
  });

  it("opening a project starts a new chat and loads its info", async () => {
    await shell.open_session(head("a"));
    await shell.open_project("/new");
    expect(shell.state).toMatchObject({ project: "/new", recents: ["/new", "/p"], currentSessionId: null });
    await settle();
    expect(shell.state.projectInfo).toEqual({ instructions: null, for: "/new" });
  });

  it("drops project info that comes for a folder that is no longer the project", async () => {
    await settle();
    const slow = deferred<unknown>();
    native.on("project_info", (args) => (args.project === "/slow" ? slow.promise : { for: args.project }));
    await shell.open_project("/slow");
    await shell.open_project("/fast");
    await settle();
    slow.resolve({ for: "/slow" });
    await settle();
    expect(shell.state.projectInfo).toEqual({ for: "/fast" });
  });

  it("undo replaces the entry with the snapshot, or shows nothing_to_undo", async () => {
    await shell.open_session(head("a"));
    native.emit("agent", agent("a", { kind: "error", code: "save", message: "w" }));
    native.on("session_undo", () => {
      throw "nothing_to_undo";
    });
    await shell.undo_changes();
    expect(shell.state.errorText).toBe(en("nothing_to_undo"));
    native.on("session_undo", () => snapshot("a", [], { canUndo: false }));
    await shell.undo_changes();
    expect(shown_session_state(shell.state)).toEqual(new_session_state());
  });

  it.each([
    ["the shown session starts a new chat", "a", null, null],
    ["another session leaves the view", "b", null, "a"],
    ["a failed deletion still reloads the history", "a", "busy", null],
  ])("deleting %s", async (_, id, failure, after) => {
    await shell.open_session(head("a"));
    native.on("plugin:dialog|message", () => true);
    native.on("session_delete", () => {
      if (failure) throw failure;
      return null;
    });
    const loads = native.sent("sessions").length;
    await shell.delete_session(id);
    expect(native.sent("plugin:dialog|message")).toEqual([
      { message: en("delete_confirm"), title: "Tarnix Desktop", kind: "warning", buttons: "ok_cancel" },
    ]);
    expect(shell.state.currentSessionId).toBe(after);
    expect(shell.state.errorText).toBe(failure ?? "");
    expect(native.sent("sessions").length).toBe(loads + 1);
    expect(shell.state.sessionStates.a).toBeDefined();
  });

  it("deletes nothing when the confirmation is cancelled", async () => {
    native.on("plugin:dialog|message", () => false);
    await shell.delete_session("a");
    expect(native.sent("session_delete")).toEqual([]);
  });

  it("compacting marks the session running, and a rejection undoes that", async () => {
    await settle();
    await shell.open_session(head("a"));
    native.on("session_compact", () => {
      throw "signed_out";
    });
    const compacting = shell.compact_session();
    expect(shown_session_state(shell.state).running).toBe(true);
    await compacting;
    expect(native.sent("session_compact")).toEqual([{ id: "a", model: "tarnix:auto" }]);
    expect(shown_session_state(shell.state).running).toBe(false);
    expect(shell.state.errorText).toBe("signed_out");
  });

  it("answering takes the card away first, then sends the decision", async () => {
    await shell.open_session(head("a"));
    const request = { id: "t1", name: "run_command", title: "ls", kind: "command", risk: null, preview: { type: "none" }, rememberable: true } as const;
    native.emit("agent", agent("a", { kind: "approval", request }));
    native.on("answer", () => {
      throw "This question is no longer waiting.";
    });
    const answering = shell.answer_approval(request, { answer: "allow" });
    expect(shown_session_state(shell.state).approvals).toEqual([]);
    await answering;
    expect(native.sent("answer")).toEqual([{ id: "a", approval: "t1", decision: { answer: "allow" } }]);
    expect(shell.state.errorText).toBe("This question is no longer waiting.");
  });

  it("changing the mode saves it, and tells a selected session", async () => {
    native.on("set_mode", () => null);
    shell.change_mode("plan");
    expect(native.sent("set_mode")).toEqual([]);
    await shell.open_session(head("a"));
    shell.change_mode("auto");
    expect(patches).toEqual([{ mode: "plan" }, { mode: "auto" }]);
    expect(native.sent("set_mode")).toEqual([{ id: "a", mode: "auto" }]);
  });

  it("signing out reloads the boot information even when it fails", async () => {
    native.on("sign_out", () => {
      throw "The system keychain is not available: x";
    });
    await shell.sign_out_and_reload();
    expect(boots).toBe(1);
    expect(shell.state.errorText).toBe("The system keychain is not available: x");
  });
});

describe("open requests", () => {
  it("the launch request is handled once per main window, folder first", async () => {
    stop();
    shell = make_shell(boot({ openRequest: { project: "/launch", ask: "fix it" } }));
    stop = shell.start();
    stop();
    stop = shell.start();
    await settle();
    expect(native.sent("add_project")).toEqual([{ path: "/launch" }]);
    expect(shell.state.project).toBe("/launch");
    expect(shell.state.draft).toEqual({ text: "fix it", n: 1000 });
  });

  it("two requests with the same text make two drafts", async () => {
    native.emit("open-request", { project: null, ask: "again" });
    await settle();
    const first = shell.state.draft;
    native.emit("open-request", { project: null, ask: "again" });
    await settle();
    expect(shell.state.draft).not.toBe(first);
    expect(shell.state.draft?.text).toBe("again");
    expect(shell.state.draft!.n).toBeGreaterThan(first!.n);
    expect(native.sent("send_message")).toEqual([]);
  });
});

describe("run_slash_command", () => {
  const commands = [
    { name: "deploy", description: "", body: "Deploy to $ARGUMENTS now" },
    { name: "help", description: "", body: "never sent" },
  ];
  beforeEach(async () => {
    native.on("project_info", () => ({ instructions: null, commands }));
    await shell.refresh_project_info();
    await settle();
  });
  const prompts = () => native.sent("send_message").map((a) => a.args as { display: string; prompt: string });

  it("sends the built-in prompts and expanded extension bodies, with the typed text as display", async () => {
    expect(shell.run_slash_command("/init please be brief")).toBe(true);
    await settle();
    native.emit("agent", agent("new1", { kind: "end", session: snapshot("new1", []) }));
    expect(shell.run_slash_command("/DEPLOY prod")).toBe(true);
    await settle();
    expect(prompts()).toEqual([
      { ...prompts()[0], display: "/init please be brief", prompt: INIT_PROMPT },
      { ...prompts()[1], display: "/DEPLOY prod", prompt: "Deploy to prod now" },
    ]);
  });

  it("a built-in beats an extension command; help shows until the next command-shaped text", () => {
    expect(shell.run_slash_command("/help")).toBe(true);
    expect(shell.state.helpShown).toBe(true);
    expect(shell.run_slash_command("/a/b")).toBe(false);
    expect(shell.state.helpShown).toBe(true);
    expect(shell.run_slash_command("/nosuch thing")).toBe(false);
    expect(shell.state.helpShown).toBe(false);
    expect(native.sent("send_message")).toEqual([]);
  });

  it.each([
    ["/mode Plan", "plan"],
    ["/mode AUTO", "auto"],
    ["/mode", "acceptEdits"],
    ["/mode sideways", "acceptEdits"],
  ])("%s changes to %s", (text, mode) => {
    shell.run_slash_command(text);
    expect(patches).toEqual([{ mode }]);
  });

  it("opens dialogs, and the git, mcp and terminal ones only where they can show", async () => {
    shell.run_slash_command("/git");
    expect(shell.state.openDialog).toBe("git");
    shell.run_slash_command("/model");
    expect(shell.state.openDialog).toBe("model");
    native.on("open_url", () => null);
    shell.run_slash_command("/buy");
    expect(shell.state.openDialog).toBe("account");
    expect(native.sent("open_url")).toEqual([{ url: "https://tarnix.example/app/billing" }]);
    shell.run_slash_command("/terminal");
    expect(shell.state).toMatchObject({ terminalShown: true, terminalProject: "/p" });
    shell.set_open_dialog(null);
    native.on("add_project", () => ({ project: "", recents: [] }));
    await shell.open_project("");
    shell.run_slash_command("/git");
    shell.run_slash_command("/mcp");
    expect(shell.state.openDialog).toBeNull();
  });
});
