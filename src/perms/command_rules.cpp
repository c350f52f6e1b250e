/*
 * Classifies a command line by the risk it carries and by the key under which its approval is
 * kept. command_risk tries the table of regexes in order, then checks the absolute paths in the
 * command against the project root. command_approval_key looks only at punctuation and the first
 * two words. Patterns are rewritten for Unicode white space before they are compiled; the table
 * and the path regex are built once, on first use, and only read after that.
 */
#include "perms/command_rules.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <re2/re2.h>

#include "base/utf8.hpp"
#include "platform/system_rules.hpp"
#include "platform/unicode.hpp"

namespace tarnix::perms {

namespace {

// Holds views of string literals, which last as long as the program, so the table can be constexpr
// and DangerousPattern can keep the same views.
struct Row {
  std::string_view pattern;
  std::string_view label;
};

// clang-format off
constexpr Row kDangerousRows[] = {
    {R"re((?i)\b(rm|rmdir|rd|del|erase|ri|remove-item)\b[^\n;|&]*(\s-[a-z]*r|\s-fo|\s/s\b|\s/q\b|\*))re",
     "deletes many files"},
    {R"re((?i)(^|[\s;|&({/])(rm|rmdir|rd|del|erase|ri|remove-item|unlink|shred|mv|move|mi|move-item|ren|rni|rename-item)(\.exe)?(\s|$)|::(delete|move)\(|\.delete\()re",
     "deletes or moves files"},
    {R"re((?i)\b(format(\.com)?\s+[a-z]:|diskpart|format-volume|clear-disk|mkfs|dd\s+if=))re",
     "can erase a disk"},
    {R"re((?i)\b(shutdown|restart-computer|stop-computer|reboot)\b)re",
     "stops the computer"},
    {R"re((?i)\b(reg(\.exe)?\s+(add|delete|import)|set-itemproperty\s+[^\n]*hk(lm|cu):|new-itemproperty)\b)re",
     "changes the registry"},
    {R"re((?i)\bgit\b[^\n;|&]*\b(push|reset\s+--hard|clean\s+-[a-z]*f|checkout\s+--|restore\b|rebase|filter-branch))re",
     "publishes or discards git work"},
    {R"re((?i)\b(npm|pnpm|yarn|cargo)\s+publish\b|\btwine\s+upload\b|\bdocker\s+push\b)re",
     "publishes a package"},
    {R"re((?i)\b(invoke-expression|iex)\b|-enc(odedcommand)?\b|frombase64string|\b(curl|wget|iwr|irm|invoke-webrequest|invoke-restmethod)\b[^\n]*\|\s*(sh|bash|powershell|pwsh|python|node)\b)re",
     "runs code that cannot be reviewed"},
    {R"re((?i)\b(sudo|runas|gsudo)\b|-verb\s+runas)re",
     "asks for administrator rights"},
    {R"re((?i)\b(set-executionpolicy|schtasks|register-scheduledtask|new-service|sc(\.exe)?\s+(create|delete|config)|net\s+(user|localgroup)|netsh|takeown|icacls|bcdedit|vssadmin|cipher\s+/w)\b)re",
     "changes system settings"},
    {R"re((?i)\b(cmdkey|vaultcmd|get-credential|get-storedcredential)\b)re",
     "touches saved passwords"},
    {R"re((?i)\b(stop-process|taskkill|kill|pkill)\b)re",
     "stops running programs"},
    {R"re((?i)\b(curl|wget|iwr|irm|invoke-webrequest|invoke-restmethod|scp|sftp|ftp|ssh|send-mailmessage|start-bitstransfer)\b)re",
     "talks to another machine"},
    {R"re((?i)\$env:|\$home\b|%[a-z_]+%|(^|[\s='])~([\\/]|\s|$)|\[environment\]|hk(lm|cu):)re",
     kOutsideProjectLabel},
    {R"re((^|[\s='])\.\.([\\/]|\s|$|')|[\\/]\.\.([\\/]|\s|$))re",
     kOutsideProjectLabel},
    {R"re((?i)(^|[\s='])(\\\\|\\($|[a-z0-9_\s;|&])))re",
     kOutsideProjectLabel},
    {R"re((?i)(^|[^\w.])\.env\b|id_rsa|id_ed25519)re",
     "reads secrets"},
    // The same dangers in the forms of bash and the usual Linux tools, after
    // the rows above so that their labels keep precedence.
    {R"re((?i)\bfind\b[^\n;|&]*\s-delete\b|\brsync\b[^\n;|&]*\s--delete)re",
     "deletes many files"},
    {R"re((?i)(^|[\s;|&({])(truncate)(\s|$))re",
     "deletes or moves files"},
    {R"re((?i)\b(wipefs|fdisk|sfdisk|parted|sgdisk|blkdiscard|mkswap)\b)re",
     "can erase a disk"},
    {R"re((?i)\b(poweroff|halt)\b|(^|[\s;|&({])(init|telinit)\s+[06]\b)re",
     "stops the computer"},
    {R"re((?i)(^|[\s;|&({])(su|doas|pkexec)(\s|$))re",
     "asks for administrator rights"},
    {R"re((?i)\b(secret-tool|keyctl)\b)re",
     "touches saved passwords"},
    {R"re((?i)\b(systemctl|crontab|chown|chgrp|useradd|userdel|usermod|groupadd|visudo|iptables|ufw|sysctl|modprobe|insmod|rmmod)(\s|$)|(^|[\s;|&({])(service|passwd|mount|umount|nft)(\s|$))re",
     "changes system settings"},
    {R"re((?i)(^|[\s;|&({])eval(\s|$)|\bbase64\b[^\n|]*\s(-[a-z]*d|--decode)\b[^\n]*\|\s*(sh|bash|zsh|dash|ksh|python[0-9.]*|perl|ruby|node)\b)re",
     "runs code that cannot be reviewed"},
    {R"re((?i)\b(killall|xkill)\b)re",
     "stops running programs"},
    {R"re((?i)(^|[\s;|&({])(nc|ncat|netcat|socat|telnet)(\s|$))re",
     "talks to another machine"},
    {R"re((?i)\$\{home\})re",
     kOutsideProjectLabel},
};

// The drive form, and the POSIX form on Linux: a path that begins with one of
// the top-level folders, up to the same excluded characters.
constexpr std::string_view kAbsolutePathPattern =
    R"re((?i)\b[a-z]:[\\/][^\s'";|&,)]*|(^|[\s='])/(bin|boot|dev|etc|home|lib|lib32|lib64|libx32|lost\+found|media|mnt|opt|proc|root|run|sbin|snap|srv|sys|tmp|usr|var)\b[^\s'";|&,)]*)re";
// clang-format on

// Device files that commands name without reaching anything of the person's.
constexpr std::array<std::string_view, 6> kHarmlessDevices = {
    "/dev/null", "/dev/zero", "/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/tty"};

// The Unicode White_Space set, as a class body.
constexpr std::string_view kWhiteSpaceClassBody = R"re(\t-\r\x{85}\p{Z})re";

// RE2's `\s` is ASCII only; the patterns mean the Unicode set.
std::string with_unicode_white_space(std::string_view pattern) {
  // `in_class` tells whether the copy is between square brackets. There `\s` becomes just the
  // class body, as the brackets are already open; elsewhere it gets brackets of its own. So
  // `[\s;]` becomes `[\t-\r\x{85}\p{Z};]`.
  std::string out;
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        if (in_class) {
          out += kWhiteSpaceClassBody;
        } else {
          out += '[';
          out += kWhiteSpaceClassBody;
          out += ']';
        }
      } else {
        // Both characters of any other escape are copied together, so `\[` does not open a class
        // and the second backslash of `\\` is not taken for the start of `\s`.
        out += c;
        out += pattern[i + 1];
      }
      ++i;
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
    } else if (c == ']' && in_class) {
      in_class = false;
    }
    out += c;
  }
  return out;
}

