// The main window's app-wide state and the operations that change it. The
// state lives in a `Shell` for as long as the main window is shown; every
// change is computed from the state as it is when the change is applied, so
// that events arriving while a command is under way are kept.

import type {
  AgentPayload,
  ApiError,
  ApprovalRequest,
  Attachment,
  BootInfo,
  Decision,
  Head,
  Mode,
  OpenRequest,
  ProjectInfo,
  SessionSnapshot,
  Settings,
  SettingsPatch,
} from "./contract";
import { expand_command, INIT_PROMPT, is_builtin, parse_slash, REVIEW_PROMPT } from "./composer_rules";
import { subscribe } from "./events";
import type { Translator } from "./i18n/translate";
import { invoke } from "./ipc";
import { MODES, next_mode } from "./models";
import { open_link } from "./open_link";
import { apply_session_snapshot, new_session_state, reduce_agent_event, type SessionState } from "./session";

export type Dialog = "account" | "git" | "tools" | "mcp" | "model";

/** "unknown" until the first `usage` reply, "unavailable" after a failed one. */
export type Balance = "unknown" | "unavailable" | number;

export interface Draft {
  text: string;
  /** When the draft was made, in milliseconds; strictly increasing. */
  n: number;
}

export interface ShellState {
  project: string;
  recents: string[];
  projectInfo: ProjectInfo | null;
  sessionStates: Record<string, SessionState>;
  /** Null for a new chat. */
  currentSessionId: string | null;
  history: Head[];
  /** The `models` reply, kept whole. */
  modelList: unknown[];
  balance: Balance;
  openDialog: Dialog | null;
  errorText: string;
  draft: Draft | null;
  terminalProject: string;
  terminalShown: boolean;
  helpShown: boolean;
}

export function new_shell_state(settings: Settings): ShellState {
  return {
    project: settings.recents[0] ?? "",
    recents: settings.recents,
    projectInfo: null,
    sessionStates: {},
    currentSessionId: null,
    history: [],
    modelList: [],
    balance: "unknown",
    openDialog: null,
    errorText: "",
    draft: null,
    terminalProject: "",
    terminalShown: false,
    helpShown: false,
  };
}

/** The model a message is sent with: the `model` setting, else one that
 *  follows the balance; null while the balance is not yet known. */
export function effective_model(model_setting: string, balance: Balance): string | null {
  if (model_setting) return model_setting;
  if (balance === "unknown") return null;
  return typeof balance === "number" && balance > 0 ? "tarnix:auto" : "tarnix:free";
}

/** The state of the selected session; a fresh one for a new chat. */
export function shown_session_state(state: ShellState): SessionState {
  const id = state.currentSessionId;
  return (id !== null ? state.sessionStates[id] : undefined) ?? new_session_state();
}

/** The failure text of the window, else the shown session's warning. */
export function banner_text(state: ShellState): string {
  return state.errorText || shown_session_state(state).warning;
}

/** A rejection as the text to show. */
export function rejection_text(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return JSON.stringify(error) ?? String(error);
}

export interface ShellDeps {
  /** The translator of the chosen language, read when a text is made. */
  t(): Translator;
  /** The settings as they are now. */
  settings(): Settings;
  save_settings_patch(patch: SettingsPatch): Promise<void>;
  refresh_boot(): Promise<void>;
  /** Calls the function each time the window gains the focus; gives the
   *  function that stops it. */
  on_focus?(run: () => void): () => void;
  /** Unix time in milliseconds. */
  now?(): number;
  /** Runs the function before the next frame is drawn; gives the function
   *  that cancels it. */
  frame?(run: () => void): () => void;
}

function next_frame(run: () => void): () => void {
  if (typeof requestAnimationFrame !== "function") {
    const timer = setTimeout(run, 16);
    return () => clearTimeout(timer);
  }
  const id = requestAnimationFrame(run);
  return () => cancelAnimationFrame(id);
}

function window_focus(run: () => void): () => void {
  window.addEventListener("focus", run);
  return () => window.removeEventListener("focus", run);
}

export class Shell {
  private current: ShellState;
  private readonly listeners = new Set<(state: ShellState) => void>();
  private open_request_handled = false;
  private last_draft = 0;
  private starting_chat = false;
  private pending_frame: (() => void) | null = null;

  constructor(
    private readonly boot: BootInfo,
    private readonly deps: ShellDeps,
  ) {
    this.current = new_shell_state(boot.settings);
  }

