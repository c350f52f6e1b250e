import { describe, expect, it } from "vitest";
import { scaled_size, side_limits } from "./attachments";
import { base64_to_bytes } from "./base64";
import { enter_chooses, expand_command, field_rows, file_entries, file_query, parse_slash, slash_entries } from "./composer_rules";
import { folder_name, format_money, format_thousands } from "./format";
import { translate } from "./i18n/translate";
import { model_label, model_vision, next_mode, picker_entries } from "./models";
import { tool_label } from "./view/conversation";
import { diff_row_class } from "./view/diff";
import { safe_url } from "./view/markdown";

const en = translate("en");
const fr = translate("fr");

describe("format_money", () => {
  it.each([
    [0, "$0.00"],
    [0.25, "$0.2500"],
    [0.99999, "$1.0000"],
    [0.00001, "$0.0000"],
    [1, "$1.00"],
    [2.5, "$2.50"],
    [123456.789, "$123456.79"],
    [-0.5, "$-0.5000"],
    [0.00025, "$0.0003"],
    [2.675, "$2.68"],
    [1e-7, "$0.0000"],
    [-12.345, "$-12.35"],
  ])("%s gives %s", (amount, text) => expect(format_money(amount)).toBe(text));
});

describe("small formats", () => {
  it.each([
    [1, "0k"],
    [499, "0k"],
    [500, "1k"],
    [1500, "2k"],
    [12_345, "12k"],
  ])("%s tokens show as %s", (tokens, text) => expect(format_thousands(tokens)).toBe(text));

  it.each([
    ["/home/ann/shop", "shop"],
    ["C:\\Users\\ann\\shop\\", "shop"],
    ["/", "/"],
    ["shop", "shop"],
  ])("folder_name(%s) is %s", (path, name) => expect(folder_name(path)).toBe(name));
});

describe("tool_label", () => {
  it.each([
    ["read_file", "Read"],
    ["run_command", "Run"],
    ["skill", "Skill"],
    ["process_kill", "Stop command"],
    ["todo_write", "Tool"],
    ["mcp__github__create_issue", "github · create_issue"],
    ["mcp__a__b__c", "a · b · c"],
    ["something_else", "Tool"],
  ])("%s is labelled %s", (name, label) => expect(tool_label(en, name)).toBe(label));

  it("uses the chosen language", () => expect(tool_label(fr, "todo_write")).toBe(fr("tool_other")));
});

describe("diff rows", () => {
  it.each([
    ["+++ b/a.ts", "meta"],
    ["--- a/a.ts", "meta"],
    ["+added", "add"],
    ["-removed", "del"],
    ["@@ -1 +1 @@", "hunk"],
    [" same", ""],
    ["", ""],
  ])("%j is %j", (line, kind) => expect(diff_row_class(line)).toBe(kind));
});

describe("link filter", () => {
  it.each([
    ["https://x.example/a", true],
    ["HTTP://x.example", true],
    ["mailto:a@x", true],
    ["xmpp:a@x", true],
    ["docs/readme.md", true],
    ["#top", true],
    ["./a:b", true],
    ["?q=a:b", true],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["data:text/html,x", false],
    ["vbscript:x", false],
  ])("%s kept: %s", (url, kept) => expect(safe_url(url)).toBe(kept ? url : ""));
});

describe("menus", () => {
  const ext = [
    { name: "deploy", description: "Ship it", body: "" },
    { name: "cover", description: "Coverage", body: "" },
  ];
  const names = (text: string) => slash_entries(en, text, ext).map((e) => e.label);

  it("a slash alone lists the built-ins in order, then the extension commands", () => {
    expect(names("/")).toEqual([
      "/help", "/clear", "/compact", "/model", "/mode", "/balance", "/buy", "/init", "/review",
      "/undo", "/mcp", "/git", "/terminal", "/tools", "/logout", "/deploy", "/cover",
    ]);
    expect(slash_entries(en, "/he", ext)[0]).toEqual({ key: "/help", label: "/help", note: "Show help", value: "/help " });
  });

  it.each([
    ["/co", ["/compact", "/cover"]],
    ["/HELP", ["/help"]],
    ["/mo", ["/model", "/mode"]],
    ["/zz", []],
    ["/help ", []],
    ["/a/b", []],
    ["x /he", []],
  ])("%j lists %j", (text, list) => expect(names(text)).toEqual(list));

  it.each([
    ["/help", false],
    ["/HELP", true],
    ["/co", true],
    ["/mode", false],
  ])("Enter on %j chooses an entry: %s", (text, chooses) =>
    expect(enter_chooses(text, slash_entries(en, text, ext))).toBe(chooses),
  );

  it.each([
    ["@", ""],
    ["look at @src/ca", "src/ca"],
    ["a\n@x", "x"],
    ["ann@example.com", null],
    ["@src/a.ts more", null],
    ["@a@b", null],
    ["plain", null],
  ])("the @-query of %j is %j", (text, query) => expect(file_query(text)).toBe(query));

  it("a chosen path keeps the text before the @ and ends in a space", () => {
    expect(file_entries("look at @ca", ["src/cart.ts"]).map((e) => e.value)).toEqual(["look at @src/cart.ts "]);
    expect(file_entries("@", ["a.ts"])[0]).toEqual({ key: "a.ts", label: "a.ts", note: "", value: "@a.ts " });
  });

  it.each([
    ["", 2],
    ["a\nb\nc", 3],
    ["\n".repeat(20), 10],
  ])("%j shows %s rows", (text, rows) => expect(field_rows(text)).toBe(rows));
});

