// What the conversation area shows of one session: the transcript entries,
// the streaming answer, the running tools, the working line, the task list,
// the cost of the chat and the undo button.

import { memo } from "preact/compat";
import { useEffect, useState } from "preact/hooks";
import type { Item, Preview, Todo, Totals } from "../contract";
import { format_money, format_thousands } from "../format";
import { has_text, label, type Translator } from "../i18n/translate";
import type { ActiveTool, SessionState } from "../session";
import { DiffView } from "./diff";
import { ClipIcon } from "./icons";
import { MarkdownText } from "./markdown_loader";

export function tool_label(t: Translator, name: string): string {
  if (has_text(`tool_${name}`)) return t(`tool_${name}`);
  if (name.startsWith("mcp__")) return name.split("__").slice(1).join(" · ");
  return t("tool_other");
}

export function PreviewView({ preview }: { preview: Preview | null | undefined }) {
  switch (preview?.type) {
    case "diff":
      return <DiffView diff={preview.diff} />;
    case "command":
      return <pre class="cmd">{preview.command}</pre>;
    case "url":
      return <div class="cmd">{preview.url}</div>;
    case "json":
    case "text":
      return <pre class="cmd">{preview.text}</pre>;
    default:
      return null;
  }
}

const PLAIN_NOTICES = new Set(["stopped", "compacted", "undone", "hook_output"]);

function Notice({ item, t, buy }: { item: Extract<Item, { type: "notice" }>; t: Translator; buy(): void }) {
  const key = `notice_${item.code}`;
  const text = has_text(key) ? t(key) : item.text || item.code;
  return (
    <div class={PLAIN_NOTICES.has(item.code) ? "notice" : "notice warn"}>
      {text}{" "}
      {item.code.startsWith("undone") && <span class="mono">{item.text}</span>}
      {item.code === "insufficient_balance" && (
        <button type="button" class="btn sm primary" onClick={buy}>
          {t("buy")}
        </button>
      )}
    </div>
  );
}

export function ToolCard({ item, t }: { item: Extract<Item, { type: "tool" }>; t: Translator }) {
  const diff = item.ok && item.preview?.type === "diff" ? item.preview : null;
  const [expanded, set_expanded] = useState(diff !== null);
  return (
    <div class={item.ok ? "tool" : "tool failed"}>
      <button type="button" class="tool-head" aria-expanded={expanded} onClick={() => set_expanded(!expanded)}>
        <span class={item.ok ? "dot ok" : "dot err"} />
        <b>{tool_label(t, item.name)}</b>
        <span class="tool-title">{item.title}</span>
        {diff && (
          <span class="counts">
            <span class="added">+{diff.added}</span> <span class="removed">-{diff.removed}</span>
          </span>
        )}
        <span class="chevron">{expanded ? "▾" : "▸"}</span>
      </button>
      {expanded && (
        <div class="tool-body">{diff ? <DiffView diff={diff.diff} /> : <pre class="output">{item.output}</pre>}</div>
      )}
    </div>
  );
}

interface TranscriptItemProps {
  item: Item;
  t: Translator;
  buy(): void;
}

/** One transcript entry; kept as it is while later entries are added. */
export const TranscriptItem = memo(function TranscriptItem({ item, t, buy }: TranscriptItemProps) {
  switch (item.type) {
    case "user":
      return (
        <div class="user-msg">
          {item.text}
          {(item.attachments ?? []).map((name, i) => (
            <span key={i} class="chip">
              <ClipIcon /> {name}
            </span>
          ))}
        </div>
      );
    case "assistant":
      return <MarkdownText text={item.text} />;
    case "tool":
      return <ToolCard item={item} t={t} />;
    case "notice":
      return <Notice item={item} t={t} buy={buy} />;
    default:
      return null;
  }
});

export function RunningTools({ active, t }: { active: ActiveTool[]; t: Translator }) {
  return (
    <>
      {active.map((tool) => (
        <div key={tool.id} class="tool running">
          <div class="tool-head">
            <span class="spinner" />
            <b>{tool_label(t, tool.name)}</b>
            <span class="tool-title">{tool.title}</span>
          </div>
        </div>
      ))}
    </>
  );
}

/** Shown while the turn runs with nothing streaming, running or waiting. */
export function WorkingLine({ state, t }: { state: SessionState; t: Translator }) {
  if (!state.running || state.streaming || state.approvals.length || state.active.length) return null;
  const text =
    state.status && has_text(state.status) ? t(state.status) : state.thinking ? t("thinking") : t("working");
  return (
    <div class="working">
      <span class="spinner" /> {text}
      {state.thinking && <span class="thought">{state.thinking.slice(-160)}</span>}
    </div>
  );
}

const TODO_MARKS: Record<string, [string, string]> = {
  in_progress: ["◐", "in_progress"],
  completed: ["●", "completed"],
};

export function TaskList({ todos, running, t }: { todos: Todo[]; running: boolean; t: Translator }) {
  // Open while a run has tasks left: a list whose tasks are all done stays
  // closed when a run starts (a compaction), where it would only push the
  // working line out of view.
  const unfinished = todos.some((todo) => todo.status !== "completed");
  const [open, set_open] = useState(running && unfinished);
  useEffect(() => set_open(running && unfinished), [running, unfinished]);
  if (!todos.length) return null;
  const done = todos.filter((todo) => todo.status === "completed").length;
  return (
    <details
      class="todos column"
      open={open}
      onToggle={(event) => set_open((event.currentTarget as HTMLDetailsElement).open)}
    >
      <summary>
        {t("tasks")} {done}/{todos.length}
      </summary>
      <ul>
        {todos.map((todo, i) => {
          const [mark, kind] = TODO_MARKS[todo.status] ?? ["○", "pending"];
          return (
            <li key={i} class={kind}>
              <span class="mark">{mark}</span> {todo.content}
            </li>
          );
        })}
      </ul>
    </details>
  );
}

export function SessionCost({ totals, t }: { totals: Totals; t: Translator }) {
  const tokens = totals.inputTokens + totals.outputTokens;
  if (!(tokens > 0)) return null;
  return (
    <span class="small dim cost">
      {label(t, "session_cost")}
      {format_money(totals.chargeUsd)} · {format_thousands(tokens)}
    </span>
  );
}

export function UndoButton({ state, t, undo }: { state: SessionState; t: Translator; undo(): void }) {
  if (!state.canUndo || state.running) return null;
  return (
    <button type="button" class="btn sm" onClick={undo}>
      ↶ {t("undo")}
    </button>
  );
}
