// The frame of every dialog: an overlay that closes on a press on itself,
// and a box with a title, a close button and the content.

import type { ComponentChildren } from "preact";
import type { Translator } from "../i18n/translate";

interface ModalProps {
  title: string;
  close(): void;
  t: Translator;
  children: ComponentChildren;
}

export function Modal({ title, close, t, children }: ModalProps) {
  return (
    <div
      class="overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div class="modal" role="dialog" aria-label={title}>
        <header>
          <h2>{title}</h2>
          <button type="button" class="btn sm ghost" onClick={close}>
            {t("close")}
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}
