// The terminal emulator is the largest part of the front end and is needed
// only once a terminal opens, so its panel loads then, as a chunk of its own,
// and the first page starts without it.

import type { ComponentProps } from "preact";
import { lazy, Suspense } from "preact/compat";
import type { TerminalPanel as Panel } from "./TerminalPanel";

const Loaded = lazy(() => import("./TerminalPanel").then((m) => ({ default: m.TerminalPanel })));

export function TerminalPanel(props: ComponentProps<typeof Panel>) {
  return (
    <Suspense fallback={null}>
      <Loaded {...props} />
    </Suspense>
  );
}
