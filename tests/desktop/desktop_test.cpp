// The desktop program in a real WebKitGTK window: the host program shows the
// embedded front end, and each test runs scripts in its page through the
// host's control channel. Runs under a virtual display and a private D-Bus
// session (see CMakeLists.txt).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sandbox.hpp"
#include "support/fake_model_service.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The environment of the programs started here: their own home and data
// folders, the display and bus of the test.
std::vector<std::string> program_environment(const std::filesystem::path& home,
                                             const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_DATA_HOME=") ||
        entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_CACHE_HOME=")) {
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  // An entry without "=" removes that variable.
  for (const auto& e : extra) {
    if (e.find('=') != std::string::npos) {
      env.push_back(e);
      continue;
    }
    std::erase_if(env, [&](const std::string& kept) { return kept.starts_with(e + "="); });
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Runs a program to its end; gives its exit code, or -1 when it did not end
// within `limit` (it is killed then).
int run_to_end(std::vector<std::string> args, const std::filesystem::path& home,
               const std::filesystem::path& cwd, std::chrono::seconds limit,
               const std::vector<std::string>& extra_env = {}) {
  auto env = program_environment(home, extra_env);
  auto argv = pointers(args);
  auto envp = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The host program with its control channel.
class Host {
 public:
  explicit Host(const std::filesystem::path& home, const std::vector<std::string>& extra_env = {}) {
    std::filesystem::create_directories(home / "data");
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {TARNIX_DESKTOP_HOST};
    auto env = program_environment(home, extra_env);
    auto argv = pointers(args);
    auto envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    reader_ = std::thread([this] { read_lines(); });
  }

  ~Host() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) close(output_);
  }

  // The first control line that `match` accepts, waiting at most `limit`.
  std::optional<json> wait_line(const std::function<bool(const json&)>& match,
                                std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> held(mutex_);
    std::optional<json> found;
    arrived_.wait_for(held, limit, [&] {
      for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        if (match(*it)) {
          found = *it;
          lines_.erase(it);
          return true;
        }
      }
      return closed_;
    });
    return found;
  }

  // The window is open and the front end's root has rendered.
  bool ready() {
    return wait_line([](const json& l) { return l.contains("ready"); }, 60s).has_value() &&
           eventually(
               "return location.href === 'tarnix://localhost/index.html' &&"
               " document.getElementById('root')?.childElementCount > 0;",
               60s);
  }

  // Runs `body` in the page; gives the control answer {"ok", "value"|"error"}.
  json run(const std::string& body, std::chrono::milliseconds limit = 30s) {
    int id = ++next_id_;
    send(json{{"id", id}, {"js", body}});
    auto answer = wait_line([id](const json& l) { return l.value("id", 0) == id; }, limit);
    return answer ? *answer : json{{"ok", false}, {"error", "no answer from the page"}};
  }

  // The value the script gives; fails the test when it failed.
  json value(const std::string& body) {
    json answer = run(body);
    EXPECT_TRUE(answer.value("ok", false)) << body << "\n" << answer.dump();
    return answer.value("value", json());
  }

  // Runs `body` until it gives true, at most `limit`.
  bool eventually(const std::string& body, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      json answer = run(body, 5s);
      if (answer.value("ok", false) && answer.value("value", json()) == json(true)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Runs `body` in the page without waiting for its answer.
  void post(const std::string& body) { send(json{{"id", ++next_id_}, {"js", body}}); }

  void close_window() { send(json{{"id", ++next_id_}, {"close", true}}); }

  // The dialogs open over the window, each {"title", "folder"}; with
  // Cancel::Yes they are cancelled.
  enum class Cancel : bool { No, Yes };
  json dialogs(Cancel cancel) {
    int id = ++next_id_;
    send(json{{"id", id}, {"dialogs", cancel == Cancel::Yes ? json("cancel") : json(true)}});
    auto answer = wait_line([id](const json& l) { return l.value("id", 0) == id; }, 30s);
    return answer ? answer->value("value", json()) : json();
  }

  // The exit code, waiting at most `limit`; -1 when the host did not end.
  pid_t pid() const { return pid_; }

  int wait_exit(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(20ms);
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void send(const json& line) {
    std::string text = line.dump() + "\n";
    ssize_t written = write(input_, text.data(), text.size());
    EXPECT_EQ(written, static_cast<ssize_t>(text.size()));
  }

  void read_lines() {
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = read(output_, buf, sizeof buf)) > 0;) {
      pending.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        // Other output (portal and keyring notices) is not for the tests.
        auto at = line.find("@@");
        if (at == std::string::npos) continue;
        json parsed = json::parse(line.substr(at + 2), nullptr, false);
        if (parsed.is_discarded()) continue;
        std::lock_guard<std::mutex> held(mutex_);
        lines_.push_back(std::move(parsed));
        arrived_.notify_all();
      }
    }
    std::lock_guard<std::mutex> held(mutex_);
    closed_ = true;
    arrived_.notify_all();
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<json> lines_;
  bool closed_ = false;
  int next_id_ = 0;
};

// Script prologue: the page's command channel, and a record of the events
// delivered to the page's dispatcher.
constexpr const char* kPrologue = R"js(
const send = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage({ cmd, args: args ?? {} });
const ipc = (globalThis.__tarnix_ipc ??= {});
if (!ipc.__recorded) {
  const original = ipc.dispatch;
  ipc.__recorded = [];
  ipc.dispatch = (handler, payload) => {
    ipc.__recorded.push([handler, payload]);
    if (original) original(handler, payload);
  };
}
)js";