// Table rows and the path pattern both pass through here, so they can be written with a plain
// `\s`.
std::shared_ptr<const re2::RE2> compile(std::string_view pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return std::make_shared<const re2::RE2>(with_unicode_white_space(pattern), options);
}

const re2::RE2& absolute_path_regex() {
  static const std::shared_ptr<const re2::RE2> regex = compile(kAbsolutePathPattern);
  return *regex;
}

// Backslashes turned into slashes, then lower case.
std::string comparable_path(std::string_view text) {
  std::string slashed(text);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  return lower_case(slashed);
}

// The root in the form that lies_outside compares with: `C:\Work\App` becomes `c:/work/app`. In
// `//?/c:/work` the colon is at index 5, hence the size test before it is read; erasing four
// characters leaves `c:/work`.
std::string project_root_text(const std::filesystem::path& project) {
  std::string root = comparable_path(base::decode_lossy(platform::path_text(project)));
  // An extended-length drive path (\\?\C:\...) is compared in its plain form,
  // the form commands write.
  if (root.size() >= 6 && root.starts_with("//?/") && root[5] == ':') root.erase(0, 4);
  return root;
}

bool lies_outside(std::string_view root, std::string_view matched) {
  // The POSIX branch of the path pattern also matches the character before the slash, so
  // `=/etc/hosts` arrives with its equals sign.
  size_t start = matched.find_first_not_of(" '=");
  // When nothing is left, substr at size() gives an empty path, while npos would throw.
  if (start == std::string_view::npos) start = matched.size();
  std::string path = comparable_path(matched.substr(start));
  if (std::ranges::find(kHarmlessDevices, path) != kHarmlessDevices.end()) return false;
  // The character after the root must be a slash. With root `c:/work`, `c:/work/a` goes on to the
  // next check but `c:/workshop/a` is outside, although it begins with the same text.
  if (path != root &&
      !(path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/')) {
    return true;
  }
  // A path that begins with the root can still climb out of it, as `c:/work/../other` does. Whole
  // pieces are compared, so a name like `a..b` passes, while any `..` piece counts as outside,
  // even in `c:/work/a/../b`.
  size_t begin = 0;
  while (true) {
    size_t end = path.find('/', begin);
    std::string_view piece = std::string_view(path).substr(
        begin, end == std::string::npos ? std::string::npos : end - begin);
    if (piece == "..") return true;
    if (end == std::string::npos) return false;
    begin = end + 1;
  }
}

// The code point at `i` and its length in bytes; an ill-formed byte counts
// as one character that is not white space.
std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  // The high bits of the first byte give the sequence length: 110 means two bytes, 1110 three,
  // 11110 four. Zero stands for a byte that cannot start a character.
  size_t len = b0 < 0x80           ? 1
               : (b0 >> 5) == 0x6  ? 2
               : (b0 >> 4) == 0xE  ? 3
               : (b0 >> 3) == 0x1E ? 4
                                   : 0;
  // The bounds test comes before the validity test, so a sequence cut off by the end of the text
  // is rejected. The returned length of 1 keeps the caller moving forward.
  if (len == 0 || i + len > text.size() || !base::is_valid_utf8(text.substr(i, len))) {
    return {0xFFFD, 1};
  }
  if (len == 1) return {b0, 1};
  // The mask drops the length bits, then each following byte adds six bits. For E3 80 80 the mask
  // is 0x0F, leaving 3, and two shifts give U+3000, an ideographic space.
  char32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  return {cp, len};
}

