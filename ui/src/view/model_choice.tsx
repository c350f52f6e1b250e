// The mode selector, the model button and the model picker.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Mode } from "../contract";
import type { Translator } from "../i18n/translate";
import { model_label, MODES, picker_entries } from "../models";
import { Modal } from "./Modal";

export function ModeSelect({ mode, t, change }: { mode: string; t: Translator; change(mode: Mode): void }) {
  return (
    <select
      class={`mode mode-${mode}`}
      aria-label={t("mode")}
      title={t(`mode_${mode}_hint`)}
      value={mode}
      onChange={(event) => {
        const picked = event.currentTarget.value as Mode;
        // The selector shows the saved setting, which the reply brings.
        event.currentTarget.value = mode;
        change(picked);
      }}
    >
      {MODES.map((m) => (
        <option key={m} value={m}>
          {t(`mode_${m}`)}
        </option>
      ))}
    </select>
  );
}

export function ModelButton(props: { list: unknown[]; model: string | null; open(): void }) {
  return (
    <button type="button" class="btn sm ghost model-button" onClick={props.open}>
      {props.model === null ? "…" : model_label(props.list, props.model)} ▾
    </button>
  );
}

interface ModelPickerProps {
  t: Translator;
  list: unknown[];
  current: string | null;
  close(): void;
  pick(id: string): void;
}

export function ModelPicker({ t, list, current, close, pick }: ModelPickerProps) {
  const [search, set_search] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => field.current?.focus(), []);
  const entries = picker_entries(t, list, search);
  return (
    <Modal title={t("model")} close={close} t={t}>
      <input
        ref={field}
        class="wide"
        value={search}
        placeholder={t("model_search")}
        onInput={(event) => set_search(event.currentTarget.value)}
      />
      <div class="model-list">
        {entries.map((entry) => (
          <button
            type="button"
            key={entry.id}
            class={entry.id === current ? "on" : undefined}
            onClick={() => pick(entry.id)}
          >
            <b>{entry.label}</b>
            <span class="dim">{entry.builtin ? entry.note : entry.price}</span>
          </button>
        ))}
      </div>
      <p class="small dim">{t("per_million")}</p>
    </Modal>
  );
}
