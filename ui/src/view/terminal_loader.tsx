// The terminal emulator is the largest part of the front end and is needed
// only once a terminal opens, so its panel loads then, as a chunk of its own,
// and the first page starts without it.

import type { ComponentProps } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { TerminalPanel as Panel } from "./TerminalPanel";

type PanelModule = typeof import("./TerminalPanel");

let panel: PanelModule | null = null;
let loading: Promise<void> | null = null;

function load_panel(): Promise<void> {
  loading ??= import("./TerminalPanel").then(
    (module) => {
      panel = module;
    },
    () => {},
  );
  return loading;
}

export function TerminalPanel(props: ComponentProps<typeof Panel>) {
  const [loaded, set_loaded] = useState(panel);
  useEffect(() => {
    if (loaded) return;
    let live = true;
    void load_panel().then(() => {
      if (live) set_loaded(panel);
    });
    return () => {
      live = false;
    };
  }, [loaded]);
  if (!loaded) return null;
  return <loaded.TerminalPanel {...props} />;
}
