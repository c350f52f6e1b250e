import { describe, expect, it } from "vitest";
import { en } from "./en";
import { fr } from "./fr";
import { translate } from "./translate";

const tables = { en, fr } as Record<string, Record<string, string>>;

describe("translation tables", () => {
  it("hold the same 169 keys in the same order", () => {
    expect(Object.keys(en)).toHaveLength(169);
    expect(Object.keys(fr)).toEqual(Object.keys(en));
  });

  it.each(Object.keys(tables))("%s: every text is non-empty and holds no placeholder", (lang) => {
    for (const [key, text] of Object.entries(tables[lang]!)) {
      expect(text.trim(), key).not.toBe("");
      expect(text, key).toBe(text.trim());
      expect(text, key).not.toMatch(/\{[^}]*\}|%[sd]|\$\{/);
    }
  });

  it("key names are lower-case words joined by _, mode names kept as they are", () => {
    for (const key of Object.keys(en)) {
      expect(key.replace("acceptEdits", "acceptedits"), key).toMatch(/^[a-z0-9]+(_[a-z0-9]+)*$/);
    }
  });

  const families: string[] = [
    ...["ask", "acceptEdits", "plan", "auto"].flatMap((m) => [`mode_${m}`, `mode_${m}_hint`]),
    ...["edit", "command", "network", "mcp", "read"].map((k) => `ask_${k}`),
    ...[
      "read_file", "list_dir", "glob", "search", "edit_file", "write_file", "run_command",
      "web_fetch", "task", "process_output", "process_input", "process_kill", "skill", "other",
    ].map((t) => `tool_${t}`),
    ...[
      "stopped", "max_steps", "length", "empty_answer", "compacted", "undone", "undone_partly",
      "insufficient_balance", "free_limit_reached", "invalid_api_key", "attachment_too_large",
      "hook_blocked",
    ].map((c) => `notice_${c}`),
    ...[
      "help", "clear", "compact", "model", "mode", "balance", "buy", "init", "review", "undo",
      "mcp", "git", "terminal", "tools", "logout",
    ].map((c) => `cmd_${c}`),
    "compacting",
  ];

  it("hold every key that the screens build from a value", () => {
    const keys = new Set(Object.keys(en));
    expect(families.filter((k) => !keys.has(k))).toEqual([]);
  });

  it("French puts a plain space before : and ? and blanks inside « »", () => {
    for (const [key, text] of Object.entries(fr)) {
      expect(text, key).not.toMatch(/[^ ][:?](\s|$)/);
      expect(text, key).not.toMatch(/[\u00a0\u202f]/);
      expect(text, key).not.toMatch(/«(?! )|(?<! )»/);
    }
  });

  it.each([
    ["en", "notice_max_steps", 'The agent paused after many steps. Send "continue" to carry on.'],
    ["en", "notice_length", 'The answer reached its length limit. Send "continue" to carry on.'],
    ["en", "placeholder", "Ask Tarnix to build, fix or explain something. / for commands, @ for files"],
    [
      "en",
      "help_text",
      "Commands: /help, /clear, /compact, /model, /mode, /balance, /buy, /init, /review, /undo, /mcp, /git, /terminal, /tools, /logout. Shift+Tab changes mode, Esc stops, @ inserts a file.",
    ],
    ["en", "suggest_explain", "Explain how this project is organised"],
    ["en", "signin_code", "Check that the browser shows this code:"],
    ["en", "hooks_note", "Your own hooks are read from"],
    ["fr", "notice_max_steps", "L'agent s'est arrêté après de nombreuses étapes. Envoyez « continue » pour poursuivre."],
    ["fr", "attach_no_vision", "Ce modèle ne peut pas voir les images. Choisissez-en un autre ou retirez l’image."],
    [
      "fr",
      "help_text",
      "Commandes : /help, /clear, /compact, /model, /mode, /balance, /buy, /init, /review, /undo, /mcp, /git, /terminal, /tools, /logout. Maj+Tab change de mode, Échap arrête, @ insère un fichier.",
    ],
    ["fr", "suggest_fix", "Trouve un bug et corrige-le"],
    ["fr", "empty_title", "Que construit-on ?"],
    ["fr", "notice_undone_partly", "Annulation partielle (les fichiers que vous avez modifiés depuis sont conservés) :"],
  ] as const)("%s %s reads exactly as written", (lang, key, text) => {
    expect(translate(lang)(key)).toBe(text);
  });
});
