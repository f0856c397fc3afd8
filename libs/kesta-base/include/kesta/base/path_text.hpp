#pragma once
// Paths as texts: whether one lies within a folder, decided on the texts alone, without asking the
// file system (callers that must see through links resolve both sides first).
#include <cstdint>
#include <string_view>
#include <vector>

namespace kesta {

// The components of a "/"-separated path: "/" first when it is absolute, then the names. Empty
// names (doubled or trailing separators) and "." are dropped, as the kernel reads them; ".." is
// kept, since only the file system can resolve it.
std::vector<std::string_view> path_components(std::string_view path);

struct Within {
    enum class Compare : std::uint8_t {
        // Whole components of path_components, byte for byte: /Photos2 is not within /Photos,
        // and /a//b/ is /a/b.
        components,
        // The texts as they are: the folder's text leads the path's and is followed there by "/",
        // or itself ends in one of `folder_ends`. For keys that were made comparable beforehand.
        text,
    };
    Compare compare = Compare::components;
    // Whether the folder itself counts as lying within it.
    bool self = true;
    // With Compare::text: a folder text ending in one of these holds every text it leads.
    std::string_view folder_ends = "/";
};

// True when `path` lies within `folder` under `rule`. An empty folder holds every path.
bool path_within(std::string_view path, std::string_view folder, Within rule = {});

} // namespace kesta
