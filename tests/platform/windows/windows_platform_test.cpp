// The Windows forms of the platform layer, against the real system calls.
#include <windows.h>

#include <wincred.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "platform/credentials.hpp"
#include "platform/data_dir.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/folder_listing.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/program_search.hpp"
#include "platform/sandbox_facts.hpp"
#include "platform/unicode.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The literal target names in the credential tests below repeat this service after "api-key.", so
// a change here has to be made there too.
constexpr std::string_view kService = "Tarnix Test Service";

TEST(WindowsCredentialStore, GenericCredentialWithUtf16SecretReplacedAndRemoved) {
  // A run that stopped halfway may have left the entry behind, so it is removed first and the
  // result is ignored. Absence then reads as a value holding nullopt, not as an error.
  auto store = system_credential_store();
  (void)store->remove(kService, "api-key");
  EXPECT_EQ(store->read(kService, "api-key").value(), std::nullopt);

  ASSERT_TRUE(store->write(kService, "api-key", "first"));
  // Same service and user as the write before, so this has to replace the secret; the read below
  // would give "first" otherwise.
  ASSERT_TRUE(store->write(kService, "api-key",
                           "s\xC3\xA9"
                           "cond"));
  EXPECT_EQ(store->read(kService, "api-key").value(),
            "s\xC3\xA9"
            "cond");

  // The entry as the system keeps it: target "{user}.{service}", the user
  // name, enterprise persistence and the secret in UTF-16LE without a
  // terminator.
  PCREDENTIALW found = nullptr;
  ASSERT_TRUE(::CredReadW(L"api-key.Tarnix Test Service", CRED_TYPE_GENERIC, 0, &found));
  EXPECT_STREQ(found->UserName, L"api-key");
  EXPECT_EQ(found->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  const std::string blob(reinterpret_cast<const char*>(found->CredentialBlob),
                         found->CredentialBlobSize);
  // Six UTF-16 units of two bytes make 12 bytes: the é is the single unit 00E9 here, though it
  // took two bytes in the UTF-8 that was written. The length is given because the literal holds
  // zero bytes and would otherwise end at the first.
  EXPECT_EQ(blob, std::string("s\0\xE9\0c\0o\0n\0d\0", 12));
  ::CredFree(found);

  // The value tells whether there was an entry to remove: true the first time, false the second,
  // and neither is an error.
  EXPECT_TRUE(store->remove(kService, "api-key").value());
  EXPECT_FALSE(store->remove(kService, "api-key").value());
  EXPECT_EQ(store->read(kService, "api-key").value(), std::nullopt);
}

TEST(WindowsCredentialStore, ASecretThatIsNotUtf16ReadsAsNoKey) {
  std::wstring target = L"api-key.Tarnix Test Service";
  std::wstring user = L"api-key";
  // Three bytes cannot be split into two-byte units, so this blob is no UTF-16 text. It is written
  // with the system call itself, past the store.
  BYTE odd[3] = {'a', 0, 'b'};
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.CredentialBlobSize = sizeof odd;
  credential.CredentialBlob = odd;
  ASSERT_TRUE(::CredWriteW(&credential, 0));
  auto store = system_credential_store();
  EXPECT_EQ(store->read(kService, "api-key").value(), std::nullopt);
  // The unreadable entry still counts as present for a removal, which also clears it for the next
  // run.
  EXPECT_TRUE(store->remove(kService, "api-key").value());
}

// A value that another thread makes longer while it is read is read whole,
// in UTF-8, never past what the system wrote.
TEST(WindowsEnvironment, AValueThatGrowsMeanwhileIsReadWhole) {
  const std::string name = "TARNIX_TEST_GROWING";
  const std::string short_value = "t\xC3\xA4rnix";
  std::string long_value;
  // One round adds 5 UTF-16 units or 11 UTF-8 bytes, so the long value has 1500 units against the
  // 6 of the short one. A buffer measured for the short value is far too small if the writer gets
  // in between.
  for (int i = 0; i < 300; ++i) long_value += "\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80";
  set_environment_variable(name, short_value);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      set_environment_variable(name, long_value);
      set_environment_variable(name, short_value);
    }
  });
  int wrong = 0;
  // Mistakes are counted, not asserted, because leaving the test here would destroy a thread that
  // is not joined and end the program. The loop stops at the first mistake.
  for (int i = 0; i < 20000 && wrong == 0; ++i) {
    const auto value = environment_variable(name);
    // The variable is set before the writer starts and then just switches between two values, so a
    // missing value or a mixture of both means a broken read.
    if (!value || (*value != short_value && *value != long_value)) ++wrong;
  }
  done = true;
  writer.join();
  remove_environment_variable(name);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(environment_variable(name), std::nullopt);
}

