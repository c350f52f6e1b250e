#pragma once
// The desktop program's fixed application configuration: identity, the one
// window, the page's content security policy, build and bundle settings and
// the updater's settings. Read once from the embedded config/app.json; nothing
// changes it at run time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "update/version.hpp"
#include "url/url.hpp"

namespace tarnix::shell {

struct PackageInfo {
  std::string name;
  update::Version version;
  std::string description;
  std::string authors;
};

struct WindowConfig {
  std::string label;
  std::string url;  // the entry page, relative to the application's own origin
  std::string title;
  uint32_t width = 0;  // initial inner size, logical pixels
  uint32_t height = 0;
  uint32_t min_width = 0;
  uint32_t min_height = 0;
  bool drag_drop_enabled = false;  // false: drops reach the page's own drop events
};

struct BuildConfig {
  url::Url dev_url;           // the front end of a development build
  std::string frontend_dist;  // relative to the configuration folder
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public key (two lines)
  std::string windows_install_mode;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  std::string csp;  // sent with every HTML page, used verbatim
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;

  // The window labelled "main".
  const WindowConfig& main_window() const;
};

// The label of the one window the configuration declares.
inline constexpr std::string_view kMainWindow = "main";

// The application's own origin: the scheme and host from which the shell
// serves the embedded front end. Only pages of this origin count as local.
inline constexpr std::string_view kAppScheme = "tarnix";
inline constexpr std::string_view kAppHost = "localhost";

// Whether this is a development build (the CMake option TARNIX_DEV_SERVER):
// the window then loads the front end from the development address, where
// the front end's development server runs, in place of the embedded files.
enum class Development : bool { No, Yes };
#ifdef TARNIX_DEV_SERVER
inline constexpr Development kDevelopmentBuild = Development::Yes;
#else
inline constexpr Development kDevelopmentBuild = Development::No;
#endif

// True when `page_url` is an address of the application's own origin
// (tarnix://localhost, no port), or, in a development build, of the
// development address's origin.
bool is_app_page(std::string_view page_url, Development development = kDevelopmentBuild);

// The address of the embedded page `path` ("index.html", "/settings") on the
// application's own origin.
std::string app_url(std::string_view path);

// The address of the window's first page: `window`'s entry page of the own
// origin, or in a development build the development address.
std::string front_end_address(const AppConfig& config, const WindowConfig& window,
                              Development development = kDevelopmentBuild);

// The built-in configuration, parsed on first use. The embedded text is fixed
// when the program is built; should it ever be unreadable the process stops.
const AppConfig& app_config();

}  // namespace tarnix::shell
