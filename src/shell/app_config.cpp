#include "shell/app_config.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "json/record.hpp"
#include "shell/config_data.hpp"

namespace tarnix::shell {
namespace {

using json::Fields;
using json::Node;

Result<std::string> string_field(const Fields& f, std::string_view key) {
  auto node = f.required(key);
  if (!node) return std::unexpected(node.error());
  return json::read_string(**node);
}

Result<uint32_t> size_field(const Fields& f, std::string_view key) {
  auto node = f.required(key);
  if (!node) return std::unexpected(node.error());
  auto value = json::read_u64(**node);
  if (!value) return std::unexpected(value.error());
  if (*value > std::numeric_limits<uint32_t>::max()) {
    return fail(json::error_at("window size out of range", (*node)->pos));
  }
  return static_cast<uint32_t>(*value);
}

Result<Fields> object_field(const Fields& f, std::string_view key) {
  auto node = f.required(key);
  if (!node) return std::unexpected(node.error());
  return Fields::of(**node);
}

Result<std::vector<std::string>> strings_field(const Fields& f, std::string_view key) {
  auto node = f.required(key);
  if (!node) return std::unexpected(node.error());
  return json::read_string_array(**node);
}

Result<WindowConfig> read_window(const Node& node) {
  auto f = Fields::of(node);
  if (!f) return std::unexpected(f.error());
  WindowConfig w;
  auto label = string_field(*f, "label");
  auto url = string_field(*f, "url");
  auto title = string_field(*f, "title");
  auto width = size_field(*f, "width");
  auto height = size_field(*f, "height");
  auto min_width = size_field(*f, "minWidth");
  auto min_height = size_field(*f, "minHeight");
  auto drop = f->required("dragDropEnabled");
  if (!label) return std::unexpected(label.error());
  if (!url) return std::unexpected(url.error());
  if (!title) return std::unexpected(title.error());
  if (!width) return std::unexpected(width.error());
  if (!height) return std::unexpected(height.error());
  if (!min_width) return std::unexpected(min_width.error());
  if (!min_height) return std::unexpected(min_height.error());
  if (!drop) return std::unexpected(drop.error());
  auto drop_value = json::read_bool(**drop);
  if (!drop_value) return std::unexpected(drop_value.error());
  return WindowConfig{*label, *url, *title, *width, *height, *min_width, *min_height, *drop_value};
}

Result<AppConfig> parse_app_config(std::string_view json_text) {
  auto root = json::parse(json_text);
  if (!root) return std::unexpected(root.error());
  auto top = Fields::of(*root);
  if (!top) return std::unexpected(top.error());

  AppConfig c;
  for (auto [key, out] :
       {std::pair{"productName", &c.product_name}, std::pair{"version", &c.version},
        std::pair{"identifier", &c.identifier}}) {
    auto value = string_field(*top, key);
    if (!value) return std::unexpected(value.error());
    *out = std::move(*value);
  }

  auto package = object_field(*top, "package");
  if (!package) return std::unexpected(package.error());
  auto package_name = string_field(*package, "name");
  auto package_version = string_field(*package, "version");
  auto description = string_field(*package, "description");
  auto authors = string_field(*package, "authors");
  if (!package_name) return std::unexpected(package_name.error());
  if (!package_version) return std::unexpected(package_version.error());
  if (!description) return std::unexpected(description.error());
  if (!authors) return std::unexpected(authors.error());
  auto semver = update::parse_version(*package_version);
  if (!semver) return std::unexpected(semver.error());
  c.package = PackageInfo{*package_name, *semver, *description, *authors};

  auto app = object_field(*top, "app");
  if (!app) return std::unexpected(app.error());
  auto windows = app->required("windows");
  if (!windows) return std::unexpected(windows.error());
  if ((*windows)->kind != json::Kind::Array) return fail(json::type_error(**windows, "a sequence"));
  for (const Node& item : (*windows)->items) {
    auto w = read_window(item);
    if (!w) return std::unexpected(w.error());
    c.windows.push_back(std::move(*w));
  }
  bool has_main = false;
  for (const auto& w : c.windows) has_main = has_main || w.label == kMainWindow;
  if (!has_main) return fail("the configuration declares no window labelled main");

  auto security = object_field(*app, "security");
  if (!security) return std::unexpected(security.error());
  auto csp = string_field(*security, "csp");
  if (!csp) return std::unexpected(csp.error());
  c.csp = std::move(*csp);

  auto build = object_field(*top, "build");
  if (!build) return std::unexpected(build.error());
  auto dev_url = string_field(*build, "devUrl");
  auto dist = string_field(*build, "frontendDist");
  if (!dev_url) return std::unexpected(dev_url.error());
  if (!dist) return std::unexpected(dist.error());
  auto dev = url::parse(*dev_url);
  if (!dev) return std::unexpected(dev.error());
  c.build = BuildConfig{std::move(*dev), std::move(*dist)};

  auto bundle = object_field(*top, "bundle");
  if (!bundle) return std::unexpected(bundle.error());
  auto icons = strings_field(*bundle, "icons");
  if (!icons) return std::unexpected(icons.error());
  c.bundle_icons = std::move(*icons);

  auto plugins = object_field(*top, "plugins");
  if (!plugins) return std::unexpected(plugins.error());
  auto updater = object_field(*plugins, "updater");
  if (!updater) return std::unexpected(updater.error());
  auto endpoints = strings_field(*updater, "endpoints");
  auto pubkey = string_field(*updater, "pubkey");
  auto win = object_field(*updater, "windows");
  if (!endpoints) return std::unexpected(endpoints.error());
  if (!pubkey) return std::unexpected(pubkey.error());
  if (!win) return std::unexpected(win.error());
  auto mode = string_field(*win, "installMode");
  if (!mode) return std::unexpected(mode.error());
  c.updater = UpdaterConfig{std::move(*endpoints), std::move(*pubkey), std::move(*mode)};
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

bool is_app_page(std::string_view page_url) {
  auto u = url::parse(page_url);
  return u && u->scheme == kAppScheme && u->host_string() == kAppHost && !u->port &&
         u->username.empty() && u->password.empty();
}

const AppConfig& app_config() {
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
