#pragma once
// Paths compared by component, as the library registry and its readers compare them: repeated
// separators, "." after a separator and a trailing separator make no difference; letter case does,
// links are not resolved, nothing touches the disk.
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {

struct PathParts {
    bool absolute = false;
    // Empty components and a "." that follows a separator are left out; a leading "." of a
    // relative path stays.
    std::vector<std::string_view> parts;

    friend bool operator==(const PathParts&, const PathParts&) = default;
};

PathParts split_path(std::string_view path);

bool same_path(std::string_view a, std::string_view b);
// True when every component of `prefix` (root included) leads `path`; a path leads itself.
bool path_starts_with(std::string_view path, std::string_view prefix);

} // namespace kesta::core