std::string script(const std::string& body) {
  return std::string(kPrologue) + body;
}

std::string js_text(const std::string& text) {
  return json(text).dump();
}

class DesktopWindow : public ::testing::Test {
 protected:
  // The service's site, where the updater asks for the newest version.
  static void SetUpTestSuite() {
    site_ = new httplib::Server();
    site_->Get("/desktop/latest.json", [](const httplib::Request&, httplib::Response& res) {
      json manifest = {
          {"version", offered_.load() ? "0.3.0" : "0.2.0"},
          {"platforms",
           {{"linux-x86_64", {{"url", "http://127.0.0.1:1/u.tar.gz"}, {"signature", ""}}}}}};
      res.set_content(manifest.dump(), "application/json");
    });
    int port = site_->bind_to_any_port("127.0.0.1");
    serving_ = new std::thread([] { site_->listen_after_bind(); });
    home_ = new tarnix::testing::TempDir();
    host_ = new Host(home_->path(), {"TARNIX_SITE=http://127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(host_->ready()) << "the window did not open";
  }
  static void TearDownTestSuite() {
    delete host_;
    delete home_;
    site_->stop();
    serving_->join();
    delete serving_;
    delete site_;
    host_ = nullptr;
    home_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(host_, nullptr); }

  static std::string project() {
    auto dir = home_->path() / "project";
    std::filesystem::create_directories(dir);
    home_->write("project/alpha.txt", "a\n");
    return dir.string();
  }

  static tarnix::testing::TempDir* home_;
  static Host* host_;
  static httplib::Server* site_;
  static std::thread* serving_;
  static std::atomic<bool> offered_;
};

tarnix::testing::TempDir* DesktopWindow::home_ = nullptr;
Host* DesktopWindow::host_ = nullptr;
httplib::Server* DesktopWindow::site_ = nullptr;
std::thread* DesktopWindow::serving_ = nullptr;
std::atomic<bool> DesktopWindow::offered_{false};

TEST_F(DesktopWindow, RendersTheFrontEndFromTheEmbeddedFilesWithThePolicy) {
  EXPECT_TRUE(
      host_->eventually("return location.href === 'tarnix://localhost/index.html' &&"
                        " document.getElementById('root')?.childElementCount > 0;"));
  json page = host_->value(R"js(
    const r = await fetch('/index.html');
    const script = document.querySelector('script[type=module]').getAttribute('src');
    const s = await fetch(script);
    const missing = await fetch('/assets/missing.js');
    return { status: r.status, type: r.headers.get('content-type'),
             csp: r.headers.get('content-security-policy'), script,
             scriptType: s.headers.get('content-type'), scriptCsp: s.headers.get('content-security-policy'),
             missing: missing.status };
  )js");
  EXPECT_EQ(page["status"], 200);
  EXPECT_EQ(page["type"], "text/html; charset=utf-8");
  std::string csp = page.value("csp", "");
  EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << csp;
  EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost"), std::string::npos) << csp;
  EXPECT_EQ(page["scriptType"], "text/javascript; charset=utf-8");
  EXPECT_TRUE(page["scriptCsp"].is_null());
  EXPECT_EQ(page["missing"], 404);
}

TEST_F(DesktopWindow, CommandsAreAnsweredOrRefusedWithTheirTexts) {
  std::string folder = project();
  json replies = host_->value(
      script("return {"
             " boot: await send('bootstrap'),"
             " mcp: await send('mcp_status', { project: " +
             js_text(folder) +
             " }),"
             " missing: await send('mcp_status', { project: " +
             js_text(folder + "/none") +
             " }),"
             " usage: await send('usage', { days: 7 }),"
             " unknown: await send('no_such_command'),"
             " exit: await send('plugin:process|exit'),"
             " opener: await send('plugin:opener|open_url', { url: 'https://example.com/' }),"
             " setter: await send('plugin:window|set_title', { value: 'x' }),"
             " granted: await send('plugin:app|version'),"
             " badArgs: await send('stop', { id: 5 }),"
             "};"));
  EXPECT_EQ(replies["boot"]["ok"], true);
  EXPECT_EQ(replies["boot"]["value"]["version"], "0.2.0");
  // Task commands, answered from the pool: a reply, a text and an object refusal.
  EXPECT_EQ(replies["mcp"],
            json({{"ok", true}, {"value", {{"error", nullptr}, {"servers", json::array()}}}}));
  EXPECT_EQ(replies["missing"]["ok"], false);
  EXPECT_TRUE(replies["missing"]["error"].is_string());
  EXPECT_EQ(replies["usage"]["ok"], false);
  EXPECT_EQ(replies["usage"]["error"]["code"], "signed_out");
  EXPECT_EQ(replies["unknown"],
            json({{"ok", false}, {"error", "Command no_such_command not found"}}));
  EXPECT_EQ(replies["exit"],
            json({{"ok", false}, {"error", "Command plugin:process|exit not allowed by ACL"}}));
  EXPECT_EQ(replies["opener"],
            json({{"ok", false}, {"error", "Command plugin:opener|open_url not allowed by ACL"}}));
  EXPECT_EQ(replies["setter"]["error"], "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(replies["granted"], json({{"ok", true}, {"value", "0.2.0"}}));
  EXPECT_EQ(replies["badArgs"]["ok"], false);
  EXPECT_NE(
      replies["badArgs"]["error"].get<std::string>().find("invalid args `id` for command `stop`"),
      std::string::npos);
}

TEST_F(DesktopWindow, EventsEmittedOnOtherThreadsReachThePageInOrder) {
  std::string folder = project();
  json opened =
      host_->value(script("const listen = await send('plugin:event|listen', { event: 'term', "
                          "target: 'any', handler: 7001 });"
                          "const term = await send('term_open', { project: " +
                          js_text(folder) +
                          ", cols: 80, rows: 24 });"
                          "if (term.ok) await send('term_write', { id: term.value, data: 'echo "
                          "one-$((6*7)); echo two-$((7*8))\\n' });"
                          "return { listen, term };"));
  ASSERT_EQ(opened["listen"]["ok"], true);
  ASSERT_EQ(opened["term"]["ok"], true) << opened.dump();
  EXPECT_TRUE(
      host_->eventually(script("const text = ipc.__recorded.filter(([h, p]) => h === 7001 && "
                               "p.data).map(([, p]) => atob(p.data)).join('');"
                               "return text.includes('one-42') && text.includes('two-56') &&"
                               " text.indexOf('one-42') < text.indexOf('two-56');")));
  host_->value(script("await send('term_close', { id: " + opened["term"]["value"].dump() +
                      " }); return true;"));
}

TEST_F(DesktopWindow, AnInlineScriptIsBlockedByThePolicy) {
  host_->value("location.href = '/test/inline.html'; return true;");
  ASSERT_TRUE(host_->eventually(
      "return location.pathname === '/test/inline.html' && window.scriptRan === true;"));
  json probe = host_->value(
      "return { inline: window.inlineRan === true,"
      " style: getComputedStyle(document.getElementById('styled')).color,"
      " violations: window.violations };");
  EXPECT_EQ(probe["inline"], false);
  EXPECT_EQ(probe["style"], "rgb(1, 2, 3)");
  host_->value("location.href = '/index.html'; return true;");
  EXPECT_TRUE(
      host_->eventually("return location.pathname === '/index.html' && "
                        "document.getElementById('root')?.childElementCount > 0;"));
}

TEST_F(DesktopWindow, OtherOriginsAreNeitherLoadedNorReached) {
  httplib::Server server;
  std::atomic<int> hits{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("<p>elsewhere</p>", "text/html");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";

  json fetched = host_->value("try { await fetch(" + js_text(address) +
                              "); return 'reached'; } catch (e) { return 'refused'; }");
  EXPECT_EQ(fetched, "refused");
  host_->value("location.href = " + js_text(address) + "; return true;");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(host_->value("return location.href;"), "tarnix://localhost/index.html");
  EXPECT_EQ(hits.load(), 0);
  server.stop();
  serving.join();
}

TEST_F(DesktopWindow, ASecondLaunchHandsItsRequestToThePage) {
  std::string folder = project();
  host_->value(
      script("return await send('plugin:event|listen', { event: 'open-request', target: 'any', "
             "handler: 7002 });"));
  int code = run_to_end({TARNIX_DESKTOP_PROGRAM, "--open", "project", "--ask", "hi"}, home_->path(),
                        home_->path(), 30s);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(host_->eventually(script("return ipc.__recorded.some(([h]) => h === 7002);")));
  json received =
      host_->value(script("return ipc.__recorded.filter(([h]) => h === 7002).map(([, p]) => p);"));
  EXPECT_EQ(received, json::array({{{"project", folder}, {"ask", "hi"}}}));
}

TEST_F(DesktopWindow, TheUpdaterCommandsReachTheUpdater) {
  json current =
      host_->value(script("return await send('plugin:updater|check', { headers: {} });"));
  EXPECT_EQ(current, json({{"ok", true}, {"value", nullptr}}));
  offered_ = true;
  json unsigned_update = host_->value(script("return await send('plugin:updater|check', {});"));
  EXPECT_EQ(unsigned_update, json({{"ok", false}, {"error", "The update is not signed."}}));
  json unknown =
      host_->value(script("return await send('plugin:updater|download_and_install', { rid: 99, "
                          "onEvent: 5, headers: {} });"));
  EXPECT_EQ(unknown, json({{"ok", false}, {"error", "No such update is known; check again."}}));
  offered_ = false;
}

TEST(DesktopWithoutSessionBus, ASecondLaunchStillHandsOver) {
  tarnix::testing::TempDir home;
  std::filesystem::create_directories(home.path() / "project");
  const std::vector<std::string> no_bus = {"DBUS_SESSION_BUS_ADDRESS"};
  Host host(home.path(), no_bus);
  ASSERT_TRUE(host.ready());
  host.value(
      script("return await send('plugin:event|listen', { event: 'open-request', target: 'any', "
             "handler: 7003 });"));
  EXPECT_EQ(run_to_end({TARNIX_DESKTOP_PROGRAM, "--ask", "again", "--open", "project"}, home.path(),
                       home.path(), 30s, no_bus),
            0);
  ASSERT_TRUE(host.eventually(script("return ipc.__recorded.some(([h]) => h === 7003);")));
  EXPECT_EQ(
      host.value(script("return ipc.__recorded.filter(([h]) => h === 7003).map(([, p]) => p);")),
      json::array({{{"project", (home.path() / "project").string()}, {"ask", "again"}}}));
  host.close_window();
  EXPECT_EQ(host.wait_exit(30s), 0);
}

// The live processes below `root` (children, theirs, and so on) whose
// command name is `name`; the web processes may run inside their sandbox's
// launcher.
std::vector<pid_t> descendants_named(pid_t root, const std::string& name) {
  struct Proc {
    pid_t pid, ppid;
    char state;
    std::string comm;
  };
  std::vector<Proc> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = tarnix::testing::read_proc_file("/proc/" + pid + "/stat");
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
      continue;
    Proc p{std::stoi(pid), 0, 0, stat.substr(open + 1, close - open - 1)};
    std::istringstream rest(stat.substr(close + 2));
    rest >> p.state >> p.ppid;
    all.push_back(std::move(p));
  }
  std::vector<pid_t> below = {root};
  std::vector<pid_t> found;
  for (size_t i = 0; i < below.size(); ++i) {
    for (const auto& p : all) {
      if (p.ppid != below[i]) continue;
      below.push_back(p.pid);
      if (p.state != 'Z' && p.comm == name.substr(0, 15)) found.push_back(p.pid);
    }
  }
  return found;
}

TEST(DesktopRecovery, AnEndedWebProcessIsReplacedAndThePageReloaded) {
  tarnix::testing::TempDir home;
  Host host(home.path());
  ASSERT_TRUE(host.ready());
  host.value("window.marker = 1; return true;");
  auto web = descendants_named(host.pid(), "WebKitWebProcess");
  ASSERT_FALSE(web.empty());
  // The page's process runs confined, with a file system view of its own.
  auto mounts = [](pid_t p) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(p) + "/ns/mnt", ec).string();
  };
  EXPECT_NE(mounts(web[0]), mounts(host.pid()));
  for (pid_t p : web) kill(p, SIGKILL);
  EXPECT_TRUE(
      host.eventually("return window.marker === undefined && location.pathname === '/index.html' &&"
                      " document.getElementById('root')?.childElementCount > 0;",
                      60s));
  json boot = host.value(script("return await send('bootstrap');"));
  EXPECT_EQ(boot["ok"], true);
}

TEST(DesktopRecovery, RestartRunsTheExitHandlerAndStartsTheProgramAgain) {
  tarnix::testing::TempDir home;
  Host host(home.path());
  ASSERT_TRUE(host.ready());
  // The answer never comes: the program is replaced while it handles the call.
  host.post(script("send('plugin:process|restart'); return true;"));
  auto exited = host.wait_line([](const json& l) { return l.contains("exited"); }, 30s);
  ASSERT_TRUE(exited.has_value());
  // The same process runs the program again, and it is the running instance.
  ASSERT_TRUE(host.ready());
  EXPECT_EQ(host.value(script("return (await send('bootstrap')).ok;")), true);
  // The old program's web processes do not outlive it.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (descendants_named(host.pid(), "WebKitWebProcess").size() > 1 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(descendants_named(host.pid(), "WebKitWebProcess").size(), 1u);
  EXPECT_EQ(run_to_end({TARNIX_DESKTOP_PROGRAM, "--ask", "after"}, home.path(), home.path(), 30s),
            0);
  host.close_window();
  EXPECT_EQ(host.wait_exit(30s), 0);
}

TEST(DesktopExit, ClosingTheWindowRunsTheExitHandler) {
  tarnix::testing::TempDir home;
  std::filesystem::create_directories(home.path() / "project");
  Host host(home.path());
  ASSERT_TRUE(host.ready());
  json term =
      host.value(script("return await send('term_open', { project: " +
                        js_text((home.path() / "project").string()) + ", cols: 80, rows: 24 });"));
  ASSERT_EQ(term["ok"], true) << term.dump();
  host.close_window();
  auto exited = host.wait_line([](const json& l) { return l.contains("exited"); }, 30s);
  ASSERT_TRUE(exited.has_value());
  EXPECT_EQ((*exited)["terminals"], 0);
  EXPECT_EQ(host.wait_exit(30s), 0);
}

// A message sent from the page runs a turn against the fake model service,
// whose events reach the page. The key lies in an unlocked keyring of the
// test's own, on the test's bus.
// Starts an unlocked keyring of the test's own on the test's bus, with the
// API key "sk-window" in it unless `with_key` is WithKey::No; gives the
// keyring's control folder.
enum class WithKey : bool { No, Yes };
std::string start_keyring(const tarnix::testing::TempDir& home, WithKey with_key = WithKey::Yes) {
  std::string command =
      "eval \"$(printf tarnix-test | gnome-keyring-daemon --replace --unlock "
      "--components=secrets --daemonize)\" &&"
      " printf %s \"$GNOME_KEYRING_CONTROL\" > keyring-control";
  if (with_key == WithKey::Yes) {
    command +=
        " && printf sk-window | secret-tool store --label=api-key service"
        " 'Tarnix Desktop' user api-key xdg:schema io.osprel.desktop.Credential";
  }
  int code = run_to_end({"/bin/sh", "-c", command}, home.path(), home.path(), 30s);
  EXPECT_EQ(code, 0);
  return code == 0 ? home.read("keyring-control") : std::string();
}

TEST(DesktopSessionTurn, AMessageFromThePageStreamsItsEventsIntoThePage) {
  tarnix::testing::TempDir home;
  const auto folder = home.path() / "project";
  std::filesystem::create_directories(folder);
  const std::string keyring = start_keyring(home);
  ASSERT_FALSE(keyring.empty());
  tarnix::testing::FakeModelService service(
      json{{"chat",
            {{{"match", {{"last_role", "user"}}},
              {"reply", {{"text", "Hello from the window."}, {"piece_chars", 5}}}}}}});
  Host host(home.path(), {"TARNIX_SITE=" + service.base_url(), "GNOME_KEYRING_CONTROL=" + keyring});
  ASSERT_TRUE(host.ready());

  const json args = {{"project", folder.string()},
                     {"display", "Hi"},
                     {"prompt", "hi"},
                     {"model", "m-1"},
                     {"mode", "ask"}};
  json sent = host.value(
      script("await send('plugin:event|listen', { event: 'agent', target: 'any', handler: 7004 });"
             "await send('save_settings', { patch: { sandbox: false } });"
             "return await send('send_message', { args: " +
             args.dump() + " });"));
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  const std::string id = sent["value"];
  const std::string events =
      "const events = ipc.__recorded.filter(([h]) => h === 7004).map(([, p]) => p);";
  ASSERT_TRUE(host.eventually(
      script(events + "return events.some((e) => e.event && e.event.kind === 'end');")));
  json seen = host.value(
      script(events + "return { text: events.filter((e) => e.event.kind === 'text')"
                      ".map((e) => e.event.text).join(''),"
                      " sessions: [...new Set(events.map((e) => e.session))],"
                      " end: events.find((e) => e.event.kind === 'end').event.session };"));
  EXPECT_EQ(seen["text"], "Hello from the window.");
  EXPECT_EQ(seen["sessions"], json::array({id}));
  EXPECT_EQ(seen["end"]["running"], false);
  EXPECT_EQ(seen["end"]["title"], "Hi");
  EXPECT_EQ(service.requests("/v1/chat/completions").at(0).header("authorization"),
            "Bearer sk-window");
  host.close_window();
  EXPECT_EQ(host.wait_exit(30s), 0);
}

// The folder dialog, asked for without a title or a folder, is titled for
// what it asks and opens in the home folder, where a folder can be chosen.
TEST(DesktopDialogs, TheFolderDialogOpensInTheHomeFolderWithItsTitle) {
  tarnix::testing::TempDir home;
  Host host(home.path());
  ASSERT_TRUE(host.ready());
  host.post(
      script("window.__chosen = await send('plugin:dialog|open', { options: { directory: "
             "true, multiple: false } }); return true;"));
  // The chooser takes its folder once it has loaded it.
  const json expected =
      json::array({{{"title", "Choose a folder"}, {"folder", home.path().string()}}});
  json shown;
  for (int i = 0; i < 100 && (shown = host.dialogs(Host::Cancel::No)) != expected; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(shown, expected);
  host.dialogs(Host::Cancel::Yes);
  EXPECT_TRUE(
      host.eventually("return window.__chosen?.ok === true && window.__chosen.value === null;"));
  host.close_window();
  EXPECT_EQ(host.wait_exit(30s), 0);
}

// A saved dark theme is the window's from its start: the page's first
// render, made before the settings reach it, already sees a dark scheme.
TEST(DesktopTheme, TheSavedDarkThemeHoldsBeforeThePageHasItsSettings) {
  tarnix::testing::TempDir home;
  home.write("data/io.osprel.desktop/settings.json", json{{"theme", "dark"}}.dump());
  Host host(home.path());
  ASSERT_TRUE(host.ready());
  EXPECT_EQ(host.value("return matchMedia('(prefers-color-scheme: dark)').matches;"), json(true));
  host.close_window();
  EXPECT_EQ(host.wait_exit(30s), 0);
}

// The window program started as a launcher confines its command: the web
// engine's libraries, which start threads as they load, are not yet
// initialised when it makes its namespaces.
TEST(DesktopLauncher, TheProgramRunsItsCommandConfined) {
  tarnix::testing::TempDir home;
  const auto folder = home.path() / "project";
  std::filesystem::create_directories(folder);
  const std::string sid = "S-1-5-21-1-2-3-4";
  tarnix::platform::SandboxPolicy confined;
  confined.sid = sid;
  confined.writable = {folder};
  const std::string policy = tarnix::platform::encode_sandbox_policy(confined);
  const int code = run_to_end(
      {TARNIX_DESKTOP_PROGRAM, "__sandbox", sid, "/bin/sh", "-c",
       "printf inside > inside.txt; if printf x > ../outside.txt; then exit 4; fi; exit 3"},
      home.path(), folder, 30s,
      {std::string(tarnix::platform::kSandboxPolicyVariable) + "=" + policy});
  EXPECT_EQ(code, 3);
  EXPECT_EQ(home.read("project/inside.txt"), "inside");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "outside.txt"));
}

