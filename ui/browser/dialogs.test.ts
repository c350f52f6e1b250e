import { describe, expect, it } from "vitest";
import { boot, browser_suite, default_fixture, PROJECT_INFO } from "./harness";

const suite = browser_suite();

describe("dialogs", () => {
  it("open and close with the mouse and with Escape, and the focus comes back", async () => {
    const fixture = default_fixture();
    fixture.replies.git_status = { value: { status: { repo: false, branch: "", files: [] }, worktrees: [] } };
    fixture.replies.plugins = { value: [] };
    fixture.replies.processes = { value: [] };
    const app = await suite.open(fixture);
    const page = app.page;
    const aside = page.locator("aside");
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");
    const cases = [
      ["Git", "Git", "Escape"],
      ["MCP servers", "MCP servers", "close"],
      ["Tools", "Tools", "overlay"],
      ["ann", "Account", "Escape"],
    ] as const;
    for (const [button, title, how] of cases) {
      const opener = aside.getByRole("button", { name: button, exact: button !== "ann" });
      await opener.focus();
      await opener.press("Enter");
      const dialog = page.getByRole("dialog", { name: title });
      await dialog.waitFor();
      expect(await page.evaluate(() => !!document.activeElement?.closest(".modal"))).toBe(true);
      if (how === "Escape") await page.keyboard.press("Escape");
      else if (how === "close") await dialog.getByRole("button", { name: "Close" }).click();
      else await page.mouse.click(5, 5);
      await dialog.waitFor({ state: "detached" });
      expect(await focused()).toContain(button);
    }
    // A press that starts inside the box and ends on the overlay closes nothing.
    await aside.getByRole("button", { name: "Tools", exact: true }).click();
    const box = await page.locator(".modal h2").boundingBox();
    await page.mouse.move(box!.x + 5, box!.y + 5);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    expect(await page.getByRole("dialog", { name: "Tools" }).count()).toBe(1);
  });

  it("shows the account's usage and signs out", async () => {
    const fixture = default_fixture();
    fixture.replies.usage = {
      value: {
        wallet: { available_usd: 12.5, reserved_usd: 0.5 },
        charged_usd: 3.25,
        requests: 41,
        by_model: [
          { model: "vendor/coder", requests: 40, charge_micro: "1500000" },
          { model: "vendor/mini", requests: 1, charge_micro: 250 },
        ],
      },
    };
    fixture.replies.bootstrap = [{ value: boot() }, { value: boot({ signedIn: false }) }];
    fixture.replies.sign_out = { value: null };
    const app = await suite.open(fixture);
    const page = app.page;
    await page.locator("aside").getByText("Balance: $12.50").waitFor();
    await page.locator("aside").getByRole("button", { name: /ann/ }).click();
    const dialog = page.getByRole("dialog", { name: "Account" });
    await dialog.getByText("Reserved for running requests: $0.5000").waitFor();
    expect(await dialog.locator(".stats .figure").allTextContents()).toEqual(["$12.50", "$3.25", "41"]);
    expect(await dialog.locator("tr").allTextContents()).toEqual(["vendor/coder40$1.50", "vendor/mini1$0.0003"]);
    await dialog.getByRole("button", { name: "Manage API keys" }).click();
    expect((await app.sent("open_url")).at(-1)).toEqual({ url: "https://tarnix.example/app/keys" });
    await app.reply("usage", { error: { code: "network", message: "Could not reach Tarnix." } });
    await dialog.getByRole("button", { name: "Refresh" }).click();
    await dialog.locator(".notice.warn", { hasText: "Could not reach Tarnix." }).waitFor();
    expect(await dialog.locator(".stats").count()).toBe(1);
    await dialog.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Sign in with Tarnix" }).waitFor();
    expect(await app.sent("sign_out")).toHaveLength(1);
  });

  it("shows the git status, a diff, commits, and adds and removes worktrees", async () => {
    const files = Array.from({ length: 500 }, (_, i) => ({ path: `src/file${i}.ts`, state: i % 2 ? "M" : "??" }));
    const status = {
      status: { repo: true, branch: "main", files },
      worktrees: [
        { path: "/home/ann/shop", branch: "main", ours: false },
        { path: "/home/ann/.wt/fix", branch: "", ours: true },
      ],
    };
    const fixture = default_fixture();
    fixture.replies.git_status = { value: status };
    fixture.replies.git_diff = { value: "--- a/src/file1.ts\n+++ b/src/file1.ts\n@@ -1 +1 @@\n-a\n+b\n" };
    fixture.replies.git_commit = { value: null };
    fixture.replies.worktree_remove = { value: null };
    fixture.replies.worktree_add = [
      { error: "A worktree with this name already exists." },
      { value: "/home/ann/.wt/feature" },
    ];
    const app = await suite.open(fixture);
    const page = app.page;
    await page.locator("aside").getByRole("button", { name: "Git", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Git" });
    await dialog.getByText("Branch: main").waitFor();
    expect(await dialog.locator(".model-list button").count()).toBe(500);
    await dialog.getByRole("button", { name: "src/file1.ts M" }).click();
    await dialog.locator(".diff .add", { hasText: "+b" }).waitFor();
    expect(await dialog.locator(".model-list .on").textContent()).toBe("src/file1.ts M");
    expect(await app.sent("git_diff")).toEqual([{ project: "/home/ann/shop", path: "src/file1.ts" }]);

    const commit = dialog.getByRole("button", { name: "Commit all" });
    const message = dialog.getByPlaceholder("Commit message");
    await message.fill("   ");
    expect(await commit.isDisabled()).toBe(true);
    await message.fill(" Fix the cart ");
    await commit.click();
    await expect.poll(() => message.inputValue()).toBe("");
    expect(await app.sent("git_commit")).toEqual([{ project: "/home/ann/shop", message: " Fix the cart " }]);
    expect(await dialog.locator(".diff").count()).toBe(0);

    // The worktree without a branch is listed by its folder; only ours has Delete.
    expect(await dialog.locator(".row", { hasText: "main" }).getByRole("button", { name: "Delete" }).count()).toBe(0);
    await dialog.locator(".row", { hasText: "/home/ann/.wt/fix" }).getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => app.sent("worktree_remove")).toEqual([{ project: "/home/ann/shop", path: "/home/ann/.wt/fix" }]);
    const name = dialog.getByPlaceholder("Name of the new worktree");
    await name.fill("feature");
    await dialog.getByRole("button", { name: "New worktree" }).click();
    await dialog.getByText("A worktree with this name already exists.").waitFor();
    await app.reply("add_project", { value: { project: "/home/ann/.wt/feature", recents: ["/home/ann/.wt/feature"] } });
    await dialog.getByRole("button", { name: "New worktree" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator("aside").getByRole("button", { name: "feature", exact: true }).waitFor();
    expect((await app.sent("add_project")).at(-1)).toEqual({ path: "/home/ann/.wt/feature" });
    // Every action loaded the status again.
    expect((await app.sent("git_status")).length).toBeGreaterThanOrEqual(5);
  });

  it("installs a plugin from a folder, and shows the error of a broken one", async () => {
    const fixture = default_fixture();
    const plugin = { name: "lint", description: "Checks", version: "1.0.0", dir: "/p", enabled: true, parts: ["commands", "hooks"] };
    fixture.replies.plugins = [{ value: [] }, { value: [plugin] }];
    fixture.replies.processes = { value: [{ id: "b1", command: "npm run dev", running: true }, { id: "b2", command: "make", running: false }] };
    fixture.replies.plugin_install = [{ value: plugin }, { error: "The plugin could not be read." }];
    fixture.replies["plugin:dialog|open"] = { value: "/home/ann/plugins/lint" };
    fixture.replies.plugin_enable = { value: null };
    const app = await suite.open(fixture);
    const page = app.page;
    await page.locator("aside").getByRole("button", { name: "Tools", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Tools" });
    await dialog.getByText("npm run dev").waitFor();
    expect(await dialog.locator(".row", { hasText: "make" }).getByRole("button", { name: "Stop" }).count()).toBe(0);
    await dialog.getByRole("button", { name: "Choose folder" }).click();
    await dialog.getByText("lint", { exact: true }).waitFor();
    expect((await app.sent("plugin:dialog|message"))[0]).toMatchObject({
      message:
        "A plugin can add programs that run on this computer. Install it only if you trust its source.\n\n/home/ann/plugins/lint",
      kind: "warning",
    });
    expect(await app.sent("plugin_install")).toEqual([{ source: "/home/ann/plugins/lint" }]);
    expect(await dialog.getByText("1.0.0 · commands, hooks Checks").count()).toBe(1);

    await dialog.getByPlaceholder("Folder path or https Git address").fill("  /home/ann/broken  ");
    await dialog.getByRole("button", { name: "Install", exact: true }).click();
    await dialog.locator(".notice", { hasText: "The plugin could not be read." }).waitFor();
    expect((await app.sent("plugin_install"))[1]).toEqual({ source: "/home/ann/broken" });
    expect(await dialog.getByPlaceholder("Folder path or https Git address").inputValue()).toBe("  /home/ann/broken  ");
    await dialog.getByRole("checkbox", { name: "lint" }).click();
    await expect.poll(() => app.sent("plugin_enable")).toEqual([{ name: "lint", enabled: false }]);
  });

  it("trusts a project's MCP configuration, and a changed one asks again", async () => {
    const mcp = (hash: string, trusted: boolean) => ({
      value: { ...PROJECT_INFO, projectMcp: { hash, servers: [["db", "node db.js"], ["web", "https://mcp.example"]], error: null }, mcpTrusted: trusted },
    });
    const fixture = default_fixture();
    fixture.replies.project_info = [mcp("h1", false), mcp("h1", true), { value: PROJECT_INFO }, mcp("h2", false)];
    fixture.replies["plugin:dialog|open"] = [{ value: "/home/ann/blog" }, { value: "/home/ann/shop" }];
    fixture.replies.mcp_trust = { value: null };
    fixture.replies.mcp_status = {
      value: { servers: [{ name: "db", tools: ["query", "schema"], error: null }, { name: "web", tools: [], error: "The MCP server sent no reply." }], error: null },
    };
    const app = await suite.open(fixture);
    const page = app.page;
    const button = page.locator("aside").getByRole("button", { name: "MCP servers" });
    await button.locator(".dot.warn").waitFor();
    await button.click();
    const dialog = page.getByRole("dialog", { name: "MCP servers" });
    expect(await dialog.locator("pre.cmd").allTextContents()).toEqual([
      PROJECT_INFO.userMcpFile,
      "db: node db.js\nweb: https://mcp.example",
    ]);
    await dialog.getByRole("button", { name: "Trust and allow them" }).click();
    await dialog.getByText("Allowed for this project").waitFor();
    expect(await app.sent("mcp_trust")).toEqual([{ project: "/home/ann/shop", hash: "h1" }]);
    expect(await button.locator(".dot").count()).toBe(0);
    await dialog.getByRole("button", { name: "Connect and list tools" }).click();
    await dialog.locator(".mcp-server", { hasText: "query, schema" }).locator(".dot.ok").waitFor();
    await dialog.locator(".mcp-server", { hasText: "The MCP server sent no reply." }).locator(".dot.err").waitFor();
    await page.keyboard.press("Escape");
    // The configuration changed: coming back to the project brings a new hash.
    await page.evaluate(() => {
      (window as any).__native.handlers.add_project = (a: { path: string }) => ({ project: a.path, recents: [a.path] });
    });
    await page.locator("aside").getByRole("button", { name: "shop", exact: true }).click();
    await page.locator("aside").getByRole("button", { name: "blog", exact: true }).click();
    await page.locator("aside").getByRole("button", { name: "shop", exact: true }).waitFor();
    await button.locator(".dot.warn").waitFor();
    await button.click();
    await dialog.getByRole("button", { name: "Trust and allow them" }).waitFor();
  });

  it("offers an update, reports the install and restarts; a failed install says so", async () => {
    const fixture = default_fixture();
    fixture.replies["plugin:updater|check"] = { value: { rid: 7, version: "0.3.0", currentVersion: "0.2.0" } };
    fixture.replies["plugin:process|restart"] = { value: null };
    const app = await suite.open(fixture);
    const page = app.page;
    const bar = page.getByRole("status");
    await bar.getByText("A new version is ready: 0.3.0").waitFor();
    await app.hold("plugin:updater|download_and_install");
    await bar.getByRole("button", { name: "Update and restart" }).click();
    const working = bar.getByRole("button", { name: "Working" });
    expect(await working.isDisabled()).toBe(true);
    await app.release("plugin:updater|download_and_install", { ok: false, error: "The update's signature is not valid." });
    await bar.locator(".warn-text", { hasText: "The update's signature is not valid." }).waitFor();
    expect(await app.sent("plugin:process|restart")).toEqual([]);
    await app.reply("plugin:updater|download_and_install", { value: null });
    await bar.getByRole("button", { name: "Update and restart" }).click();
    await expect.poll(() => app.sent("plugin:process|restart")).toHaveLength(1);
    expect(await app.sent("plugin:updater|download_and_install")).toEqual([
      { rid: 7, headers: {} },
      { rid: 7, headers: {} },
    ]);
    await bar.getByRole("button", { name: "Close" }).click();
    expect(await page.getByRole("status").count()).toBe(0);
  });
});
