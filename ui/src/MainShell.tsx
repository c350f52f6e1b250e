// The main window: the sidebar, the conversation of the current session,
// the composer and the dialogs.

import { useCallback, useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { memo } from "preact/compat";
import type { ApprovalRequest, Attachment, Decision, Head, Item, SettingsPatch } from "./contract";
import { folder_name, format_money } from "./format";
import { model_vision, next_mode } from "./models";
import { open_link } from "./open_link";
import { banner_text, effective_model, shown_session_state, type Shell, type ShellState } from "./shell";
import { use_shell, type MainShellProps } from "./use_shell";
import { AccountDialog } from "./view/AccountDialog";
import { ApprovalCard } from "./view/ApprovalCard";
import { Composer } from "./view/Composer";
import {
  RunningTools,
  SessionCost,
  TaskList,
  TranscriptItem,
  UndoButton,
  WorkingLine,
} from "./view/conversation";
import { GitDialog } from "./view/GitDialog";
import { FolderIcon } from "./view/icons";
import { Logo } from "./view/Logo";
import { McpDialog } from "./view/McpDialog";
import { ModelButton, ModelPicker, ModeSelect } from "./view/model_choice";
import { TerminalPanel } from "./view/terminal_loader";
import { ToolsDialog } from "./view/ToolsDialog";
import { UpdateBanner } from "./view/UpdateBanner";
import { label, type Translator } from "./i18n/translate";

const STICK_DISTANCE = 60;

// Some web views name the key of Shift+Tab "Unidentified" and tell it only
// by its code.
function is_tab(event: KeyboardEvent): boolean {
  return event.key === "Tab" || (event.key === "Unidentified" && event.code === "Tab");
}
const BLOCK = 50;

/** The transcript in blocks of entries, each laid out and painted only while
 *  in view, so that streaming into a long conversation stays fast. Entries
 *  keep their components by their position. */
const TranscriptBlock = memo(function TranscriptBlock(props: {
  items: Item[];
  t: Translator;
  buy(): void;
}) {
  return (
    <div class="block">
      {props.items.map((item, i) => (
        <TranscriptItem key={i} item={item} t={props.t} buy={props.buy} />
      ))}
    </div>
  );
}, (a, b) => a.t === b.t && a.buy === b.buy && a.items.length === b.items.length && a.items.every((x, i) => x === b.items[i]));

/** The entries, and the answer that streams in after them. The streaming
 *  answer stands where its finished entry will stand, so that the entry
 *  takes over what was rendered of it as it streamed. */
function Transcript({ items, streaming, t, buy }: { items: Item[]; streaming: string; t: Translator; buy(): void }) {
  if (streaming) items = [...items, { type: "assistant", text: streaming }];
  const blocks: Item[][] = [];
  for (let i = 0; i < items.length; i += BLOCK) blocks.push(items.slice(i, i + BLOCK));
  return (
    <>
      {blocks.map((block, i) => (
        <TranscriptBlock key={i} items={block} t={t} buy={buy} />
      ))}
    </>
  );
}

function balance_text(balance: ShellState["balance"]): string {
  if (balance === "unknown") return "…";
  if (balance === "unavailable") return "?";
  return format_money(balance);
}

function HistoryRow(props: {
  head: Head;
  state: ShellState;
  t: Translator;
  shell: Shell;
}) {
  const { head, state, t, shell } = props;
  const entry = state.sessionStates[head.id];
  const mark = entry?.approvals.length ? "dot warn" : entry?.running ? "dot ok pulse" : null;
  return (
    <div class={head.id === state.currentSessionId ? "session on" : "session"}>
      <button type="button" class="session-open" title={head.project} onClick={() => void shell.open_session(head)}>
        <span class="session-title">
          {mark && <span class={mark} />} {head.title || t("new_chat")}
        </span>
        <span class="session-project">{folder_name(head.project)}</span>
      </button>
      <button
        type="button"
        class="session-delete btn sm ghost"
        aria-label={t("delete")}
        onClick={() => void shell.delete_session(head.id)}
      >
        ×
      </button>
    </div>
  );
}

function Sidebar({ shell, state, props }: { shell: Shell; state: ShellState; props: MainShellProps }) {
  const { t, boot } = props;
  const settings = boot.settings;
  const name = settings.account?.name ?? "";
  const info = state.projectInfo;
  // A selector shows the saved setting: the choice goes back until the reply
  // of `save_settings` brings it, and stays back when the save fails.
  const save_choice = (select: HTMLSelectElement, saved: string, patch: (value: string) => SettingsPatch): void => {
    const picked = select.value;
    select.value = saved;
    props.save_settings_patch(patch(picked)).catch(() => {});
  };
  return (
    <aside>
      <div class="brand">
        <Logo size={26} />
        <span>tarnix</span>
        <span class="small">desktop</span>
      </div>
      <button type="button" class="btn primary wide" onClick={() => shell.new_chat()}>
        + {t("new_chat")}
      </button>
      <button
        type="button"
        class="btn wide folder"
        title={state.project || undefined}
        onClick={() => void shell.open_folder_dialog()}
      >
        {state.project ? (
          <>
            <FolderIcon /> {folder_name(state.project)}
          </>
        ) : (
          t("open_folder")
        )}
      </button>
      <nav>
        <h4>{t("history")}</h4>
        {state.history.length === 0 ? (
          <p class="small dim">{t("no_history")}</p>
        ) : (
          state.history.map((head) => <HistoryRow key={head.id} head={head} state={state} t={t} shell={shell} />)
        )}
      </nav>
      <footer>
        <button type="button" class="account" onClick={() => shell.set_open_dialog("account")}>
          <span class="avatar">{name ? [...name][0]!.toUpperCase() : "?"}</span>
          <span class="account-text">
            <b>{name || t("account")}</b>
            <span class="small dim">
              {label(t, "balance")}
              {balance_text(state.balance)}
            </span>
          </span>
        </button>
        <div class="row">
          <select
            aria-label={t("language")}
            value={props.language}
            onChange={(event) => save_choice(event.currentTarget, props.language, (language) => ({ language }))}
          >
            <option value="en">English</option>
            <option value="fr">Français</option>
          </select>
          <select
            aria-label={t("theme")}
            value={settings.theme || "system"}
            onChange={(event) => save_choice(event.currentTarget, settings.theme || "system", (theme) => ({ theme }))}
          >
            <option value="system">{t("theme_system")}</option>
            <option value="light">{t("theme_light")}</option>
            <option value="dark">{t("theme_dark")}</option>
          </select>
        </div>
        <button type="button" class="btn sm" disabled={!info} onClick={() => shell.set_open_dialog("mcp")}>
          {t("mcp")}
          {info?.projectMcp && !info.mcpTrusted && <span class="dot warn" />}
        </button>
        <div class="row">
          <button type="button" class="btn sm" disabled={!state.project} onClick={() => shell.set_open_dialog("git")}>
            {t("git")}
          </button>
          <button type="button" class="btn sm" disabled={!state.project} onClick={() => shell.open_terminal()}>
            {t("terminal")}
          </button>
          <button type="button" class="btn sm" onClick={() => shell.set_open_dialog("tools")}>
            {t("tools_title")}
          </button>
        </div>
        <span class="small dim">v{boot.version}</span>
      </footer>
    </aside>
  );
}

function EmptyView({ shell, state, t }: { shell: Shell; state: ShellState; t: Translator }) {
  if (state.project) {
    return (
      <div class="empty">
        <Logo size={48} />
        <h1>{t("empty_title")}</h1>
        <p class="mono dim">{state.project}</p>
        {state.projectInfo?.instructions && (
          <p class="small dim">
            {label(t, "notes_file")}
            {state.projectInfo.instructions}
          </p>
        )}
        {(["suggest_explain", "suggest_fix", "suggest_tests"] as const).map((key) => (
          <button key={key} type="button" class="btn" onClick={() => void shell.send_prompt(t(key))}>
            {t(key)}
          </button>
        ))}
      </div>
    );
  }
  return (
    <div class="empty">
      <Logo size={48} />
      <h1>{t("choose_folder")}</h1>
      <p class="dim">{t("choose_folder_hint")}</p>
      <button type="button" class="btn lg primary" onClick={() => void shell.open_folder_dialog()}>
        {t("open_folder")}
      </button>
      {state.recents.length > 0 && (
        <>
          <h4>{t("recent")}</h4>
          {state.recents.map((folder) => (
            <button key={folder} type="button" class="btn mono" onClick={() => void shell.open_project(folder)}>
              {folder}
            </button>
          ))}
        </>
      )}
    </div>
  );
}

export function MainShell(props: MainShellProps) {
  const { shell, state } = use_shell(props);
  const { t, boot } = props;
  const settings = boot.settings;
  const shown = shown_session_state(state);
  const model = effective_model(settings.model, state.balance);
  const live = useRef({ state, shown, mode: settings.mode });
  live.current = { state, shown, mode: settings.mode };

  // Window keys: Escape closes the dialog or stops the turn; Shift+Tab moves
  // to the next mode. Keys typed into the terminal panel are its own.
  useEffect(() => {
    const on_key = (event: KeyboardEvent): void => {
      if (event.target instanceof Element && event.target.closest(".terminal")) return;
      const now = live.current;
      if (event.key === "Escape") {
        if (now.state.openDialog) shell.set_open_dialog(null);
        else if (now.shown.running) shell.stop_turn();
      } else if (is_tab(event) && event.shiftKey && !now.state.openDialog) {
        event.preventDefault();
        shell.change_mode(next_mode(now.mode));
      }
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, [shell]);

  // The conversation stays at its end while the person has not scrolled up.
  const area = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const last_session = useRef(state.currentSessionId);
  if (last_session.current !== state.currentSessionId) {
    last_session.current = state.currentSessionId;
    stick.current = true;
  }
  useLayoutEffect(() => {
    const el = area.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [state.currentSessionId, shown.items.length, shown.streaming, shown.approvals.length, shown.active.length]);

  const buy = useCallback(() => open_link(`${boot.site}/app/billing`), [boot.site]);
  const answer = useCallback(
    (request: ApprovalRequest) => (decision: Decision) => void shell.answer_approval(request, decision),
    [shell],
  );
  const on_send = useCallback(
    (text: string, attachments: Attachment[]) =>
      shell.run_slash_command(text) ? Promise.resolve(true) : shell.send_prompt(text, text, attachments),
    [shell],
  );

  const close_dialog = useCallback(() => shell.set_open_dialog(null), [shell]);
  const banner = banner_text(state);
  const session_key = state.currentSessionId ?? "new";
  return (
    <div class="shell">
      <Sidebar shell={shell} state={state} props={props} />
      <main>
        <UpdateBanner t={t} />
        {banner && (
          <div class="banner" role="alert">
            <span>{banner}</span>
            <button type="button" class="btn sm ghost" aria-label={t("close")} onClick={() => shell.dismiss_banner()}>
              ×
            </button>
          </div>
        )}
        <div
          class="scroll"
          ref={area}
          onScroll={(event) => {
            const el = event.currentTarget;
            stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < STICK_DISTANCE;
          }}
        >
          <div class="column transcript">
            {state.currentSessionId === null && shown.items.length === 0 && (
              <EmptyView shell={shell} state={state} t={t} />
            )}
            <Transcript key={session_key} items={shown.items} streaming={shown.streaming} t={t} buy={buy} />
            <RunningTools active={shown.active} t={t} />
            {shown.approvals.map((request) => (
              <ApprovalCard key={request.id} request={request} t={t} answer={answer(request)} />
            ))}
            <WorkingLine state={shown} t={t} />
            {state.helpShown && <div class="notice">{t("help_text")}</div>}
          </div>
        </div>
        <TaskList key={session_key} todos={shown.todos} running={shown.running} t={t} />
        {state.terminalProject && (
          <TerminalPanel
            key={state.terminalProject}
            t={t}
            project={state.terminalProject}
            visible={state.terminalShown}
            close={() => shell.close_terminal()}
          />
        )}
        <Composer
          t={t}
          project={state.project}
          info={state.projectInfo}
          draft={state.draft}
          vision={model_vision(state.modelList, model)}
          running={shown.running}
          disabled={!state.project || model === null}
          onSend={on_send}
          onStop={() => shell.stop_turn()}
        >
          <ModeSelect mode={settings.mode} t={t} change={(mode) => shell.change_mode(mode)} />
          <ModelButton list={state.modelList} model={model} open={() => shell.set_open_dialog("model")} />
          <span class="grow" />
          <UndoButton state={shown} t={t} undo={() => void shell.undo_changes()} />
          <SessionCost totals={shown.totals} t={t} />
          {typeof state.balance === "number" && state.balance <= 0 && (
            <button
              type="button"
              class="btn sm warn"
              title={t("low_balance")}
              onClick={() => shell.set_open_dialog("account")}
            >
              {t("buy")}
            </button>
          )}
        </Composer>
      </main>
      {state.openDialog === "account" && (
        <AccountDialog
          t={t}
          site={boot.site}
          account={settings.account}
          close={close_dialog}
          sign_out={() => void shell.sign_out_and_reload()}
        />
      )}
      {state.openDialog === "git" && state.project && (
        <GitDialog
          t={t}
          project={state.project}
          close={close_dialog}
          open={(folder) => {
            close_dialog();
            void shell.open_project(folder);
          }}
        />
      )}
      {state.openDialog === "tools" && (
        <ToolsDialog
          t={t}
          project={state.project}
          info={state.projectInfo}
          sandbox={settings.sandbox}
          change_sandbox={(sandbox) => void props.save_settings_patch({ sandbox }).catch(() => {})}
          close={close_dialog}
          changed={() => void shell.refresh_project_info()}
        />
      )}
      {state.openDialog === "mcp" && state.projectInfo && (
        <McpDialog
          t={t}
          project={state.project}
          info={state.projectInfo}
          close={close_dialog}
          changed={() => void shell.refresh_project_info()}
        />
      )}
      {state.openDialog === "model" && (
        <ModelPicker
          t={t}
          list={state.modelList}
          current={model}
          close={close_dialog}
          pick={(id) => {
            void props.save_settings_patch({ model: id }).catch(() => {});
            shell.set_open_dialog(null);
          }}
        />
      )}
    </div>
  );
}
