#pragma once
// The native file and message dialogs on GTK, modal over the window.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/window_system.hpp"

namespace tarnix::shell {

void show_file_dialog(GtkWindow* parent, const FileDialogOptions& options,
                      std::function<void(std::optional<std::vector<std::string>>)> chosen);

void show_message_box(GtkWindow* parent, const MessageBoxOptions& options,
                      std::function<void(bool accepted)> answered);

}  // namespace tarnix::shell