// The first `n` words of `text`, split at runs of Unicode white space.
std::vector<std::string_view> first_words(std::string_view text, size_t n) {
  // The words are views into `text`, which must outlive them. `word_start` is npos while the scan
  // is between words.
  std::vector<std::string_view> words;
  size_t i = 0;
  size_t word_start = std::string_view::npos;
  while (i < text.size() && words.size() < n) {
    auto [cp, len] = code_point_at(text, i);
    if (base::is_white_space(cp)) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, i - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  // A word that runs to the end of the text has no white space after it to close it, so it is
  // added here.
  if (word_start != std::string_view::npos && words.size() < n) {
    words.push_back(text.substr(word_start));
  }
  return words;
}

}  // namespace

// Pattern and label are kept as views, not copied, so the caller's text must outlive this object.
// pattern() gives the text before the white space rewriting, while matching uses the rewritten
// form.
DangerousPattern::DangerousPattern(std::string_view pattern, std::string_view label)
    : pattern_(pattern), label_(label), regex_(compile(pattern)) {}

bool DangerousPattern::matches(std::string_view text) const {
  return re2::RE2::PartialMatch(text, *regex_);
}

// The vector is not changed after it is built, so the returned span stays valid. Row order is kept
// because command_risk takes the first match.
std::span<const DangerousPattern> dangerous_command_patterns() {
  static const std::vector<DangerousPattern> table = [] {
    std::vector<DangerousPattern> rows;
    rows.reserve(std::size(kDangerousRows));
    for (const Row& row : kDangerousRows) rows.emplace_back(row.pattern, row.label);
    return rows;
  }();
  return table;
}

