#pragma once
// What the desktop shell needs of the window system it runs on: the native
// dialogs, the opener, bringing the window forward and ending the program.
// One implementation per system (linux/ on GTK); everything else of the
// shell is shared.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnix::shell {

struct FileDialogOptions {
  std::string title;         // the system's own title when empty
  std::string default_path;  // where the dialog opens; the system's choice when empty
  bool directory = false;    // folders rather than files
  bool multiple = false;
};

enum class MessageKind : unsigned char { info, warning, error };

struct MessageBoxOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  bool ok_cancel = false;  // OK and Cancel rather than OK alone
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Shows the file or folder dialog over the window; `chosen` gets the
  // chosen paths, none when the person cancelled. Window thread only.
  virtual void file_dialog(const FileDialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>>)> chosen) = 0;
  // Shows a message over the window; `answered` gets whether the person
  // accepted it. Window thread only.
  virtual void message_box(const MessageBoxOptions& options,
                           std::function<void(bool accepted)> answered) = 0;

  // Opens a web or mail address with the system's handler. Any thread.
  virtual Result<void> open_url(std::string_view url) = 0;
  // Brings the window to the front. Any thread.
  virtual void present() = 0;

  // Before this program is replaced by a new one: the exit handler runs and
  // the single instance is given up, so that the new process becomes it.
  virtual void end_for_restart() = 0;
  // Ends the window's loop, and with it the program.
  virtual void quit() = 0;
};

}  // namespace tarnix::shell