describe("slash commands", () => {
  it.each([
    ["/help", { name: "help", args: "" }],
    ["  /Mode   Plan  ", { name: "mode", args: "Plan" }],
    ["/deploy prod\nnow", { name: "deploy", args: "prod\nnow" }],
    ["/a/b", null],
    ["/ x", null],
    ["hello /help", null],
  ])("%j reads as %j", (text, parsed) => expect(parse_slash(text)).toEqual(parsed));

  it.each([
    ["Deploy $ARGUMENTS, then check $ARGUMENTS", "prod", "Deploy prod, then check prod"],
    ["Deploy", "prod", "Deploy\n\nprod"],
    ["Deploy", "", "Deploy\n\n"],
  ])("%j with %j expands to %j", (body, args, prompt) => expect(expand_command(body, args)).toBe(prompt));
});

describe("models", () => {
  const list = [
    { id: "vendor/coder", name: "Coder", capabilities: { tools: true, vision: true }, pricing: { input: 0.15, output: 0.6 } },
    { id: "vendor/plain" },
    { id: "vendor/notools", name: "No tools", capabilities: { tools: false } },
    { id: "vendor/embed", category: "embedding" },
    { id: "vendor/paint", category: "image" },
    { id: "vendor/chat", name: "Chat", category: "chat", capabilities: { vision: false }, pricing: { output: 2 } },
    { id: "tarnix:fast", name: "Service fast" },
    { id: "vendor/zero", name: "Zero", pricing: { input: 0, output: 0 } },
  ];
  const shown = (search: string) => picker_entries(en, list, search).map((e) => [e.id, e.builtin ? e.note : e.price]);

  it("lists the built-ins, then the service models that can call tools", () => {
    expect(shown("")).toEqual([
      ["tarnix:auto", "Picks a capable model for each request"],
      ["tarnix:free", "Best available free model"],
      ["tarnix:fast", "Quick answers"],
      ["vendor/coder", "$0.15 / $0.60"],
      ["vendor/plain", "Free"],
      ["vendor/chat", "$0.00 / $2.00"],
      ["vendor/zero", "Free"],
    ]);
  });

  it.each([
    ["fast", ["tarnix:fast"]],
    ["CODER", ["vendor/coder"]],
    ["vendor/pl", ["vendor/plain"]],
    ["auto", ["tarnix:auto"]],
    ["tarnix", ["tarnix:auto", "tarnix:free", "tarnix:fast"]],
  ])("a search for %j lists %j", (search, ids) => expect(shown(search).map(([id]) => id)).toEqual(ids));

  it.each([
    ["tarnix:free", "Tarnix Free"],
    ["vendor/coder", "Coder"],
    ["vendor/plain", "vendor/plain"],
    ["gone/model", "gone/model"],
  ])("%s is labelled %s", (id, label) => expect(model_label(list, id)).toBe(label));

  it("knows a model's vision flag only from its entry", () => {
    expect([model_vision(list, "vendor/coder"), model_vision(list, "vendor/chat"), model_vision(list, "vendor/plain")]).toEqual([
      true,
      false,
      undefined,
    ]);
  });

  it.each([
    ["ask", "acceptEdits"],
    ["acceptEdits", "plan"],
    ["plan", "auto"],
    ["auto", "ask"],
    ["weird", "ask"],
  ])("after %s comes %s", (mode, next) => expect(next_mode(mode)).toBe(next));
});

describe("the image encoder's sizes", () => {
  it("tries eight side limits, each 0.75 of the one before", () =>
    expect(side_limits()).toEqual([1600, 1200, 900, 675, 506, 380, 285, 214]));

  it.each([
    [800, 600, 1600, 800, 600],
    [10_000, 10, 1600, 1600, 2],
    [3000, 2000, 1200, 1200, 800],
    [5, 9999, 214, 1, 214],
    [1, 1, 214, 1, 1],
  ])("%s×%s under %s is drawn at %s×%s", (w, h, limit, dw, dh) =>
    expect(scaled_size(w, h, limit)).toEqual({ width: dw, height: dh }),
  );
});

describe("base64_to_bytes", () => {
  it.each([
    ["", []],
    ["AA==", [0]],
    ["w6k=", [0xc3, 0xa9]],
    ["/+8=", [0xff, 0xef]],
    ["not base64!", []],
  ])("%j gives %j", (text, bytes) => expect([...base64_to_bytes(text)]).toEqual(bytes));
});
