// The editor extension's script (src/app/editor_extension.js, which the
// desktop program packs into the extension it installs), run against a
// stand-in editor module and the real file system of a temporary folder.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import script from "../../src/app/editor_extension.js?raw";

// Node's own modules, by a name the type checker leaves alone: the front end
// is typed for the browser.
const node_module = (name: string): Promise<any> => import(/* @vite-ignore */ `node:${name}`);
const fs = await node_module("fs");
const path = await node_module("path");
const os = await node_module("os");
const node_process = await node_module("process");

interface Selection {
  first: number; // lines counted from 0, as the editor counts them
  last: number;
  text: string;
}

interface Setup {
  env?: Record<string, string>;
  setting?: string;
  installed?: string;
  folder?: string | null;
  editor?: { file: string; selection: Selection | null };
}

interface Spawned {
  program: string;
  args: string[];
  options: Record<string, unknown>;
}

let root = "";
let workspace = "";

beforeEach(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), "tarnix-extension-"));
  workspace = path.join(root, "project");
  fs.mkdirSync(workspace);
});

afterEach(() => {
  fs.rmSync(root, { recursive: true, force: true });
});

// An executable file at `relative` in the test's folder; gives its path.
function program(relative: string, mode = 0o755): string {
  const file = path.join(root, relative);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, "#!/bin/sh\n");
  fs.chmodSync(file, mode);
  return file;
}

// Loads the script as the editor does and activates it.
function extension(setup: Setup = {}) {
  const folder = setup.folder === undefined ? workspace : setup.folder;
  const warnings: string[] = [];
  const errors: string[] = [];
  const spawned: Spawned[] = [];
  const commands = new Map<string, () => void>();
  const selection = setup.editor?.selection;
  const vscode = {
    workspace: {
      workspaceFolders: folder === null ? undefined : [{ uri: { fsPath: folder } }],
      getConfiguration: (section: string) => ({
        get: (key: string) => (section === "tarnix" && key === "path" ? (setup.setting ?? "") : undefined),
      }),
      asRelativePath: (uri: { fsPath: string }, with_folder: boolean) =>
        with_folder ? `project/${path.relative(workspace, uri.fsPath)}` : path.relative(workspace, uri.fsPath),
    },
    window: {
      showWarningMessage: (text: string) => warnings.push(text),
      showErrorMessage: (text: string) => errors.push(text),
      activeTextEditor: setup.editor && {
        document: {
          uri: { fsPath: path.join(workspace, setup.editor.file) },
          getText: () => selection?.text ?? "",
        },
        selection: {
          isEmpty: selection === null,
          start: { line: selection?.first ?? 0 },
          end: { line: selection?.last ?? 0 },
        },
      },
    },
    commands: {
      registerCommand: (name: string, run: () => void) => {
        commands.set(name, run);
        return { dispose: () => commands.delete(name) };
      },
    },
  };
  const child_process = {
    spawn: (program: string, args: string[], options: Record<string, unknown>) => {
      spawned.push({ program, args, options });
      return { on: () => undefined, unref: () => undefined };
    },
  };
  const modules: Record<string, unknown> = { vscode, child_process, fs, path };
  const source =
    setup.installed === undefined
      ? script
      : script.replace("const installedProgram = '';", `const installedProgram = ${JSON.stringify(setup.installed)};`);
  const module = { exports: {} as { activate: (c: unknown) => void; deactivate: () => void } };
  const env = setup.env ?? { HOME: path.join(root, "home"), PATH: "" };
  new Function("require", "module", "exports", "process", source)(
    (name: string) => modules[name],
    module,
    module.exports,
    { env },
  );
  const context = { subscriptions: [] as unknown[] };
  module.exports.activate(context);
  return {
    run: (name: string) => commands.get(name)?.(),
    spawned,
    warnings,
    errors,
    context,
    exports: module.exports,
  };
}

const home = () => path.join(root, "home");