std::optional<std::string> command_risk(const std::filesystem::path& project,
                                        std::string_view command) {
  // With the quotes gone, `"rm" x` reads as `rm x`, which patterns that expect white space or the
  // start of the text before the name can match.
  std::string unquoted;
  unquoted.reserve(command.size());
  for (char c : command) {
    if (c != '"') unquoted += c;
  }
  // The order of rows decides the label: `rm -r x` matches the first two rows and gets "deletes
  // many files".
  for (const DangerousPattern& row : dangerous_command_patterns()) {
    if (row.matches(unquoted)) return std::string(row.label());
  }

  // The path scan reads the command with its quotes in place, because a double quote ends a path
  // in kAbsolutePathPattern.
  const std::string root = project_root_text(project);
  const re2::RE2& paths = absolute_path_regex();
  const re2::StringPiece text(command.data(), command.size());
  re2::StringPiece match;
  size_t pos = 0;
  // A path inside the project does not end the search; the first one outside does. Each round
  // resumes where the last match ended.
  while (pos <= text.size() &&
         paths.Match(text, pos, text.size(), re2::RE2::UNANCHORED, &match, 1)) {
    if (lies_outside(root, std::string_view(match.data(), match.size()))) {
      return std::string(kOutsideProjectLabel);
    }
    // `match` points into `text`, so the difference of the two pointers is its offset. An empty
    // match would leave `pos` in place, hence the extra step.
    size_t end = static_cast<size_t>(match.data() - text.data()) + match.size();
    pos = match.empty() ? end + 1 : end;
  }
  return std::nullopt;
}

std::string command_approval_key(std::string_view command) {
  const std::string_view trimmed = base::trim(command);
  // The equals sign marks a key that stands for this exact command, not for a two-word prefix.
  const std::string whole = "cmd:=" + std::string(trimmed);
  // Separators, pipes, redirections, substitutions and line breaks can make a command do more than
  // its first two words show, so `git status | sort` is remembered only as a whole.
  if (trimmed.find_first_of("\n\r$&(;<>`{|") != std::string_view::npos) return whole;
  const std::vector<std::string_view> words = first_words(trimmed, 2);
  if (words.size() < 2) return whole;
  const std::string_view second = words[1];
  // An option or something that looks like a path or file name is an argument, not a subcommand:
  // `cat notes.txt` gives `cmd:=cat notes.txt`.
  if (second.starts_with('-') || second.find_first_of("\\./") != std::string_view::npos) {
    return whole;
  }
  // Later words are left out, so `git status` and `git  status -s` share the key `cmd:git status`.
  return "cmd:" + std::string(words[0]) + " " + std::string(second);
}

}  // namespace tarnix::perms
