// The markdown renderer (the parser, its rules and the link finder) is needed
// only once model text shows, so it loads with the first such text, as a
// chunk of its own; until then, for that moment, the text shows as it came.

import { memo } from "preact/compat";
import { useEffect, useState } from "preact/hooks";

type Renderer = typeof import("./markdown");

let renderer: Renderer | null = null;
let loading: Promise<void> | null = null;

function load_renderer(): Promise<void> {
  loading ??= import("./markdown").then(
    (module) => {
      renderer = module;
    },
    () => {},
  );
  return loading;
}

/** A markdown text in a block of class `md`; rendered again only when the
 *  text changes. */
export const MarkdownText = memo(function MarkdownText({ text }: { text: string }) {
  const [loaded, set_loaded] = useState(renderer);
  useEffect(() => {
    if (loaded) return;
    let live = true;
    void load_renderer().then(() => {
      if (live) set_loaded(renderer);
    });
    return () => {
      live = false;
    };
  }, [loaded]);
  if (!loaded) return <div class="md">{text}</div>;
  return <loaded.MarkdownText text={text} />;
});
