import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { browser_suite, default_fixture, MODELS } from "./harness";

const suite = browser_suite();

/** A noisy 2400 × 1800 PNG picture, whose first JPEG is far too long. */
function noisy_png(page: Page): Promise<string> {
  return page.evaluate(async () => {
    const canvas = document.createElement("canvas");
    canvas.width = 2400;
    canvas.height = 1800;
    const context = canvas.getContext("2d")!;
    const image = context.createImageData(2400, 1800);
    let seed = 7;
    for (let i = 0; i < image.data.length; i++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      image.data[i] = i % 4 === 3 ? 255 : seed & 255;
    }
    context.putImageData(image, 0, 0);
    const blob: Blob = await new Promise((resolve) => canvas.toBlob((b) => resolve(b!), "image/png"));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = "";
    for (const b of bytes) text += String.fromCharCode(b);
    return btoa(text);
  });
}

describe("the composer", () => {
  it("completes slash commands and files from its menus and sends with Enter", async () => {
    const fixture = default_fixture();
    fixture.replies.send_message = { value: "s1" };
    const app = await suite.open(fixture);
    const page = app.page;
    await page.evaluate(() => {
      (window as any).__native.handlers.project_files = (args: { query: string }) =>
        ["src/cart.ts", "src/app.ts", "README.md"].filter((p) => p.includes(args.query));
    });
    const field = page.getByPlaceholder("Ask Tarnix to build");
    const options = page.locator(".menu").getByRole("option");

    await field.fill("/");
    await expect.poll(() => options.count()).toBe(16);
    expect(await options.last().textContent()).toBe("/deploy Ship it");
    await field.fill("/co");
    expect(await options.allTextContents()).toEqual(["/compact Summarize the conversation"]);
    await field.press("Enter");
    expect(await field.inputValue()).toBe("/compact ");
    expect(await app.sent("send_message")).toEqual([]);

    // Down and Up wrap; Tab chooses; the extension command's body is sent.
    await field.fill("/mo");
    await field.press("ArrowUp");
    expect(await page.locator(".menu .on").textContent()).toContain("/mode");
    await field.press("ArrowDown");
    await field.press("Tab");
    expect(await field.inputValue()).toBe("/model ");
    await field.fill("/dep");
    await options.first().click();
    expect(await field.inputValue()).toBe("/deploy ");
    await field.press("End");
    await field.type("prod");
    await field.press("Enter");
    await expect.poll(() => app.sent("send_message")).toHaveLength(1);
    expect((await app.sent("send_message"))[0]!.args).toMatchObject({ display: "/deploy prod", prompt: "Deploy to prod now" });
    await app.agent("s1", { kind: "end", session: { transcript: [], todos: [], totals: { inputTokens: 0, outputTokens: 0, chargeUsd: 0 }, canUndo: false, running: false } });

    // The file menu asks once the query has rested, and replaces the query.
    await field.fill("look at @ca");
    await page.locator(".menu", { hasText: "src/cart.ts" }).waitFor();
    expect(await app.sent("project_files")).toEqual([{ project: "/home/ann/shop", query: "ca" }]);
    await field.press("Enter");
    expect(await field.inputValue()).toBe("look at @src/cart.ts ");
    expect(await options.count()).toBe(0);
    await field.type("please");
    await field.press("Shift+Enter");
    await field.type("thanks");
    await field.press("Enter");
    await expect.poll(() => app.sent("send_message")).toHaveLength(2);
    expect((await app.sent("send_message"))[1]!.args).toMatchObject({
      sessionId: "s1",
      display: "look at @src/cart.ts please\nthanks",
    });

    // /help shows the help notice; a slash alone with a space is a message.
    await field.fill("/help");
    await field.press("Enter");
    await page.getByText("Commands: /help, /clear").waitFor();
  });

  it("asks for files once the query has rested for 120 ms", async () => {
    const app = await suite.open();
    const page = app.page;
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    const field = page.getByPlaceholder("Ask Tarnix to build");
    await field.fill("see @c");
    await page.clock.runFor(60);
    await field.fill("see @ca");
    await page.clock.runFor(100);
    expect(await app.sent("project_files")).toEqual([]);
    await page.clock.runFor(100);
    await expect.poll(() => app.sent("project_files")).toEqual([{ project: "/home/ann/shop", query: "ca" }]);
    await field.fill("see @ca and more");
    await page.clock.runFor(500);
    expect(await app.sent("project_files")).toHaveLength(1);
  });

  it("attaches files by the picker and by pasting, and scales a large image down", async () => {
    const fixture = default_fixture();
    fixture.replies.send_message = { value: "s1" };
    fixture.replies.bootstrap = { value: { ...(fixture.replies.bootstrap as any).value } };
    (fixture.replies.bootstrap as any).value.settings.model = "vendor/blind";
    const app = await suite.open(fixture);
    const page = app.page;
    const png = await noisy_png(page);
    await page.locator("input[type=file]").setInputFiles([
      { name: "big.png", mimeType: "image/png", buffer: Buffer.from(png, "base64") },
      { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("remember the cart\n") },
      { name: "blob.bin", mimeType: "application/octet-stream", buffer: Buffer.from([0x66, 0x00, 0x67]) },
    ]);
    const chips = page.locator(".attached .chip");
    await expect.poll(() => chips.count(), { timeout: 15_000 }).toBe(2);
    await page.getByText("Only text files and images can be attached.").waitFor();
    await page.getByText("This model cannot look at images.").waitFor();
    const size = await page.locator(".chip img").evaluate(async (img: HTMLImageElement) => {
      await img.decode();
      return { width: img.naturalWidth, height: img.naturalHeight, length: img.src.length, type: img.src.slice(0, 23) };
    });
    expect(size.type).toBe("data:image/jpeg;base64,");
    expect(size.length).toBeLessThanOrEqual(125_000);
    expect(size.width).toBeLessThan(1600);
    expect(size.width / size.height).toBeCloseTo(4 / 3, 1);

    // A pasted picture without a name is "image"; a pasted text file too.
    await page.getByPlaceholder("Ask Tarnix to build").evaluate(async (field: HTMLTextAreaElement) => {
      const canvas = document.createElement("canvas");
      canvas.width = 40;
      canvas.height = 30;
      const blob: Blob = await new Promise((resolve) => canvas.toBlob((b) => resolve(b!), "image/png"));
      const data = new DataTransfer();
      data.items.add(new File([blob], "", { type: "image/png" }));
      data.items.add(new File(["a,b\n1,2\n"], "table.csv", { type: "text/csv" }));
      field.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => chips.count()).toBe(4);
    expect(await page.getByPlaceholder("Ask Tarnix to build").inputValue()).toBe("");
    await chips.filter({ hasText: "notes.txt" }).getByRole("button", { name: "Delete" }).click();
    await page.getByPlaceholder("Ask Tarnix to build").fill("look");
    await page.getByRole("button", { name: "Send ↵" }).click();
    await expect.poll(() => app.sent("send_message")).toHaveLength(1);
    const sent = ((await app.sent("send_message"))[0]!.args as any).attachments;
    expect(sent.map((a: any) => [a.kind, a.name])).toEqual([
      ["image", "big.png"],
      ["image", "image"],
      ["text", "table.csv"],
    ]);
    expect(sent[2].data).toBe("a,b\n1,2\n");
    expect(await chips.count()).toBe(0);
  });

  it("keeps the files of an add that ends while another is still encoding", async () => {
    const app = await suite.open();
    const page = app.page;
    const png = await noisy_png(page);
    // The picture is chosen and a text file pasted at once, so that the
    // paste's add ends while the picture is still being encoded.
    await page.evaluate((data) => {
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      const chosen = new DataTransfer();
      chosen.items.add(new File([bytes], "big.png", { type: "image/png" }));
      const input = document.querySelector<HTMLInputElement>("input[type=file]")!;
      input.files = chosen.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
      const pasted = new DataTransfer();
      pasted.items.add(new File(["quick"], "quick.txt", { type: "text/plain" }));
      document.querySelector("textarea")!.dispatchEvent(
        new ClipboardEvent("paste", { clipboardData: pasted, bubbles: true, cancelable: true }),
      );
    }, png);
    await page.locator(".chip", { hasText: "quick.txt" }).waitFor();
    await page.locator(".chip", { hasText: "big.png" }).waitFor({ timeout: 15_000 });
    expect((await page.locator(".attached .chip").allTextContents()).sort()).toEqual([" big.png×", " quick.txt×"]);
    expect(await page.locator(".attached .chip", { hasText: "quick.txt" }).locator("svg.icon-clip").count()).toBe(1);
  });

  it("switches model and mode", async () => {
    const app = await suite.open();
    const page = app.page;
    await page.getByRole("button", { name: "Tarnix Auto ▾" }).click();
    const picker = page.getByRole("dialog", { name: "Model" });
    const search = picker.getByPlaceholder("Search models");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("placeholder"))).toBe("Search models");
    expect(await picker.locator(".model-list button").count()).toBe(3 + MODELS.length - 1);
    await search.fill("COD");
    expect(await picker.locator(".model-list button").allTextContents()).toEqual(["Coder$0.15 / $0.60"]);
    await picker.getByRole("button", { name: /Coder/ }).click();
    await page.getByRole("button", { name: "Coder ▾" }).waitFor();
    expect(await picker.count()).toBe(0);

    const mode = page.getByRole("combobox", { name: "Mode" });
    await mode.selectOption("plan");
    await expect.poll(() => mode.getAttribute("class")).toBe("mode mode-plan");
    expect(await mode.getAttribute("title")).toBe("Reads and plans, changes nothing");
    await page.getByPlaceholder("Ask Tarnix to build").focus();
    await page.keyboard.press("Shift+Tab");
    await expect.poll(() => mode.inputValue()).toBe("auto");
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
    expect(await app.sent("save_settings")).toEqual([
      { patch: { model: "vendor/coder" } },
      { patch: { mode: "plan" } },
      { patch: { mode: "auto" } },
    ]);
    // Escape closes a dialog before anything else.
    await page.getByRole("button", { name: "Coder ▾" }).click();
    await page.keyboard.press("Escape");
    await expect.poll(() => page.getByRole("dialog", { name: "Model" }).count()).toBe(0);
  });

  it("follows a change of language and theme and keeps what it shows", async () => {
    const fixture = default_fixture();
    fixture.replies.send_message = { value: "s1" };
    const app = await suite.open(fixture);
    const page = app.page;
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    const field = page.getByPlaceholder("Ask Tarnix to build");
    await field.fill("hello");
    await field.press("Enter");
    await app.agent("s1", { kind: "item", item: { type: "user", id: "u", text: "hello", attachments: [] } });
    await app.agent("s1", { kind: "text", text: "Streaming **answer**" });
    await page.getByText("Streaming answer").waitFor();
    await field.fill("a draft");

    await page.getByRole("combobox", { name: "Language" }).selectOption("fr");
    await page.getByPlaceholder("Demandez à Tarnix de créer").waitFor();
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("fr");
    await page.getByRole("combobox", { name: "Thème" }).selectOption("light");
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    expect(await page.locator(".user-msg").textContent()).toBe("hello");
    expect(await page.getByText("Streaming answer").count()).toBe(1);
    expect(await page.getByPlaceholder("Demandez à Tarnix de créer").inputValue()).toBe("a draft");
    // Events still arrive after the change.
    await app.agent("s1", { kind: "text", text: " goes on" });
    await page.getByText("Streaming answer goes on").waitFor();
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgb(255, 253, 252)");
  });
});
