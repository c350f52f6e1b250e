#pragma once
// The editor extension: a small package that starts the desktop program on
// the editor's open folder (optionally with a question about the selection),
// written as a zip archive and installed through the editor's `code` command.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnix::app {

inline constexpr std::string_view kVsixFileName = "tarnix-desktop.vsix";

inline constexpr std::string_view kVsCodeNotFoundText =
    "VS Code was not found. Install it, or add its `code` command to PATH.";

// The extension's script as src/app/editor_extension.js holds it.
extern const std::string_view kEditorExtensionScript;
// The extension's package description as src/app/editor_extension_package.json holds it.
extern const std::string_view kEditorExtensionPackage;
// The package manifest as src/app/editor_extension.vsixmanifest holds it, with
// "{version}" where the version goes.
extern const std::string_view kEditorExtensionManifest;
// The package's content types as src/app/editor_extension_content_types.xml holds them.
extern const std::string_view kEditorExtensionContentTypes;

// The fixed texts of the package's files.
std::string_view vsix_package_json();   // "extension/package.json"
std::string_view vsix_content_types();  // "[Content_Types].xml"
// "extension/extension.js": the script, naming `installed_program` (the
// desktop program that writes the package) as the last place to look for
// the program; none when it is empty.
std::string vsix_extension_js(std::string_view installed_program);

// The `version` text of a package description, or "0.0.0" when it is
// missing, not a text, or the description is not JSON.
std::string vsix_version(std::string_view package_json);

// The package manifest for the given version.
std::string vsix_manifest(std::string_view version);

struct VsixEntry {
  std::string name;
  std::string content;
};

// The package's entries in the order they are written.
std::vector<VsixEntry> vsix_entries(std::string_view installed_program);

// Writes the package to `path`, replacing a file that exists there: every
// entry deflated and dated 1980-01-01 00:00, the script naming
// `installed_program`. Errors are the system's or the zip writer's text.
Result<void> write_vsix(const std::filesystem::path& path, std::string_view installed_program);

// Writes the package, its script naming the running program, into a new
// private folder under the system's temporary folder and runs `code --install-extension <package>
// --force`, `code` found on PATH. The folder is removed afterwards. Errors: the package could not
// be written (its text), `code` could not be started (kVsCodeNotFoundText), or `code` failed (its
// standard error, decoded lossily and trimmed).
Result<void> install_vscode();

}  // namespace tarnix::app
