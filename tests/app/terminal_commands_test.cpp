// The integrated terminal's commands and `term` events, with /bin/sh as the
// person's shell.

#include <sodium.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/app/test_transport.hpp"
#include "support/processes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::app {
namespace {

using tarnix::testing::ended;

using namespace std::chrono_literals;
using testing::TempDir;

// The answer of a terminal command that succeeds without a result.
const Outcome kNull{true, JsonText::null()};

// Base64 text is longer than what it encodes, so a buffer of the text's length is enough: "TDA="
// has four characters and gives the two bytes "L0". With no end pointer passed, libsodium reports
// an error unless the whole text was decoded.
std::string from_base64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t size = 0;
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  bytes.resize(size);
  return bytes;
}

// The decoded output of each terminal, in event order, and whether its final
// event (data null) came.
struct Output {
  // Joined over all events, because a marker the tests search for may be split between two of
  // them.
  std::string bytes;
  int events = 0;
  bool ended = false;
  bool after_end = false;  // an event after the final one
};

class TerminalCommandsTest : public ::testing::Test {
 protected:
  // Runs while the transport and the folder still exist, and ends shells that a failed test left
  // open. AppExitClosesEveryTerminal has called on_app_exit before, so a second call must do no
  // harm.
  ~TerminalCommandsTest() override { on_app_exit(app); }

  // The sizes go into the JSON as they stand, while the path is dumped as a JSON string so that
  // special characters are escaped. The reply is a JSON string too and is parsed to get the bare
  // id.
  std::string open(const std::string& cols = "80", const std::string& rows = "24") {
    Outcome o =
        transport.call("term_open", R"({"project":)" + nlohmann::json(dir.path().string()).dump() +
                                        R"(,"cols":)" + cols + R"(,"rows":)" + rows + "}");
    EXPECT_TRUE(o.ok) << o.value.text;
    return nlohmann::json::parse(o.value.text).get<std::string>();
  }

  Outcome write(const std::string& id, const std::string& data) {
    return transport.call("term_write", nlohmann::json{{"id", id}, {"data", data}}.dump());
  }

  // Collects events until `done` holds for the terminal's output, at most 10 s.
  template <class Done>
  const Output& until(const std::string& id, Done done) {
    // Running out of time is not a failure here: the output so far is returned, and callers have
    // to check it themselves.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is tested before any waiting, so output collected by an earlier call counts at
    // once.
    while (!done(outputs[id]) && std::chrono::steady_clock::now() < deadline) {
      for (const Event& e : transport.events().wait_and_take(100ms)) {
        EXPECT_EQ(e.name, "term");
        auto payload = nlohmann::json::parse(e.payload.text);
        // Events are filed under their own terminal, so waiting for one terminal loses nothing of
        // another's output.
        Output& out = outputs[payload.at("id").get<std::string>()];
        if (out.ended) out.after_end = true;
        ++out.events;
        if (payload.at("data").is_null()) {
          out.ended = true;
        } else {
          out.bytes += from_base64(payload.at("data").get<std::string>());
        }
      }
    }
    // References into a std::map stay valid when entries are added, so a caller's reference also
    // shows what later calls collect.
    return outputs[id];
  }
  const Output& until_text(const std::string& id, const std::string& text) {
    return until(id, [&](const Output& o) { return o.bytes.find(text) != std::string::npos; });
  }
  const Output& until_end(const std::string& id) {
    return until(id, [](const Output& o) { return o.ended; });
  }

  // Declared first, so the variable is set before the app is made and restored after the app is
  // gone.
  tarnix::testing::ScopedEnv shell{"SHELL", "/bin/sh"};
  TempDir dir;
  TestTransport transport{make_app(dir.path() / "data", {"tarnix-desktop"})};
  App& app = transport.app();
  std::map<std::string, Output> outputs;
};

TEST_F(TerminalCommandsTest, OpensTheShellInTheProjectWithLimitedSizes) {
  // Sizes out of range are brought to the nearest limit. stty prints rows before columns, so 0
  // columns and 1000 rows show as "300 2", and the later 9999 columns and 1 row as "2 500".
  std::string id = open("0", "1000");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The terminal also echoes the typed line, but there the Z is followed by "$(stty", so the
  // expected text can only match the command's output.
  EXPECT_EQ(write(id, "echo \"Z$(stty size)Z $(pwd) $TERM\"\n"), kNull);
  std::string expected = "Z300 2Z " + dir.path().string() + " xterm-256color";
  EXPECT_NE(until_text(id, expected).bytes.find(expected), std::string::npos);

  EXPECT_EQ(transport.call("term_resize", R"({"id":")" + id + R"(","cols":9999,"rows":1})"), kNull);
  EXPECT_EQ(write(id, "echo \"Z$(stty size)Z\"\n"), kNull);
  EXPECT_NE(until_text(id, "Z2 500Z").bytes.find("Z2 500Z"), std::string::npos);
}

