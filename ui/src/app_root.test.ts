// @vitest-environment happy-dom
import { h, render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppRoot } from "./AppRoot";
import type { BootInfo, Settings } from "./contract";
import type { Shell } from "./shell";
import type { SignInScreenProps } from "./SignInScreen";
import { FakeNative, settle } from "./test_support";
import type { MainShellProps } from "./use_shell";

// The screens stand in here so that the test can reach what the root hands them.
const seen = vi.hoisted(() => ({
  signin: null as SignInScreenProps | null,
  main: null as MainShellProps | null,
  shells: [] as Shell[],
}));
vi.mock("./SignInScreen", () => ({
  SignInScreen: (props: SignInScreenProps) => {
    seen.signin = props;
    return h("div", { class: "signin" }, props.t("signin"));
  },
}));
vi.mock("./MainShell", async () => {
  const { use_shell } = await import("./use_shell");
  return {
    MainShell: (props: MainShellProps) => {
      seen.main = props;
      const { shell } = use_shell(props);
      if (seen.shells.at(-1) !== shell) seen.shells.push(shell);
      return h("div", { class: "main-shell" }, props.t("new_chat"));
    },
  };
});

class FakeMediaQuery extends EventTarget {
  matches = false;
  set(dark: boolean): void {
    this.matches = dark;
    this.dispatchEvent(new Event("change"));
  }
}

const settings = (over: Partial<Settings> = {}): Settings => ({
  language: "",
  theme: "",
  model: "",
  mode: "ask",
  recents: ["/p"],
  account: null,
  device: "",
  trustedMcp: {},
  sandbox: null,
  disabledPlugins: [],
  ...over,
});
const boot = (signedIn: boolean, over: Partial<Settings> = {}): BootInfo => ({
  settings: settings(over),
  signedIn,
  openRequest: null,
  site: "https://tarnix.example",
  version: "0.2.0",
});

let container: HTMLElement;
let media: FakeMediaQuery;
let native: FakeNative;
const root = () => document.documentElement;

async function flush(): Promise<void> {
  for (let i = 0; i < 3; i++) await act(() => settle());
}

async function mount(reply: BootInfo | (() => unknown)): Promise<void> {
  native.on("bootstrap", typeof reply === "function" ? reply : () => reply);
  await act(() => render(h(AppRoot, null), container));
  await flush();
}

beforeEach(() => {
  seen.signin = null;
  seen.main = null;
  seen.shells = [];
  media = new FakeMediaQuery();
  vi.spyOn(window, "matchMedia").mockImplementation(() => media as unknown as MediaQueryList);
  vi.spyOn(navigator, "language", "get").mockReturnValue("en-US");
  root().removeAttribute("data-theme");
  root().removeAttribute("lang");
  container = document.createElement("div");
  document.body.append(container);
  native = new FakeNative({
    sessions: () => [],
    usage: () => ({ wallet: { available_usd: 1 } }),
    models: () => [],
    project_info: () => null,
    sign_out: () => null,
  });
});

afterEach(async () => {
  await act(() => render(null, container));
  container.remove();
  vi.restoreAllMocks();
});

