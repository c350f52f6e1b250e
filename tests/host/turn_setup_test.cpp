/*
 * Builds small projects in temporary folders and checks what prepare_turn makes of them:
 * instructions, skills, hooks, servers, sandbox and the parts shared with the program. Project
 * holds the folders and settings; a test changes these first, then calls request() and hands the
 * result to prepare_turn. The remaining tests cover the helpers that find the git folder for the
 * sandbox, the last session of a project and the limits of a model, using real git repositories,
 * saved sessions and a fake model service.
 */
#include "host/turn_setup.hpp"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/mcp_files.hpp"
#include "git/runner.hpp"
#include "http/http_client.hpp"
#include "platform/sandbox.hpp"
#include "session/project_paths.hpp"
#include "session/session_store.hpp"
#include "support/fake_model_service.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace host = tarnix::host;
namespace session = tarnix::session;
using tarnix::testing::TempDir;

namespace {

// The result is dereferenced unchecked, so the folder must exist and be one that
// open_project_folder accepts. Expected paths are built on what it returns, not on the temporary
// path as first spelled.
fs::path project_folder(const fs::path& path) {
  return *session::open_project_folder(path.string());
}

// The name and email are passed with -c, ahead of the subcommand as git requires, so that commits
// work on a machine with no identity set up. A failed ASSERT leaves only this helper; the calling
// test goes on.
void git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> full = {"-c", "user.name=T", "-c", "user.email=t@example.com"};
  full.insert(full.end(), args.begin(), args.end());
  auto done = tarnix::git::run_git(folder, full);
  ASSERT_TRUE(done) << done.error().message;
}

// A project with an instruction file, a skill, its own MCP server and hook,
// and a person's hook in the data folder.
struct Project {
  TempDir data, dir;
  fs::path folder;
  session::Settings settings;

  Project() {
    dir.write("TARNIX.md", "Be brief.");
    dir.write(".tarnix/skills/tidy/SKILL.md", "---\ndescription: tidy up\n---\n");
    // The command does not exist, so an attempt to connect fails without starting a program.
    dir.write(".mcp.json", R"({"mcpServers":{"own":{"command":"/nonexistent/own-server"}}})");
    dir.write(".tarnix/hooks.json", R"({"hooks":{"Stop":[{"command":"project-hook"}]}})");
    data.write("hooks.json", R"({"hooks":{"Stop":[{"command":"person-hook"}]}})");
    folder = project_folder(dir.path());
    // Off by default, so that tests which are not about the sandbox do not depend on what the
    // system supports.
    settings.sandbox = false;
  }

  // Records the hash of the project's configuration as it is now. Call it after the files are
  // written: a later change to .mcp.json gives a different hash, and the project is untrusted
  // again. The configuration must load, since the result is dereferenced unchecked.
  void trust() {
    settings.trusted_mcp[host::project_text(folder)] =
        tarnix::extensions::load_project_config(folder)->hash;
  }

  // Each call makes a new permission state, so a mode set by one turn does not reach the next. The
  // choice on sandbox failure is left at its default, which goes on in plan mode instead of
  // stopping.
  host::TurnRequest request() const {
    host::TurnRequest r;
    r.project = host::project_text(folder);
    r.folder = folder;
    r.settings = settings;
    r.model = "m-1";
    r.limits = {1000, 200};
    r.permissions = std::make_shared<tarnix::Guarded<tarnix::perms::PermissionState>>();
    r.sessions_dir = data.path() / "sessions";
    return r;
  }
};

// Keeps the order of the rules, so comparisons also check that the person's hooks come before the
// project's.
std::vector<std::string> hook_commands(const tarnix::agent::TurnContext& context) {
  std::vector<std::string> out;
  for (const auto& rule : context.hooks) out.push_back(rule.command);
  return out;
}

}  // namespace

