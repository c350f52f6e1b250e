// The message field: text, attachments, the slash and @ menus, send and stop.

import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { add_attachment_files, MAX_ATTACHMENTS, MAX_IMAGES, type Refusal } from "../attachments";
import { enter_chooses, field_rows, file_query, menu_entries } from "../composer_rules";
import type { Attachment, ProjectInfo } from "../contract";
import type { Translator } from "../i18n/translate";
import { invoke } from "../ipc";
import type { Draft } from "../shell";
import { ClipIcon } from "./icons";

export const FILE_QUERY_DELAY_MS = 120;

interface ComposerProps {
  t: Translator;
  project: string;
  info: ProjectInfo | null;
  draft: Draft | null;
  vision: boolean | undefined;
  running: boolean;
  disabled: boolean;
  /** Gives whether the message went out; when it did not, the text and the
   *  attachments come back into the field. */
  onSend(text: string, attachments: Attachment[]): Promise<boolean>;
  onStop(): void;
  children?: ComponentChildren;
}

// The accepted files of an add are appended to the list as it is when the
// add is done, within the limits again, and dropped when a send emptied the
// list while the add was under way; so overlapping adds lose nothing and a
// sent attachment never comes back.
function merge_added(now: Attachment[], added: Attachment[]): { list: Attachment[]; over: boolean } {
  const list = [...now];
  let over = false;
  for (const a of added) {
    if (list.length >= MAX_ATTACHMENTS || (a.kind === "image" && list.filter((x) => x.kind === "image").length >= MAX_IMAGES)) {
      over = true;
      continue;
    }
    list.push(a);
  }
  return { list, over };
}

export function Composer(props: ComposerProps) {
  const { t, project, info, draft, vision, running, disabled } = props;
  const [text, set_text] = useState("");
  const [attachments, set_attachments] = useState<Attachment[]>([]);
  const [refusal, set_refusal] = useState<Refusal | null>(null);
  const [paths, set_paths] = useState<string[]>([]);
  const [highlighted, set_highlighted] = useState(0);
  const field = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const list_ref = useRef(attachments);
  list_ref.current = attachments;
  const generation = useRef(0);

  // A new draft replaces the text and takes the focus.
  useEffect(() => {
    if (!draft) return;
    set_text(draft.text);
    set_highlighted(0);
    field.current?.focus();
  }, [draft]);

  // A folder just opened puts the focus in the field.
  const shown_project = useRef(project);
  useEffect(() => {
    if (project && project !== shown_project.current) field.current?.focus();
    shown_project.current = project;
  }, [project]);

  const query = file_query(text);
  useEffect(() => {
    if (query === null || !project) {
      set_paths([]);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      invoke<string[]>("project_files", { project, query })
        .then((reply) => {
          if (live && Array.isArray(reply)) set_paths(reply);
        })
        .catch(() => {});
    }, FILE_QUERY_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, project]);

  const entries = menu_entries(t, text, info?.commands ?? [], paths);
  const index = Math.min(highlighted, Math.max(0, entries.length - 1));

  const edit = (next: string): void => {
    set_text(next);
    set_highlighted(0);
  };

  const choose = (i: number): void => {
    const entry = entries[i];
    if (!entry) return;
    edit(entry.value);
    field.current?.focus();
  };

  const send = (): void => {
    const trimmed = text.trim();
    if (!trimmed || running || disabled) return;
    const sent = attachments;
    generation.current += 1;
    const at_send = generation.current;
    set_text("");
    set_attachments([]);
    set_refusal(null);
    void props.onSend(trimmed, sent).then((went) => {
      // A refused message comes back unless the person has begun another.
      if (went || generation.current !== at_send) return;
      set_text((now) => (now === "" ? text : now));
      if (list_ref.current.length === 0) {
        list_ref.current = sent;
        set_attachments(sent);
      }
    });
  };

  const add_files = async (files: File[]): Promise<void> => {
    if (!files.length) return;
    const at_start = generation.current;
    const before = list_ref.current;
    const result = await add_attachment_files(before, files);
    if (generation.current !== at_start) return;
    const { list, over } = merge_added(list_ref.current, result.list.slice(before.length));
    list_ref.current = list;
    set_attachments(list);
    set_refusal(over ? "attach_too_many" : result.refusal);
  };

  const on_key = (event: KeyboardEvent): void => {
    if (event.isComposing || event.keyCode === 229) return;
    const menu = entries.length > 0;
    if (menu && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      set_highlighted((index + step + entries.length) % entries.length);
      return;
    }
    if (menu && event.key === "Tab" && !event.shiftKey) {
      event.preventDefault();
      choose(index);
      return;
    }
    if (event.key !== "Enter") return;
    if (menu && enter_chooses(text, entries)) {
      event.preventDefault();
      choose(index);
      return;
    }
    if (!event.shiftKey) {
      event.preventDefault();
      send();
    }
  };

  const show_vision_warning = vision === false && attachments.some((a) => a.kind === "image");

  return (
    <div
      class="composer column"
      onDragOver={(event) => event.preventDefault()}
      onDrop={(event) => {
        event.preventDefault();
        void add_files([...(event.dataTransfer?.files ?? [])]);
      }}
    >
      {entries.length > 0 && (
        <div class="menu" role="listbox">
          {entries.map((entry, i) => (
            <button
              type="button"
              key={entry.key}
              role="option"
              aria-selected={i === index}
              class={i === index ? "on" : undefined}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => choose(i)}
            >
              <b class="mono">{entry.label}</b> <span class="dim">{entry.note}</span>
            </button>
          ))}
        </div>
      )}
      {(attachments.length > 0 || refusal) && (
        <div class="attached">
          {attachments.map((a, i) => (
            <span key={i} class="chip">
              {a.kind === "image" ? <img src={a.data} alt="" /> : <ClipIcon />} {a.name}
              <button
                type="button"
                class="btn sm ghost"
                aria-label={t("delete")}
                onClick={() => {
                  const list = attachments.filter((_, j) => j !== i);
                  list_ref.current = list;
                  set_attachments(list);
                }}
              >
                ×
              </button>
            </span>
          ))}
          {refusal && <span class="warn-text small">{t(refusal)}</span>}
          {show_vision_warning && <span class="warn-text small">{t("attach_no_vision")}</span>}
        </div>
      )}
      <textarea
        ref={field}
        rows={field_rows(text)}
        value={text}
        disabled={!project}
        placeholder={t("placeholder")}
        onInput={(event) => edit(event.currentTarget.value)}
        onKeyDown={on_key}
        onPaste={(event) => {
          const files = [...(event.clipboardData?.files ?? [])];
          if (!files.length) return;
          event.preventDefault();
          void add_files(files);
        }}
      />
      <div class="row tools-row">
        <input
          ref={chooser}
          type="file"
          multiple
          hidden
          onChange={(event) => {
            const input = event.currentTarget;
            const files = [...(input.files ?? [])];
            input.value = "";
            void add_files(files);
          }}
        />
        <button
          type="button"
          class="btn sm ghost"
          aria-label={t("attach")}
          title={t("attach")}
          onClick={() => chooser.current?.click()}
        >
          <ClipIcon />
        </button>
        {props.children}
        {running ? (
          <button type="button" class="btn danger" onClick={props.onStop}>
            ■ {t("stop")}
          </button>
        ) : (
          <button type="button" class="btn primary" disabled={disabled || !text.trim()} onClick={send}>
            {t("send")} ↵
          </button>
        )}
      </div>
    </div>
  );
}
