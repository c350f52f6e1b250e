#pragma once
// The single-instance hand-over where no session bus can be had: the
// running instance listens on a Unix socket of the user's own, and a later
// launch hands it its arguments and working folder there and ends. Only a
// process of the same user is listened to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarnix::platform {

struct Handover {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

// The listening socket of the running instance, and the socket file it
// made. Closing it removes that file, unless another instance has put its
// own in its place since.
class InstanceListener {
 public:
  InstanceListener(int fd, std::filesystem::path path);
  InstanceListener(InstanceListener&& other) noexcept;
  InstanceListener& operator=(InstanceListener&& other) noexcept;
  ~InstanceListener();

  // The descriptor to wait on for hand-overs.
  int fd() const { return fd_; }

  // Takes one waiting hand-over and confirms it to the sender. None when
  // the sender is another user's process or sent nothing readable.
  std::optional<Handover> receive() const;

 private:
  void close();

  int fd_ = -1;
  std::filesystem::path path_;
  unsigned long long inode_ = 0;  // of the socket file this listener made
};

struct InstanceClaim {
  std::optional<InstanceListener> listener;  // this process is the running instance
  bool handed_over = false;                  // another instance took the arguments
};

// The socket of the instance `id`: in $XDG_RUNTIME_DIR when that is a folder
// of this user's that nobody else may enter, else in a folder of its own
// under the temporary folder, made with mode 0700.
Result<std::filesystem::path> instance_socket_path(std::string_view id);

// Hands `args` and `cwd` to the running instance of `id`, or, when none
// runs, becomes it and listens.
Result<InstanceClaim> claim_instance(std::string_view id, const std::vector<std::string>& args,
                                     const std::string& cwd);

}  // namespace tarnix::platform
