#pragma once
// Finding project files by name (glob) and lines by content (search).
// Paths are reported relative to the project folder with `/` separators.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.hpp"
#include "base/error.hpp"
#include "base/task_pool.hpp"
#include "tools/prepared_call.hpp"

namespace tarnix::tools {

inline constexpr std::size_t kGlobResultLimit = 500;
inline constexpr std::size_t kSearchMatchLimit = 200;  // result lines
inline constexpr std::size_t kSearchLineChars = 300;   // characters shown of a line
inline constexpr std::int64_t kRegexSizeLimit = 1 << 20;

inline constexpr std::string_view kNoFilesMatch = "No files match.";
inline constexpr std::string_view kNoMatches = "No matches.";
inline constexpr std::string_view kMoreMatches = "[more matches not shown]";
inline constexpr std::string_view kCannotListFolder = "Cannot list the folder: ";

// The project-relative paths of the regular files below `base` whose path
// relative to `base` matches `pattern`, at most `max_results` of them (the
// first ones the walk reaches), in ascending byte order. Fails with "Bad
// pattern: {}", or kCannotListFolder and the system's text when `base` is a
// folder that cannot be listed; a base that does not exist gives an empty
// list. With a pool, folders are listed ahead of the walk on it.
Result<std::vector<std::string>> glob_files(const std::filesystem::path& project,
                                            const std::filesystem::path& base,
                                            std::string_view pattern, std::size_t max_results,
                                            TaskPool* pool = nullptr);

// The lines matching the regular expression `pattern` in the text files at
// or below `path` (a folder or a file), as "{path}:{line}: {text}" joined by
// "\n", at most kSearchMatchLimit of them, then kMoreMatches when a further
// match exists; kNoMatches when there is none. In a folder search, files with
// secret names are left out and `glob` (matched against the project-relative
// path) filters the files. Fails with "Bad regular expression: {}", "Bad
// pattern: {}", kCannotListFolder and the system's text when `path` is a
// folder that cannot be listed, or "Stopped." (code base::kCancelled) once
// `cancel` is set. With a pool, files are read and searched on its tasks as
// well as on the calling thread; the answer is the same for any pool.
Result<std::string> search_files(const std::filesystem::path& project,
                                 const std::filesystem::path& path, std::string_view pattern,
                                 const std::optional<std::string>& glob, bool ignore_case,
                                 const CancelToken& cancel, TaskPool* pool = nullptr);

// The tool answers: the `glob` paths joined by "\n" (kNoFilesMatch when there
// are none), and the `search` text. The error is the failure text for the model.
Result<std::string> run_glob(const std::filesystem::path& project, const action::GlobFiles& call,
                             TaskPool* pool = nullptr);
Result<std::string> run_search(const std::filesystem::path& project,
                               const action::SearchFiles& call, const CancelToken& cancel,
                               TaskPool* pool = nullptr);

}  // namespace tarnix::tools