// With the default settings (the sandbox on) a command the model asks for
// runs through the window program's own launcher: it is asked for in the
// session's mode, its output arrives, and it may write only in the project.
TEST(DesktopSessionTurn, ACommandRunsConfinedWithTheDefaultSettings) {
  tarnix::testing::TempDir home;
  const auto folder = home.path() / "project";
  std::filesystem::create_directories(folder);
  const std::string keyring = start_keyring(home);
  ASSERT_FALSE(keyring.empty());
  const std::string command =
      "printf inside > inside.txt && cat inside.txt && echo -ran;"
      " { printf x > ../outside.txt; } 2>/dev/null || echo outside-refused";
  tarnix::testing::FakeModelService service(
      json{{"chat",
            {{{"match", {{"last_content", "run it"}}},
              {"reply",
               {{"text", "Running."},
                {"tool_calls",
                 {{{"id", "call_1"},
                   {"name", "run_command"},
                   {"arguments", {{"command", command}}}}}}}}},
             {{"match", {{"tool_call_id", "call_1"}}}, {"reply", {{"text", "Done."}}}}}}});
  Host host(home.path(), {"TARNIX_SITE=" + service.base_url(), "GNOME_KEYRING_CONTROL=" + keyring});
  ASSERT_TRUE(host.ready());

  const json args = {{"project", folder.string()},
                     {"display", "Run it"},
                     {"prompt", "run it"},
                     {"model", "m-1"},
                     {"mode", "ask"}};
  json sent = host.value(
      script("await send('plugin:event|listen', { event: 'agent', target: 'any', handler: 7005 });"
             "return await send('send_message', { args: " +
             args.dump() + " });"));
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  const std::string id = sent["value"];
  const std::string events =
      "const events = ipc.__recorded.filter(([h]) => h === 7005).map(([, p]) => p.event);";
  ASSERT_TRUE(host.eventually(
      script(events + "return events.some((e) => e.kind === 'approval' || e.kind === 'end');")));
  json approval = host.value(
      script(events + "return events.find((e) => e.kind === 'approval')?.request ?? null;"));
  ASSERT_TRUE(approval.is_object()) << host.value(script(events + "return events;")).dump();
  json answered = host.value(script("return await send('answer', { id: " + js_text(id) +
                                    ", approval: " + approval["id"].dump() +
                                    ", decision: { answer: 'allow' } });"));
  ASSERT_EQ(answered["ok"], true) << answered.dump();
  ASSERT_TRUE(host.eventually(script(events + "return events.some((e) => e.kind === 'end');")));

  json seen = host.value(script(events + "return events;"));
  std::string errors;
  std::string results;
  for (const json& e : seen) {
    if (e["kind"] == "error") errors += e.dump();
    if (e["kind"] == "item") results += e.dump();
  }
  EXPECT_EQ(errors, "");
  EXPECT_NE(results.find("inside-ran"), std::string::npos) << results;
  EXPECT_NE(results.find("outside-refused"), std::string::npos) << results;
  EXPECT_EQ(home.read("project/inside.txt"), "inside");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "outside.txt"));
  host.close_window();
  EXPECT_EQ(host.wait_exit(30s), 0);
}

