// What the dialogs share: a flag that tells whether the dialog is still
// open when a reply arrives, so that late replies change nothing, and a
// field with its button.

import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

export function use_open_flag(): { readonly current: boolean } {
  const open = useRef(true);
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );
  return open;
}

interface FieldRowProps {
  value: string;
  placeholder: string;
  change(value: string): void;
  label: string;
  /** The button's classes besides `btn`. */
  kind?: string;
  disabled: boolean;
  press(): void;
  children?: ComponentChildren;
}

/** A text field that takes the free width, with its button after it. */
export function FieldRow(props: FieldRowProps) {
  return (
    <div class="row field-row">
      <input
        value={props.value}
        placeholder={props.placeholder}
        onInput={(event) => props.change(event.currentTarget.value)}
      />
      <button type="button" class={props.kind ? `btn ${props.kind}` : "btn"} disabled={props.disabled} onClick={props.press}>
        {props.label}
      </button>
      {props.children}
    </div>
  );
}