TEST(WindowsDataDir, RoamingApplicationDataFolder) {
  TempDir tmp;
  ScopedEnv appdata("APPDATA", tmp.path());
  EXPECT_EQ(data_dir_path().value(), tmp.path() / "io.osprel.desktop");
  // data_dir_path just names the folder while data_dir also creates it, so the absence has to be
  // checked between the two calls.
  EXPECT_FALSE(fs::exists(tmp.path() / "io.osprel.desktop"));
  EXPECT_EQ(data_dir().value(), tmp.path() / "io.osprel.desktop");
  EXPECT_TRUE(fs::is_directory(tmp.path() / "io.osprel.desktop"));
  EXPECT_EQ(own_executable().value().extension(), ".exe");
}

TEST(WindowsFiles, ReplaceLeavesNoTemporaryAndRemoveGivesTheSystemText) {
  TempDir tmp;
  const fs::path target = tmp.write("session.json", "old");
  EXPECT_TRUE(write_file_atomic(target, "new"));
  EXPECT_EQ(tmp.read("session.json"), "new");
  // A temporary file left behind by the replacement would show up in the target's folder by its
  // name.
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    EXPECT_FALSE(is_temp_file_name(entry.path().filename().string())) << entry.path();
  }
  EXPECT_TRUE(remove_file(target));
  EXPECT_FALSE(fs::exists(target));
  auto missing = remove_file(target);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.ends_with("(os error 2)")) << missing.error().message;
}

// The system's texts come from FormatMessageW, each with its code; a
// standard library code of the system's category gives the same text.
TEST(WindowsOsError, SystemTextsWithTheirCodes) {
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}) {
    const std::string text = os_error_text(static_cast<int>(code));
    const std::string tail = " (os error " + std::to_string(code) + ")";
    // For code 2 the tail is " (os error 2)". The size check asks for at least two characters of
    // system text in front of it, so a bare code does not pass.
    EXPECT_TRUE(text.size() > tail.size() + 1 && text.ends_with(tail)) << text;
    // FormatMessageW usually ends its texts with a line break, which has to be cut off before the
    // code is added.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(os_error(static_cast<int>(code)).message, text);
  }
  ::SetLastError(ERROR_PATH_NOT_FOUND);
  // The code is kept per thread and another system call could overwrite it, so it is read right
  // after it was set.
  EXPECT_EQ(last_os_error().message, os_error_text(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(error_code_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())),
            os_error_text(ERROR_FILE_NOT_FOUND));
  // This code is of the generic category, so its number is the C library's EINVAL, 22, and not a
  // Windows error code.
  EXPECT_TRUE(error_code_text(std::make_error_code(std::errc::invalid_argument))
                  .ends_with(" (os error 22)"));
}