// The front end's own controls in the real window: the git dialog shows the
// status of a real repository, and the terminal panel runs a real shell.
TEST(DesktopFrontEnd, TheGitDialogAndTheTerminalWorkOnARealProject) {
  tarnix::testing::TempDir home;
  const auto folder = home.path() / "project";
  home.write("project/notes.txt", "one\n");
  ASSERT_EQ(
      run_to_end({"/bin/sh", "-c",
                  "git init -q -b main && git -c user.name=t -c user.email=t@t add notes.txt &&"
                  " git -c user.name=t -c user.email=t@t commit -q -m first &&"
                  " printf 'two\\n' >> notes.txt && printf new > added.txt"},
                 home.path(), folder, 30s),
      0);
  const std::string keyring = start_keyring(home);
  ASSERT_FALSE(keyring.empty());
  home.write("data/io.osprel.desktop/settings.json",
             json{{"recents", json::array({folder.string()})}, {"model", "m-1"}}.dump());
  tarnix::testing::FakeModelService service(json::object());
  Host host(home.path(), {"TARNIX_SITE=" + service.base_url(), "GNOME_KEYRING_CONTROL=" + keyring});
  ASSERT_TRUE(host.ready());
  const std::string press =
      "const press = (text) => [...document.querySelectorAll('aside button')]"
      ".find((b) => b.textContent === text).click();";
  ASSERT_TRUE(host.eventually("return !!document.querySelector('aside');", 30s));

  host.value(press + "press('Git'); return true;");
  ASSERT_TRUE(
      host.eventually("const rows = [...document.querySelectorAll('.modal .model-list "
                      "button')].map((b) => b.textContent);"
                      "return rows.includes('notes.txt M') && rows.includes('added.txt ?\?');"));
  EXPECT_TRUE(host.eventually(
      "return document.querySelector('.modal')?.textContent.includes('Branch: main');"));
  host.value(
      "[...document.querySelectorAll('.modal button')].find((b) => b.textContent === 'notes.txt "
      "M').click();"
      "return true;");
  EXPECT_TRUE(host.eventually(
      "return !!document.querySelector('.modal .diff .add')?.textContent.includes('+two');"));
  host.value(
      "[...document.querySelectorAll('.modal button')].find((b) => b.textContent === "
      "'Close').click();"
      "return true;");

  // A pasted command and an Enter key go to the shell; its output shows.
  host.value(press + "press('Terminal'); return true;");
  ASSERT_TRUE(
      host.eventually("return !!document.querySelector('.terminal-body .xterm-helper-textarea');"));
  ASSERT_TRUE(host.eventually(
      "return document.querySelector('.xterm-rows')?.textContent.trim().length > 0;", 20s));
  host.value(R"js(
    const field = document.querySelector('.terminal-body .xterm-helper-textarea');
    field.focus();
    const data = new DataTransfer();
    data.setData('text/plain', 'echo answer-$((6*7))');
    field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true, cancelable: true }));
    return true;
  )js");
  EXPECT_TRUE(host.eventually(
      "return document.querySelector('.xterm-rows')?.textContent.includes('answer-42');", 20s))
      << host.value("return document.querySelector('.xterm-rows')?.textContent;").dump();
  host.close_window();
  EXPECT_EQ(host.wait_exit(30s), 0);
}

