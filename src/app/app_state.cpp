/*
 * Builds the shared App at launch, turns the launch arguments into an OpenRequest, and stops
 * terminals and background commands at exit. setup_app finds the data folder and hands it to
 * make_app, which loads the settings and parses the arguments before the App exists. An
 * OpenRequest can then be given out as JSON text or as a JSON value.
 */
#include "app/app_state.hpp"

#include <algorithm>
#include <system_error>

#include "base/utf8.hpp"
#include "json/writer.hpp"
#include "platform/data_dir.hpp"
#include "platform/system_rules.hpp"

namespace tarnix::app {

namespace {

// The argument after the first one equal to `option`, if there is one.
const std::string* value_after(const std::vector<std::string>& args, std::string_view option) {
  // The next argument is taken whatever it looks like: in `--open --ask hi` the folder is "--ask",
  // while the text is still "hi". An option in last place has no value.
  auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || std::next(it) == args.end()) return nullptr;
  return &*std::next(it);
}

// The key is written even without a value, so a reader finds both keys in every request.
void write_optional(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

}  // namespace

std::string open_request_to_json_text(const OpenRequest& request) {
  json::Writer w;
  w.begin_object();
  write_optional(w, "project", request.project);
  write_optional(w, "ask", request.ask);
  w.end_object();
  return w.take();
}

// nlohmann::json sorts object keys, so dumping this value puts "ask" before "project"; use
// open_request_to_json_text where the order matters.
nlohmann::json open_request_to_json(const OpenRequest& request) {
  auto member = [](const std::optional<std::string>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  return {{"project", member(request.project)}, {"ask", member(request.ask)}};
}

std::optional<OpenRequest> parse_launch_args(const std::vector<std::string>& args,
                                             const std::filesystem::path& base) {
  // The program path is never an option.
  const std::vector<std::string> rest(args.empty() ? args.end() : std::next(args.begin()),
                                      args.end());
  OpenRequest request;
  if (const std::string* value = value_after(rest, "--open")) {
    std::string folder = *value;
    // With base /home/u/work, "../app/." becomes /home/u/app. An empty folder is left out, since
    // joined to the base it would name the base itself and open it.
    if (!base.empty() && !folder.empty() && platform::text_path(folder).is_relative()) {
      folder = platform::path_text((base / platform::text_path(folder)).lexically_normal());
      // "dir/." normalises to "dir/"; the folder is named without the slash.
      if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    }
    std::error_code ec;
    // The folder is tested with its original bytes and only then decoded, because replacement
    // characters would name another path. The error code turns a failed lookup into "not a folder"
    // instead of an exception.
    if (std::filesystem::is_directory(folder, ec)) request.project = base::decode_lossy(folder);
  }
  if (const std::string* ask = value_after(rest, "--ask")) {
    request.ask = std::string(base::cut_chars(base::decode_lossy(*ask), kMaxAskChars));
  }
  if (!request.project && !request.ask) return std::nullopt;
  return request;
}

App::App(std::filesystem::path data_dir, session::Settings initial,
         std::optional<OpenRequest> launch)
    : settings(std::move(data_dir), std::move(initial)), launch_request(std::move(launch)) {}

std::shared_ptr<App> make_app(std::filesystem::path data_dir,
                              const std::vector<std::string>& args) {
  // Must come before the call below, which moves data_dir away.
  session::Settings loaded = session::load_settings(data_dir);
  return std::make_shared<App>(std::move(data_dir), std::move(loaded), parse_launch_args(args));
}

Result<std::shared_ptr<App>> setup_app(const std::vector<std::string>& args) {
  return make_app(TRY(platform::data_dir()), args);
}

std::filesystem::path sessions_dir(const App& app) {
  return session::sessions_dir(app.data_dir());
}

session::Settings current_settings(const App& app) {
  return session::current_settings(app.settings);
}

void on_app_exit(App& app) {
  term::close_all_terminals(app.terminals);
  procs::stop_all_background_commands(*app.background);
}

}  // namespace tarnix::app
