// The data folder's creation that both systems share, on top of each one's
// own look-up.

#include "platform/data_dir.hpp"

#include "platform/files.hpp"

namespace tarnix::platform {

Result<std::filesystem::path> data_dir() {
  std::filesystem::path dir = TRY(data_dir_path());
  TRY(create_private_dir(dir));
  return dir;
}

}  // namespace tarnix::platform
