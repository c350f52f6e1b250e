#pragma once
// Finding a program by its bare name in the folders of a PATH-style list.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnix::platform {

// Whether `path` is a regular file this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// The first regular file named `name` that this process may execute, in
// the absolute entries of `path_list` (entries separated by ':'), in order.
// Empty and relative entries are skipped: they name the working folder,
// which is often a project folder that anyone could have put a program of
// that name into. Nothing when none is found, or when `name` is empty or
// holds a '/'.
std::optional<std::filesystem::path> search_program(std::string_view name,
                                                    std::string_view path_list);

// search_program over this process's PATH, or over `unset_path` when PATH
// is not set.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name,
                                                          std::string_view unset_path = {});

}  // namespace tarnix::platform
