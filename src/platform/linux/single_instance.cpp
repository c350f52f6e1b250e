/*
 * Lets one process per user and id act as the running instance, while later launches pass it their
 * folder and arguments over a Unix stream socket. A launch works out the socket path, tries to
 * hand over, and if that brings no "ok" binds the path itself and gets a listener. The listener's
 * receive() then takes one connection per call, parses the message and answers. Both ends compare
 * the peer's uid with their own before any message byte moves. The listener owns the descriptor
 * and the socket file, and gives both up in close().
 */
#include "platform/single_instance.hpp"

#include "platform/fd.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tarnix::platform {
namespace {

constexpr size_t kMaxMessage = 4 * 1024 * 1024;

Error os_error(std::string_view what) {
  return Error::from_text(std::string(what) + ": " + std::strerror(errno));
}

// A folder of this user's that only this user may enter.
bool private_folder(const std::filesystem::path& dir) {
  // lstat does not follow links, so a symlink is refused even when it leads to a private folder.
  // Any group or other bit fails the mask: 0700 passes, while 0750 leaves 050.
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

// Every byte to the end of the stream, at most kMaxMessage.
std::optional<std::string> read_to_end(const Fd& fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    auto n = fd.read_some(buf);
    if (!n) return std::nullopt;
    if (*n == 0) return out;
    out.append(buf, *n);
    // Checked after the append, so exactly kMaxMessage bytes still pass and one more discards
    // everything read.
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

// The uid of the process at the other end.
std::optional<uid_t> peer_uid(int fd) {
  // The kernel supplies these credentials, not the peer's own message.
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// The two seconds apply to each blocking send or receive, not to the exchange as a whole.
void limit_waits(int fd) {
  struct timeval limit {
    2, 0
  };
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, because the zeroed array must keep one byte as terminator:
  // with Linux's 108 bytes, a path of 107 fits.
  if (path.native().size() >= sizeof addr.sun_path)
    return fail("The instance socket's path is too long.");
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return addr;
}

// Sends the hand-over to the instance listening at `addr`; false when none
// listens there.
bool hand_over(const sockaddr_un& addr, const std::vector<std::string>& args,
               const std::string& cwd) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  // The listener must be this user's too: nobody else gets the arguments.
  if (peer_uid(fd.get()) != ::getuid()) return false;
  limit_waits(fd.get());
  // Each part ends in a NUL, so empty arguments survive: cwd "/a" with arguments "x" and ""
  // becomes the six bytes "/a\0x\0\0".
  std::string message = cwd;
  message.push_back('\0');
  for (const auto& a : args) {
    message += a;
    message.push_back('\0');
  }
  if (!fd.write_all(message)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  // The half-close above gives the listener its end of stream while leaving this direction open.
  // The read here ends once receive() closes its side.
  auto answer = read_to_end(fd);
  return answer && *answer == "ok";
}

}  // namespace

Result<std::filesystem::path> instance_socket_path(std::string_view id) {
  std::string name = std::string(id) + ".instance";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && *runtime != '\0') {
    std::filesystem::path dir = runtime;
    if (dir.is_absolute() && private_folder(dir)) return dir / name;
  }
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / (std::string(id) + "-" + std::to_string(::getuid()));
  // An existing folder is accepted here, but the check below still has to pass, since another user
  // could have made that name in a shared temporary folder.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(os_error("Cannot make " + dir.string()));
  if (!private_folder(dir)) return fail("The folder " + dir.string() + " is not this user's own.");
  return dir / name;
}

Result<InstanceClaim> claim_instance(std::string_view id, const std::vector<std::string>& args,
                                     const std::string& cwd) {
  const std::filesystem::path path = TRY(instance_socket_path(id));
  const sockaddr_un addr = TRY(address_of(path));
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (hand_over(addr, args, cwd)) return InstanceClaim{std::nullopt, true};
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(os_error("Cannot make the instance socket"));
    // Nobody answers there: a socket left by an instance that ended.
    ::unlink(path.c_str());
    // bind() creates the socket file under the umask, so 077 keeps group and others out from the
    // start. The mask belongs to the whole process and is therefore put back at once.
    mode_t old = ::umask(077);
    int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound == 0 && ::listen(fd.get(), 8) == 0) {
      return InstanceClaim{InstanceListener(fd.release(), path), false};
    }
    if (errno != EADDRINUSE) return fail(os_error("Cannot listen on " + path.string()));
    // Another launch became the instance at the same moment: hand over to it.
  }
  return fail("Neither the running instance nor a new one could be reached at " + path.string());
}

InstanceListener::InstanceListener(int fd, std::filesystem::path path)
    : fd_(fd), path_(std::move(path)) {
  struct stat st {};
  // Read after bind(), when the file exists. If this fails, inode_ does not identify a file.
  if (::lstat(path_.c_str(), &st) == 0) inode_ = st.st_ino;
}

InstanceListener::InstanceListener(InstanceListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      inode_(std::exchange(other.inode_, 0)) {}

InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept {
  if (this != &other) {
    // Gives up the current socket and file first, as the members that identify them are
    // overwritten next.
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    inode_ = std::exchange(other.inode_, 0);
  }
  return *this;
}

InstanceListener::~InstanceListener() {
  close();
}

void InstanceListener::close() {
  if (fd_ < 0) return;
  // Only the file this listener made: a later instance may have replaced it.
  struct stat st {};
  if (inode_ != 0 && ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
      st.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
  ::close(std::exchange(fd_, -1));
}

std::optional<Handover> InstanceListener::receive() const {
  const int listen_fd = fd_;
  Fd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  if (peer_uid(fd.get()) != ::getuid()) return std::nullopt;
  limit_waits(fd.get());
  auto message = read_to_end(fd);
  // A missing final NUL means the last part was cut short. With it present, the loop below leaves
  // no remainder.
  if (!message || message->empty() || message->back() != '\0') return std::nullopt;
  Handover h;
  size_t start = 0;
  bool first = true;
  for (size_t i = 0; i < message->size(); ++i) {
    if ((*message)[i] != '\0') continue;
    std::string part = message->substr(start, i - start);
    if (first) {
      h.cwd = std::move(part);
      first = false;
    } else {
      h.args.push_back(std::move(part));
    }
    start = i + 1;
  }
  (void)fd.write_all("ok");
  return h;
}

}  // namespace tarnix::platform