// A long answer streamed into the real window, and what the window draws.

// Markdown as a model writes it, taller than the window, ending in `last`.
std::string long_answer(int sections, const std::string& last) {
  std::string text;
  for (int i = 0; i < sections; ++i) {
    text +=
        "## Step " + std::to_string(i) + "\n\nThe total is summed twice in **cart.ts**; " +
        "the fix keeps one sum.\n\n```ts\nconst total = items.reduce((s, x) => s + x, 0);\n```\n\n";
  }
  return text + last;
}

// The window signed in on a project, with the model "m-1" on `service`.
std::unique_ptr<Host> signed_in_window(const tarnix::testing::TempDir& home,
                                       const tarnix::testing::FakeModelService& service) {
  const auto folder = home.path() / "project";
  std::filesystem::create_directories(folder);
  const std::string keyring = start_keyring(home);
  EXPECT_FALSE(keyring.empty());
  home.write("data/io.osprel.desktop/settings.json",
             json{{"recents", json::array({folder.string()})}, {"model", "m-1"}, {"sandbox", false}}
                 .dump());
  auto host = std::make_unique<Host>(home.path(),
                                     std::vector<std::string>{"TARNIX_SITE=" + service.base_url(),
                                                              "GNOME_KEYRING_CONTROL=" + keyring});
  EXPECT_TRUE(host->ready());
  EXPECT_TRUE(
      host->eventually("return !!document.querySelector('.composer textarea:not([disabled])') &&"
                       " !document.querySelector('.model-button')?.textContent.startsWith('…');",
                       30s));
  return host;
}