// Wine implements neither fallback (renames and deletes by handle with
// POSIX semantics), so these run on a real Windows machine only.
TEST(WindowsFiles, RealWindowsOnly_ATargetHeldOpenIsStillReplaced) {
  TempDir tmp;
  const fs::path target = tmp.write("session.json", "old");
  // FILE_SHARE_DELETE allows others to rename over or delete the file while this handle is open.
  // Without it the replacement would meet a sharing violation.
  HANDLE held = ::CreateFileW(target.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(write_file_atomic(target, "new"));
  ::CloseHandle(held);
  EXPECT_EQ(tmp.read("session.json"), "new");
}

TEST(WindowsFiles, RealWindowsOnly_AReadOnlyFileIsStillRemoved) {
  TempDir tmp;
  const fs::path target = tmp.write("session.json", "old");
  // A plain DeleteFileW answers "access denied" for a file with this attribute, so remove_file
  // needs more than that call to succeed here.
  ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(remove_file(target));
  EXPECT_FALSE(fs::exists(target));
}

TEST(WindowsFiles, InsideTheProjectOnly) {
  TempDir tmp;
  tmp.write("proj/a/b.txt", "inside");
  // This file exists beside the project, so the refusals below come from the project's boundary
  // and not from a missing file.
  tmp.write("secret.txt", "outside");
  const fs::path project = tmp.path() / "proj";
  EXPECT_EQ(read_capped_inside(project, project / "a" / "b.txt", 100).value(), "inside");
  // Another spelling of the same folder is the same folder.
  fs::path upper = tmp.path() / "PROJ";
  EXPECT_EQ(read_capped_inside(project, upper / "A" / "b.txt", 100).value(), "inside");
  EXPECT_FALSE(read_capped_inside(project, tmp.path() / "secret.txt", 100));
  // As text this path begins with the project folder, so comparing prefixes without resolving ".."
  // would let it through.
  EXPECT_FALSE(read_capped_inside(project, project / ".." / "secret.txt", 100));
  const auto folder = read_capped_inside(project, project / "a", 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ReadFailure::Kind::folder);

  // The folder "new" does not exist yet; CreateFolders::Yes is what allows the write to make it.
  ASSERT_TRUE(write_inside(project, project / "new" / "c.txt", "made", CreateFolders::Yes));
  EXPECT_EQ(tmp.read("proj/new/c.txt"), "made");
  auto entries = list_inside(project, project).value();
  // The two entries are "a" and "new". The files inside them are not counted, since the listing
  // does not go deeper.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(remove_inside(project, project / "new" / "c.txt"));
  EXPECT_FALSE(fs::exists(project / "new" / "c.txt"));
}

TEST(WindowsFolderListing, HiddenAttributeAndKinds) {
  TempDir tmp;
  const fs::path hidden = tmp.write("hidden.txt", "x");
  tmp.write("plain.txt", "x");
  fs::create_directory(tmp.path() / "folder");
  ASSERT_TRUE(::SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
  auto listed = list_folder(tmp.path()).value();
  ASSERT_EQ(listed.size(), 3u);
  // The order of the listing is left open, so each entry is judged by its name. Hidden follows the
  // file attribute here; no name starts with a dot.
  for (const auto& entry : listed) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.hidden, entry.name == "hidden.txt");
    EXPECT_EQ(entry.kind, entry.name == "folder" ? EntryKind::Folder : EntryKind::File);
  }
}

TEST(WindowsFolderListing, MissingFolderAndFileAreErrors) {
  TempDir tmp;
  const fs::path file = tmp.write("f.txt", "x");
  EXPECT_FALSE(list_folder(tmp.path() / "missing"));
  EXPECT_FALSE(list_folder(file));
  auto open = open_folder(tmp.path()).value();
  // The open folder is handed over to the listing, so it must not be used after this line.
  EXPECT_EQ(list_open_folder(std::move(open)).value().size(), 1u);
}

