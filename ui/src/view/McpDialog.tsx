// Where the person's MCP servers are configured, the programs the project
// asks to start and their trust, and the servers' tools or errors.

import { useState } from "preact/hooks";
import type { ProjectInfo } from "../contract";
import type { Translator } from "../i18n/translate";
import { invoke } from "../ipc";
import { rejection_text } from "../shell";
import { use_open_flag } from "./dialog_support";
import { Modal } from "./Modal";

interface McpResult {
  servers: { name: string; tools: string[]; error: string | null }[];
  error: string | null;
}

interface McpDialogProps {
  t: Translator;
  project: string;
  info: ProjectInfo;
  close(): void;
  changed(): void;
}

export function McpDialog({ t, project, info, close, changed }: McpDialogProps) {
  const [result, set_result] = useState<McpResult | null>(null);
  const [connecting, set_connecting] = useState(false);
  const alive = use_open_flag();
  const mcp = info.projectMcp;

  const trust = (): void => {
    if (!mcp) return;
    invoke("mcp_trust", { project, hash: mcp.hash }).then(
      () => alive.current && changed(),
      () => {},
    );
  };

  const connect = async (): Promise<void> => {
    set_connecting(true);
    try {
      const reply = await invoke<McpResult>("mcp_status", { project });
      if (alive.current) set_result({ servers: reply?.servers ?? [], error: reply?.error ?? null });
    } catch (failure) {
      if (alive.current) set_result({ servers: [], error: rejection_text(failure) });
    }
    if (alive.current) set_connecting(false);
  };

  return (
    <Modal title={t("mcp")} close={close} t={t}>
      <p>{t("mcp_user")}</p>
      <pre class="cmd">{info.userMcpFile}</pre>
      {mcp && (
        <>
          <p>{t("mcp_project")}</p>
          <pre class="cmd">{mcp.servers.map(([name, text]) => `${name}: ${text}`).join("\n")}</pre>
          {mcp.error && <div class="notice warn">{mcp.error}</div>}
          {info.mcpTrusted ? (
            <p class="dim">{t("mcp_trusted")}</p>
          ) : (
            <button type="button" class="btn" onClick={trust}>
              {t("mcp_trust")}
            </button>
          )}
        </>
      )}
      <div class="row">
        <button type="button" class="btn primary" disabled={connecting} onClick={() => void connect()}>
          {t("mcp_connect")}
        </button>
      </div>
      {result?.error && <div class="notice warn">{result.error}</div>}
      {result && !result.error && result.servers.length === 0 && !mcp?.servers.length && (
        <p class="dim">{t("mcp_none")}</p>
      )}
      {result?.servers.map((server) => (
        <div class="mcp-server" key={server.name}>
          <span class={server.error ? "dot err" : "dot ok"} /> <b>{server.name}</b>
          <div class="small dim">{server.error ?? (server.tools ?? []).join(", ")}</div>
        </div>
      ))}
    </Modal>
  );
}