// Types `text` into the composer and presses Enter, as the page sees keys.
constexpr const char* kSendFromComposer = R"js(
const field = document.querySelector('.composer textarea');
field.focus();
document.execCommand('insertText', false, text);
await new Promise((r) => setTimeout(r, 100));
field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
return true;
)js";

TEST(DesktopFrontEnd, AtTheEndOfALongAnswerTheViewStaysAtItsEnd) {
  tarnix::testing::TempDir home;
  const std::string answer = long_answer(60, "The last line of the answer.");
  tarnix::testing::FakeModelService service(
      json{{"chat", {{{"reply", {{"text", answer}, {"piece_chars", 24}, {"write_gap_ms", 1}}}}}}});
  auto host = signed_in_window(home, service);
  host->value("const text = 'Explain the cart';" + std::string(kSendFromComposer));
  ASSERT_TRUE(
      host->eventually("const md = [...document.querySelectorAll('.transcript .md')].pop();"
                       "return !!md && md.textContent.endsWith('The last line of the answer.') &&"
                       " !!document.querySelector('.tools-row .btn.primary');",
                       60s));
  // For a second after the end, every frame shows the end of the answer.
  json gaps = host->value(R"js(
    const area = document.querySelector('.scroll');
    const gaps = [];
    const until = performance.now() + 1000;
    while (performance.now() < until) {
      await new Promise((r) => requestAnimationFrame(r));
      gaps.push(Math.round(area.scrollHeight - area.scrollTop - area.clientHeight));
    }
    return { tall: area.scrollHeight > 3 * area.clientHeight, worst: Math.max(...gaps) };
  )js");
  EXPECT_EQ(gaps["tall"], true);
  EXPECT_LT(gaps["worst"].get<int>(), 2) << gaps.dump();
  host->close_window();
  EXPECT_EQ(host->wait_exit(30s), 0);
}