TEST_F(TerminalCommandsTest, OutputComesInOrderAcrossManyEvents) {
  std::string id = open();
  // The end marker is typed as E$((1))D and printed as E1D, so the echo of the input does not end
  // the wait too early.
  EXPECT_EQ(write(id,
                  "i=0; while [ $i -lt 3000 ]; do echo \"L$i\"; i=$((i+1)); done; "
                  "echo \"E$((1))D\"\n"),
            kNull);
  const Output& out = until_text(id, "E1D");
  // The order is worth checking only if the output was really spread over several events.
  EXPECT_GT(out.events, 2);
  // The lines follow each other unbroken (the prompt may come before them).
  std::size_t at = out.bytes.find("L0\r\n");
  ASSERT_NE(at, std::string::npos) << out.bytes.substr(0, 200);
  // The position moves by each line's own length, 4 bytes for "L0\r\n" and 5 for "L10\r\n", so a
  // missing, repeated or foreign byte breaks the comparison at that line. The \r is added by the
  // terminal.
  for (int i = 0; i < 3000; ++i) {
    std::string line = "L" + std::to_string(i) + "\r\n";
    ASSERT_EQ(out.bytes.compare(at, line.size(), line), 0) << i;
    at += line.size();
  }
}

TEST_F(TerminalCommandsTest, CloseEndsTheWholeShellAndLaterCallsFindItClosed) {
  std::string id = open();
  std::string other = open();
  EXPECT_NE(id, other);
  // Prints the ids of the shell and of its background job. In the echoed input a quotation mark
  // follows the last P, so "P\r\n" is found in the real output alone.
  EXPECT_EQ(write(id, "sleep 1000 & echo \"P$$ $!P\"\n"), kNull);
  const Output& started =
      until(id, [](const Output& o) { return o.bytes.find("P\r\n") != std::string::npos; });
  std::size_t end = started.bytes.find("P\r\n");
  // Searches backwards for the opening P. In "P41 42P\r\n" end is 6 and begin is 0, which leaves
  // "41 42".
  std::size_t begin = started.bytes.rfind('P', end - 1);
  ASSERT_NE(begin, std::string::npos);
  auto pids = testing::pids_in(started.bytes.substr(begin + 1, end - begin - 1));
  ASSERT_EQ(pids.size(), 2u);

  EXPECT_EQ(transport.call("term_close", R"({"id":")" + id + R"("})"), kNull);
  const Output& closed = until_end(id);
  EXPECT_TRUE(closed.ended);
  // Closing must end the background job as well as the shell, or the sleep would outlive the
  // terminal.
  EXPECT_TRUE(ended(pids[0]));
  EXPECT_TRUE(ended(pids[1]));

  const Outcome closed_text{false, JsonText::string("That terminal is closed.")};
  EXPECT_EQ(write(id, "echo\n"), closed_text);
  EXPECT_EQ(transport.call("term_resize", R"({"id":")" + id + R"(","cols":80,"rows":24})"),
            closed_text);
  // Closing a closed terminal succeeds, unlike writing to it or resizing it.
  EXPECT_EQ(transport.call("term_close", R"({"id":")" + id + R"("})"), kNull);
  EXPECT_FALSE(outputs[id].after_end);

  // The other terminal still answers.
  EXPECT_EQ(write(other, "echo \"O$((1))K\"\n"), kNull);
  EXPECT_NE(until_text(other, "O1K").bytes.find("O1K"), std::string::npos);
}

// A job left running keeps the terminal open; the output still ends with
// the shell, and closing ends the job.
TEST_F(TerminalCommandsTest, AShellThatExitsEndsItsOutputAndStaysUntilClosed) {
  std::string id = open();
  // The job keeps the terminal device open after exit, so the final event cannot depend on the
  // device being closed by everyone.
  EXPECT_EQ(write(id, "sleep 1000 & echo \"P$!P\"; exit\n"), kNull);
  const Output& out = until_end(id);
  EXPECT_TRUE(out.ended);
  std::size_t end = out.bytes.find("P\r\n");
  ASSERT_NE(end, std::string::npos) << out.bytes;
  // The text handed over runs to the end of the output, so just the first number, the job's id, is
  // used.
  auto job = testing::pids_in(out.bytes.substr(out.bytes.rfind('P', end - 1) + 1));
  ASSERT_FALSE(job.empty());
  // The job has to be alive here, or the last check would not show that term_close ended it.
  EXPECT_FALSE(testing::gone_now(job[0]));

  // The guard is a temporary and is released at the end of the statement, before term_close needs
  // the same table.
  EXPECT_EQ((*app.terminals.table.lock())->count(id), 1u);
  EXPECT_EQ(transport.call("term_close", R"({"id":")" + id + R"("})"), kNull);
  EXPECT_EQ((*app.terminals.table.lock())->count(id), 0u);
  EXPECT_TRUE(ended(job[0]));
}

