// The sandbox switch, plugins, skills, hooks, background commands and the
// two integrations.

import { useCallback, useEffect, useState } from "preact/hooks";
import type { ProjectInfo } from "../contract";
import type { Translator } from "../i18n/translate";
import { invoke } from "../ipc";
import { rejection_text } from "../shell";
import { FieldRow, use_open_flag } from "./dialog_support";
import { Modal } from "./Modal";

interface Plugin {
  name: string;
  description: string;
  version: string;
  enabled: boolean;
  parts: string[];
}

interface Process {
  id: string;
  command: string;
  running: boolean;
}

interface ToolsDialogProps {
  t: Translator;
  project: string;
  info: ProjectInfo | null;
  sandbox: boolean | null;
  change_sandbox(value: boolean): void;
  close(): void;
  changed(): void;
}

export function ToolsDialog({ t, project, info, sandbox, change_sandbox, close, changed }: ToolsDialogProps) {
  const [plugins, set_plugins] = useState<Plugin[]>([]);
  const [processes, set_processes] = useState<Process[]>([]);
  const [source, set_source] = useState("");
  const [message, set_message] = useState("");
  const [busy, set_busy] = useState(false);
  const alive = use_open_flag();

  const load = useCallback(() => {
    invoke<Plugin[]>("plugins")
      .then((list) => alive.current && Array.isArray(list) && set_plugins(list))
      .catch(() => {});
    if (project) {
      invoke<Process[]>("processes", { project })
        .then((list) => alive.current && Array.isArray(list) && set_processes(list))
        .catch(() => {});
    }
  }, [project, alive]);

  useEffect(load, [load]);

  const act = async (cmd: string, args: Record<string, unknown>, done?: () => void): Promise<void> => {
    set_busy(true);
    set_message("");
    try {
      await invoke(cmd, args);
      if (alive.current) done?.();
    } catch (failure) {
      if (alive.current) set_message(rejection_text(failure));
    }
    if (!alive.current) return;
    set_busy(false);
    load();
    changed();
  };

  const install_from = async (from: string): Promise<void> => {
    let ok: unknown;
    try {
      ok = await invoke("plugin:dialog|message", {
        message: `${t("plugin_confirm")}\n\n${from}`,
        title: "Tarnix Desktop",
        kind: "warning",
        buttons: "ok_cancel",
      });
    } catch {
      return;
    }
    if (ok !== true || !alive.current) return;
    await act("plugin_install", { source: from }, () => set_source(""));
  };

  const choose_folder = async (): Promise<void> => {
    let folder: unknown;
    try {
      folder = await invoke("plugin:dialog|open", { options: { directory: true, multiple: false } });
    } catch {
      return;
    }
    if (typeof folder === "string" && alive.current) await install_from(folder);
  };

  const skills = info?.skills ?? [];
  return (
    <Modal title={t("tools_title")} close={close} t={t}>
      {message && <div class="notice">{message}</div>}
      <label class="row">
        <input
          type="checkbox"
          checked={sandbox === true}
          onChange={(event) => {
            const wanted = event.currentTarget.checked;
            // The box shows the saved value, which the settings bring back.
            event.currentTarget.checked = sandbox === true;
            change_sandbox(wanted);
          }}
        />
        <b>{t("sandbox")}</b>
      </label>
      <p class="small dim">{t("sandbox_note")}</p>

      <h3>{t("plugins")}</h3>
      {plugins.length === 0 && <p class="dim">{t("none")}</p>}
      {plugins.map((plugin) => (
        <div class="row" key={plugin.name}>
          <input
            type="checkbox"
            aria-label={plugin.name}
            checked={plugin.enabled}
            onChange={(event) => {
              const enabled = event.currentTarget.checked;
              event.currentTarget.checked = plugin.enabled;
              void act("plugin_enable", { name: plugin.name, enabled });
            }}
          />
          <b>{plugin.name}</b>
          <span class="small dim grow">
            {plugin.version} · {(plugin.parts ?? []).join(", ")} {plugin.description}
          </span>
          <button type="button" class="btn sm ghost" onClick={() => void act("plugin_remove", { name: plugin.name })}>
            {t("delete")}
          </button>
        </div>
      ))}
      <FieldRow
        value={source}
        placeholder={t("plugin_source")}
        change={set_source}
        label={t("plugin_install")}
        disabled={busy || !source.trim()}
        press={() => void install_from(source.trim())}
      >
        <button type="button" class="btn ghost" disabled={busy} onClick={() => void choose_folder()}>
          {t("choose")}
        </button>
      </FieldRow>

      <h3>{t("skills")}</h3>
      {skills.length === 0 && <p class="small dim">{t("skills_note")}</p>}
      {skills.map((skill) => (
        <div class="small" key={skill.name}>
          <b>{skill.name}</b> <span class="dim">{skill.description}</span>
        </div>
      ))}

      <h3>{t("hooks")}</h3>
      <p class="small dim">
        {info?.hooks ?? 0} · {t("hooks_note")} {info && <span class="mono">{info.userHooksFile}</span>}
      </p>

      <h3>{t("background")}</h3>
      {processes.length === 0 && <p class="dim">{t("none")}</p>}
      {processes.map((p) => (
        <div class="row" key={p.id}>
          <span class={p.running ? "dot ok pulse" : "dot"} />
          <span class="small mono grow">
            {p.id} {p.command}
          </span>
          {p.running && (
            <button type="button" class="btn sm ghost" onClick={() => void act("process_kill", { project, id: p.id })}>
              {t("stop")}
            </button>
          )}
        </div>
      ))}

      <h3>{t("integrations")}</h3>
      <div class="row">
        <button
          type="button"
          class="btn"
          disabled={busy}
          onClick={() => void act("install_vscode", {}, () => set_message(t("vscode_done")))}
        >
          {t("vscode_install")}
        </button>
        <button
          type="button"
          class="btn"
          disabled={busy}
          onClick={() => void act("add_to_path", {}, () => set_message(t("path_done")))}
        >
          {t("path_add")}
        </button>
      </div>
    </Modal>
  );
}
