#include "bin/tarnix/options.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "json/node.hpp"

namespace tarnix::cli {
namespace {

Result<void> check_text(const std::string& arg) {
  if (base::is_valid_utf8(arg)) return {};
  return fail(fmt::format("The argument '{}' is not valid UTF-8 text.", base::decode_lossy(arg)));
}

}  // namespace

Result<std::string> take_option_value(std::span<const std::string>& rest, std::string_view word) {
  if (rest.empty()) return fail(fmt::format("{} needs a value.", word));
  std::string value = rest.front();
  rest = rest.subspan(1);
  TRY(check_text(value));
  return value;
}

Result<session::Mode> parse_mode_option(std::string_view text) {
  json::Node node;
  node.kind = json::Kind::String;
  node.text = std::string(text);
  return session::parse_mode(node);
}

Result<CliOptions> parse_cli_options(std::span<const std::string> args) {
  CliOptions options;
  std::span<const std::string> rest = args;
  while (!rest.empty()) {
    const std::string& word = rest.front();
    rest = rest.subspan(1);
    TRY(check_text(word));

    std::optional<std::string>* text_field = nullptr;
    if (word == "-p" || word == "--print") {
      text_field = &options.print;
    } else if (word == "--model") {
      text_field = &options.model;
    } else if (word == "--cwd") {
      text_field = &options.cwd;
    } else if (word == "--mode") {
      const std::string value = TRY(take_option_value(rest, word));
      auto mode = parse_mode_option(value);
      if (!mode) return fail(fmt::format("Unknown mode '{}'.", value));
      options.mode = *mode;
      continue;
    } else if (word == "--continue") {
      options.continue_last = true;
      continue;
    } else if (word == "--no-sandbox") {
      options.no_sandbox = true;
      continue;
    } else {
      return fail(fmt::format("Unknown option '{}'. Try tarnix --help.", word));
    }
    *text_field = TRY(take_option_value(rest, word));
  }
  return options;
}

}  // namespace tarnix::cli
