// A question of the agent waiting for the person's answer.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ApprovalRequest, Decision } from "../contract";
import { label, type Translator } from "../i18n/translate";
import { PreviewView } from "./conversation";

interface ApprovalCardProps {
  request: ApprovalRequest;
  t: Translator;
  answer(decision: Decision): void;
}

/** How long the person must have stopped typing, after the card appeared,
 *  before Allow takes the focus and a key on it counts as an answer; keys
 *  typed before then stay where they were typed. */
export const ALLOW_GUARD_MS = 500;

// The times of the last two typing key presses anywhere in the window: the
// last is the press being handled, the one before tells how long the person
// had stopped typing. Keys that only move the focus or modify are no typing.
const keys = { last: -Infinity, before: -Infinity };
const NOT_TYPING = new Set(["Tab", "Shift", "Control", "Alt", "Meta", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]);
let watching = false;
function watch_keys(): void {
  if (watching) return;
  watching = true;
  window.addEventListener(
    "keydown",
    (event) => {
      if (NOT_TYPING.has(event.key) || event.code === "Tab") return;
      keys.before = keys.last;
      keys.last = performance.now();
    },
    true,
  );
}

export function ApprovalCard({ request, t, answer }: ApprovalCardProps) {
  const [feedback, set_feedback] = useState("");
  const allow = useRef<HTMLButtonElement>(null);
  const shown_at = useRef(performance.now());
  const heading = t(`ask_${request.kind}`);
  watch_keys();
  // Without a risk, Allow takes the focus so that Enter or Space allows, but
  // only once the person has stopped typing for the guard's time.
  useLayoutEffect(() => {
    shown_at.current = performance.now();
    if (request.risk) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const focus_when_quiet = (): void => {
      const quiet = performance.now() - Math.max(shown_at.current, keys.last);
      if (quiet >= ALLOW_GUARD_MS) allow.current?.focus();
      else timer = setTimeout(focus_when_quiet, ALLOW_GUARD_MS - quiet);
    };
    timer = setTimeout(focus_when_quiet, ALLOW_GUARD_MS);
    return () => clearTimeout(timer);
  }, [request.id, request.risk]);
  const on_allow = (event: MouseEvent): void => {
    // A key press (a click without a pointer) counts only after a pause in
    // typing of the guard's time since the card appeared; a pointer click
    // only once the card has stood for that time.
    const since = event.detail === 0 ? keys.last - Math.max(shown_at.current, keys.before) : performance.now() - shown_at.current;
    if (since < ALLOW_GUARD_MS) return;
    answer({ answer: "allow" });
  };
  return (
    <div class="approval" role="dialog" aria-label={heading}>
      <div class="approval-head">
        <b>{heading}</b>
        <span class="tool-title">{request.title}</span>
      </div>
      {request.risk && (
        <div class="risk">
          {label(t, "risk")}
          {request.risk}
        </div>
      )}
      <PreviewView preview={request.preview} />
      {request.kind === "command" && <div class="small dim">{t("command_note")}</div>}
      <div class="row">
        <button type="button" ref={allow} class="btn primary" onClick={on_allow}>
          {t("allow")}
        </button>
        {request.rememberable && (
          <button type="button" class="btn" onClick={() => answer({ answer: "always" })}>
            {t("allow_always")}
          </button>
        )}
        <button type="button" class="btn danger" onClick={() => answer({ answer: "deny", feedback })}>
          {t("deny")}
        </button>
        <input
          class="grow feedback"
          value={feedback}
          placeholder={t("deny_feedback")}
          onInput={(event) => set_feedback(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.isComposing && feedback.trim()) {
              event.preventDefault();
              answer({ answer: "deny", feedback });
            }
          }}
        />
      </div>
    </div>
  );
}
