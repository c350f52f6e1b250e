import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browser_suite, default_fixture } from "./harness";

const suite = browser_suite();

// A string found only in the terminal emulator's code.
const TERMINAL_CODE = "xterm-helper-textarea";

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
  it("starts without the terminal emulator, which loads when a terminal opens", async () => {
    const fixture = default_fixture();
    fixture.replies.term_open = { value: "t1" };
    const app = await suite.open(fixture);
    const page = app.page;
    await expect.poll(() => page.locator("aside").getByRole("button", { name: "Terminal", exact: true }).count()).toBe(1);
    const first = await loaded_scripts(page);
    expect(first.length).toBeGreaterThan(0);
    expect(first.some((text) => text.includes(TERMINAL_CODE))).toBe(false);

    await page.locator("aside").getByRole("button", { name: "Terminal", exact: true }).click();
    await expect.poll(() => page.locator(".xterm-rows").count()).toBe(1);
    expect((await loaded_scripts(page)).some((text) => text.includes(TERMINAL_CODE))).toBe(true);
  });
});
