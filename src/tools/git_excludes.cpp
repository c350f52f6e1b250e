/*
 * Walks git's configuration files in rising order of precedence and passes one optional setting
 * from file to file, so the last file that sets it wins. Each file is read by a small
 * character-level parser that writes its finding through a reference. An included file gets a
 * nested parser on the same reference, so its values take effect at the point of the include.
 * Reading stops at the first malformed line, but what was found before it stays. The final value
 * is then turned into a path, with a default used only when no file set the key.
 */
#include "tools/git_excludes.hpp"

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/system_rules.hpp"

namespace tarnix::tools {

namespace fs = std::filesystem;

namespace {

// The first file has depth 0 and includes are followed only below this depth, so files that
// include each other in a circle come to an end.
constexpr int kIncludeDepth = 10;

// Changes ASCII letters only and does not depend on the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An unset variable and an empty one give the same result here; a caller that must tell them apart
// has to ask the platform function itself.
std::string env(const char* name) {
  return platform::environment_variable(name).value_or("");
}

// `~/` and a bare `~` stand for the home folder.
fs::path expand_home(const std::string& value) {
  if (value == "~" || value.starts_with("~/")) {
    const auto home = env("HOME");
    if (home.empty()) return {};
    // For "~/x" the text from offset 2, "x", is joined to the home folder; a bare "~" leaves
    // nothing to join.
    return platform::text_path(home) / platform::text_path(value.substr(value.size() > 1 ? 2 : 1));
  }
  return platform::text_path(value);
}

// A reader of git's configuration syntax: sections, keys, quoted values,
// escapes, comments and lines continued with a backslash.
class ConfigReader {
 public:
  ConfigReader(std::string_view text, const fs::path& file, int depth,
               std::optional<std::string>& setting)
      : text_(text), file_(file), depth_(depth), setting_(setting) {
    // A UTF-8 byte order mark is stepped over, as its first byte would otherwise end the reading
    // at once.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  // Reads to the end or to the first line git would refuse.
  void run() {
    while (true) {
      int c = next();
      if (c < 0) return;
      if (c == '\n' || c == ' ' || c == '\t' || c == '\r') continue;
      if (c == '#' || c == ';') {
        skip_line();
        continue;
      }
      // A header does not use up its line, so a key may follow the "]" directly, as in `[core]
      // excludesFile = x`.
      if (c == '[') {
        if (!section()) return;
        continue;
      }
      if (!is_alnum(static_cast<char>(c))) return;
      // The first character of the key is already consumed, so it is handed on.
      if (!entry(static_cast<char>(c))) return;
    }
  }

 private:
  // The next character, a CR LF read as LF; -1 at the end.
  int next() {
    // Bytes are returned as unsigned values, so that byte 0xFF does not look like the -1 that
    // marks the end.
    if (pos_ >= text_.size()) return -1;
    const char c = text_[pos_++];
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') return text_[pos_++];
    return static_cast<unsigned char>(c);
  }

  void skip_line() {
    for (int c = next(); c >= 0 && c != '\n'; c = next()) {
    }
  }

  // Reads a header after its "[". The name is lowercased while a quoted subsection keeps its case:
  // `[Core]` gives "core" and `[A "Bc"]` gives "a.Bc".
  bool section() {
    std::string name;
    int c;
    for (c = next(); c >= 0 && (is_alnum(static_cast<char>(c)) || c == '-' || c == '.'); c = next())
      name += lower(static_cast<char>(c));
    if (c == ']') {
      section_ = name;
      return true;
    }
    if (c != ' ' && c != '\t') return false;
    while (c == ' ' || c == '\t') c = next();
    if (c != '"') return false;
    std::string sub;
    for (c = next(); c != '"'; c = next()) {
      if (c < 0 || c == '\n') return false;
      // The character after a backslash is taken as it is, so an escaped quote joins the name and
      // does not end the loop.
      if (c == '\\') {
        c = next();
        if (c < 0 || c == '\n') return false;
      }
      sub += static_cast<char>(c);
    }
    if (next() != ']') return false;
    section_ = name + "." + sub;
    return true;
  }

  // Reads one key and its value through the end of the line; false makes run() stop.
  bool entry(char first) {
    std::string key(1, lower(first));
    int c;
    for (c = next(); c >= 0 && (is_alnum(static_cast<char>(c)) || c == '-'); c = next())
      key += lower(static_cast<char>(c));
    while (c == ' ' || c == '\t') c = next();
    if (c < 0 || c == '\n') return true;  // a key without a value is true
    if (c != '=') return false;
    const auto value = parse_value();
    if (!value) return false;
    const auto full = section_ + "." + key;
    if (full == "core.excludesfile") {
      // An empty value also counts as set, which keeps git_excludes_file from using its default.
      setting_ = *value;
    } else if (full == "include.path" && depth_ < kIncludeDepth) {
      // A relative include starts from the folder of the file that names it, not from the current
      // directory. `included` and `text` must outlive the nested reader, which only refers to
      // them.
      fs::path included = expand_home(*value);
      if (!included.empty() && included.is_relative()) included = file_.parent_path() / included;
      if (!included.empty()) {
        if (const auto text = platform::read_file(included))
          ConfigReader(*text, included, depth_ + 1, setting_).run();
      }
    }
    return true;
  }

  // The value after "=": outer spaces dropped, inner runs of blanks kept as
  // spaces, quotes and escapes resolved, a comment outside quotes cut off.
  std::optional<std::string> parse_value() {
    std::string value;
    bool quoted = false;
    bool comment = false;
    std::size_t spaces = 0;
    while (true) {
      int c = next();
      // The end of the text closes a value just as a line break does; inside quotes both are an
      // error.
      if (c < 0) c = '\n';
      if (c == '\n') {
        if (quoted) return std::nullopt;
        return value;
      }
      if (comment) continue;
      if ((c == ' ' || c == '\t' || c == '\r') && !quoted) {
        // Blanks are only counted here and written once more text follows, so trailing ones
        // vanish: "a  b  " gives "a  b".
        if (!value.empty()) ++spaces;
        continue;
      }
      if (!quoted && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      value.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        // A backslash before a line break adds nothing and the value goes on in the next line.
        // Since next() turns CR LF into LF, this works for both line endings. An unknown escape,
        // or the end of the text, rejects the value.
        c = next();
        switch (c) {
          case '\n':
            continue;
          case 't':
            c = '\t';
            break;
          case 'b':
            c = '\b';
            break;
          case 'n':
            c = '\n';
            break;
          case '\\':
          case '"':
            break;
          default:
            return std::nullopt;
        }
        value += static_cast<char>(c);
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      value += static_cast<char>(c);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Held by reference, so the path must live as long as the reader.
  const fs::path& file_;
  int depth_;
  // Shared with the readers of included files; each new value replaces the one before.
  std::optional<std::string>& setting_;
  std::string section_;
};

// Letter case is ignored; an unset or empty variable is false.
bool env_true(const char* name) {
  std::string value = env(name);
  for (auto& c : value) c = lower(c);
  return value == "1" || value == "true" || value == "yes" || value == "on";
}

}  // namespace

std::optional<std::string> excludes_file_setting(const fs::path& file,
                                                 std::optional<std::string> current) {
  // When the file yields no text, `current` comes back unchanged.
  if (const auto text = platform::read_file(file)) ConfigReader(*text, file, 0, current).run();
  return current;
}

fs::path git_excludes_file(const fs::path& work_tree, const fs::path& common_dir) {
  const auto home = env("HOME");
  const auto xdg = env("XDG_CONFIG_HOME");
  const fs::path config_home = !xdg.empty()    ? platform::text_path(xdg)
                               : !home.empty() ? platform::text_path(home) / ".config"
                                               : fs::path();
  std::optional<std::string> setting;
  if (!env_true("GIT_CONFIG_NOSYSTEM")) {
    const auto system = env("GIT_CONFIG_SYSTEM");
    setting = excludes_file_setting(
        system.empty() ? fs::path("/etc/gitconfig") : platform::text_path(system), setting);
  }
  // Being set is what counts here, not being non-empty: even an empty value replaces both per-user
  // files below.
  if (platform::environment_variable("GIT_CONFIG_GLOBAL")) {
    setting = excludes_file_setting(platform::text_path(env("GIT_CONFIG_GLOBAL")), setting);
  } else {
    if (!config_home.empty())
      setting = excludes_file_setting(config_home / "git" / "config", setting);
    // Read after the file in the configuration folder, so a value in ~/.gitconfig overrides that
    // one.
    if (!home.empty())
      setting = excludes_file_setting(platform::text_path(home) / ".gitconfig", setting);
  }
  setting = excludes_file_setting(common_dir / "config", setting);
  if (!setting) return config_home.empty() ? fs::path() : config_home / "git" / "ignore";
  fs::path file = expand_home(*setting);
  // An empty path, such as from "~/x" without HOME, must stay empty and not turn into the work
  // tree itself.
  if (!file.empty() && file.is_relative()) file = work_tree / file;
  return file;
}

}  // namespace tarnix::tools
