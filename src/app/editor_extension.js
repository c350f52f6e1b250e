// Opens Tarnix Desktop on the current project, optionally with a question about the selection.
// Tarnix Desktop only fills in its message box: nothing is sent until you press Enter there.
const vscode = require('vscode');
const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

const programName = 'tarnix-desktop';
// The Tarnix Desktop that wrote this extension.
const installedProgram = '';

function isProgram(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch (e) {
    return false;
  }
}

// Where the program may be, in the order they are tried: beside the link of
// the tarnix command in ~/.local/bin (the link itself, then the folder it
// points into), then on PATH, then where the program that wrote this is.
function candidates() {
  const found = [];
  const home = process.env.HOME;
  if (home) {
    const bin = path.join(home, '.local', 'bin');
    found.push(path.join(bin, programName));
    try {
      found.push(path.join(path.dirname(fs.realpathSync(path.join(bin, 'tarnix'))), programName));
    } catch (e) {
      // No tarnix command there.
    }
  }
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    if (path.isAbsolute(folder)) {
      found.push(path.join(folder, programName));
    }
  }
  if (installedProgram) {
    found.push(installedProgram);
  }
  return found;
}

function programPath() {
  const configured = vscode.workspace.getConfiguration('tarnix').get('path');
  if (configured) {
    return configured;
  }
  const all = candidates();
  // When it is nowhere, the message names where it was expected.
  return all.find(isProgram) || installedProgram || all[0] || programName;
}

function launch(question) {
  const folders = vscode.workspace.workspaceFolders;
  if (!folders || folders.length === 0) {
    vscode.window.showWarningMessage('Open a folder first.');
    return;
  }
  const program = programPath();
  if (!fs.existsSync(program)) {
    vscode.window.showErrorMessage(`Tarnix Desktop was not found at ${program}. Set "tarnix.path".`);
    return;
  }
  const args = ['--open', folders[0].uri.fsPath];
  if (question) {
    args.push('--ask', question);
  }
  // An argument vector, never a shell: the selected text cannot change what runs.
  try {
    const child = childProcess.spawn(program, args, { detached: true, stdio: 'ignore', shell: false });
    child.on('error', () => {});
    child.unref();
  } catch (e) {
    // A failure to start is not reported.
  }
}

function ask() {
  const editor = vscode.window.activeTextEditor;
  if (!editor) {
    launch();
    return;
  }
  const file = vscode.workspace.asRelativePath(editor.document.uri, false);
  const selection = editor.selection;
  if (selection.isEmpty) {
    launch(`@${file} `);
    return;
  }
  const place = `@${file} (lines ${selection.start.line + 1} to ${selection.end.line + 1})`;
  const text = editor.document.getText(selection).slice(0, 4000);
  launch(`${place}\n\n\`\`\`\n${text}\n\`\`\`\n\n`);
}

function activate(context) {
  context.subscriptions.push(
    vscode.commands.registerCommand('tarnix.open', () => launch()),
    vscode.commands.registerCommand('tarnix.ask', ask)
  );
}

function deactivate() {}

module.exports = { activate, deactivate };