// Shift+Tab pressed on the display's keyboard (through the X server, as a
// person's key reaches the window) moves the session to the next mode.
TEST(DesktopFrontEnd, ShiftTabOnTheKeyboardChangesTheMode) {
  tarnix::testing::TempDir home;
  tarnix::testing::FakeModelService service(json{{"chat", json::array()}});
  auto host = signed_in_window(home, service);
  const json before = host->value(
      "document.querySelector('.composer textarea').focus();"
      "return document.querySelector('select.mode').value;");
  ASSERT_EQ(std::system("xdotool search --sync --name 'Tarnix Desktop' windowfocus --sync "
                        "key --clearmodifiers shift+Tab"),
            0);
  EXPECT_TRUE(host->eventually(
      "return document.querySelector('select.mode').value !== " + before.dump() + ";"))
      << before.dump();
  host->close_window();
  EXPECT_EQ(host->wait_exit(30s), 0);
}

// The screen of the virtual display, as the X server keeps it in a file
// (XWD, 32 bits a pixel); empty when the display has no such file.
struct Screen {
  int width = 0;
  int height = 0;
  int stride = 0;
  bool lsb = true;
  std::string pixels;

  static Screen read(const std::string& path) {
    Screen s;
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto field = [&](size_t i) {
      const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + i * 4;
      return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    if (data.size() < 100 || field(11) != 32) return s;
    size_t start = field(0) + static_cast<size_t>(field(19)) * 12;
    s.width = static_cast<int>(field(4));
    s.height = static_cast<int>(field(5));
    s.stride = static_cast<int>(field(12));
    s.lsb = field(7) == 0;
    if (data.size() < start + static_cast<size_t>(s.stride) * s.height) return Screen();
    s.pixels = data.substr(start);
    return s;
  }
  // The pixel as 0xRRGGBB.
  uint32_t at(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) +
                    static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
    return lsb ? (p[2] << 16 | p[1] << 8 | p[0]) : (p[1] << 16 | p[2] << 8 | p[3]);
  }
  // The pixels of the box that differ clearly from its top-left pixel.
  std::set<std::pair<int, int>> ink(const json& box) const {
    int x0 = box["x"], y0 = box["y"], w = box["w"], h = box["h"];
    std::set<std::pair<int, int>> out;
    if (x0 < 0 || y0 < 0 || x0 + w > width || y0 + h > height) return out;
    uint32_t ground = at(x0, y0);
    auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xff); };
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint32_t c = at(x0 + x, y0 + y);
        int d = std::abs(channel(c, 16) - channel(ground, 16)) +
                std::abs(channel(c, 8) - channel(ground, 8)) +
                std::abs(channel(c, 0) - channel(ground, 0));
        if (d > 90) out.insert({x, y});
      }
    }
    // Placed at its own top-left corner, so that two drawings of one shape
    // compare equal wherever they stand.
    int left = w;
    int top = h;
    for (const auto& [x, y] : out) {
      left = std::min(left, x);
      top = std::min(top, y);
    }
    std::set<std::pair<int, int>> placed;
    for (const auto& [x, y] : out) placed.insert({x - left, y - top});
    return placed;
  }
};

