import { describe, expect, it } from "vitest";
import { boot, browser_suite, default_fixture, PROJECT_INFO, type App } from "./harness";

const suite = browser_suite();

// Drops files onto the composer as the web view hands a drop to the page.
function drop(app: App, files: { name: string; type: string; text?: string; size?: number }[]): Promise<boolean> {
  return app.page.evaluate(async (list) => {
    const canvas = document.createElement("canvas");
    canvas.width = 20;
    canvas.height = 10;
    const png: Blob = await new Promise((resolve) => canvas.toBlob((b) => resolve(b!), "image/png"));
    const data = new DataTransfer();
    for (const f of list) {
      const body = f.type.startsWith("image/") ? png : f.size !== undefined ? "a".repeat(f.size) : (f.text ?? "");
      data.items.add(new File([body], f.name, { type: f.type }));
    }
    const composer = document.querySelector(".composer")!;
    const over = new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true });
    composer.dispatchEvent(over);
    const event = new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true });
    composer.dispatchEvent(event);
    return over.defaultPrevented && event.defaultPrevented;
  }, files);
}

const chip_names = (app: App) => app.page.locator(".attached .chip").allTextContents();

describe("attachments", () => {
  it("a drop onto the composer attaches at most 8 files, of them 3 images", async () => {
    const app = await suite.open();
    const page = app.page;
    const images = ["a.png", "b.png", "c.png", "d.png"].map((name) => ({ name, type: "image/png" }));
    expect(await drop(app, [...images, { name: "notes.txt", type: "text/plain", text: "x" }])).toBe(true);
    await expect.poll(() => chip_names(app)).toEqual([" a.png×", " b.png×", " c.png×", " notes.txt×"]);
    await page.getByText("Too many attachments (3 images at most).").waitFor();

    const texts = Array.from({ length: 5 }, (_, i) => ({ name: `t${i}.txt`, type: "text/plain", text: `${i}` }));
    await drop(app, texts);
    await expect.poll(async () => (await chip_names(app)).length).toBe(8);
    expect((await chip_names(app)).slice(4)).toEqual([" t0.txt×", " t1.txt×", " t2.txt×", " t3.txt×"]);
    await page.getByText("Too many attachments (3 images at most).").waitFor();
    // The page did not open the dropped file itself.
    expect(page.url()).toMatch(/^http:\/\/127\.0\.0\.1/);
  });

  it("takes a text file of exactly 60,000 bytes and refuses one of 60,001", async () => {
    const app = await suite.open();
    const page = app.page;
    await drop(app, [{ name: "fits.txt", type: "text/plain", size: 60_000 }]);
    await expect.poll(() => chip_names(app)).toEqual([" fits.txt×"]);
    await drop(app, [{ name: "over.txt", type: "text/plain", size: 60_001 }]);
    await page.getByText("That file is too large to attach.").waitFor();
    expect(await chip_names(app)).toEqual([" fits.txt×"]);
  });
});

describe("the tools dialog", () => {
  const PROCESSES = [
    { id: "p1", command: "npm run dev", running: true },
    { id: "p2", command: "make", running: false },
  ];

  async function open_tools(over: (f: ReturnType<typeof default_fixture>) => void = () => {}) {
    const fixture = default_fixture();
    fixture.replies.plugins = {
      value: [{ name: "lint", version: "1.0.0", parts: ["commands", "hooks"], description: "Checks", enabled: true }],
    };
    fixture.replies.processes = { value: PROCESSES };
    fixture.replies.project_info = {
      value: { ...PROJECT_INFO, skills: [{ name: "release", description: "Cuts a release" }], hooks: 2 },
    };
    over(fixture);
    const app = await suite.open(fixture);
    await app.page.locator("aside").getByRole("button", { name: "Tools", exact: true }).click();
    return { app, dialog: app.page.getByRole("dialog", { name: "Tools" }) };
  }

  it("shows the skills and the hooks line, stops a running command and removes a plugin", async () => {
    const { app, dialog } = await open_tools((f) => {
      f.replies.process_kill = { value: null };
      f.replies.plugin_remove = { value: null };
    });
    await dialog.getByText("npm run dev").waitFor();
    expect(await dialog.locator(".small", { hasText: "release" }).textContent()).toBe("release Cuts a release");
    expect(await dialog.getByText("Your own hooks are read from").textContent()).toBe(
      `2 · Your own hooks are read from ${PROJECT_INFO.userHooksFile}`,
    );
    await dialog.locator(".row", { hasText: "npm run dev" }).locator(".dot.ok.pulse").waitFor();
    expect(await dialog.locator(".row", { hasText: "make" }).locator(".dot").getAttribute("class")).toBe("dot");
    await app.reply("processes", { value: [{ ...PROCESSES[0], running: false }, PROCESSES[1]] });
    await dialog.locator(".row", { hasText: "npm run dev" }).getByRole("button", { name: "Stop" }).click();
    await expect.poll(() => app.sent("process_kill")).toEqual([{ project: "/home/ann/shop", id: "p1" }]);
    await expect.poll(() => dialog.getByRole("button", { name: "Stop" }).count()).toBe(0);

    await app.reply("plugins", { value: [] });
    await dialog.locator(".row", { hasText: "lint" }).getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => app.sent("plugin_remove")).toEqual([{ name: "lint" }]);
    await dialog.getByText("None yet.").first().waitFor();
  });

  it("the integration buttons say what they did, or why not", async () => {
    const { app, dialog } = await open_tools((f) => {
      f.replies.install_vscode = { value: null };
      f.replies.add_to_path = { error: "The tarnix program is not beside this program." };
    });
    await dialog.getByRole("button", { name: "Install VS Code extension" }).click();
    await dialog.locator(".notice", { hasText: "VS Code extension installed. Restart VS Code." }).waitFor();
    await dialog.getByRole("button", { name: "Add the tarnix command to PATH" }).click();
    await dialog.locator(".notice", { hasText: "The tarnix program is not beside this program." }).waitFor();
    expect(await dialog.locator(".notice").count()).toBe(1);
    expect(await app.sent("install_vscode")).toEqual([{}]);
    expect(await app.sent("add_to_path")).toEqual([{}]);
  });

  it("the sandbox switch shows the saved setting", async () => {
    const { app, dialog } = await open_tools();
    const box = dialog.getByRole("checkbox", { name: "Sandbox commands" });
    expect(await box.isChecked()).toBe(false);
    await box.click();
    await expect.poll(() => app.sent("save_settings")).toEqual([{ patch: { sandbox: true } }]);
    await expect.poll(() => box.isChecked()).toBe(true);
    await app.reply("save_settings", { error: "The settings file could not be written." });
    await box.click();
    await expect.poll(() => app.sent("save_settings")).toHaveLength(2);
    expect(await box.isChecked()).toBe(true);
  });

  it("without a project lists no background commands and shows the notes in place of skills and hooks", async () => {
    const { app, dialog } = await open_tools((f) => {
      f.replies.bootstrap = { value: boot({}, { recents: [] }) };
    });
    await dialog.getByText("lint", { exact: true }).waitFor();
    expect(await app.sent("processes")).toEqual([]);
    await dialog.getByText("Add a folder with a SKILL.md file in .tarnix/skills of the project, or install a plugin.").waitFor();
    expect(await dialog.locator("p", { hasText: "Your own hooks are read from" }).textContent()).toBe(
      "0 · Your own hooks are read from ",
    );
    expect(await dialog.getByText("None yet.").count()).toBe(1);
  });
});
