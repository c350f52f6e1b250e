import { describe, expect, it } from "vitest";
import { boot, browser_suite, default_fixture } from "./harness";

const suite = browser_suite();

const ANSWER = [
  "Here is the plan:\n\n",
  "| file | change |\n|---|---|\n| cart.ts | fix total |\n\n",
  "```ts\nconst total = items.length; // count\n```\n\n",
  "<b>bold?</b> <script>alert(1)</script> ",
  "[docs](https://docs.example/a) and [local](file:///etc/passwd) ![chart](https://img.example/x.png)",
];

const DIFF = "--- a/cart.ts\n+++ b/cart.ts\n@@ -1,2 +1,3 @@\n-let a = 1;\n+let a = 2;\n+let b = 3;\n same\n";

function snapshot(over: Record<string, unknown> = {}) {
  return {
    id: "s1",
    title: "Fix the cart",
    project: "/home/ann/shop",
    model: "tarnix:auto",
    transcript: [],
    todos: [],
    totals: { inputTokens: 0, outputTokens: 0, chargeUsd: 0 },
    canUndo: false,
    running: false,
    ...over,
  };
}

describe("a conversation", () => {
  it("opens a project, sends, and renders a scripted stream", async () => {
    const fixture = default_fixture();
    fixture.replies.bootstrap = { value: boot({}, { recents: [] }) };
    fixture.replies.send_message = { value: "s1" };
    const app = await suite.open(fixture);
    const page = app.page;

    await page.getByRole("heading", { name: "Choose a project folder to start" }).waitFor();
    expect(await page.getByRole("button", { name: "Git" }).isDisabled()).toBe(true);
    await page.locator("aside").getByRole("button", { name: "Open folder" }).click();
    await page.getByRole("heading", { name: "What shall we build?" }).waitFor();
    await page.getByText("Project notes: TARNIX.md").waitFor();
    expect(await app.sent("add_project")).toEqual([{ path: "/home/ann/shop" }]);

    const field = page.getByPlaceholder("Ask Tarnix to build");
    await field.fill("Fix the cart");
    await field.press("Enter");
    await expect.poll(() => app.sent("send_message")).toEqual([
      {
        args: {
          sessionId: null,
          project: "/home/ann/shop",
          display: "Fix the cart",
          prompt: "Fix the cart",
          model: "tarnix:auto",
          mode: "ask",
          attachments: [],
        },
      },
    ]);
    expect(await field.inputValue()).toBe("");

    await app.agent("s1", { kind: "item", item: { type: "user", id: "u1", text: "Fix the cart", attachments: [] } });
    await page.getByText("Working").waitFor();
    for (const chunk of ANSWER) await app.agent("s1", { kind: "text", text: chunk });
    const md = page.locator(".md").last();
    await md.locator("table td", { hasText: "fix total" }).waitFor();
    expect(await md.locator("code.language-ts .hljs-keyword").first().textContent()).toBe("const");
    expect(await md.locator(".hljs-comment").textContent()).toBe("// count");
    // HTML in model text is text; nothing is injected or fetched.
    expect(await md.textContent()).toContain("<b>bold?</b> <script>alert(1)</script>");
    expect(await md.locator("b, script, img").count()).toBe(0);
    expect(await md.getByText("[image: chart]").count()).toBe(1);
    await md.getByRole("link", { name: "docs" }).click();
    await md.locator("a", { hasText: "local" }).click();
    expect(await app.sent("open_url")).toEqual([{ url: "https://docs.example/a" }]);
    expect(page.url()).not.toContain("docs.example");

    await app.agent("s1", { kind: "item", item: { type: "assistant", text: ANSWER.join("") } });
    await app.agent("s1", { kind: "toolStart", id: "t1", name: "edit_file", title: "cart.ts" });
    await page.locator(".tool.running", { hasText: "Edit" }).waitFor();
    const edit = {
      type: "tool",
      id: "t1",
      name: "edit_file",
      title: "cart.ts",
      ok: true,
      output: "edited",
      preview: { type: "diff", path: "cart.ts", diff: DIFF, added: 2, removed: 1, created: false },
    };
    await app.agent("s1", { kind: "item", item: edit });
    const failed = { ...edit, id: "t2", name: "run_command", title: "npm test", ok: false, output: "1 failing" };
    await app.agent("s1", { kind: "item", item: failed });
    await app.agent("s1", { kind: "item", item: { type: "notice", code: "stopped", text: "" } });
    await app.agent("s1", { kind: "item", item: { type: "notice", code: "mystery_code", text: "" } });
    await app.agent("s1", {
      kind: "todos",
      todos: [
        { content: "Read the cart", status: "completed" },
        { content: "Fix the total", status: "in_progress" },
        { content: "Run the tests", status: "pending" },
      ],
    });
    await app.agent("s1", { kind: "usage", inputTokens: 1200, outputTokens: 300, chargeUsd: 0.0123, model: "m" });

    expect(await page.locator(".tool.running").count()).toBe(0);
    const card = page.locator(".tool:not(.failed)", { hasText: "cart.ts" });
    expect(await card.locator(".tool-head").getAttribute("aria-expanded")).toBe("true");
    expect(await card.locator(".counts").textContent()).toBe("+2 -1");
    expect(await card.locator(".diff > span").evaluateAll((rows) => rows.map((r) => r.className))).toEqual([
      "meta", "meta", "hunk", "del", "add", "add", "", "",
    ]);
    const bad = page.locator(".tool.failed");
    expect(await bad.locator(".tool-head").getAttribute("aria-expanded")).toBe("false");
    expect(await bad.locator(".counts").count()).toBe(0);
    await bad.locator(".tool-head").click();
    expect(await bad.locator("pre.output").textContent()).toBe("1 failing");
    expect(await page.locator(".notice", { hasText: "Stopped." }).getAttribute("class")).toBe("notice");
    expect(await page.locator(".notice", { hasText: "mystery_code" }).getAttribute("class")).toBe("notice warn");
    expect(await page.locator(".todos summary").textContent()).toBe("Tasks 1/3");
    expect(await page.locator(".cost").textContent()).toBe("This chat: $0.0123 · 2k");
    expect(await page.getByRole("button", { name: "↶ Undo file changes" }).count()).toBe(0);

    // Escape stops the running turn.
    await page.keyboard.press("Escape");
    expect(await app.sent("stop")).toEqual([{ id: "s1" }]);

    const done = snapshot({
      transcript: [{ type: "user", id: "u1", text: "Fix the cart", attachments: [] }, { type: "assistant", text: "Done." }],
      totals: { inputTokens: 1200, outputTokens: 300, chargeUsd: 0.0123 },
      canUndo: true,
    });
    await app.agent("s1", { kind: "end", session: done });
    await app.reply("session_undo", {
      value: snapshot({ transcript: [...done.transcript, { type: "notice", code: "undone", text: "cart.ts" }] }),
    });
    await page.getByRole("button", { name: "↶ Undo file changes" }).click();
    await page.locator(".notice", { hasText: "File changes undone: cart.ts" }).waitFor();
    expect(await app.sent("session_undo")).toEqual([{ id: "s1" }]);
    await expect.poll(() => page.getByRole("button", { name: "↶ Undo file changes" }).count()).toBe(0);
  });

  it("copies a code block, and the tick goes after 1.2 s", async () => {
    const app = await suite.open();
    const page = app.page;
    await page.clock.install();
    await app.agent("s9", { kind: "text", text: "x" });
    await app.reply("session_load", {
      value: snapshot({ id: "s9", transcript: [{ type: "assistant", text: "```\nnpm test\n```" }] }),
    });
    await app.reply("sessions", { value: [{ id: "s9", title: "Tests", project: "/home/ann/shop", updated: 1 }] });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await app.agent("s9", { kind: "end", session: snapshot({ id: "s9", transcript: [{ type: "assistant", text: "```\nnpm test\n```" }] }) });
    await page.locator("aside").getByRole("button", { name: "Tests" }).click();
    const copy = page.getByRole("button", { name: "Copy" });
    await copy.click();
    await copy.locator("svg.icon-tick").waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("npm test\n");
    await page.clock.runFor(1300);
    await copy.locator("svg.icon-copy").waitFor();
  });

  it("a card takes no key while the person is typing, and the typed text stays in the composer", async () => {
    const fixture = default_fixture();
    fixture.replies.send_message = { value: "s1" };
    const app = await suite.open(fixture);
    const page = app.page;
    await app.send("go");
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await app.composer.focus();
    await page.keyboard.type("next ");
    await app.agent("s1", {
      kind: "approval",
      request: { id: "a1", name: "write_file", title: "new.ts", kind: "edit", risk: null, preview: { type: "none" }, rememberable: true },
    });
    const allow = page.getByRole("dialog", { name: "Change this file?" }).getByRole("button", { name: "Allow", exact: true });
    await allow.waitFor();
    // Typing on at 300 ms a key, spaces and Enter included, for three seconds.
    for (const key of [..."question", "Space", "Enter", ..."more"]) {
      await page.clock.runFor(300);
      await page.keyboard.press(key);
    }
    expect(await app.sent("answer")).toEqual([]);
    expect(await app.composer.inputValue()).toBe("next question more");
    // Once the person has stopped for the guard's time, Allow has the focus and a key answers.
    await page.clock.runFor(600);
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Allow");
    await page.keyboard.press("Enter");
    await expect.poll(() => app.sent("answer")).toEqual([{ id: "s1", approval: "a1", decision: { answer: "allow" } }]);
    expect(await app.composer.inputValue()).toBe("next question more");
  });

  it("answers approvals with the mouse and with each key", async () => {
    const fixture = default_fixture();
    fixture.replies.send_message = { value: "s1" };
    const app = await suite.open(fixture);
    const page = app.page;
    await app.send("go");
    const request = (id: string, over: Record<string, unknown> = {}) => ({
      id,
      name: "run_command",
      title: "npm install",
      kind: "command",
      risk: null,
      preview: { type: "command", command: "npm install" },
      rememberable: false,
      ...over,
    });
    const answers = () => app.sent("answer");

    // Without a risk Allow takes the focus once the card has stood for the
    // guard's time; before then a key is no answer. The page's clock stands
    // still so that "at once" holds.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await app.agent("s1", { kind: "approval", request: request("a1") });
    const card = page.getByRole("dialog", { name: "Run this command?" });
    await card.waitFor();
    await card.getByText("Commands are not sandboxed").waitFor();
    await card.getByRole("button", { name: "Allow" }).focus();
    await page.keyboard.press("Enter");
    await page.waitForTimeout(100);
    expect(await answers()).toEqual([]);
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.clock.runFor(600);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Allow");
    await page.keyboard.press("Enter");
    await expect.poll(answers).toEqual([{ id: "s1", approval: "a1", decision: { answer: "allow" } }]);
    await card.waitFor({ state: "detached" });

    await app.agent("s1", { kind: "approval", request: request("a2") });
    await page.getByRole("dialog", { name: "Run this command?" }).waitFor();
    await page.clock.runFor(600);
    await page.keyboard.press("Space");
    await expect.poll(answers).toHaveLength(2);
    expect((await answers())[1]).toMatchObject({ approval: "a2", decision: { answer: "allow" } });

    // With a risk nothing takes the focus; two cards are answered one by one.
    const edit = { kind: "edit", title: "cart.ts", risk: "Outside the usual files", rememberable: true,
      preview: { type: "diff", path: "cart.ts", diff: "+x\n", added: 1, removed: 0, created: false } };
    await app.agent("s1", { kind: "approval", request: request("a3", edit) });
    await app.agent("s1", { kind: "approval", request: request("a4", { ...edit, preview: { type: "none" } }) });
    const cards = page.getByRole("dialog", { name: "Change this file?" });
    await expect.poll(() => cards.count()).toBe(2);
    await cards.first().getByText("Be careful: Outside the usual files").waitFor();
    expect(await page.evaluate(() => document.activeElement?.tagName)).not.toBe("BUTTON");
    await cards.first().getByRole("button", { name: "Always allow" }).click();
    await expect.poll(() => cards.count()).toBe(1);
    expect(await cards.first().locator(".diff, .cmd").count()).toBe(0);
    const feedback = cards.first().getByPlaceholder("Tell Tarnix what to do instead (optional)");
    await feedback.fill("   ");
    await feedback.press("Enter");
    expect(await answers()).toHaveLength(3);
    await feedback.fill(" use the helper ");
    await feedback.press("Enter");
    await expect.poll(answers).toHaveLength(4);
    expect((await answers()).slice(2)).toEqual([
      { id: "s1", approval: "a3", decision: { answer: "always" } },
      { id: "s1", approval: "a4", decision: { answer: "deny", feedback: " use the helper " } },
    ]);

    await app.agent("s1", { kind: "approval", request: request("a5", { rememberable: false }) });
    const last = page.getByRole("dialog", { name: "Run this command?" });
    expect(await last.getByRole("button", { name: "Always allow" }).count()).toBe(0);
    await last.getByRole("button", { name: "Deny" }).click();
    await expect.poll(answers).toHaveLength(5);
    expect((await answers())[4]).toMatchObject({ decision: { answer: "deny", feedback: "" } });
  });
});