TEST(WindowsFiles, CreateInsideRefusesWhatIsThereAndLeavesIt) {
  TempDir tmp;
  const fs::path project = tmp.path();
  ASSERT_TRUE(create_inside(project, project / "new.txt", "made"));
  EXPECT_EQ(tmp.read("new.txt"), "made");
  fs::create_directory(project / "folder");
  for (const char* name : {"new.txt", "folder"}) {
    SCOPED_TRACE(name);
    auto again = create_inside(project, project / name, "other");
    ASSERT_FALSE(again);
    // A file and a folder under the name give the same code, by which a caller can tell a taken
    // name from other failures.
    EXPECT_EQ(again.error().code, kFileExists);
  }
  EXPECT_EQ(tmp.read("new.txt"), "made");
  // Unlike write_inside with CreateFolders::Yes, create_inside does not make the missing folder.
  EXPECT_FALSE(create_inside(project, project / "missing" / "a.txt", ""));
}

TEST(WindowsFiles, RewriteOpenFileAndRemoveOnlyTheSameFile) {
  TempDir tmp;
  tmp.write("a.txt", "a long first text");
  const Fd folder = open_folder(tmp.path()).value();
  {
    const Fd file = open_beneath(folder, "a.txt", Access::update).value();
    // The new text is shorter than the old one, so the file has to be cut as well; overwriting
    // alone would leave "shortg first text".
    ASSERT_TRUE(rewrite_open_file(file, "short"));
  }
  EXPECT_EQ(tmp.read("a.txt"), "short");

  // Another file under the name stays.
  tmp.write("b.txt", "b");
  const Fd other = open_beneath(folder, "b.txt", Access::read).value();
  // The name leads to a.txt but the handle to b.txt, so nothing may be removed. This guards
  // against deleting a file that took over the name after the handle was opened.
  EXPECT_FALSE(remove_if_same(folder, "a.txt", other));
  EXPECT_EQ(tmp.read("a.txt"), "short");

  {
    const Fd same = open_beneath(folder, "a.txt", Access::read).value();
    ASSERT_TRUE(remove_if_same(folder, "a.txt", same));
  }
  // Windows can keep a deleted file's name until the last handle to it is closed, so the absence
  // is checked after the block has closed its handle.
  EXPECT_FALSE(fs::exists(tmp.path() / "a.txt"));
}

TEST(WindowsFiles, OpenFolderNoLinks) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "a" / "b");
  EXPECT_TRUE(open_folder_no_links(tmp.path() / "a" / "b"));
  EXPECT_FALSE(open_folder_no_links(tmp.path() / "a" / "missing"));
  EXPECT_FALSE(open_folder_no_links(fs::path("a") / "b"));
}

TEST(WindowsFacts, TemporaryFolderSandboxFactsAndIcu) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "own-temp");
  // Windows looks at TMP before TEMP when it names the temporary folder, so this one variable is
  // enough to redirect it.
  ScopedEnv tmp_var("TMP", tmp.path() / "own-temp");
  EXPECT_EQ(user_runtime_dir().value(), tmp.path() / "own-temp");

  const SandboxFacts& facts = sandbox_facts();
  EXPECT_FALSE(facts.stops_deletions);
  const std::vector<std::string_view> texts(facts.blocked_write_texts.begin(),
                                            facts.blocked_write_texts.end());
  EXPECT_EQ(texts, (std::vector<std::string_view>{"denied", "Acc\xC3\xA8s refus\xC3\xA9", "EPERM",
                                                  "EACCES", "UnauthorizedAccess"}));

  EXPECT_EQ(lower_case("\xC4\xB0X\xC3\x84"), "i\xCC\x87x\xC3\xA4");
}

