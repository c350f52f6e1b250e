// The records exchanged with the native side, as the front end reads them.

export type Mode = "ask" | "acceptEdits" | "plan" | "auto";

export interface Account {
  name: string;
  email: string;
  organization: string;
}

export interface Settings {
  language: string;
  theme: string;
  model: string;
  mode: Mode;
  recents: string[];
  account: Account | null;
  device: string;
  trustedMcp: Record<string, string>;
  sandbox: boolean | null;
  disabledPlugins: string[];
}

/** One key of `Settings` to change; absent keys stay as they are. */
export interface SettingsPatch {
  language?: string;
  theme?: string;
  model?: string;
  mode?: Mode;
  sandbox?: boolean;
}

export interface OpenRequest {
  project: string | null;
  ask: string | null;
}

/** The reply of `bootstrap`. */
export interface BootInfo {
  settings: Settings;
  signedIn: boolean;
  openRequest: OpenRequest | null;
  site: string;
  version: string;
}

/** A session list entry. */
export interface Head {
  id: string;
  title: string;
  project: string;
  updated: number;
}

export type Preview =
  | { type: "none" }
  | { type: "diff"; path: string; diff: string; added: number; removed: number; created: boolean }
  | { type: "command"; command: string }
  | { type: "url"; url: string }
  | { type: "json"; text: string }
  | { type: "text"; text: string };

export type Item =
  | { type: "user"; id: string; text: string; attachments: string[] }
  | { type: "assistant"; text: string }
  | { type: "tool"; id: string; name: string; title: string; ok: boolean; output: string; preview: Preview }
  | { type: "notice"; code: string; text: string };

export interface Totals {
  inputTokens: number;
  outputTokens: number;
  chargeUsd: number;
}

export interface Todo {
  content: string;
  status: "pending" | "in_progress" | "completed";
}

export interface SessionSnapshot {
  id: string;
  title: string;
  project: string;
  model: string;
  transcript: Item[];
  todos: Todo[];
  totals: Totals;
  canUndo: boolean;
  running: boolean;
}

export interface ApprovalRequest {
  id: string;
  name: string;
  title: string;
  kind: "read" | "edit" | "command" | "network" | "mcp";
  risk: string | null;
  preview: Preview;
  rememberable: boolean;
}

export type Decision = { answer: "allow" } | { answer: "always" } | { answer: "deny"; feedback: string };

export type Attachment = { kind: "image"; name: string; data: string } | { kind: "text"; name: string; data: string };

export interface SendArgs {
  sessionId: string | null;
  project: string;
  display: string;
  prompt: string;
  model: string;
  mode: Mode;
  attachments: Attachment[];
}

export type AgentEvent =
  | { kind: "text"; text: string }
  | { kind: "thinking"; text: string }
  | { kind: "toolStart"; id: string; name: string; title: string }
  | { kind: "toolEnd"; id: string }
  | { kind: "item"; item: Item }
  | { kind: "todos"; todos: Todo[] }
  | { kind: "usage"; inputTokens: number; outputTokens: number; chargeUsd: number | null; model: string }
  | { kind: "status"; code: string }
  | { kind: "error"; code: string; message: string }
  | { kind: "approval"; request: ApprovalRequest }
  | { kind: "end"; session: SessionSnapshot };

/** The payload of the `agent` event; `event` is null when the native side
 *  could not write the event. */
export interface AgentPayload {
  session: string;
  event: AgentEvent | null;
}

/** A failure of the model service, as `usage` and `models` reject. */
export interface ApiError {
  code: string;
  message: string;
  status: number;
  retryable: boolean;
}

/** The `signin` event's payload. */
export type SigninEvent =
  | { status: "approved"; account: Account }
  | { status: "denied" }
  | { status: "expired" }
  | { status: "error"; message: string };

/** The `term` event's payload: Base64 output, null once the shell ended. */
export interface TermEvent {
  id: string;
  data: string | null;
}

export interface SlashCommand {
  name: string;
  description: string;
  body: string;
}

export interface Skill {
  name: string;
  description: string;
  dir: string;
}

export interface ProjectMcp {
  hash: string;
  /** [server name, how it is started or reached]. */
  servers: [string, string][];
  error: string | null;
}

/** The reply of `project_info`. */
export interface ProjectInfo {
  instructions: string | null;
  commands: SlashCommand[];
  projectMcp: ProjectMcp | null;
  mcpTrusted: boolean;
  userMcpFile: string;
  userHooksFile: string;
  skills: Skill[];
  hooks: number;
}
