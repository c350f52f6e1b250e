#include "exec/command_builder.hpp"

#include <gtest/gtest.h>

using namespace tarnix::exec;

namespace {

constexpr std::string_view kPrefix =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $ProgressPreference='SilentlyContinue'; ";
constexpr std::string_view kSuffix =
    "\nif (-not $?) { if ($LASTEXITCODE) { exit $LASTEXITCODE } else { exit 1 } }";

// Splits a Windows command line the way the C run time does for the quoting
// that quote_argument produces.
std::vector<std::string> split_windows(std::string_view line) {
  std::vector<std::string> args;
  std::string cur;
  bool in_arg = false, quoted = false;
  for (std::size_t i = 0; i < line.size();) {
    char c = line[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        cur.append(n / 2, '\\');
        if (n % 2 == 1) {
          cur.push_back('"');
          ++i;
        }
      } else {
        cur.append(n, '\\');
      }
      in_arg = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_arg = true;
      ++i;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) args.push_back(std::exchange(cur, {}));
      in_arg = false;
      ++i;
    } else {
      cur.push_back(c);
      in_arg = true;
      ++i;
    }
  }
  if (in_arg) args.push_back(cur);
  return args;
}

}  // namespace

TEST(PowerShellScript, WrapsTheCommandLineUnchanged) {
  for (std::string_view line :
       {"", "git status", "dir\r\nGet-ChildItem -Recurse \"C:\\a b\\\"", "echo 'x'\nexit 3\n"}) {
    EXPECT_EQ(powershell_script(line),
              std::string(kPrefix) + std::string(line) + std::string(kSuffix));
  }
}

TEST(PowerShellCommand, PlainAndSandboxedForms) {
  const std::filesystem::path project = "C:\\Users\\ana\\proj";
  auto plain = powershell_command(project, "ls");
  std::string script = powershell_script("ls");
  EXPECT_EQ(plain,
            (ProcessDescription{"powershell",
                                {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", script},
                                project,
                                {},
                                0x08000000}));

  auto boxed = sandboxed_powershell_command(project, "ls", "C:\\Program Files\\Tarnix\\tarnix.exe",
                                            "S-1-5-21-1-2-3-4", "C:\\Temp\\sbx");
  EXPECT_EQ(boxed, (ProcessDescription{"C:\\Program Files\\Tarnix\\tarnix.exe",
                                       {"__sandbox", "S-1-5-21-1-2-3-4", "powershell", "-NoLogo",
                                        "-NoProfile", "-NonInteractive", "-Command", script},
                                       project,
                                       {{"TEMP", "C:\\Temp\\sbx"}, {"TMP", "C:\\Temp\\sbx"}},
                                       0x08000000}));
}

TEST(QuoteArgument, WindowsRules) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a b\\", "\"a b\\\\\""},
      {"C:\\work", "C:\\work"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"tab\there", "\"tab\there\""},
      {"two\nlines", "\"two\nlines\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"a\\b c", "\"a\\b c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.in), c.out) << c.in;
}

TEST(BuildCommandLine, ScriptReachesPowerShellAsOneArgument) {
  for (std::string_view line :
       {"git log -1 --format=\"%h %s\"", "echo \"a\\\" b\\\\\"", "dir C:\\x\\", "", "a\\\\",
        "Write-Output \"\"\"quoted\"\"\"\n  second line\t"}) {
    auto d = sandboxed_powershell_command("C:\\p", line, "C:\\Program Files\\Tarnix\\tarnix.exe",
                                          "S-1-5-21-1-2-3-4", "C:\\t");
    std::vector<std::string> argv{d.program};
    argv.insert(argv.end(), d.args.begin(), d.args.end());
    EXPECT_EQ(split_windows(build_command_line(argv)), argv) << line;
  }
  auto d = sandboxed_powershell_command("C:\\p", "git log -1 --format=\"%h %s\"",
                                        "C:\\Program Files\\Tarnix\\tarnix-desktop.exe",
                                        "S-1-5-21-1-2-3-4", "C:\\t");
  std::vector<std::string> argv{d.program};
  argv.insert(argv.end(), d.args.begin(), d.args.end());
  EXPECT_EQ(
      build_command_line(argv),
      "\"C:\\Program Files\\Tarnix\\tarnix-desktop.exe\" __sandbox S-1-5-21-1-2-3-4 powershell "
      "-NoLogo -NoProfile -NonInteractive -Command \"" +
          std::string(kPrefix) + "git log -1 --format=\\\"%h %s\\\"" + std::string(kSuffix) + "\"");
}

TEST(ShellCommand, BashWithoutStartupFiles) {
  EXPECT_EQ(shell_command("/home/ana/proj", "echo \"hi\"; exit 3"),
            (ProcessDescription{"/bin/bash",
                                {"--noprofile", "--norc", "-c", "echo \"hi\"; exit 3"},
                                "/home/ana/proj",
                                {},
                                0}));
}
