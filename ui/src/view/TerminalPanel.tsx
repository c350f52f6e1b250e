// The integrated terminal: a shell in a pseudo-terminal on the native side,
// drawn by the terminal emulator, fitted to the panel's body.

import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { base64_to_bytes } from "../base64";
import type { TermEvent } from "../contract";
import { listen } from "../events";
import type { Translator } from "../i18n/translate";
import { invoke } from "../ipc";
import { rejection_text } from "../shell";

interface TerminalPanelProps {
  t: Translator;
  project: string;
  visible: boolean;
  close(): void;
}

export function TerminalPanel({ t, project, visible, close }: TerminalPanelProps) {
  const body = useRef<HTMLDivElement>(null);
  // A shell that has ended is replaced by a new one when the panel is shown again.
  const ended = useRef(false);
  const [generation, set_generation] = useState(0);

  // At once after the render that shows the panel, not after the next paint:
  // a shell that ends just after it is shown must not be taken as ended
  // before.
  useLayoutEffect(() => {
    if (visible && ended.current) set_generation((g) => g + 1);
  }, [visible]);

  useEffect(() => {
    ended.current = false;
    const element = body.current;
    if (!element) return;
    const term = new Terminal({
      fontFamily: "JetBrains Mono, Consolas, monospace",
      fontSize: 13,
      cursorBlink: true,
      theme: { background: "#1b1210" },
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(element);
    if (element.clientHeight > 0) fit.fit();

    let id = "";
    let closed = false;
    const queue: TermEvent[] = [];
    const show_failure = (error: unknown): void => term.write(`\r\n${rejection_text(error)}\r\n`);
    const output = (event: TermEvent): void => {
      if (event.id !== id) return;
      if (event.data === null) {
        ended.current = true;
        term.write(`\r\n[${t("terminal_ended")}]\r\n`);
      } else {
        term.write(base64_to_bytes(event.data));
      }
    };
    const listening = listen("term", (payload) => {
      const event = payload as TermEvent;
      if (typeof event !== "object" || event === null) return;
      if (id) output(event);
      else queue.push(event);
    });
    void listening.ready.then(async () => {
      if (closed) return;
      try {
        const reply = String(await invoke("term_open", { project, cols: term.cols, rows: term.rows }));
        if (closed) {
          invoke("term_close", { id: reply }).catch(() => {});
          return;
        }
        id = reply;
        for (const event of queue.splice(0)) output(event);
      } catch (error) {
        if (!closed) show_failure(error);
      }
    });
    const input = term.onData((data) => {
      if (id) invoke("term_write", { id, data }).catch(show_failure);
    });
    const sizes = term.onResize(({ cols, rows }) => {
      if (id) invoke("term_resize", { id, cols, rows }).catch(() => {});
    });
    const observer = new ResizeObserver(() => {
      if (element.clientHeight > 0) fit.fit();
    });
    observer.observe(element);

    return () => {
      closed = true;
      observer.disconnect();
      input.dispose();
      sizes.dispose();
      listening.stop();
      if (id) invoke("term_close", { id }).catch(() => {});
      term.dispose();
    };
  }, [project, t, generation]);

  return (
    <div class="terminal" hidden={!visible}>
      <div class="row terminal-head">
        <b>{t("terminal")}</b>
        <span class="small dim mono grow">{project}</span>
        <button type="button" class="btn sm ghost" onClick={close}>
          {t("close")}
        </button>
      </div>
      <div class="terminal-body" ref={body} />
    </div>
  );
}
