import { describe, expect, it } from "vitest";
import { boot, browser_suite, default_fixture, PROJECT_INFO } from "./harness";

const suite = browser_suite();

describe("the main window as a person uses it", () => {
  it("Shift+Tab changes the mode also when the key comes as Unidentified with the code Tab", async () => {
    const app = await suite.open();
    const page = app.page;
    const mode = page.getByRole("combobox", { name: "Mode" });
    await app.composer.focus();
    const prevented = await page.evaluate(() => {
      const event = new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", shiftKey: true, bubbles: true, cancelable: true });
      document.activeElement!.dispatchEvent(event);
      return event.defaultPrevented;
    });
    expect(prevented).toBe(true);
    await expect.poll(() => mode.inputValue()).toBe("acceptEdits");
    expect(await app.sent("save_settings")).toEqual([{ patch: { mode: "acceptEdits" } }]);
  });

  it("a refused send keeps the typed text in the composer", async () => {
    const fixture = default_fixture();
    fixture.replies.send_message = [
      { error: "signed_out" },
      { error: "Cannot open the project folder: No such file or directory" },
      { value: "s1" },
    ];
    const app = await suite.open(fixture);
    const page = app.page;
    for (const banner of ["This app is no longer connected.", "Cannot open the project folder"]) {
      await app.send("Fix the cart totals");
      await page.getByRole("alert").getByText(banner, { exact: false }).waitFor();
      await expect.poll(() => app.composer.inputValue()).toBe("Fix the cart totals");
    }
    await app.send("Fix the cart totals");
    await expect.poll(() => app.composer.inputValue()).toBe("");
    await page.waitForTimeout(100);
    expect(await app.composer.inputValue()).toBe("");
  });

  it("without a project the composer takes no typing; an opened folder puts the focus in it", async () => {
    const fixture = default_fixture();
    fixture.replies.bootstrap = { value: boot({}, { recents: [] }) };
    const app = await suite.open(fixture);
    const page = app.page;
    await page.getByRole("heading", { name: "Choose a project folder to start" }).waitFor();
    expect(await app.composer.isDisabled()).toBe(true);
    await page.locator(".empty").getByRole("button", { name: "Open folder" }).click();
    await page.getByRole("heading", { name: "What shall we build?" }).waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
    await page.keyboard.type("hello");
    expect(await app.composer.inputValue()).toBe("hello");
  });

  it("French joins its labels with the space before the colon", async () => {
    const fixture = default_fixture();
    fixture.replies.bootstrap = { value: boot({}, { language: "fr" }) };
    fixture.replies.send_message = { value: "s1" };
    fixture.replies.git_status = {
      value: { status: { repo: true, branch: "main", files: [] }, worktrees: [] },
    };
    const app = await suite.open(fixture);
    const page = app.page;
    const nbsp = "\u00a0";
    await page.locator("aside").getByText(`Solde${nbsp}: $12.50`).waitFor();
    await page.getByText(`Notes du projet${nbsp}: TARNIX.md`, { exact: false }).waitFor();
    const field = page.getByPlaceholder("Demandez à Tarnix");
    await field.fill("go");
    await field.press("Enter");
    await expect.poll(() => app.sent("send_message")).toHaveLength(1);
    await app.agent("s1", { kind: "usage", inputTokens: 1200, outputTokens: 300, chargeUsd: 0.5, model: "m" });
    await app.agent("s1", {
      kind: "approval",
      request: { id: "a", name: "run_command", title: "rm x", kind: "command", risk: "deletes files", preview: { type: "none" }, rememberable: false },
    });
    await page.locator(".risk").getByText(`${nbsp}: deletes files`, { exact: false }).waitFor();
    expect(await page.locator(".cost").textContent()).toMatch(new RegExp(`^[^:]+${nbsp}: \\$0\\.5000 · 2k$`));
    await page.locator("aside").getByRole("button", { name: "Git", exact: true }).click();
    await page.getByRole("dialog").getByText(`${nbsp}: main`, { exact: false }).waitFor();
  });

  it("the plugin source's placeholder shows whole at the usual window width, in both languages", async () => {
    for (const language of ["en", "fr"]) {
      const fixture = default_fixture();
      fixture.replies.bootstrap = { value: boot({}, { language }) };
      fixture.replies.plugins = { value: [] };
      fixture.replies.processes = { value: [] };
      const app = await suite.open(fixture);
      const page = app.page;
      await page.locator("aside footer .row").last().getByRole("button").last().click();
      const field = page.getByRole("dialog").locator("input:not([type=checkbox])").first();
      await field.waitFor();
      const room = await field.evaluate((input: HTMLInputElement) => {
        const style = getComputedStyle(input);
        const canvas = document.createElement("canvas").getContext("2d")!;
        canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const inner = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        return inner - canvas.measureText(input.placeholder).width;
      });
      expect(room, language).toBeGreaterThan(0);
      await app.close();
    }
  });

  it("a history entry's delete button is reached by the keyboard and lies clear of the scroll bar", async () => {
    const fixture = default_fixture();
    fixture.replies.sessions = {
      value: Array.from({ length: 40 }, (_, i) => ({ id: `s${i}`, title: `Chat ${i}`, project: "/home/ann/shop", updated: 40 - i })),
    };
    const app = await suite.open(fixture);
    const page = app.page;
    const first = page.locator(".session").first();
    await first.getByRole("button", { name: /Chat 0/ }).focus();
    await page.keyboard.press("Tab");
    const remove = first.getByRole("button", { name: "Delete" });
    expect(await remove.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await remove.evaluate((el) => getComputedStyle(el).opacity)).toBe("1");
    const clear = await page.locator("aside nav").evaluate((nav: HTMLElement) => {
      const button = nav.querySelector(".session-delete")!.getBoundingClientRect();
      const lane = nav.getBoundingClientRect().right - (nav.offsetWidth - nav.clientWidth || 10);
      return button.right <= lane;
    });
    expect(clear).toBe(true);
  });

  it("lists no missing MCP server under the project's servers that wait for trust", async () => {
    const fixture = default_fixture();
    fixture.replies.project_info = {
      value: {
        ...PROJECT_INFO,
        projectMcp: { hash: "h", servers: [["db", "node db.js"], ["web", "https://mcp.example"]], error: null },
        mcpTrusted: false,
      },
    };
    fixture.replies.mcp_status = { value: { servers: [], error: null } };
    const app = await suite.open(fixture);
    const page = app.page;
    await page.locator("aside").getByRole("button", { name: "MCP servers" }).click();
    const dialog = page.getByRole("dialog", { name: "MCP servers" });
    await dialog.getByRole("button", { name: "Connect and list tools" }).click();
    await expect.poll(() => app.sent("mcp_status")).toHaveLength(1);
    await page.waitForTimeout(100);
    expect(await dialog.getByText("No MCP server is configured.").count()).toBe(0);
  });

  it("a compaction leaves a finished task list closed, so the working line stays in view", async () => {
    const fixture = default_fixture();
    const done = [
      { content: "Read the cart", status: "completed" },
      { content: "Fix the total", status: "completed" },
    ];
    fixture.replies.session_load = {
      value: {
        id: "s1", title: "Cart", project: "/home/ann/shop", model: "m", transcript: [{ type: "assistant", text: "Done." }],
        todos: done, totals: { inputTokens: 1, outputTokens: 1, chargeUsd: 0 }, canUndo: false, running: false,
      },
    };
    fixture.replies.sessions = { value: [{ id: "s1", title: "Cart", project: "/home/ann/shop", updated: 1 }] };
    fixture.replies.session_compact = { value: null };
    const app = await suite.open(fixture);
    const page = app.page;
    await page.locator("aside").getByRole("button", { name: /Cart/ }).click();
    await page.getByText("Done.").waitFor();
    await app.composer.fill("/compact");
    await app.composer.press("Enter");
    await app.composer.press("Enter");
    await expect.poll(() => app.sent("session_compact")).toHaveLength(1);
    await app.agent("s1", { kind: "status", code: "compacting" });
    await page.getByText("Summarizing the earlier conversation").waitFor();
    expect(await page.locator(".todos").evaluate((el) => (el as HTMLDetailsElement).open)).toBe(false);
    // A run with tasks left opens the list.
    await app.agent("s1", { kind: "todos", todos: [...done, { content: "Add a test", status: "in_progress" }] });
    await expect.poll(() => page.locator(".todos").evaluate((el) => (el as HTMLDetailsElement).open)).toBe(true);
  });

  for (const [width, height] of [
    [800, 600],
    [720, 480],
  ] as const) {
    it(`at ${width}x${height} the selectors show their choice whole and Send stays on the tools row`, async () => {
      const fixture = default_fixture();
      fixture.replies.bootstrap = { value: boot({}, { mode: "acceptEdits" }) };
      fixture.replies.usage = { value: { wallet: { available_usd: 0 } } };
      fixture.replies.sessions = { value: [{ id: "s1", title: "Cart", project: "/home/ann/shop", updated: 1 }] };
      fixture.replies.session_load = {
        value: {
          id: "s1", title: "Cart", project: "/home/ann/shop", model: "m", transcript: [], todos: [],
          totals: { inputTokens: 123456, outputTokens: 7890, chargeUsd: 12.3456 }, canUndo: true, running: false,
        },
      };
      const app = await suite.open(fixture);
      const page = app.page;
      await page.setViewportSize({ width, height });
      await page.locator("aside").getByRole("button", { name: /Cart/ }).click();
      await page.getByRole("button", { name: /Undo file changes/ }).waitFor();
      await page.getByRole("button", { name: "Buy credit" }).waitFor();
      const cut = await page.evaluate(() =>
        [...document.querySelectorAll("select")].flatMap((select) => {
          // The width the select takes when nothing squeezes it.
          const free = select.cloneNode(true) as HTMLSelectElement;
          free.style.cssText = "position:absolute;visibility:hidden;width:auto;min-width:0;flex:none";
          free.value = select.value;
          document.body.append(free);
          const wanted = free.getBoundingClientRect().width;
          free.remove();
          return select.getBoundingClientRect().width + 0.5 < wanted ? [select.getAttribute("aria-label")] : [];
        }),
      );
      expect(cut).toEqual([]);
      const row = await page.evaluate(() => {
        const tools = document.querySelector(".tools-row")!;
        const send = [...tools.querySelectorAll("button")].find((b) => b.textContent!.startsWith("Send"))!;
        const attach = tools.querySelector("button")!;
        const s = send.getBoundingClientRect();
        const a = attach.getBoundingClientRect();
        return { sameLine: Math.abs(s.top + s.height / 2 - (a.top + a.height / 2)) < 4, inside: s.right <= tools.getBoundingClientRect().right + 0.5 };
      });
      expect(row).toEqual({ sameLine: true, inside: true });
    });
  }
});