TEST(PrepareTurn, ContextCarriesTheProjectAndTheProgramsSharedParts) {
  Project p;
  host::HostServices services{.data_dir = p.data.path()};
  host::PreparedTurn turn = host::prepare_turn(services, p.request());
  // The context can be null, as it is when a failed sandbox stops the turn, so this must be an
  // ASSERT before the dereference below.
  ASSERT_TRUE(turn.context);
  const auto& c = *turn.context;
  EXPECT_EQ(c.tools.project, p.folder);
  EXPECT_EQ(c.instructions, "Be brief.");
  ASSERT_EQ(c.tools.skills.size(), 1u);
  EXPECT_EQ(c.tools.skills[0].name, "tidy");
  EXPECT_EQ(c.model, "m-1");
  EXPECT_EQ(c.context_length, 1000u);
  EXPECT_EQ(c.max_output_tokens, 200u);
  EXPECT_EQ(c.sessions_dir, p.data.path() / "sessions");
  EXPECT_TRUE(c.run_helper);
  EXPECT_FALSE(c.tools.sandbox_setting);
  EXPECT_FALSE(c.tools.sandbox);
  // What the program keeps for all its turns is shared, not copied.
  EXPECT_EQ(c.tools.background, services.background);
  EXPECT_EQ(c.tools.pool, services.pool);
  // Two null pointers would pass the comparison above, so the pool is also checked to exist.
  EXPECT_TRUE(c.tools.pool);
  EXPECT_EQ(c.mcp_tools, turn.mcp);
}

TEST(PrepareTurn, TheProjectsOwnHooksAndServersNeedTrust) {
  Project p;
  std::vector<std::vector<std::string>> seen;  // server names handed to the connector
  host::HostServices services{.data_dir = p.data.path()};
  // Wraps the usual connector: it notes the server names it is given and then passes the call on,
  // so the real connection failure still occurs. inner is created once, in the capture, and serves
  // all the turns of this test.
  services.connect_mcp = [&, inner = host::connect_every_time()](
                             std::string_view project, const fs::path& folder,
                             const tarnix::extensions::Extensions& extensions) {
    EXPECT_EQ(project, host::project_text(p.folder));
    std::vector<std::string> names;
    for (const auto& [name, config] : extensions.servers) names.push_back(name);
    seen.push_back(names);
    return inner(project, folder, extensions);
  };

  host::PreparedTurn untrusted = host::prepare_turn(services, p.request());
  EXPECT_TRUE(untrusted.project.untrusted);
  // The person's hook comes from the data folder and needs no trust; the project's hook is left
  // out.
  EXPECT_EQ(hook_commands(*untrusted.context), std::vector<std::string>{"person-hook"});
  EXPECT_EQ(untrusted.mcp_warning(), std::nullopt);

  p.trust();
  host::PreparedTurn trusted = host::prepare_turn(services, p.request());
  EXPECT_FALSE(trusted.project.untrusted);
  EXPECT_EQ(hook_commands(*trusted.context),
            (std::vector<std::string>{"person-hook", "project-hook"}));
  // The server could not start: the first failing server is the warning.
  ASSERT_TRUE(trusted.mcp_warning());
  EXPECT_TRUE(trusted.mcp_warning()->starts_with("own: ")) << *trusted.mcp_warning();

  // The first turn handed over no servers at all, so an untrusted server is held back before the
  // connector, not refused by it. This is checked before the third prepare_turn below, which could
  // add another entry.
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{}, {"own"}}));

  // A changed configuration is no longer the trusted one.
  p.dir.write(".mcp.json", R"({"mcpServers":{}})");
  EXPECT_TRUE(host::prepare_turn(services, p.request()).project.untrusted);
}

TEST(PrepareTurn, ABrokenConfigurationIsTheWarningBeforeAnyServer) {
  Project p;
  // This is the person's file in the data folder, not the project's. Unfinished JSON there does
  // not stop the turn: the context is still built and the error becomes the warning.
  p.data.write("mcp.json", "{");
  host::HostServices services{.data_dir = p.data.path()};
  host::PreparedTurn turn = host::prepare_turn(services, p.request());
  ASSERT_TRUE(turn.context);
  ASSERT_TRUE(turn.mcp_warning());
  EXPECT_TRUE(turn.mcp_warning()->starts_with("The MCP configuration is not valid: "))
      << *turn.mcp_warning();
}