describe("the program the extension starts", () => {
  it("is found beside the tarnix link, then on PATH, then where the desktop program was", () => {
    const installed = program("usr/lib/tarnix/tarnix-desktop");
    const on_path = program("elsewhere/bin/tarnix-desktop");
    const beside_target = program("opt/tarnix/tarnix-desktop");
    // A relative entry of PATH is passed over, even where it names the program.
    const relative = path.dirname(program("relative/bin/tarnix-desktop"));
    const env = {
      HOME: home(),
      PATH: [path.relative(node_process.cwd(), relative), path.join(root, "nothing"), path.dirname(on_path)].join(":"),
    };
    program("opt/tarnix/tarnix");

    const started = () => {
      const e = extension({ env, installed });
      e.run("tarnix.open");
      expect(e.errors).toEqual([]);
      return e.spawned[0]?.program;
    };
    expect(started()).toBe(on_path);
    fs.mkdirSync(path.join(home(), ".local/bin"), { recursive: true });
    fs.symlinkSync(path.join(root, "opt/tarnix/tarnix"), path.join(home(), ".local/bin/tarnix"));
    expect(started()).toBe(beside_target);
    const beside_link = program("home/.local/bin/tarnix-desktop");
    expect(started()).toBe(beside_link);

    // A file that cannot be run is passed over.
    fs.chmodSync(beside_link, 0o644);
    fs.rmSync(path.join(home(), ".local/bin/tarnix"));
    fs.rmSync(on_path);
    expect(started()).toBe(installed);
  });

  it("is the setting when one is given, found or not", () => {
    const installed = program("usr/lib/tarnix/tarnix-desktop");
    const chosen = program("chosen/tarnix-desktop");
    let e = extension({ setting: chosen, installed });
    e.run("tarnix.open");
    expect(e.spawned.map((s) => s.program)).toEqual([chosen]);

    const missing = path.join(root, "missing/tarnix-desktop");
    e = extension({ setting: missing, installed });
    e.run("tarnix.open");
    expect(e.spawned).toEqual([]);
    expect(e.errors).toEqual([`Tarnix Desktop was not found at ${missing}. Set "tarnix.path".`]);
  });

  it("is reported missing where it was expected when it is nowhere", () => {
    let e = extension({ installed: path.join(root, "gone/tarnix-desktop") });
    e.run("tarnix.open");
    expect(e.errors).toEqual([`Tarnix Desktop was not found at ${root}/gone/tarnix-desktop. Set "tarnix.path".`]);
    e = extension();
    e.run("tarnix.open");
    expect(e.errors).toEqual([
      `Tarnix Desktop was not found at ${home()}/.local/bin/tarnix-desktop. Set "tarnix.path".`,
    ]);
    expect(e.spawned).toEqual([]);
  });
});

describe("the commands", () => {
  const launched = (setup: Setup, command: string) => {
    const e = extension({ installed: program("usr/lib/tarnix/tarnix-desktop"), ...setup });
    e.run(command);
    expect(e.errors).toEqual([]);
    expect(e.spawned.length).toBeLessThanOrEqual(1);
    return e;
  };

  it("open the workspace's first folder, detached, without a shell", () => {
    const e = launched({}, "tarnix.open");
    expect(e.spawned[0]?.args).toEqual(["--open", workspace]);
    expect(e.spawned[0]?.options).toEqual({ detached: true, stdio: "ignore", shell: false });
    expect(e.context.subscriptions).toHaveLength(2);
    expect(e.exports.deactivate()).toBeUndefined();
  });

  it("want an open folder", () => {
    const e = launched({ folder: null }, "tarnix.ask");
    expect(e.warnings).toEqual(["Open a folder first."]);
    expect(e.spawned).toEqual([]);
  });

  it("ask about the file when nothing is selected, and without a question when no editor is open", () => {
    expect(launched({ editor: { file: "src/a.ts", selection: null } }, "tarnix.ask").spawned[0]?.args).toEqual([
      "--open",
      workspace,
      "--ask",
      "@src/a.ts ",
    ]);
    expect(launched({}, "tarnix.ask").spawned[0]?.args).toEqual(["--open", workspace]);
  });

  it("ask about the selected lines, the text cut to 4,000 units", () => {
    const selection = { first: 2, last: 4, text: "let x = 1;" };
    expect(launched({ editor: { file: "src/a.ts", selection } }, "tarnix.ask").spawned[0]?.args[3]).toBe(
      "@src/a.ts (lines 3 to 5)\n\n```\nlet x = 1;\n```\n\n",
    );
    const long = { first: 0, last: 0, text: "é".repeat(4100) };
    expect(launched({ editor: { file: "b.md", selection: long } }, "tarnix.ask").spawned[0]?.args[3]).toBe(
      `@b.md (lines 1 to 1)\n\n\`\`\`\n${"é".repeat(4000)}\n\`\`\`\n\n`,
    );
  });
});