TEST(WindowsEnvironment, ValuesReadAsUtf8AndASurrogateAloneAsBytesThatAreNotUtf8) {
  struct Case {
    const wchar_t* units;  // as the system keeps the value
    const char* bytes;     // as it reads
    bool valid;
  };
  // A surrogate without its pair is written as three bytes like other units of its size: D800
  // gives ED A0 80. Strict UTF-8 forbids that form, so the result is marked as not valid, but the
  // unit can be recovered from it.
  const Case cases[] = {
      {L"caf\u00E9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80", true},
      {L"a\xD800"
       L"b",
       "a\xED\xA0\x80"
       "b",
       false},
      {L"\xDFFF", "\xED\xBF\xBF", false},
      {L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80", false},  // a pair the wrong way round
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    ASSERT_TRUE(::SetEnvironmentVariableW(L"TARNIX_TEST_UNITS", c.units));
    const auto read = environment_variable("TARNIX_TEST_UNITS");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, c.bytes);
    EXPECT_EQ(tarnix::is_valid_utf8(*read), c.valid);
    // Set again from those bytes, the value is what it was.
    set_environment_variable("TARNIX_TEST_OTHER_UNITS", *read);
    wchar_t back[64] = {};
    // The returned length leaves out the terminator, so exactly the units of the value are
    // compared. The longest case has 7 units, the emoji counting as two, so 64 are enough.
    const DWORD n = ::GetEnvironmentVariableW(L"TARNIX_TEST_OTHER_UNITS", back, 64);
    EXPECT_EQ(std::wstring(back, n), std::wstring(c.units));
  }
  // Bytes that no UTF-16 reads as are set as replacement characters.
  set_environment_variable("TARNIX_TEST_OTHER_UNITS", "\xFF!");
  // The byte FF becomes U+FFFD, which reads back as EF BF BD; the "!" behind it is kept.
  EXPECT_EQ(environment_variable("TARNIX_TEST_OTHER_UNITS"), "\xEF\xBF\xBD!");
  remove_environment_variable("TARNIX_TEST_UNITS");
  remove_environment_variable("TARNIX_TEST_OTHER_UNITS");
}

// The helper is looked for beside the test program, so both have to be built into the same folder.
// The tests below rely on it printing each argument as its length in bytes, a colon and the
// argument, followed by its standard input.
fs::path echo_args() {
  return own_executable().value().parent_path() / "echo_args.exe";
}

