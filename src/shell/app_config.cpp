/*
 * Turns the embedded JSON text into one AppConfig and answers questions about the application's
 * own addresses. The larger sections have readers that take a JSON node and return a Result;
 * parse_app_config nests them, so an error in any of them fails the whole parse. app_config runs
 * that parse on its first call and keeps the value in a static. is_app_page consults it only in
 * development, while front_end_address works on the configuration it is given.
 */
#include "shell/app_config.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "json/fields.hpp"
#include "shell/config_data.hpp"

namespace tarnix::shell {
namespace {

using json::Fields;
using json::Node;
using json::required_field;

// The value is checked before it is narrowed: 4294967295 passes, while 4294967296 is refused,
// where the bare cast would turn it into 0.
Result<uint32_t> read_window_size(const Node& node) {
  auto value = TRY(json::read_u64(node));
  if (value > std::numeric_limits<uint32_t>::max()) {
    return fail(json::error_at("window size out of range", node.pos));
  }
  return static_cast<uint32_t>(value);
}

// A reader of an object of which only the field `key` is used.
template <class Read>
auto inside(std::string_view key, Read read) {
  // The lambda keeps `key` as a view, so its text must outlive the reader; the callers here pass
  // literals. Given {"csp": "x"}, inside("csp", json::read_string) yields "x".
  return [key, read](const Node& node) -> Result<json::ReadValue<Read>> {
    auto f = TRY(Fields::of(node));
    json::ReadValue<Read> value{};
    TRY(json::read_fields(f, required_field(key, value, read)));
    return value;
  };
}

Result<WindowConfig> read_window(const Node& node) {
  auto f = TRY(Fields::of(node));
  WindowConfig w;
  TRY(json::read_fields(f, required_field("label", w.label), required_field("url", w.url),
                        required_field("title", w.title),
                        required_field("width", w.width, read_window_size),
                        required_field("height", w.height, read_window_size),
                        required_field("minWidth", w.min_width, read_window_size),
                        required_field("minHeight", w.min_height, read_window_size),
                        required_field("dragDropEnabled", w.drag_drop_enabled)));
  return w;
}

Result<PackageInfo> read_package(const Node& node) {
  auto f = TRY(Fields::of(node));
  PackageInfo package;
  // Held as text first, because the package stores a parsed update::Version; text that
  // parse_version rejects fails the section. AppConfig::version, by contrast, stays a string.
  std::string version;
  TRY(json::read_fields(f, required_field("name", package.name), required_field("version", version),
                        required_field("description", package.description),
                        required_field("authors", package.authors)));
  package.version = TRY(update::parse_version(version));
  return package;
}

// The "app" object: the windows, one of them labelled main, and the pages'
// security policy.
struct AppSection {
  std::vector<WindowConfig> windows;
  std::string csp;
};

Result<AppSection> read_app(const Node& node) {
  auto f = TRY(Fields::of(node));
  AppSection app;
  TRY(json::read_fields(f, required_field("windows", app.windows, json::array_of(read_window))));
  // An empty list fails here too. Two windows labelled main pass, and main_window then returns the
  // first.
  bool has_main = false;
  for (const auto& w : app.windows) has_main = has_main || w.label == kMainWindow;
  if (!has_main) return fail("the configuration declares no window labelled main");
  TRY(json::read_fields(f, required_field("security", app.csp, inside("csp", json::read_string))));
  return app;
}

Result<BuildConfig> read_build(const Node& node) {
  auto f = TRY(Fields::of(node));
  std::string dev_url;
  BuildConfig build;
  TRY(json::read_fields(f, required_field("devUrl", dev_url),
                        required_field("frontendDist", build.frontend_dist)));
  // Parsed whatever the build, so a malformed devUrl fails the configuration even outside
  // development.
  build.dev_url = TRY(url::parse(dev_url));
  return build;
}

Result<UpdaterConfig> read_updater(const Node& node) {
  auto f = TRY(Fields::of(node));
  UpdaterConfig updater;
  // Here "windows" is an object holding installMode, unlike the array of the same name under
  // "app".
  TRY(json::read_fields(f, required_field("endpoints", updater.endpoints),
                        required_field("pubkey", updater.pubkey),
                        required_field("windows", updater.windows_install_mode,
                                       inside("installMode", json::read_string))));
  return updater;
}

Result<AppConfig> parse_app_config(std::string_view json_text) {
  auto root = TRY(json::parse(json_text));
  auto top = TRY(Fields::of(root));
  AppConfig c;
  // Holds the "app" section until reading has succeeded; its two parts then move into separate
  // fields of AppConfig.
  AppSection app;
  TRY(json::read_fields(
      top, required_field("productName", c.product_name), required_field("version", c.version),
      required_field("identifier", c.identifier),
      required_field("package", c.package, read_package), required_field("app", app, read_app),
      required_field("build", c.build, read_build),
      required_field("bundle", c.bundle_icons,
                     inside("icons", json::read_value<std::vector<std::string>>)),
      required_field("plugins", c.updater, inside("updater", read_updater))));
  c.windows = std::move(app.windows);
  c.csp = std::move(app.csp);
  return c;
}

}  // namespace

const WindowConfig& AppConfig::main_window() const {
  for (const auto& w : windows) {
    if (w.label == kMainWindow) return w;
  }
  // parse_app_config refuses a configuration without it.
  std::abort();
}

bool is_app_page(std::string_view page_url, Development development) {
  auto u = url::parse(page_url);
  // An address carrying a user name or password is refused before either origin is compared.
  if (!u || !u->username.empty() || !u->password.empty()) return false;
  if (development == Development::Yes && url::same_origin(*u, app_config().build.dev_url)) {
    return true;
  }
  // Reached in development as well, so pages of the own scheme count in both builds; an explicit
  // port rules them out.
  return u->scheme == kAppScheme && u->host_string() == kAppHost && !u->port;
}

std::string app_url(std::string_view path) {
  std::string out(kAppScheme);
  out.append("://").append(kAppHost).append("/");
  // Drops one slash only, as one was just appended: "/settings" and "settings" give the same
  // address.
  if (path.starts_with("/")) path.remove_prefix(1);
  out.append(path);
  return out;
}

std::string front_end_address(const AppConfig& config, const WindowConfig& window,
                              Development development) {
  if (development == Development::Yes) return config.build.dev_url.href();
  return app_url(window.url);
}

const AppConfig& app_config() {
  // A static local is initialised once even when threads race to the first call, so callers share
  // one object and may keep the reference.
  static const AppConfig config = [] {
    auto parsed = parse_app_config(config_data::app);
    if (!parsed) {
      std::fprintf(stderr, "the built-in application configuration is unreadable: %s\n",
                   parsed.error().message.c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return config;
}

}  // namespace tarnix::shell
