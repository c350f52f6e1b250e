import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browser_suite, default_fixture } from "./harness";

const suite = browser_suite();

// Strings found only in the code of the terminal emulator, the code
// colourer and the markdown parser.
const TERMINAL_CODE = "xterm-helper-textarea";
const COLOURER_CODE = "Falling back to no-highlight mode for this block.";
const MARKDOWN_CODE = "Input data should be a String";

/** The text of every script the page has loaded so far. */
async function loaded_scripts(page: Page): Promise<string[]> {
  return page.evaluate(async () => {
    const names = new Set<string>();
    for (const s of Array.from(document.scripts)) if (s.src) names.add(s.src);
    for (const e of performance.getEntriesByType("resource")) if (e.name.endsWith(".js")) names.add(e.name);
    return Promise.all(Array.from(names, async (name) => (await fetch(name)).text()));
  });
}

describe("the first page", () => {
  it("starts without the terminal emulator, the code colourer and the markdown parser", async () => {
    const app = await suite.open(default_fixture());
    await app.page.locator("aside").getByRole("button", { name: "Terminal", exact: true }).waitFor();
    const first = await loaded_scripts(app.page);
    expect(first.length).toBeGreaterThan(0);
    for (const marker of [TERMINAL_CODE, COLOURER_CODE, MARKDOWN_CODE]) {
      expect(first.some((text) => text.includes(marker))).toBe(false);
    }
  });

  it("loads the markdown parser with the first model text and the colourer with its first code block", async () => {
    const fixture = default_fixture();
    fixture.replies.send_message = { value: "s1" };
    const app = await suite.open(fixture);
    const page = app.page;
    await app.send("Show me");
    await app.agent("s1", { kind: "item", item: { type: "user", id: "u1", text: "Show me", attachments: [] } });
    await app.agent("s1", { kind: "text", text: "Here:\n\n```ts\nconst n = 1; // one\n```\n" });
    const md = page.locator(".md").last();
    expect(await md.locator("code.language-ts .hljs-keyword").first().textContent()).toBe("const");
    expect(await md.locator("code.language-ts .hljs-comment").textContent()).toBe("// one");
    const now = await loaded_scripts(page);
    for (const marker of [COLOURER_CODE, MARKDOWN_CODE]) expect(now.some((text) => text.includes(marker))).toBe(true);
  });

  it("loads the terminal emulator when a terminal opens", async () => {
    const fixture = default_fixture();
    fixture.replies.term_open = { value: "t1" };
    const app = await suite.open(fixture);
    const page = app.page;
    await page.locator("aside").getByRole("button", { name: "Terminal", exact: true }).click();
    await expect.poll(() => page.locator(".xterm-rows").count()).toBe(1);
    expect((await loaded_scripts(page)).some((text) => text.includes(TERMINAL_CODE))).toBe(true);
  });
});
