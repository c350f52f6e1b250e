/*
 * Checks the VS Code extension package that the program builds, and its installation through the
 * `code` command. The package is inspected twice: its raw local headers show order, method and
 * dates, and libzip shows that the archive is consistent and what the entries contain. The
 * generated texts are compared directly with the functions that produce them. The installation
 * tests put a shell script named `code` first on PATH, so they see the arguments and the package
 * without a real editor.
 */
#include "app/editor_extension.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The casts matter where `char` is signed: a byte such as 0xFF would otherwise become -1 and spoil
// the upper bits. The caller makes sure that both bytes exist.
unsigned le16(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
// Low half first: the bytes 50 4B 03 04 give 0x4B50 and 0x0403, together 0x04034B50.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return le16(b, at) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

// The local file headers of an archive, read straight from its bytes.
struct LocalHeader {
  std::string name;
  unsigned flags, method, time, date;
};
std::vector<LocalHeader> local_headers(const std::string& bytes) {
  std::vector<LocalHeader> out;
  std::size_t at = 0;
  // The loop ends at the first position that does not start with a local header's signature, which
  // in a plain archive is the central directory. A header cut off by the end of the data is not
  // read.
  while (at + 30 <= bytes.size() && le32(bytes, at) == 0x04034b50) {
    LocalHeader h{bytes.substr(at + 30, le16(bytes, at + 26)), le16(bytes, at + 6),
                  le16(bytes, at + 8), le16(bytes, at + 10), le16(bytes, at + 12)};
    // Skips the 30 fixed bytes, the name, the extra field and the compressed data. A name of 22
    // bytes, no extra field and 100 bytes of data move the position by 152.
    at += 30 + le16(bytes, at + 26) + le16(bytes, at + 28) + le32(bytes, at + 18);
    out.push_back(std::move(h));
  }
  return out;
}

// Every entry's name and content, read back with libzip.
std::vector<VsixEntry> read_archive(const fs::path& p) {
  int error = 0;
  // The consistency flag makes libzip refuse an archive whose local headers and central directory
  // disagree, which reading the entries alone might not reveal.
  zip_t* archive = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << error;
  std::vector<VsixEntry> out;
  // An ASSERT cannot leave a function that returns a value, so the failure is recorded above and
  // an empty list is returned. The callers' checks for four entries then fail too.
  if (archive == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    std::string content(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    EXPECT_EQ(zip_fread(file, content.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(file);
    out.push_back({st.name, content});
  }
  zip_close(archive);
  return out;
}

TEST(Vsix, PackageHoldsTheFourEntriesInOrderDeflatedAndDated1980) {
  TempDir dir;
  const auto path = dir.path() / "tarnix-desktop.vsix";
  ASSERT_TRUE(write_vsix(path, "/opt/tarnix/tarnix-desktop"));

  const auto headers = local_headers(read_file(path));
  ASSERT_EQ(headers.size(), 4u);
  const std::vector<std::string> names = {"extension.vsixmanifest", "[Content_Types].xml",
                                          "extension/package.json", "extension/extension.js"};
  for (std::size_t i = 0; i < headers.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(headers[i].name, names[i]);
    EXPECT_EQ(headers[i].method, 8u);  // deflate
    EXPECT_EQ(headers[i].time, 0u);
    // The day is in the low five bits and the month in the next four, with years counted from 1980
    // above them: 0x21 is 32 + 1, month 1 and day 1 of year 0.
    EXPECT_EQ(headers[i].date, 0x21u);  // 1980-01-01
    // With this bit set, the sizes would follow the data and be zero in the header, and
    // `local_headers` could not find the next entry.
    EXPECT_EQ(headers[i].flags & 0x8, 0u);
  }

  const auto entries = read_archive(path);
  ASSERT_EQ(entries.size(), 4u);
  // The version written here has to match the one in the package description, so a new version
  // changes this line and the first case of the version test.
  EXPECT_EQ(entries[0].content, vsix_manifest("0.2.0"));
  EXPECT_EQ(entries[1].content, vsix_content_types());
  EXPECT_EQ(entries[2].content, vsix_package_json());
  EXPECT_EQ(entries[3].content, vsix_extension_js("/opt/tarnix/tarnix-desktop"));
}

TEST(Vsix, TheScriptNamesTheProgramThatWroteIt) {
  const std::string line = "const installedProgram = '';";
  // The generated script is made from this exact line. If the line is reworded in the embedded
  // script, this check fails first and shows why the path is no longer filled in.
  ASSERT_NE(kEditorExtensionScript.find(line), std::string_view::npos);
  const std::string script = vsix_extension_js("/opt/tarnix/tarnix-desktop");
  EXPECT_EQ(script.find(line), std::string::npos);
  EXPECT_NE(script.find(R"(const installedProgram = "/opt/tarnix/tarnix-desktop";)"),
            std::string::npos);
  // Whatever the path holds, it stays one string of the script.
  EXPECT_NE(vsix_extension_js("/a'b\"c\\d\n\xFF\xE2\x80\xA8")
                .find(R"(const installedProgram = "/a'b\"c\\d\n\ufffd\u2028";)"),
            std::string::npos);
  EXPECT_NE(vsix_extension_js("").find(R"(const installedProgram = "";)"), std::string::npos);
}

TEST(Vsix, TextsHaveTheirFixedShape) {
  // The package description is two-space JSON with a final line end.
  const std::string package(vsix_package_json());
  // `ordered_json` keeps the keys in the order of the text, so the round trip can match byte for
  // byte. Plain `json` would sort them.
  EXPECT_EQ(nlohmann::ordered_json::parse(package).dump(2) + "\n", package);

  const std::string manifest = vsix_manifest("0.2.0");
  // Ten line ends and none after the last line make eleven lines.
  EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 10);
  EXPECT_NE(manifest.back(), '\n');
  EXPECT_NE(manifest.find(R"(<Identity Language="en-US" Id="tarnix-desktop" Version="0.2.0" )"
                          R"(Publisher="tarnix" />)"),
            std::string::npos);

  const std::string types(vsix_content_types());
  // The only line end is the one after the XML declaration, so the rest is a single line.
  EXPECT_EQ(std::count(types.begin(), types.end(), '\n'), 1);
  EXPECT_TRUE(types.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Types "));
}

TEST(Vsix, VersionComesFromThePackageDescription) {
  // A version that is not a string, a missing key and text that is not JSON all fall back to 0.0.0
  // instead of failing.
  struct Case {
    std::string_view package, version;
  } cases[] = {
      {vsix_package_json(), "0.2.0"}, {R"({"version": "1.2.3"})", "1.2.3"},
      {R"({"version": 1})", "0.0.0"}, {R"({})", "0.0.0"},
      {"not json", "0.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(vsix_version(c.package), c.version) << c.package;
}

TEST(Vsix, ReplacesAFileThatExists) {
  TempDir dir;
  const auto path = dir.write("tarnix-desktop.vsix", "not an archive");
  ASSERT_TRUE(write_vsix(path, ""));
  EXPECT_EQ(read_archive(path).size(), 4u);
}

TEST(Vsix, ReportsAFileThatCannotBeWritten) {
  TempDir dir;
  // The parent folder does not exist, and `write_vsix` reports that instead of creating it.
  auto r = write_vsix(dir.path() / "missing" / "tarnix-desktop.vsix", "");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}

// A stand-in `code` command in a folder of its own, put first on PATH, with
// the system's temporary folder inside the test's folder.
class InstallVscode : public ::testing::Test {
 protected:
  void stand_in(const std::string& body) {
    auto script = dir_.write("bin/code", "#!/bin/sh\n" + body);
    // Replaces the mode with read, write and execute for the owner. Without the execute right the
    // script could not be run as a command.
    fs::permissions(script, fs::perms::owner_all);
  }

  static std::string made(const fs::path& p) {
    fs::create_directories(p);
    return p.string();
  }

  // The order counts: the folder comes first, then its subfolders, then the variables that name
  // them. On the way out the environment is restored before the folder is removed.
  TempDir dir_;
  std::string bin_ = made(dir_.path() / "bin"), tmp_dir_ = made(dir_.path() / "tmp");
  ScopedEnv path_{"PATH", (bin_ + ":/usr/bin:/bin").c_str()};
  ScopedEnv tmp_{"TMPDIR", tmp_dir_.c_str()};
};

TEST_F(InstallVscode, HandsThePackageToCodeWithForce) {
  const auto log = dir_.path() / "args";
  const auto copy = dir_.path() / "copy.vsix";
  // Writes one argument per line and copies the second, the package path. The copy is needed
  // because the package itself is deleted before `install_vscode` returns.
  stand_in("printf '%s\\n' \"$@\" > '" + log.string() + "'\ncp \"$2\" '" + copy.string() + "'\n");

  // The second run shows that nothing left by the first gets in the way.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(install_vscode());
    std::istringstream args(read_file(log));
    std::string flag, package, force;
    std::getline(args, flag);
    std::getline(args, package);
    std::getline(args, force);
    EXPECT_EQ(flag, "--install-extension");
    EXPECT_EQ(fs::path(package).filename(), "tarnix-desktop.vsix");
    // The package lies in a private folder inside TMPDIR, so two steps up lead back to it.
    EXPECT_EQ(fs::path(package).parent_path().parent_path(), dir_.path() / "tmp");
    EXPECT_EQ(force, "--force");
    const auto entries = read_archive(copy);
    ASSERT_EQ(entries.size(), 4u);
    // The path in the script is that of the running program, which here is the test program
    // itself.
    EXPECT_EQ(entries[3].content, vsix_extension_js(fs::read_symlink("/proc/self/exe").native()));
    // The private folder is gone once `code` has finished.
    EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp"));
  }
}

TEST_F(InstallVscode, AFailureGivesCodesTrimmedErrorText) {
  // Shell `printf` turns \377 into the byte 0xFF, which is not valid UTF-8 and is expected back as
  // U+FFFD. The blanks and line ends around the text are trimmed, and what goes to standard output
  // is left out.
  stand_in("printf '  \\n Failed to install: \\377\\n\\t' >&2\necho ignored\nexit 3\n");
  auto r = install_vscode();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Failed to install: \xEF\xBF\xBD");
}

TEST_F(InstallVscode, NoCodeOnPathGivesTheNotFoundText) {
  // Hides the fixture's PATH for this test. The folder is empty, so no `code` can be found in it.
  ScopedEnv only_empty{"PATH", tmp_dir_.c_str()};
  auto r = install_vscode();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kVsCodeNotFoundText);
}

}  // namespace
}  // namespace tarnix::app
