#pragma once
// The rule by which a project file is read as text, and the replacement of
// one exact passage in it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/fd.hpp"

namespace tarnix::tools {

inline constexpr std::uintmax_t kTextFileLimit = 4'194'304;
inline constexpr std::size_t kBinaryProbeBytes = 8'192;

// The bytes of the regular file at `path` (already resolved), unchanged,
// when it holds at most kTextFileLimit bytes of UTF-8 text with no zero byte
// among the first kBinaryProbeBytes. Errors name the file by `display`. The
// file is opened without blocking and its type is taken from the open file,
// so a pipe put in its place is refused, never waited on.
Result<std::string> read_text_file(const std::filesystem::path& path, std::string_view display);

// read_text_file for `path` inside `project` (as the project path checks
// give it), opened beneath the project folder without following any link:
// a link or a swapped folder planted since the check makes the read fail
// rather than reach another file.
Result<std::string> read_project_text_file(const std::filesystem::path& project,
                                           const std::filesystem::path& path,
                                           std::string_view display);

// Whether a read checks that the bytes are UTF-8.
enum class CheckEncoding : bool { No, Yes };

// read_text_file for `relative` beneath the open folder `folder`, opened
// without following any link. With CheckEncoding::No the bytes are not
// checked for UTF-8, which the caller then does before it uses them.
Result<std::string> read_text_beneath(const platform::Fd& folder,
                                      const std::filesystem::path& relative,
                                      std::string_view display,
                                      CheckEncoding check = CheckEncoding::Yes);

// `text` with `old_string` replaced by `new_string`: the single occurrence,
// or all of them when `replace_all` is set. In a text with CR LF line ends,
// LF line ends of both strings are turned into CR LF when `old_string` is
// not found as given.
Result<std::string> edit_text(std::string_view text, std::string_view old_string,
                              std::string_view new_string, bool replace_all);

}  // namespace tarnix::tools
