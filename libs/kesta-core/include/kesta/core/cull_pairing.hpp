#pragma once
// Photos out of files: a camera that writes a raw file and a JPEG or HEIF of one shot gives one
// photo with one primary file and its companions. Pure functions; safe on any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core::cull {

struct CullFile {
    std::int64_t id = 0;
    std::string path;
    std::string ext; // without the dot; lower case after pairing
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
    friend bool operator==(const CullFile&, const CullFile&) = default;
};

struct CullPhoto {
    CullFile primary;
    std::vector<CullFile> companions;
    friend bool operator==(const CullPhoto&, const CullPhoto&) = default;
};

// 0 camera raw, 1 DNG, 2 JPEG, 3 HEIF, 4 anything else; the extension must be lower case already.
int file_kind(std::string_view ext);

// Groups the files by parent directory (in its own case) and lower-cased stem, drops files whose
// extension takes no part in culling, and splits each group into photos. The result is ordered
// by the primary's path.
std::vector<CullPhoto> pair_items(std::vector<CullFile> files);

} // namespace kesta::core::cull
