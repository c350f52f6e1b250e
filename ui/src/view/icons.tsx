// The program's own icons, drawn as inline SVG in the text colour, so that
// they show whatever fonts the computer has. They are hidden from assistive
// technology: the control around each one carries its accessible name.

import type { ComponentChildren } from "preact";

function Icon({ name, children }: { name: string; children: ComponentChildren }) {
  return (
    <svg
      class={`icon icon-${name}`}
      viewBox="0 0 16 16"
      width="14"
      height="14"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

/** A folder. */
export function FolderIcon() {
  return (
    <Icon name="folder">
      <path d="M1.75 4.25v8.5c0 .55.45 1 1 1h10.5c.55 0 1-.45 1-1v-6.5c0-.55-.45-1-1-1H8L6.5 3.25H2.75c-.55 0-1 .45-1 1z" />
    </Icon>
  );
}

/** A paper clip: an attachment. */
export function ClipIcon() {
  return (
    <Icon name="clip">
      <path d="M13.5 7.5 8.2 12.8a3.2 3.2 0 0 1-4.5-4.5l5.6-5.6a2.1 2.1 0 0 1 3 3l-5.6 5.6a1 1 0 0 1-1.5-1.5L10.5 4.5" />
    </Icon>
  );
}

/** Two overlapping sheets: copy. */
export function CopyIcon() {
  return (
    <Icon name="copy">
      <rect x="5.25" y="5.25" width="8.5" height="8.5" rx="1.5" />
      <path d="M10.75 2.25h-7.5c-.55 0-1 .45-1 1v7.5" />
    </Icon>
  );
}

/** A tick: done. */
export function TickIcon() {
  return (
    <Icon name="tick">
      <path d="m2.75 8.5 3.5 3.5 7-7.5" />
    </Icon>
  );
}
