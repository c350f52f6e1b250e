// Feeds arbitrary bytes, as a plugin's manifest file, to the reader of an
// installed plugin. The plugin is always found (it has a commands folder),
// its texts are valid UTF-8 and within their limits.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/utf8.hpp"
#include "extensions/plugins.hpp"
#include "fuzz/fuzz_check.hpp"

using tarnix::fuzz::check;
namespace fs = std::filesystem;

namespace {

const fs::path& plugin_folder() {
  static const fs::path folder = [] {
    // A memory-backed folder where there is one: the file is rewritten per run.
    std::error_code ec;
    const fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path p = base / ("tarnix-fuzz-plugin-" + std::to_string(::getpid()));
    fs::create_directories(p / "plugin" / "commands");
    return p / "plugin";
  }();
  return folder;
}

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(plugin_folder() / "tarnix-plugin.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto plugin = tarnix::extensions::read_plugin_info(plugin_folder(), {});
  check(plugin.has_value(), "a plugin with a commands folder was not found");
  check(tarnix::base::is_valid_utf8(plugin->description), "the description is not UTF-8");
  check(tarnix::base::is_valid_utf8(plugin->version), "the version is not UTF-8");
  check(chars(plugin->description) <= tarnix::extensions::kPluginDescriptionCharLimit,
        "the description is too long");
  check(chars(plugin->version) <= tarnix::extensions::kPluginVersionCharLimit,
        "the version is too long");
  return 0;
}
