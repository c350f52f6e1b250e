// The frame of every dialog: an overlay that closes on a press on itself,
// and a box with a title, a close button and the content. The focus moves
// into the box when it opens and back to where it was when it closes.

import type { ComponentChildren } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import type { Translator } from "../i18n/translate";

interface ModalProps {
  title: string;
  close(): void;
  t: Translator;
  children: ComponentChildren;
}

export function Modal({ title, close, t, children }: ModalProps) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // A field of the content that took the focus itself keeps it.
    if (!box.current?.contains(document.activeElement)) box.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);
  return (
    <div
      class="overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) close();
      }}
    >
      <div class="modal" role="dialog" aria-label={title} tabIndex={-1} ref={box}>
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