TEST_F(TerminalCommandsTest, OpenFailsForAPathThatIsNotAFolder) {
  auto file = dir.write("file.txt", "x");
  Outcome o = transport.call("term_open", R"({"project":)" + nlohmann::json(file.string()).dump() +
                                              R"(,"cols":80,"rows":24})");
  EXPECT_FALSE(o.ok);
  // A failed open must not leave an entry behind, since the caller got no id to close it with.
  EXPECT_TRUE((*app.terminals.table.lock())->empty());
}

TEST_F(TerminalCommandsTest, AppExitClosesEveryTerminal) {
  std::string id = open();
  // The shell reads $$ as its own id and the S after it as plain text, so the number stands
  // between two markers.
  EXPECT_EQ(write(id, "echo \"S$$S\"\n"), kNull);
  const Output& out =
      until(id, [](const Output& o) { return o.bytes.find("S\r\n") != std::string::npos; });
  std::size_t end = out.bytes.find("S\r\n");
  auto pids = testing::pids_in(out.bytes.substr(out.bytes.rfind('S', end - 1) + 1));
  ASSERT_FALSE(pids.empty());
  // Called directly, with no term_close before it, so the exit alone has to empty the table and
  // end the shell.
  on_app_exit(app);
  EXPECT_TRUE((*app.terminals.table.lock())->empty());
  EXPECT_TRUE(ended(pids[0]));
}

// The threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  // On Linux this folder has one entry for each thread of the process.
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

TEST_F(TerminalCommandsTest, InputToAShellThatDoesNotReadHoldsUpNoOtherTerminal) {
  // Taken before the first terminal opens, so that the threads serving the terminals show up as an
  // increase.
  const std::size_t threads = thread_count();
  std::string busy = open();
  std::string other = open();
  // sleep does not read its input, so what is written next piles up: 16 times 16384 bytes, 262144
  // in all. Each write still has to succeed without waiting for the shell.
  EXPECT_EQ(write(busy, "sleep 1000\n"), kNull);
  // Far more than the terminal's input buffer takes while nothing reads.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(write(busy, std::string(16384, 'x')), kNull);
  EXPECT_EQ(write(other, "echo \"O$((1))K\"\n"), kNull);
  EXPECT_NE(until_text(other, "O1K").bytes.find("O1K"), std::string::npos);
  EXPECT_EQ(transport.call("term_close", R"({"id":")" + busy + R"("})"), kNull);
  EXPECT_TRUE(until_end(busy).ended);
  EXPECT_EQ(transport.call("term_close", R"({"id":")" + other + R"("})"), kNull);
  EXPECT_TRUE(until_end(other).ended);

  // The blocked writer, like the readers, ends with its terminal.
  CancelToken never;
  // The token is not cancelled and serves as a plain pause. Threads may need a moment to finish
  // after the final events, so they get up to 1000 times 10 ms, about 10 seconds.
  for (int i = 0; i < 1000 && thread_count() > threads; ++i) never.wait_for(10ms);
  EXPECT_EQ(thread_count(), threads);
}

TEST_F(TerminalCommandsTest, APoisonedTableIsReportedAndClosingIgnoresIt) {
  try {
    // The exception leaves the block while the guard is held, and that is what poisons the lock.
    auto held = app.terminals.table.lock();
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
  const Outcome poisoned{false, JsonText::string("poisoned lock: another task failed inside")};
  EXPECT_EQ(
      transport.call("term_open", R"({"project":)" + nlohmann::json(dir.path().string()).dump() +
                                      R"(,"cols":80,"rows":24})"),
      poisoned);
  // No terminal "abc" exists, so this answer also shows that the poisoned lock is reported before
  // the id is looked up.
  EXPECT_EQ(write("abc", "ls\n"), poisoned);
  EXPECT_EQ(transport.call("term_resize", R"({"id":"abc","cols":80,"rows":24})"), poisoned);
  // Closing has to work on a poisoned table, or shells could no longer be ended after a failure
  // elsewhere.
  EXPECT_EQ(transport.call("term_close", R"({"id":"abc"})"), kNull);
}

}  // namespace
}  // namespace tarnix::app
