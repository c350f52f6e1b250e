// What the front end keeps for one session, and how an `agent` event turns
// it into the next state.

import type { AgentEvent, ApprovalRequest, Item, SessionSnapshot, Todo, Totals } from "./contract";

export interface ActiveTool {
  id: string;
  name: string;
  title: string;
}

export interface SessionState {
  items: Item[];
  /** The answer being streamed, not yet an item. */
  streaming: string;
  /** The reasoning of the current step, its last THINKING_LIMIT characters. */
  thinking: string;
  active: ActiveTool[];
  approvals: ApprovalRequest[];
  todos: Todo[];
  totals: Totals;
  running: boolean;
  canUndo: boolean;
  /** The code of the last status event; empty for none. */
  status: string;
  /** The message of the last warning of this session; empty for none. */
  warning: string;
}

/** UTF-16 code units of reasoning kept. */
export const THINKING_LIMIT = 2000;

export function new_session_state(): SessionState {
  return {
    items: [],
    streaming: "",
    thinking: "",
    active: [],
    approvals: [],
    todos: [],
    totals: { inputTokens: 0, outputTokens: 0, chargeUsd: 0 },
    running: false,
    canUndo: false,
    status: "",
    warning: "",
  };
}

export function apply_session_snapshot(snapshot: SessionSnapshot): SessionState {
  return {
    ...new_session_state(),
    items: snapshot.transcript,
    todos: snapshot.todos,
    totals: snapshot.totals,
    running: snapshot.running,
    canUndo: snapshot.canUndo,
  };
}

// A charge the native side could not write as a number arrives as null.
function amount(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function without_id<T extends { id: string }>(list: T[], id: string): T[] {
  return list.filter((entry) => entry.id !== id);
}

/** The next state after one event; the given state is left unchanged. An
 *  event that is null or of an unknown kind changes nothing. */
export function reduce_agent_event(state: SessionState, event: AgentEvent | null): SessionState {
  switch (event?.kind) {
    case "text":
      return { ...state, running: true, thinking: "", status: "", streaming: state.streaming + event.text };
    case "thinking":
      return { ...state, running: true, thinking: (state.thinking + event.text).slice(-THINKING_LIMIT) };
    case "toolStart":
      return {
        ...state,
        running: true,
        approvals: without_id(state.approvals, event.id),
        active: [...state.active, { id: event.id, name: event.name, title: event.title }],
      };
    case "toolEnd":
      return { ...state, active: without_id(state.active, event.id), approvals: without_id(state.approvals, event.id) };
    case "item": {
      const item = event.item;
      const next = { ...state, running: true, status: "", items: [...state.items, item] };
      if (item.type === "assistant" || item.type === "notice") next.streaming = "";
      if (item.type === "tool") {
        next.active = without_id(state.active, item.id);
        next.approvals = without_id(state.approvals, item.id);
      }
      return next;
    }
    case "todos":
      return { ...state, todos: event.todos };
    case "usage":
      return {
        ...state,
        totals: {
          inputTokens: state.totals.inputTokens + amount(event.inputTokens),
          outputTokens: state.totals.outputTokens + amount(event.outputTokens),
          chargeUsd: state.totals.chargeUsd + amount(event.chargeUsd),
        },
      };
    case "status":
      return { ...state, status: event.code };
    case "error":
      return event.code === "mcp" || event.code === "save" ? { ...state, warning: event.message } : state;
    case "approval":
      return {
        ...state,
        running: true,
        approvals: [...without_id(state.approvals, event.request.id), event.request],
      };
    case "end":
      return { ...apply_session_snapshot(event.session), running: false, warning: state.warning };
    default:
      return state;
  }
}
