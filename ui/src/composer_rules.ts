// The composer's pure rules: which menu a text opens, what choosing an entry
// makes of the text, and how a slash command is read and expanded.

import type { SlashCommand } from "./contract";
import type { Translator } from "./i18n/translate";

export const SLASH_COMMANDS = [
  "help",
  "clear",
  "compact",
  "model",
  "mode",
  "balance",
  "buy",
  "init",
  "review",
  "undo",
  "mcp",
  "git",
  "terminal",
  "tools",
  "logout",
] as const;

export type BuiltinCommand = (typeof SLASH_COMMANDS)[number];

export const INIT_PROMPT =
  "Look through this project and write a TARNIX.md file in its root: what the project is, how it is laid out, how to build, test and run it, and the conventions to follow. Keep it short and factual. If TARNIX.md exists, read it first and improve it.";

export const REVIEW_PROMPT =
  "Review the uncommitted changes of this project (use git status and git diff). Report real bugs and risks first, with file and line. Do not change any file.";

export interface MenuEntry {
  key: string;
  label: string;
  note: string;
  /** The text that replaces the field's content when the entry is chosen. */
  value: string;
}

const SLASH_MENU = /^\/[\w-]*$/;
const AT_QUERY = /(^|\s)@([^\s@]*)$/;

/** The slash menu of a text: built-in commands, then the extension commands,
 *  whose names begin with what follows the slash (lower-cased). */
export function slash_entries(t: Translator, text: string, commands: readonly SlashCommand[]): MenuEntry[] {
  if (!SLASH_MENU.test(text)) return [];
  const prefix = text.slice(1).toLowerCase();
  const all = [
    ...SLASH_COMMANDS.map((name) => ({ name, note: t(`cmd_${name}`) })),
    ...commands.map((c) => ({ name: c.name, note: c.description })),
  ];
  return all
    .filter((c) => c.name.startsWith(prefix))
    .map((c) => ({ key: `/${c.name}`, label: `/${c.name}`, note: c.note, value: `/${c.name} ` }));
}

/** The @-query at the end of the text, possibly empty; null when there is none. */
export function file_query(text: string): string | null {
  const match = AT_QUERY.exec(text);
  return match ? match[2]! : null;
}

/** The file menu: each path replaces the query and ends with one space. */
export function file_entries(text: string, paths: readonly string[]): MenuEntry[] {
  const query = file_query(text);
  if (query === null) return [];
  const head = text.slice(0, text.length - query.length - 1);
  return paths.map((path) => ({ key: path, label: path, note: "", value: `${head}@${path} ` }));
}

/** The menu that the whole text opens: the slash menu, else the file menu. */
export function menu_entries(
  t: Translator,
  text: string,
  commands: readonly SlashCommand[],
  paths: readonly string[],
): MenuEntry[] {
  const slash = slash_entries(t, text, commands);
  return slash.length ? slash : file_entries(text, paths);
}

/** Enter chooses the highlighted entry unless the text already is exactly
 *  one of the listed commands. */
export function enter_chooses(text: string, entries: readonly MenuEntry[]): boolean {
  return entries.length > 0 && !entries.some((e) => e.label === text && text.startsWith("/"));
}

/** The rows the field shows: its lines, at least 2 and at most 10. */
export function field_rows(text: string): number {
  const lines = text.split("\n").length;
  return Math.min(10, Math.max(2, lines));
}

/** A text that has the shape of a slash command: its lower-cased name and
 *  its trimmed arguments. */
export function parse_slash(text: string): { name: string; args: string } | null {
  const match = /^\/([A-Za-z0-9_-]+)(?:\s+([\s\S]*))?$/.exec(text.trim());
  if (!match) return null;
  return { name: match[1]!.toLowerCase(), args: (match[2] ?? "").trim() };
}

export function is_builtin(name: string): name is BuiltinCommand {
  return (SLASH_COMMANDS as readonly string[]).includes(name);
}

/** An extension command's prompt: every "$ARGUMENTS" replaced by the
 *  arguments, or, without one, the body, two line breaks and the arguments. */
export function expand_command(body: string, args: string): string {
  return body.includes("$ARGUMENTS") ? body.split("$ARGUMENTS").join(args) : `${body}\n\n${args}`;
}
