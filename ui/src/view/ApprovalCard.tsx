// A question of the agent waiting for the person's answer.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ApprovalRequest, Decision } from "../contract";
import type { Translator } from "../i18n/translate";
import { PreviewView } from "./conversation";

interface ApprovalCardProps {
  request: ApprovalRequest;
  t: Translator;
  answer(decision: Decision): void;
}

/** How long after Allow takes the focus a press on it is ignored, so that a
 *  key meant for the field the person was typing in cannot approve. */
export const ALLOW_GUARD_MS = 500;

export function ApprovalCard({ request, t, answer }: ApprovalCardProps) {
  const [feedback, set_feedback] = useState("");
  const allow = useRef<HTMLButtonElement>(null);
  const focused_at = useRef(-Infinity);
  const heading = t(`ask_${request.kind}`);
  // Without a risk, Allow takes the focus so that Enter or Space allows.
  useLayoutEffect(() => {
    if (request.risk) return;
    allow.current?.focus();
    focused_at.current = performance.now();
  }, [request.id, request.risk]);
  const on_allow = (): void => {
    if (performance.now() - focused_at.current < ALLOW_GUARD_MS) return;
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
          {t("risk")}: {request.risk}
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