TEST(WindowsProcess, CommandLineRoundTripsPipesExitCodeAndEnvironment) {
  TempDir tmp;
  // A Windows program gets one command line and splits it itself, so each argument tests a quoting
  // rule: spaces and tabs need quotes, inner quotes need a backslash, backslashes before a quote
  // are doubled, and an empty argument vanishes without a pair of quotes.
  const std::vector<std::string> args{"plain",       "with space",      "quote\"inside",
                                      "trailing\\",  "back\\\\\"slash", "",
                                      "caf\xC3\xA9", "tab\there"};
  SpawnOptions options;
  options.program = echo_args().string();
  options.args = args;
  options.working_dir = tmp.path();
  // A code other than 0 shows two things at once: the variable reached the child and its exit code
  // came back.
  options.env_set = {{"TARNIX_EXIT_CODE", "7"}};
  options.stdin_mode = Stdio::pipe;
  options.stdout_mode = Stdio::pipe;
  Child child = spawn(options).value();
  ASSERT_TRUE(child.stdin_pipe().write_all("from stdin"));
  // Closing our end tells the child that its input is over. A child that reads to the end would
  // otherwise never finish, and the loop below would wait with it.
  child.stdin_pipe().reset();
  std::string out;
  std::array<char, 4096> buffer;
  // A read of 0 bytes means the end of the output. The output is drained before the wait, because
  // a child blocked on a full pipe would never exit.
  for (std::size_t n; (n = child.stdout_pipe().read_some(buffer).value()) > 0;) {
    out.append(buffer.data(), n);
  }
  EXPECT_EQ(child.wait().value().code, 7);
  std::string expected;
  // The length counts bytes, so "café" gives 5 and the empty argument gives "0:".
  for (const auto& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
  EXPECT_EQ(out, expected + "from stdin");
}

// A value given to the child reaches it as the variable it was read from,
// a surrogate without its pair included.
TEST(WindowsProcess, AVariableSetForTheChildKeepsALoneSurrogate) {
  SpawnOptions options;
  options.program = echo_args().string();
  // The literal is split because "b" is a hex digit and would otherwise be taken into the escape
  // before it.
  options.env_set = {{"TARNIX_ECHO_UNITS",
                      "a\xED\xA0\x80"
                      "b\xC3\xA9"}};
  options.stdin_mode = Stdio::null;
  options.stdout_mode = Stdio::pipe;
  Child child = spawn(options).value();
  std::string out;
  std::array<char, 4096> buffer;
  for (std::size_t n; (n = child.stdout_pipe().read_some(buffer).value()) > 0;) {
    out.append(buffer.data(), n);
  }
  EXPECT_EQ(child.wait().value().code, 0);
  // The helper prints the units in hexadecimal, so the lone surrogate shows as d800; a replacement
  // character would show as fffd.
  EXPECT_EQ(out, "0061 d800 0062 00e9 ");
}

TEST(WindowsProcess, RunToCompletionAndATimeLimit) {
  SpawnOptions options;
  options.program = echo_args().string();
  options.args = {"one"};
  auto done = run_to_completion(options, std::chrono::seconds(30), CancelToken()).value();
  EXPECT_EQ(done.out, "3:one\n");
  EXPECT_TRUE(done.status.success());

  // Reading a pipe that no one closes: the limit ends the child.
  options.stdin_mode = Stdio::inherit;
  SpawnOptions waits = options;
  waits.program = "cmd.exe";
  // ping sends about one request a second, so 30 of them take some 29 seconds; an end within 20
  // shows that the limit worked. It runs as a child of cmd.exe and shares its output pipe, so
  // ending cmd.exe alone could leave that pipe open.
  waits.args = {"/c", "ping", "-n", "30", "127.0.0.1"};
  const auto start = std::chrono::steady_clock::now();
  auto limited = run_to_completion(waits, std::chrono::milliseconds(500), CancelToken()).value();
  EXPECT_TRUE(limited.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  SpawnOptions absent;
  absent.program = "no-such-program-here";
  auto missing = spawn(absent);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.ends_with("(os error 2)")) << missing.error().message;
}

TEST(WindowsProcess, BatchFilesRunInTheCommandInterpreter) {
  TempDir tmp;
  const fs::path script = tmp.write("serve.cmd", "@echo [%1] [%2]\r\n@exit /b 3\r\n");
  SpawnOptions options;
  options.program = script.string();
  // Outside quotes the interpreter would split "two words" into two arguments and take "&" as the
  // start of another command.
  options.args = {"two words", "a&b"};
  auto done = run_to_completion(options, std::chrono::seconds(30), CancelToken()).value();
  // Each argument arrives whole, in its quotes.
  EXPECT_EQ(done.out, "[\"two words\"] [\"a&b\"]\r\n");
  EXPECT_EQ(done.status.code, 3);

  // The interpreter expands %PATH% inside quotes too, so quoting cannot carry this argument over
  // unchanged and spawn refuses it.
  options.args = {"%PATH%"};
  auto refused = spawn(options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "batch file arguments are invalid");
}

TEST(WindowsProgramSearch, SemicolonListWithQuotesAndAbsoluteEntriesOnly) {
  TempDir tmp;
  tmp.write("bin/tool.exe", "x");
  // A folder with the name of the program, placed earlier in the list than the real file, must be
  // passed over.
  fs::create_directories(tmp.path() / "folder" / "tool.exe");
  const std::string abs = tmp.path().string();
  // In order: a relative entry, an empty one, the quoted folder whose tool.exe is a folder, and
  // the quoted bin with the file. The first three give nothing, so the last one decides.
  const std::string list = "bin;;\"" + abs + "\\folder\";\"" + abs + "\\bin\"";
  EXPECT_EQ(search_program("tool.exe", list), tmp.path() / "bin" / "tool.exe");
  EXPECT_EQ(search_program("tool.exe", "bin;.\\bin"), std::nullopt);
  // A name that already holds a separator is not looked up in the list.
  EXPECT_EQ(search_program("sub\\tool.exe", list), std::nullopt);
}

}  // namespace
}  // namespace tarnix::platform
