// The git state of the project: branch, changed files and their diffs,
// commit, and the worktrees.

import { useCallback, useEffect, useState } from "preact/hooks";
import { label, type Translator } from "../i18n/translate";
import { invoke } from "../ipc";
import { rejection_text } from "../shell";
import { DiffView } from "./diff";
import { FieldRow, use_open_flag } from "./dialog_support";
import { Modal } from "./Modal";

interface GitStatus {
  status: { repo: boolean; branch: string; files: { path: string; state: string }[] };
  worktrees: { path: string; branch: string; ours: boolean }[];
}

interface GitDialogProps {
  t: Translator;
  project: string;
  close(): void;
  open(folder: string): void;
}

export function GitDialog({ t, project, close, open }: GitDialogProps) {
  const [status, set_status] = useState<GitStatus | null>(null);
  const [diff, set_diff] = useState<{ path: string; text: string } | null>(null);
  const [message, set_message] = useState("");
  const [name, set_name] = useState("");
  const [error, set_error] = useState("");
  const alive = use_open_flag();

  const load = useCallback(async () => {
    try {
      const reply = await invoke<GitStatus>("git_status", { project });
      if (alive.current) set_status(reply);
    } catch (failure) {
      if (alive.current) set_error(rejection_text(failure));
    }
  }, [project, alive]);

  useEffect(() => void load(), [load]);

  /** Runs one action; its failure shows, and the status is loaded again. */
  const act = async <T,>(cmd: string, args: Record<string, unknown>, done?: (reply: T) => void): Promise<void> => {
    set_error("");
    try {
      const reply = await invoke<T>(cmd, { project, ...args });
      if (alive.current) done?.(reply);
    } catch (failure) {
      if (alive.current) set_error(rejection_text(failure));
    }
    if (alive.current) await load();
  };

  const show_diff = async (path: string): Promise<void> => {
    set_error("");
    try {
      const text = await invoke<string>("git_diff", { project, path });
      if (alive.current) set_diff({ path, text: String(text) });
    } catch (failure) {
      if (alive.current) set_error(rejection_text(failure));
    }
  };

  const repo = status?.status;
  return (
    <Modal title={t("git")} close={close} t={t}>
      {error && <div class="notice warn">{error}</div>}
      {repo && !repo.repo && <p class="dim">{t("git_none")}</p>}
      {repo?.repo && (
        <>
          <p>
            {label(t, "git_branch")}
            <b class="mono">{repo.branch}</b>
          </p>
          {repo.files.length === 0 && <p class="dim">{t("git_clean")}</p>}
          <div class="model-list">
            {repo.files.map((file) => (
              <button
                type="button"
                key={file.path}
                class={diff?.path === file.path ? "on" : undefined}
                onClick={() => void show_diff(file.path)}
              >
                <b class="mono">{file.path}</b> <span class="dim">{file.state}</span>
              </button>
            ))}
          </div>
          {diff && <DiffView diff={diff.text} />}
          {repo.files.length > 0 && (
            <FieldRow
              value={message}
              placeholder={t("git_message")}
              change={set_message}
              label={t("git_commit")}
              kind="primary"
              disabled={!message.trim()}
              press={() =>
                void act("git_commit", { message }, () => {
                  set_message("");
                  set_diff(null);
                })
              }
            />
          )}
          <hr />
          <h3>{t("worktrees")}</h3>
          <p class="small dim">{t("worktrees_note")}</p>
          {(status?.worktrees ?? []).map((tree) => (
            <div class="row" key={tree.path}>
              <span class="small mono grow" title={tree.path}>
                {tree.branch || tree.path}
              </span>
              <button type="button" class="btn sm" onClick={() => open(tree.path)}>
                {t("open")}
              </button>
              {tree.ours && (
                <button
                  type="button"
                  class="btn sm ghost"
                  onClick={() => void act("worktree_remove", { path: tree.path })}
                >
                  {t("delete")}
                </button>
              )}
            </div>
          ))}
          <FieldRow
            value={name}
            placeholder={t("worktree_name")}
            change={set_name}
            label={t("worktree_new")}
            disabled={!name.trim()}
            press={() => void act<string>("worktree_add", { name }, (folder) => open(String(folder)))}
          />
        </>
      )}
    </Modal>
  );
}
