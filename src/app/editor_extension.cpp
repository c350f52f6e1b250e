#include "app/editor_extension.hpp"

#include <zip.h>

#include <fmt/format.h>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/cli_installer.hpp"
#include "base/cancel.hpp"
#include "base/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/system_rules.hpp"
#include "session/project_paths.hpp"

namespace tarnix::app {

namespace {

// The line of the script that names the program which wrote it.
constexpr std::string_view kInstalledProgramLine = "const installedProgram = '';";

// Where the package manifest takes the version.
constexpr std::string_view kManifestVersion = "{version}";

// An XML file's text without the line end that ends the file: the package
// holds it as one.
std::string_view without_final_line_end(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// 1980-01-01 00:00 in the zip format's date and time fields.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

std::string_view vsix_package_json() {
  return kEditorExtensionPackage;
}
std::string vsix_extension_js(std::string_view installed_program) {
  std::string script(kEditorExtensionScript);
  const std::size_t at = script.find(kInstalledProgramLine);
  if (at == std::string::npos) return script;
  // Written as an ASCII JSON string, which is also a JavaScript string.
  const std::string literal = nlohmann::json(decode_lossy(installed_program))
                                  .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  script.replace(at, kInstalledProgramLine.size(),
                 fmt::format("const installedProgram = {};", literal));
  return script;
}
std::string_view vsix_content_types() {
  return without_final_line_end(kEditorExtensionContentTypes);
}

std::string vsix_version(std::string_view package_json) {
  auto value = nlohmann::json::parse(package_json, nullptr, false);
  if (value.is_object()) {
    auto it = value.find("version");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return "0.0.0";
}

std::string vsix_manifest(std::string_view version) {
  std::string manifest(without_final_line_end(kEditorExtensionManifest));
  const std::size_t at = manifest.find(kManifestVersion);
  if (at != std::string::npos) manifest.replace(at, kManifestVersion.size(), version);
  return manifest;
}

std::vector<VsixEntry> vsix_entries(std::string_view installed_program) {
  return {
      {"extension.vsixmanifest", vsix_manifest(vsix_version(kEditorExtensionPackage))},
      {"[Content_Types].xml", std::string(vsix_content_types())},
      {"extension/package.json", std::string(kEditorExtensionPackage)},
      {"extension/extension.js", vsix_extension_js(installed_program)},
  };
}

Result<void> write_vsix(const std::filesystem::path& path, std::string_view installed_program) {
  int open_error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (archive == nullptr) return fail(zip_error_text(open_error));

  // libzip reads the buffers when the archive is closed; they live until then.
  const auto entries = vsix_entries(installed_program);
  for (const auto& entry : entries) {
    zip_source_t* source =
        zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    zip_int64_t index = -1;
    if (source != nullptr) {
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0 ||
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) !=
            0 ||
        zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), kDosTime, kDosDate, 0) !=
            0) {
      std::string text = zip_strerror(archive);
      zip_discard(archive);
      return fail(std::move(text));
    }
  }
  if (zip_close(archive) != 0) {
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return fail(std::move(text));
  }
  return {};
}

Result<void> install_vscode() {
  // A folder of our own rather than a fixed name in the shared temporary
  // folder: nobody else can plant or swap the package before `code` reads it.
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(error_code_text(ec));
  const auto dir = temp / ("tarnix-vsix-" + uuid_v4_hex());
  if (!std::filesystem::create_directory(dir, ec)) {
    return fail(os_error_text(ec ? ec.value() : EEXIST));
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  struct RemoveDir {
    std::filesystem::path dir;
    ~RemoveDir() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } remove_dir{dir};
  if (ec) return fail(error_code_text(ec));

  const auto package = dir / kVsixFileName;
  // Without the program's own path the extension still looks in the usual places.
  auto self = running_executable();
  if (auto written = write_vsix(package, self ? self->native() : ""); !written) return written;

  platform::SpawnOptions options;
  options.program = platform::path_text(session::find_on_path("code"));
  options.args = {"--install-extension", platform::path_text(package), "--force"};
  options.stdin_mode = platform::Stdio::inherit;
  options.stdout_mode = platform::Stdio::pipe;
  options.stderr_mode = platform::Stdio::pipe;
  CancelToken never;
  auto done =
      platform::run_to_completion(std::move(options), std::chrono::nanoseconds::max(), never);
  if (!done) return fail(std::string(kVsCodeNotFoundText));
  if (!done->status.success()) return fail(std::string(trim(decode_lossy(done->err))));
  return {};
}

}  // namespace tarnix::app
