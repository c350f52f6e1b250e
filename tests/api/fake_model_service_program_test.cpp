// The fake model service's own program, started as a child the way the
// tests of other programs start it.

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fake_model_service.hpp"
#include "support/temp_dir.hpp"

// Starts the fake service program as a child with pipes on its standard input and output, reads
// the port it prints, and sends it one request over loopback. Closing the input pipe then tells
// the child to end. The log file is read after the child has been reaped, so what it wrote is
// complete by then.
extern char** environ;

namespace tarnix::testing {
namespace {

using json = nlohmann::json;

TEST(FakeModelService, StandaloneProgramPrintsItsPortAndServes) {
  TempDir dir;
  auto script = dir.write("s.json", R"({"models": {"body": {"data": [{"id": "m1"}]}}})");
  auto log = dir.path() / "log.jsonl";
  int out[2], in[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(in), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // The child must not keep the write end of its own standard input, or it would never see that
  // input close.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string prog = fake_model_service_program().string();
  std::vector<std::string> args = {prog, "--script", script.string(), "--port",
                                   "0",  "--log",    log.string()};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay alive and unchanged until the
  // spawn.
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  // While the parent held this write end, reading to end of file below could not finish.
  close(out[1]);

  // Reads standard output until `want` lines have come or it closes.
  std::string text;
  auto read_until = [&](bool to_eof) {
    char buf[256];
    pollfd p{out[0], POLLIN, 0};
    while ((to_eof || text.find('\n') == std::string::npos) && poll(&p, 1, 20000) == 1) {
      ssize_t n = read(out[0], buf, sizeof buf);
      // A read of 0 bytes is end of file and gives true; a read error gives false.
      if (n <= 0) return n == 0;
      text.append(buf, static_cast<size_t>(n));
    }
    return !to_eof;
  };
  ASSERT_TRUE(read_until(false));
  int port = std::stoi(text);

  httplib::Client cli("127.0.0.1", port);
  auto res = cli.Get("/v1/models", {{"Authorization", "Bearer sk-secret"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body), R"({"data": [{"id": "m1"}]})"_json);

  close(in[1]);  // the service ends when its standard input closes
  EXPECT_TRUE(read_until(true));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(out[0]);

  // Parsing the whole file as one value also shows that a single request was logged, since a
  // second line would make parse throw.
  json line = json::parse(dir.read("log.jsonl"));
  EXPECT_EQ(line["path"], "/v1/models");
  EXPECT_EQ(line["headers"]["authorization"], "Bearer [redacted]");
  EXPECT_EQ(dir.read("log.jsonl").find("sk-secret"), std::string::npos);
}

}  // namespace
}  // namespace tarnix::testing
