// What the dialogs share: a flag that tells whether the dialog is still
// open when a reply arrives, so that late replies change nothing.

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