TEST(PrepareTurn, ASandboxThatCannotBePreparedStopsOrSwitchesToPlanMode) {
  // The person's whole home folder as project: the sandbox refuses it.
  Project p;
  // Both variables are set, so the project is the home folder whichever of them is consulted.
  tarnix::testing::ScopedEnv home("HOME", p.folder);
  tarnix::testing::ScopedEnv profile("USERPROFILE", p.folder);
  p.settings.sandbox = true;
  std::atomic<int> connects = 0;
  host::HostServices services{.data_dir = p.data.path()};
  // Counts the calls and returns an empty set, so the test can tell whether the connector was
  // reached without starting a server.
  services.connect_mcp = [&](std::string_view, const fs::path&,
                             const tarnix::extensions::Extensions&) {
    ++connects;
    return std::make_shared<const tarnix::mcp::McpConnectionSet>();
  };

  host::TurnRequest stop = p.request();
  stop.on_sandbox_failure = host::SandboxFailure::stop;
  host::PreparedTurn stopped = host::prepare_turn(services, std::move(stop));
  ASSERT_TRUE(stopped.sandbox_error);
  EXPECT_TRUE(stopped.sandbox_error->message.starts_with("The sandbox cannot be used on a whole"))
      << stopped.sandbox_error->message;
  EXPECT_FALSE(stopped.context);
  // Zero calls show that the sandbox is tried before any server is connected; a stopped turn
  // leaves none running.
  EXPECT_EQ(connects, 0);

  host::TurnRequest plan = p.request();
  // The request is moved away on the next line, so the shared state is kept here to read the mode
  // that prepare_turn sets in it.
  auto permissions = plan.permissions;
  host::PreparedTurn planned = host::prepare_turn(services, std::move(plan));
  ASSERT_TRUE(planned.sandbox_error);
  ASSERT_TRUE(planned.context);
  // The error is still reported, but the turn goes on without a sandbox, and plan mode takes its
  // place. The servers are connected this time.
  EXPECT_FALSE(planned.context->tools.sandbox);
  EXPECT_EQ((*permissions->lock())->mode, tarnix::perms::Mode::Plan);
  EXPECT_EQ(connects, 1);

  // Turned off for the run: nothing is tried.
  host::TurnRequest off = p.request();
  // Overrides settings.sandbox, which is still true here, so the home folder causes no error.
  off.use_sandbox = false;
  host::PreparedTurn without = host::prepare_turn(services, std::move(off));
  EXPECT_FALSE(without.sandbox_error);
  EXPECT_FALSE(without.context->tools.sandbox_setting);
}

TEST(PrepareTurn, APreparedSandboxCoversTheRepositoryAroundTheProject) {
  auto abi = tarnix::platform::landlock_abi();
  // Landlock is a Linux kernel feature; where it is missing or too old, no sandbox can be prepared
  // and the test is skipped rather than failed.
  if (!abi || *abi < tarnix::platform::kMinLandlockAbi) GTEST_SKIP() << "no Landlock here";
  Project p;
  git(p.folder, {"init", "-q"});
  fs::create_directories(p.folder / "sub");
  p.settings.sandbox = true;
  host::HostServices services{.data_dir = p.data.path()};
  host::TurnRequest request = p.request();
  // The project is a subfolder, so the repository's .git lies outside it and would not be writable
  // just by being part of the project. The folder and its text are replaced together, as they have
  // to name the same place.
  request.folder = p.folder / "sub";
  request.project = host::project_text(request.folder);
  host::PreparedTurn turn = host::prepare_turn(services, std::move(request));
  ASSERT_FALSE(turn.sandbox_error) << turn.sandbox_error->message;
  ASSERT_TRUE(turn.context->tools.sandbox);
  const auto& roots = turn.context->tools.sandbox->writable_roots;
  EXPECT_NE(std::find(roots.begin(), roots.end(), p.folder / ".git"), roots.end());
  EXPECT_TRUE(turn.context->tools.sandbox_setting);
}

