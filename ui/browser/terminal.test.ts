import { describe, expect, it } from "vitest";
import { browser_suite, default_fixture } from "./harness";

const suite = browser_suite();
const b64 = (bytes: string | number[]) => Buffer.from(typeof bytes === "string" ? Buffer.from(bytes) : bytes).toString("base64");

describe("the terminal panel", () => {
  it("opens a shell, writes, reads its screen, resizes, closes and shows the ended notice", async () => {
    const fixture = default_fixture();
    for (const cmd of ["term_write", "term_resize", "term_close"]) fixture.replies[cmd] = { value: null };
    const app = await suite.open(fixture);
    const page = app.page;
    const screen = () => page.locator(".xterm-rows").innerText();
    await app.hold("term_open");
    await page.locator("aside").getByRole("button", { name: "Terminal", exact: true }).click();
    await expect.poll(() => app.sent("term_open")).toHaveLength(1);
    const [open] = await app.sent("term_open");
    expect(open).toMatchObject({ project: "/home/ann/shop" });
    expect(open!.cols).toBeGreaterThan(20);
    expect(open!.rows).toBeGreaterThan(5);

    // The prompt that comes before the id is written once the id is known.
    await app.emit("term", { id: "t1", data: b64("PS /home/ann/shop> ") });
    await app.release("term_open", { ok: true, value: "t1" });
    await expect.poll(screen).toContain("PS /home/ann/shop>");

    await page.locator(".terminal-body").click();
    await page.keyboard.type("ls");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await app.sent("term_write")).map((w) => w.data).join("")).toBe("ls\u001b\r");
    expect((await app.sent("term_write"))[0]).toEqual({ id: "t1", data: "l" });
    await app.emit("term", { id: "t9", data: b64("NOT MINE") });
    await app.emit("term", { id: "t1", data: b64("ls\r\ncaf") });
    await app.emit("term", { id: "t1", data: b64([0xc3]) });
    await app.emit("term", { id: "t1", data: b64([0xa9, 0x2e, 0x74, 0x78, 0x74, 0x0d, 0x0a]) });
    await expect.poll(screen).toContain("café.txt");
    expect(await screen()).not.toContain("NOT MINE");
    expect(await app.sent("stop")).toEqual([]);

    await page.setViewportSize({ width: 900, height: 700 });
    await expect.poll(async () => (await app.sent("term_resize")).length).toBeGreaterThan(0);
    const resized = (await app.sent("term_resize")).at(-1)!;
    expect(resized.id).toBe("t1");
    expect(resized.cols).toBeLessThan(open!.cols as number);

    // Close only hides: the shell keeps running and shows again.
    const panel = page.locator("div.terminal", { has: page.locator(".terminal-head") });
    const terminal_button = page.locator("aside").getByRole("button", { name: "Terminal", exact: true });
    await panel.getByRole("button", { name: "Close" }).click();
    expect(await panel.isHidden()).toBe(true);
    await terminal_button.click();
    await expect.poll(screen).toContain("café.txt");
    expect(await app.sent("term_open")).toHaveLength(1);

    // The shell's end shows in the open panel; showing the panel again starts a new shell.
    await app.emit("term", { id: "t1", data: null });
    await expect.poll(screen).toContain("[The shell has ended]");
    await panel.getByRole("button", { name: "Close" }).click();
    await app.reply("term_open", { value: "t2" });
    await terminal_button.click();
    await expect.poll(() => app.sent("term_open")).toHaveLength(2);
    expect(await app.sent("term_close")).toEqual([{ id: "t1" }]);
    await app.emit("term", { id: "t2", data: b64("PS again> ") });
    await expect.poll(screen).toContain("PS again>");
    expect(await screen()).not.toContain("[The shell has ended]");
    await page.locator(".terminal-body").click();
    await page.keyboard.type("x");
    await expect.poll(async () => (await app.sent("term_write")).at(-1)).toEqual({ id: "t2", data: "x" });
  });

  it("a failed start shows its reason; another project closes the old shell and starts a new one", async () => {
    const fixture = default_fixture();
    fixture.replies.term_open = [{ error: "Cannot open the project folder: gone" }, { value: "t2" }];
    fixture.replies.term_close = { value: null };
    const app = await suite.open(fixture);
    const page = app.page;
    await page.locator("aside").getByRole("button", { name: "Terminal", exact: true }).click();
    await expect.poll(() => page.locator(".xterm-rows").innerText()).toContain("Cannot open the project folder: gone");
    await app.reply("add_project", { value: { project: "/home/ann/blog", recents: ["/home/ann/blog"] } });
    await app.reply("plugin:dialog|open", { value: "/home/ann/blog" });
    await page.locator("aside").getByRole("button", { name: "shop", exact: true }).click();
    await page.locator("aside").getByRole("button", { name: "blog", exact: true }).waitFor();
    await page.locator("aside").getByRole("button", { name: "Terminal", exact: true }).click();
    await expect.poll(() => app.sent("term_open")).toHaveLength(2);
    expect((await app.sent("term_open"))[1]).toMatchObject({ project: "/home/ann/blog" });
    await page.locator(".terminal-head", { hasText: "/home/ann/blog" }).waitFor();
    await app.emit("term", { id: "t2", data: b64("$ ") });
    // The first start failed, so there was no shell to close.
    expect(await app.sent("term_close")).toEqual([]);
  });
});