  get state(): ShellState {
    return this.current;
  }

  /** Calls the listener after every change; gives the function that stops it. */
  listen(listener: (state: ShellState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Applies the change at once. The listeners hear of it at once too,
   *  except for a change that can wait for the next frame (a streamed piece
   *  of text): those are told once per frame, with the state as it is then. */
  private update(change: (state: ShellState) => Partial<ShellState>, wait_for_frame = false): void {
    const before = this.current;
    this.current = { ...before, ...change(before) };
    if (!wait_for_frame) this.notify();
    else this.pending_frame ??= (this.deps.frame ?? next_frame)(() => this.notify());
    if (this.current.project !== before.project) void this.refresh_project_info();
  }

  private notify(): void {
    this.pending_frame?.();
    this.pending_frame = null;
    for (const listener of this.listeners) listener(this.current);
  }

  private fail(error: unknown): void {
    this.update(() => ({ errorText: rejection_text(error) }));
  }

  private get t(): Translator {
    return this.deps.t();
  }

  /** The main window's set-up: the first loads, the focus and the event
   *  subscriptions, and the launch request of `bootstrap` (once per main
   *  window). Gives the function that ends the subscriptions. */
  start(): () => void {
    this.reload();
    const stop_focus = (this.deps.on_focus ?? window_focus)(() => void this.refresh_balance());
    void this.refresh_project_info();
    const stop_agent = subscribe("agent", (payload) => this.route_agent_event(payload as AgentPayload));
    const stop_open = subscribe("open-request", (payload) => void this.handle_open_request(payload as OpenRequest));
    if (this.boot.openRequest && !this.open_request_handled) {
      this.open_request_handled = true;
      void this.handle_open_request(this.boot.openRequest);
    }
    return () => {
      stop_focus();
      stop_agent();
      stop_open();
    };
  }

  /** The loads that run when the window opens and when the language changes. */
  reload(): void {
    void this.refresh_history();
    void this.refresh_balance();
    void this.load_models();
  }

  route_agent_event(payload: AgentPayload): void {
    if (typeof payload !== "object" || payload === null || typeof payload.session !== "string") return;
    const { session, event } = payload;
    const streamed = event?.kind === "text" || event?.kind === "thinking";
    this.update(
      (s) => ({
        sessionStates: {
          ...s.sessionStates,
          [session]: reduce_agent_event(s.sessionStates[session] ?? new_session_state(), event),
        },
      }),
      streamed,
    );
    if (event?.kind === "end") {
      void this.refresh_history();
      void this.refresh_balance();
    }
  }

  /** Merges the fields into the session's entry (a fresh one when it has none). */
  patch_session_state(id: string, fields: Partial<SessionState>): void {
    this.update((s) => ({
      sessionStates: { ...s.sessionStates, [id]: { ...(s.sessionStates[id] ?? new_session_state()), ...fields } },
    }));
  }

  async refresh_history(): Promise<void> {
    try {
      const history = await invoke<Head[]>("sessions");
      this.update(() => ({ history }));
    } catch {
      // The list stays as it was.
    }
  }

  async refresh_balance(): Promise<void> {
    try {
      const usage = await invoke<{ wallet?: { available_usd?: unknown } } | null>("usage", { days: 30 });
      const available = usage?.wallet?.available_usd;
      if (typeof available === "number" && Number.isFinite(available)) {
        this.update(() => ({ balance: available }));
      } else {
        this.update(() => ({ balance: "unavailable", errorText: this.t("balance_unavailable") }));
      }
    } catch (error) {
      const api = error as Partial<ApiError> | null;
      const errorText =
        api?.code === "invalid_api_key"
          ? this.t("notice_invalid_api_key")
          : `${this.t("balance_unavailable")} ${typeof api?.message === "string" ? api.message : rejection_text(error)}`;
      this.update(() => ({ balance: "unavailable", errorText }));
    }
  }

  async load_models(): Promise<void> {
    try {
      const modelList = await invoke<unknown[]>("models");
      this.update(() => ({ modelList }));
    } catch {
      // The list stays as it was.
    }
  }

  async refresh_project_info(): Promise<void> {
    const project = this.current.project;
    if (!project) {
      this.update(() => ({ projectInfo: null }));
      return;
    }
    try {
      const info = await invoke<ProjectInfo>("project_info", { project });
      // A reply for a folder that is no longer the project is dropped.
      if (this.current.project === project) this.update(() => ({ projectInfo: info }));
    } catch (error) {
      if (this.current.project === project) this.update(() => ({ projectInfo: null, errorText: rejection_text(error) }));
    }
  }

  async open_folder_dialog(): Promise<void> {
    let path: unknown;
    try {
      path = await invoke("plugin:dialog|open", { options: { directory: true, multiple: false } });
    } catch (error) {
      this.fail(error);
      return;
    }
    if (typeof path === "string") await this.open_project(path);
  }

  async open_project(path: string): Promise<void> {
    try {
      const reply = await invoke<{ project: string; recents: string[] }>("add_project", { path });
      this.update(() => ({ project: reply.project, recents: reply.recents, currentSessionId: null, errorText: "" }));
    } catch (error) {
      this.fail(error);
    }
  }

  async open_session(head: Head): Promise<void> {
    const id = head.id;
    try {
      const snapshot = await invoke<SessionSnapshot>("session_load", { id });
      this.update((s) => {
        const live = s.sessionStates[id];
        return {
          sessionStates: { ...s.sessionStates, [id]: live?.running ? live : apply_session_snapshot(snapshot) },
          project: snapshot.project,
          currentSessionId: id,
          errorText: "",
        };
      });
    } catch (error) {
      this.fail(error);
    }
  }

  /** Sends a message in the shown session, or starts a new one. Gives
   *  whether the message went out: false when it was not sent or the native
   *  side refused it, so that the composer can give the text back. */
  async send_prompt(display: string, prompt?: string, attachments: Attachment[] = []): Promise<boolean> {
    const s = this.current;
    if (!s.project) {
      await this.open_folder_dialog();
      return false;
    }
    const settings = this.deps.settings();
    const model = effective_model(settings.model, s.balance);
    if (model === null || shown_session_state(s).running) return false;
    // Until its reply names the new session, a new chat counts as running:
    // a second send in that gap would start a second session.
    const new_chat = s.currentSessionId === null;
    if (new_chat && this.starting_chat) return false;
    if (new_chat) this.starting_chat = true;
    this.update(() => ({ errorText: "" }));
    try {
      const id = await invoke<string>("send_message", {
        args: {
          sessionId: s.currentSessionId,
          project: s.project,
          display,
          prompt: prompt ?? display,
          model,
          mode: settings.mode,
          attachments,
        },
      });
      this.update((now) => ({
        sessionStates: now.sessionStates[id]
          ? now.sessionStates
          : { ...now.sessionStates, [id]: { ...new_session_state(), running: true } },
        currentSessionId: id,
      }));
      void this.refresh_history();
      return true;
    } catch (error) {
      this.update(() => ({
        errorText: error === "signed_out" ? this.t("notice_invalid_api_key") : rejection_text(error),
      }));
      return false;
    } finally {
      if (new_chat) this.starting_chat = false;
    }
  }

  stop_turn(): void {
    const id = this.current.currentSessionId;
    if (id !== null) invoke("stop", { id }).catch(() => {});
  }

  async answer_approval(request: ApprovalRequest, decision: Decision): Promise<void> {
    const id = this.current.currentSessionId;
    if (id === null) return;
    this.update((s) => ({
      sessionStates: {
        ...s.sessionStates,
        [id]: {
          ...(s.sessionStates[id] ?? new_session_state()),
          approvals: shown_session_state(s).approvals.filter((r) => r.id !== request.id),
        },
      },
    }));
    try {
      await invoke("answer", { id, approval: request.id, decision });
    } catch (error) {
      this.fail(error);
    }
  }

  change_mode(mode: Mode): void {
    this.deps.save_settings_patch({ mode }).catch(() => {});
    const id = this.current.currentSessionId;
    if (id !== null) invoke("set_mode", { id, mode }).catch(() => {});
  }

  async compact_session(): Promise<void> {
    const s = this.current;
    const id = s.currentSessionId;
    if (id === null || shown_session_state(s).running) return;
    this.patch_session_state(id, { running: true });
    try {
      await invoke("session_compact", { id, model: effective_model(this.deps.settings().model, s.balance) });
    } catch (error) {
      this.patch_session_state(id, { running: false });
      this.fail(error);
    }
  }

  async undo_changes(): Promise<void> {
    const id = this.current.currentSessionId;
    if (id === null) return;
    try {
      const snapshot = await invoke<SessionSnapshot>("session_undo", { id });
      this.update((s) => ({ sessionStates: { ...s.sessionStates, [id]: apply_session_snapshot(snapshot) } }));
    } catch (error) {
      this.update(() => ({
        errorText: error === "nothing_to_undo" ? this.t("nothing_to_undo") : rejection_text(error),
      }));
    }
  }

  /** Asks for confirmation, then deletes the stored session. */
  async delete_session(id: string): Promise<void> {
    try {
      const ok = await invoke("plugin:dialog|message", {
        message: this.t("delete_confirm"),
        title: "Tarnix Desktop",
        kind: "warning",
        buttons: "ok_cancel",
      });
      if (ok !== true) return;
    } catch (error) {
      this.fail(error);
      return;
    }
    try {
      await invoke("session_delete", { id });
    } catch (error) {
      this.fail(error);
    }
    this.update((s) => (s.currentSessionId === id ? { currentSessionId: null } : {}));
    await this.refresh_history();
  }

  async sign_out_and_reload(): Promise<void> {
    try {
      await invoke("sign_out");
    } catch (error) {
      this.fail(error);
    }
    await this.deps.refresh_boot();
  }

  /** A folder or a text handed over at launch: the folder becomes the
   *  project, the text goes into the composer as a new draft. */
  async handle_open_request(request: OpenRequest): Promise<void> {
    if (typeof request !== "object" || request === null) return;
    if (typeof request.project === "string" && request.project) await this.open_project(request.project);
    if (typeof request.ask === "string" && request.ask) {
      const n = Math.max((this.deps.now ?? Date.now)(), this.last_draft + 1);
      this.last_draft = n;
      this.update(() => ({ draft: { text: request.ask as string, n } }));
    }
  }

  /** Runs a text that has the shape of a slash command; false when it is no
   *  command, and the text then goes to the model as it is. Attachments are
   *  never passed on. */
  run_slash_command(text: string): boolean {
    const parsed = parse_slash(text);
    if (!parsed) return false;
    const { name, args } = parsed;
    this.set_help_shown(false);
    const display = text.trim();
    if (is_builtin(name)) {
      const s = this.current;
      switch (name) {
        case "help":
          this.set_help_shown(true);
          break;
        case "clear":
          this.new_chat();
          break;
        case "compact":
          void this.compact_session();
          break;
        case "model":
          this.set_open_dialog("model");
          break;
        case "mode": {
          const named = MODES.find((m) => m.toLowerCase() === args.toLowerCase());
          this.change_mode(named ?? next_mode(this.deps.settings().mode));
          break;
        }
        case "balance":
          this.set_open_dialog("account");
          break;
        case "buy":
          open_link(`${this.boot.site}/app/billing`);
          this.set_open_dialog("account");
          break;
        case "init":
          void this.send_prompt(display, INIT_PROMPT);
          break;
        case "review":
          void this.send_prompt(display, REVIEW_PROMPT);
          break;
        case "undo":
          void this.undo_changes();
          break;
        case "mcp":
          if (s.projectInfo) this.set_open_dialog("mcp");
          break;
        case "git":
          if (s.project) this.set_open_dialog("git");
          break;
        case "terminal":
          this.open_terminal();
          break;
        case "tools":
          this.set_open_dialog("tools");
          break;
        case "logout":
          void this.sign_out_and_reload();
          break;
      }
      return true;
    }
    const command = this.current.projectInfo?.commands?.find((c) => c.name === name);
    if (!command) return false;
    void this.send_prompt(display, expand_command(command.body, args));
    return true;
  }

  new_chat(): void {
    this.update(() => ({ currentSessionId: null }));
  }

  set_open_dialog(openDialog: Dialog | null): void {
    this.update(() => ({ openDialog }));
  }

  set_help_shown(helpShown: boolean): void {
    this.update(() => ({ helpShown }));
  }

  open_terminal(): void {
    this.update((s) => (s.project ? { terminalProject: s.project, terminalShown: true } : {}));
  }

  close_terminal(): void {
    this.update(() => ({ terminalShown: false }));
  }

  /** The banner's close control. */
  dismiss_banner(): void {
    this.update(() => ({ errorText: "" }));
    const id = this.current.currentSessionId;
    if (id !== null) this.patch_session_state(id, { warning: "" });
  }
}