// The icons of the window draw their own shapes, not the box of a character
// that no font has: each is compared with a character that has no glyph
// anywhere, drawn beside it in the same control.
TEST(DesktopFrontEnd, TheIconsDrawTheirShapesInTheRealWindow) {
  const char* screen_file = std::getenv("TARNIX_TEST_SCREEN");
  if (screen_file == nullptr) GTEST_SKIP() << "the display keeps no screen file";
  tarnix::testing::TempDir home;
  tarnix::testing::FakeModelService service(json{
      {"chat", {{{"reply", {{"text", "```sh\nnpm test\n```\n\nDone."}, {"piece_chars", 8}}}}}}});
  auto host = signed_in_window(home, service);
  host->value("const text = 'Run the tests';" + std::string(kSendFromComposer));
  ASSERT_TRUE(host->eventually("return !!document.querySelector('.transcript .code .copy');", 60s))
      << host->value("return document.body.innerText;").dump();
  json boxes = host->value(R"js(
    const copy = document.querySelector('.transcript .code .copy');
    copy.style.opacity = '1';
    const places = {
      folder: document.querySelector('aside .folder'),
      attach: document.querySelector('.tools-row button'),
      copy,
    };
    const box = (r) => ({ x: Math.floor(r.left), y: Math.floor(r.top), w: Math.ceil(r.width), h: Math.ceil(r.height) });
    const out = {};
    for (const [name, control] of Object.entries(places)) {
      // The control's first glyph or element, and a glyph-less character after it.
      const first = control.firstChild;
      const range = document.createRange();
      if (first.nodeType === Node.TEXT_NODE) {
        range.setStart(first, 0);
        range.setEnd(first, Math.min(first.length, first.data.codePointAt(0) > 0xffff ? 2 : 1));
      } else {
        range.selectNode(first);
      }
      const missing = document.createElement('span');
      missing.textContent = '\u{E000}';
      control.append(missing);
      out[name] = { icon: box(range.getBoundingClientRect()), missing: box(missing.getBoundingClientRect()) };
    }
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await new Promise((r) => setTimeout(r, 300));
    return out;
  )js");
  Screen screen = Screen::read(screen_file);
  ASSERT_GT(screen.width, 0) << "the screen file cannot be read";
  for (const auto& [name, place] : boxes.items()) {
    auto icon = screen.ink(place["icon"]);
    auto missing = screen.ink(place["missing"]);
    EXPECT_GE(icon.size(), 10u) << name << " shows nothing";
    EXPECT_FALSE(missing.empty()) << name << ": the glyph-less character draws no box";
    size_t same = 0;
    for (const auto& p : icon) same += missing.count(p);
    size_t both = icon.size() + missing.size() - same;
    EXPECT_LT(static_cast<double>(same) / static_cast<double>(both == 0 ? 1 : both), 0.7)
        << name << " is drawn as the box of a missing glyph";
  }
  host->close_window();
  EXPECT_EQ(host->wait_exit(30s), 0);
}

// Signing in from the real window's sign-in screen against the fake model
// service: the code shows, the approval stores the key and the main window
// follows. The person's browser is a stand-in that opens nothing.
TEST(DesktopFrontEnd, SigningInShowsTheCodeAndThenTheMainWindow) {
  tarnix::testing::TempDir home;
  const std::string keyring = start_keyring(home, WithKey::No);
  ASSERT_FALSE(keyring.empty());
  home.write("data/applications/stand-in-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=/bin/true %u\n"
             "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  home.write("config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
             "x-scheme-handler/https=stand-in-browser.desktop\n");
  tarnix::testing::FakeModelService service(json::parse(R"({"connect_poll": ["pending",
      {"body": {"status": "approved", "key": "sk-signed-in", "user": {"name": "Test User", "email": "t@x"},
                "organization": "Org"}}]})"));
  Host host(home.path(), {"TARNIX_SITE=" + service.base_url(), "GNOME_KEYRING_CONTROL=" + keyring});
  ASSERT_TRUE(host.ready());
  ASSERT_TRUE(
      host.eventually("const b = [...document.querySelectorAll('button')].find((b) => "
                      "b.textContent === 'Sign in with Tarnix');"
                      "if (b) b.click(); return !!b;",
                      30s));
  EXPECT_TRUE(host.eventually(
      "return document.querySelector('.device-code')?.textContent === 'FAKE-CODE';"))
      << host.value("return document.body.innerText;").dump();
  EXPECT_TRUE(host.eventually("return !!document.querySelector('aside');", 30s))
      << host.value("return document.body.innerText;").dump();
  EXPECT_TRUE(
      host.value("return document.querySelector('aside').textContent.includes('Test User');") ==
      json(true));
  host.close_window();
  EXPECT_EQ(host.wait_exit(30s), 0);
}

}  // namespace
