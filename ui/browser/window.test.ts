import { describe, expect, it } from "vitest";
import { boot, browser_suite, default_fixture } from "./harness";

const suite = browser_suite();

function ended(id: string, transcript: unknown[] = []) {
  return {
    id, title: "T", project: "/home/ann/shop", model: "m", transcript, todos: [],
    totals: { inputTokens: 0, outputTokens: 0, chargeUsd: 0 }, canUndo: false, running: false,
  };
}

describe("the main window", () => {
  it("marks running and waiting sessions in the history, and shows the reasoning on the working line", async () => {
    const fixture = default_fixture();
    fixture.replies.sessions = {
      value: [
        { id: "s1", title: "Cart", project: "/home/ann/shop", updated: 2 },
        { id: "s2", title: "", project: "/home/ann/blog", updated: 1 },
      ],
    };
    const app = await suite.open(fixture);
    const page = app.page;
    const row = (name: string) => page.locator(".session", { hasText: name });
    await row("Cart").waitFor();
    expect(await row("New chat").locator(".session-project").textContent()).toBe("blog");
    await app.agent("s1", { kind: "thinking", text: "x".repeat(3000) + "the end of my reasoning" });
    await row("Cart").locator(".dot.ok.pulse").waitFor();
    await app.agent("s1", {
      kind: "approval",
      request: { id: "a", name: "read_file", title: "a.ts", kind: "read", risk: null, preview: { type: "none" }, rememberable: true },
    });
    await row("Cart").locator(".dot.warn").waitFor();
    expect(await row("Cart").locator(".dot").count()).toBe(1);

    await app.reply("session_load", { value: { ...ended("s1"), running: true } });
    await row("Cart").getByRole("button", { name: /Cart/ }).click();
    // The live state is kept: the waiting question shows.
    await page.getByRole("dialog", { name: "Read this file?" }).waitFor();
    await app.agent("s1", { kind: "toolStart", id: "a", name: "read_file", title: "a.ts" });
    await app.agent("s1", { kind: "toolEnd", id: "a" });
    const working = page.locator(".working");
    await working.getByText("Thinking").waitFor();
    const thought = await working.locator(".thought").textContent();
    expect(thought).toHaveLength(160);
    expect(thought!.endsWith("the end of my reasoning")).toBe(true);
    await app.agent("s1", { kind: "text", text: "Answer" });
    await working.waitFor({ state: "detached" });
  });

  it("stops following the stream once scrolled up, and follows again at the end", async () => {
    const fixture = default_fixture();
    fixture.replies.send_message = { value: "s1" };
    const app = await suite.open(fixture);
    const page = app.page;
    await app.send("go");
    const area = page.locator(".scroll");
    const gap = () => area.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    for (let i = 0; i < 40; i++) await app.agent("s1", { kind: "text", text: `line ${i}\n\n` });
    await expect.poll(gap).toBeLessThan(2);
    // A scroll event comes a frame after the scroll; it is sent at once here.
    await area.evaluate((el) => {
      el.scrollBy(0, -200);
      el.dispatchEvent(new Event("scroll"));
    });
    await app.agent("s1", { kind: "text", text: "more\n\n".repeat(10) });
    await expect.poll(gap).toBeGreaterThan(150);
    await area.evaluate((el) => {
      el.scrollTo(0, el.scrollHeight);
      el.dispatchEvent(new Event("scroll"));
    });
    await app.agent("s1", { kind: "text", text: "even more\n\n".repeat(10) });
    await expect.poll(gap).toBeLessThan(2);
  });

  it("puts a handed-over text into the composer each time, and opens its folder", async () => {
    const fixture = default_fixture();
    fixture.replies.bootstrap = { value: boot({ openRequest: { project: null, ask: "first ask" } }) };
    const app = await suite.open(fixture);
    const page = app.page;
    const field = page.getByPlaceholder("Ask Tarnix to build");
    await expect.poll(() => field.inputValue()).toBe("first ask");
    await app.reply("add_project", { error: "The project path is not a folder." });
    for (let i = 0; i < 2; i++) {
      await field.fill("typed over");
      await page.locator("aside").getByRole("button", { name: "New chat" }).focus();
      await app.emit("open-request", { project: "/gone", ask: "explain the cart" });
      await expect.poll(() => field.inputValue()).toBe("explain the cart");
      expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
    }
    await page.getByRole("alert").getByText("The project path is not a folder.").waitFor();
    expect(await app.sent("add_project")).toEqual([{ path: "/gone" }, { path: "/gone" }]);
    expect(await app.sent("send_message")).toEqual([]);
  });

  it("deletes a history entry after the confirmation; the shown one gives a new chat", async () => {
    const fixture = default_fixture();
    fixture.replies.sessions = [{ value: [{ id: "s1", title: "Cart", project: "/home/ann/shop", updated: 2 }] }, { value: [] }];
    fixture.replies.session_load = { value: ended("s1", [{ type: "assistant", text: "Stored answer" }]) };
    fixture.replies.session_delete = { value: null };
    fixture.replies["plugin:dialog|message"] = [{ value: false }, { value: true }];
    const app = await suite.open(fixture);
    const page = app.page;
    await page.locator("aside").getByRole("button", { name: /Cart/ }).click();
    await page.getByText("Stored answer").waitFor();
    const remove = page.locator(".session").getByRole("button", { name: "Delete" });
    await remove.click({ force: true });
    expect(await app.sent("session_delete")).toEqual([]);
    await remove.click({ force: true });
    await page.getByRole("heading", { name: "What shall we build?" }).waitFor();
    expect(await app.sent("session_delete")).toEqual([{ id: "s1" }]);
    expect((await app.sent("plugin:dialog|message"))[0]).toMatchObject({
      message: "Delete this conversation?",
      title: "Tarnix Desktop",
      kind: "warning",
    });
    await page.getByText("No conversations yet.").waitFor();
  });

  it("a setting that cannot be saved stays as it was on screen", async () => {
    const app = await suite.open();
    const page = app.page;
    await app.reply("save_settings", { error: "The settings file could not be written." });
    const mode = page.getByRole("combobox", { name: "Mode" });
    await mode.selectOption("plan");
    const theme = page.getByRole("combobox", { name: "Theme" });
    await theme.selectOption("light");
    await expect.poll(() => app.sent("save_settings")).toHaveLength(2);
    expect([await mode.inputValue(), await theme.inputValue()]).toEqual(["ask", "dark"]);
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
  });
});
