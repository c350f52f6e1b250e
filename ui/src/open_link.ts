import { invoke } from "./ipc";

/** Opens a web address in the person's browser through the native side.
 *  Neither waits for the reply nor reports a failure. */
export function open_link(url: string): void {
  invoke("open_url", { url }).catch(() => {});
}
