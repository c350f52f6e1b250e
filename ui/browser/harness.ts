// Runs the production build in Debian's chromium against the stand-in
// native side: a static server on 127.0.0.1 that sends the program's content
// security policy, a browser that resolves no other host, and a page whose
// native side is scripted by the test.

import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import { fake_native_source, launch_chromium, serve_dist } from "./chromium.mjs";

export { launch_chromium, serve_dist };

export type Reply = { value?: unknown } | { error: unknown };

export interface Fixture {
  /** A reply per command, or a list used one after the other (the last one
   *  stays). */
  replies: Record<string, Reply | Reply[]>;
}

const fake_native = fake_native_source();

export const SETTINGS = {
  language: "en",
  theme: "dark",
  model: "",
  mode: "ask",
  recents: ["/home/ann/shop"],
  account: { name: "ann", email: "ann@example.com", organization: "Shop Ltd" },
  device: "d1",
  trustedMcp: {},
  sandbox: null,
  disabledPlugins: [],
};

export function boot(over: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) {
  return {
    signedIn: true,
    settings: { ...SETTINGS, ...settings },
    openRequest: null,
    site: "https://tarnix.example",
    version: "0.2.0",
    ...over,
  };
}

export const PROJECT_INFO = {
  instructions: "TARNIX.md",
  commands: [{ name: "deploy", description: "Ship it", body: "Deploy to $ARGUMENTS now" }],
  projectMcp: null,
  mcpTrusted: false,
  userMcpFile: "/home/ann/.local/share/io.osprel.desktop/mcp.json",
  userHooksFile: "/home/ann/.local/share/io.osprel.desktop/hooks.json",
  skills: [],
  hooks: 0,
};

export const MODELS = [
  { id: "vendor/coder", name: "Coder", capabilities: { tools: true, vision: true }, pricing: { input: 0.15, output: 0.6 } },
  { id: "vendor/blind", name: "Blind", capabilities: { tools: true, vision: false } },
  { id: "vendor/embed", name: "Embed", category: "embedding" },
];

/** The replies of a signed-in person with one recent project. */
export function default_fixture(): Fixture {
  return {
    replies: {
      bootstrap: { value: boot() },
      sessions: { value: [] },
      usage: { value: { wallet: { available_usd: 12.5, reserved_usd: 0 }, charged_usd: 3, requests: 40, by_model: [] } },
      models: { value: MODELS },
      project_info: { value: PROJECT_INFO },
      add_project: { value: { project: "/home/ann/shop", recents: ["/home/ann/shop"] } },
      open_url: { value: null },
      project_files: { value: [] },
      stop: { value: null },
      set_mode: { value: null },
      answer: { value: null },
      "plugin:dialog|open": { value: "/home/ann/shop" },
      "plugin:dialog|message": { value: true },
    },
  };
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** One page of the front end with its own stand-in native side. */
export class App {
  readonly errors: string[] = [];
  private constructor(
    readonly context: BrowserContext,
    readonly page: Page,
  ) {}

  static async open(browser: Browser, url: string, fixture: Fixture = default_fixture()): Promise<App> {
    const context = await browser.newContext({ viewport: { width: 1240, height: 800 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: url });
    context.setDefaultTimeout(10_000);
    const page = await context.newPage();
    const app = new App(context, page);
    page.on("pageerror", (error) => app.errors.push(error.message));
    page.on("console", (message) => {
      if (message.type() === "error") app.errors.push(message.text());
    });
    await page.addInitScript({ content: `window.__fixture = ${JSON.stringify(fixture)};\n${await fake_native}` });
    await page.goto(url);
    return app;
  }

  emit(event: string, payload: unknown): Promise<void> {
    return this.page.evaluate(([e, p]) => (window as any).__native.emit(e, p), [event, payload] as const);
  }

  agent(session: string, event: Record<string, unknown>): Promise<void> {
    return this.emit("agent", { session, event });
  }

  sent(cmd: string): Promise<Record<string, unknown>[]> {
    return this.page.evaluate((c) => (window as any).__native.sent(c), cmd);
  }

  reply(cmd: string, reply: Reply | Reply[]): Promise<void> {
    return this.page.evaluate(([c, r]) => (window as any).__native.reply(c, r), [cmd, reply] as const);
  }

  hold(cmd: string): Promise<void> {
    return this.page.evaluate((c) => (window as any).__native.hold(c), cmd);
  }

  /** Answers the oldest held call of the command, once it has been made. */
  async release(cmd: string, reply: { ok: boolean; value?: unknown; error?: unknown }): Promise<void> {
    await this.page.waitForFunction((c) => (window as any).__native.pending(c) > 0, cmd);
    await this.page.evaluate(([c, r]) => (window as any).__native.release(c, r), [cmd, reply] as const);
  }

  /** The composer's text field. */
  get composer() {
    return this.page.getByPlaceholder("Ask Tarnix to build");
  }

  /** Sends a message from the composer and waits until the native side has it. */
  async send(text: string): Promise<void> {
    const before = (await this.sent("send_message")).length;
    await this.composer.fill(text);
    await this.composer.press("Enter");
    await expect.poll(async () => (await this.sent("send_message")).length).toBe(before + 1);
  }

  close(): Promise<void> {
    return this.context.close();
  }
}

/** Registers the suite's browser, server and page checks: every page ends
 *  without a script error or a refused resource (a content security policy
 *  violation shows as a console error). */
export function browser_suite(): { open(fixture?: Fixture): Promise<App> } {
  let browser: Browser;
  let server: Awaited<ReturnType<typeof serve_dist>>;
  let pages: App[] = [];
  beforeAll(async () => {
    [browser, server] = await Promise.all([launch_chromium(), serve_dist()]);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    const open = pages;
    pages = [];
    for (const app of open) {
      expect(app.errors).toEqual([]);
      await app.close();
    }
  });
  return {
    async open(fixture) {
      const app = await App.open(browser, server.url, fixture);
      pages.push(app);
      return app;
    },
  };
}