TEST(SandboxGitFolder, OnlyTheProjectsOwnRepository) {
  TempDir t;
  const fs::path root = project_folder(t.path());
  fs::create_directories(root / "repo" / "sub");
  fs::create_directories(root / "plain");
  fs::create_directories(root / "other");
  fs::create_directories(root / "planted");
  git(root / "repo", {"init", "-q"});
  // git worktree add needs a commit to check out, so the empty one comes first. The absolute path
  // below puts the linked folder beside the repository, not inside it.
  git(root / "repo", {"commit", "-q", "--allow-empty", "-m", "first"});
  git(root / "repo", {"worktree", "add", "-q", (root / "linked").string()});
  // A project whose .git file names another repository's git folder, which
  // does not know it.
  git(root / "other", {"init", "-q"});
  fs::create_directories(root / "crafted");
  t.write("crafted/.git", "gitdir: " + (root / "other" / ".git").string() + "\n");
  // A repository whose commondir a command pointed at another one.
  git(root / "planted", {"init", "-q"});
  t.write("planted/.git/commondir", (root / "other" / ".git").string() + "\n");

  struct Case {
    std::string project;
    std::optional<fs::path> folder;
  };
  // A subfolder and a linked worktree both lead to the main repository's .git. "crafted" gets
  // nothing, because the repository it names has no record of it. "planted" gets its own .git and
  // not the one its commondir names, so a file written inside a project cannot open another
  // repository to the sandbox.
  const std::vector<Case> cases = {
      {"repo", root / "repo" / ".git"},       {"repo/sub", root / "repo" / ".git"},
      {"linked", root / "repo" / ".git"},     {"crafted", std::nullopt},
      {"planted", root / "planted" / ".git"}, {"plain", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    EXPECT_EQ(host::sandbox_git_folder(root / c.project), c.folder);
  }
}

TEST(Sessions, TheLastOfThisProjectOrNone) {
  TempDir dir;
  // Sets the update time by hand, so the order of the sessions does not depend on the clock, and
  // returns the id to compare with.
  auto save = [&](std::string project, uint64_t updated) {
    session::Session s = *host::make_session(project, "m");
    s.updated = updated;
    EXPECT_TRUE(session::save_session(dir.path(), s));
    return s.id;
  };
  save("/a", 10);
  // The expected answer: 30 beats 10 for "/a". The sessions at 40 and 50 are newer but belong to
  // other projects, as "/a/sub" does not count as "/a".
  const std::string newest_a = save("/a", 30);
  save("/b", 40);
  save("/a/sub", 50);

  auto found = host::find_last_session(dir.path(), "/a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, newest_a);
  EXPECT_EQ(host::find_last_session(dir.path(), "/c"), std::nullopt);
  // A sessions folder that does not exist gives no session, not an error.
  EXPECT_EQ(host::find_last_session(dir.path() / "missing", "/a"), std::nullopt);

  session::Session fresh = *host::make_session("/p", "m");
  EXPECT_EQ(fresh.id.size(), 32u);
  EXPECT_EQ(fresh.created, fresh.updated);
  EXPECT_EQ(fresh.project, "/p");
}

TEST(ModelLimits, FromTheFirstMatchingEntryOrUnknown) {
  // Each field is judged by itself: a length given as text or as -1 is unknown, while the output
  // limit beside it is kept. Of the two entries for "m" the first counts, giving 64000 and not 1.
  tarnix::testing::FakeModelService service(
      nlohmann::json{{"models",
                      {{"body",
                        {{"data",
                          {{{"id", "text"}, {"context_length", "8000"}, {"max_output_tokens", 100}},
                           {{"id", "neg"}, {"context_length", -1}, {"max_output_tokens", 5}},
                           {{"id", "m"}, {"context_length", 64000}, {"max_output_tokens", 4000}},
                           {{"id", "m"}, {"context_length", 1}}}}}}}}});
  tarnix::api::ApiConnection connection(service.base_url(), "sk-test",
                                        tarnix::http::new_api_http_client());
  using Limits = tarnix::api::ModelLimits;
  EXPECT_EQ(host::fetch_model_limits(connection, "m"), (Limits{64000, 4000}));
  EXPECT_EQ(host::fetch_model_limits(connection, "text"), (Limits{std::nullopt, 100}));
  EXPECT_EQ(host::fetch_model_limits(connection, "neg"), (Limits{std::nullopt, 5}));
  EXPECT_EQ(host::fetch_model_limits(connection, "absent"), Limits{});

  // Nothing is expected to listen on this port, so the request fails; the caller gets unknown
  // limits instead of an error.
  tarnix::api::ApiConnection nowhere("http://127.0.0.1:1", "sk-test",
                                     tarnix::http::new_api_http_client());
  EXPECT_EQ(host::fetch_model_limits(nowhere, "m"), Limits{});
}