describe("AppRoot", () => {
  it("shows the loading view until bootstrap answers, and keeps it when bootstrap fails", async () => {
    await mount(() => {
      throw "no";
    });
    expect(container.innerHTML).toBe('<div class="center dim">…</div>');
    expect(root().getAttribute("lang")).toBe("en");
    expect(root().getAttribute("data-theme")).toBe("light");
  });

  it("signed out: the sign-in screen, then the main window once the sign-in is done", async () => {
    await mount(boot(false, { language: "fr" }));
    expect(container.textContent).toBe("Se connecter avec Tarnix");
    expect(seen.signin).toMatchObject({ site: "https://tarnix.example", language: "fr" });
    expect(native.listening("agent")).toBe(0);
    native.on("bootstrap", () => boot(true, { language: "fr" }));
    await act(() => seen.signin!.on_done());
    await flush();
    expect(container.textContent).toBe("Nouvelle discussion");
    expect(native.sent("sessions")).toHaveLength(1);
    expect(native.listening("agent")).toBe(1);
  });

  it("the sign-in screen's language change saves the setting and switches the texts", async () => {
    await mount(boot(false));
    native.on("save_settings", (args) => settings({ ...(args.patch as object) }));
    await act(() => seen.signin!.change_language("fr"));
    await flush();
    expect(native.sent("save_settings")).toEqual([{ patch: { language: "fr" } }]);
    expect(root().getAttribute("lang")).toBe("fr");
    expect(container.textContent).toBe("Se connecter avec Tarnix");
  });

  it("a failed settings save rejects to the caller and changes nothing", async () => {
    await mount(boot(true));
    native.on("save_settings", () => {
      throw "Cannot write settings.json";
    });
    const before = seen.main!.boot;
    await expect(seen.main!.save_settings_patch({ theme: "dark" })).rejects.toBe("Cannot write settings.json");
    await flush();
    expect(seen.main!.boot).toBe(before);
  });

  it.each([
    ["fr", "en-US", "fr"],
    ["en", "fr-FR", "en"],
    ["de", "fr-CA", "fr"],
    ["", "de-DE", "en"],
  ])("language setting %j with the web view in %s gives lang %s", async (language, webview, lang) => {
    vi.spyOn(navigator, "language", "get").mockReturnValue(webview);
    await mount(boot(true, { language }));
    expect(root().getAttribute("lang")).toBe(lang);
  });

  it("the system theme follows the system scheme; a fixed theme does not", async () => {
    media.matches = true;
    await mount(boot(true, { theme: "system" }));
    expect(root().getAttribute("data-theme")).toBe("dark");
    media.set(false);
    expect(root().getAttribute("data-theme")).toBe("light");
    native.on("save_settings", () => settings({ theme: "dark" }));
    await act(() => seen.main!.save_settings_patch({ theme: "dark" }));
    await flush();
    expect(root().getAttribute("data-theme")).toBe("dark");
    media.set(false);
    expect(root().getAttribute("data-theme")).toBe("dark");
  });

  it("keeps the main window's state across a boot refresh and settings changes", async () => {
    await mount(boot(true));
    const shell = seen.shells[0]!;
    native.emit("agent", { session: "s", event: { kind: "text", text: "kept" } });
    native.on("bootstrap", () => boot(true, { recents: ["/other"] }));
    await act(() => seen.main!.refresh_boot());
    await flush();
    expect(seen.shells).toEqual([shell]);
    expect(shell.state.sessionStates.s?.streaming).toBe("kept");
    expect(shell.state.project).toBe("/p");
  });

  it("each language change loads again but keeps the event subscriptions", async () => {
    await mount(boot(true));
    native.on("save_settings", () => settings({ language: "fr" }));
    await act(() => seen.main!.save_settings_patch({ language: "fr" }));
    await flush();
    native.on("save_settings", () => settings({ language: "en" }));
    await act(() => seen.main!.save_settings_patch({ language: "en" }));
    await flush();
    expect(native.sent("sessions")).toHaveLength(3);
    expect(native.sent("usage")).toHaveLength(3);
    expect(native.sent("models")).toHaveLength(3);
    expect(native.sent("plugin:event|listen")).toHaveLength(2);
    expect(native.sent("plugin:event|unlisten")).toHaveLength(0);
  });

  it("signing out shows the sign-in screen and drops the main window with its subscriptions", async () => {
    await mount(boot(true));
    native.on("bootstrap", () => boot(false));
    await act(() => seen.shells[0]!.sign_out_and_reload());
    await flush();
    expect(container.textContent).toBe("Sign in with Tarnix");
    expect(native.listening("agent")).toBe(0);
    expect(native.listening("open-request")).toBe(0);
    native.on("bootstrap", () => boot(true));
    await act(() => seen.signin!.on_done());
    await flush();
    expect(seen.shells).toHaveLength(2);
    expect(seen.shells[1]!.state.sessionStates).toEqual({});
  });

  it("the window's focus loads the balance again", async () => {
    await mount(boot(true));
    window.dispatchEvent(new Event("focus"));
    await flush();
    expect(native.sent("usage")).toHaveLength(2);
  });
});
