#pragma once
// The URL standard's rules for path segments: dot segments, with their
// percent-encoded spellings, and Windows drive letters, which file
// addresses keep as their first segment.

#include <string_view>

#include "url/url.hpp"

namespace tarnix::url {

// ".", or "%2e" in either case.
bool is_single_dot(std::string_view segment);
// "..", or the same with either dot written "%2e" in either case.
bool is_double_dot(std::string_view segment);

// An ASCII letter and ":" or "|".
bool is_windows_drive_letter(std::string_view s);
// An ASCII letter and ":".
bool is_normalized_windows_drive_letter(std::string_view s);
// A drive letter, alone or followed by "/", "\", "?" or "#".
bool starts_with_windows_drive_letter(std::string_view s);

// Drops the last segment of the path, except a file address's lone
// normalized drive letter.
void shorten_path(Url& url);

}  // namespace tarnix::url
