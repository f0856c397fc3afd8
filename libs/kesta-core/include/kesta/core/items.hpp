#pragma once
// Items as listings hand them out: the sort orders of a listing, the facts the background reader
// learns from files, and its work lists.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::core {

// The order of a listing. The numbering is stable: it is the order of the JSON names.
enum class SortKey {
    Name,
    DateAdded,
    DateModified,
    DateCreated,
    Size,
    Rating,
    Extension,
    Dimensions,
    Title,
    Duration,
    Random, // in a plain listing: by id
};

// "name", "dateAdded", ..., "random".
std::string_view sort_key_name(SortKey key);
// Nothing for a name outside the set (compared exactly).
std::optional<SortKey> sort_key_from_name(std::string_view name);
// The ORDER BY expression of a listing over `items i`.
std::string_view sort_key_sql(SortKey key);

// What the media probe learns of a video, audio or other media file; any fact may be missing.
struct MediaInfo {
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::string> camera{};
    std::optional<std::uint32_t> width{};
    std::optional<std::uint32_t> height{};
    friend bool operator==(const MediaInfo&, const MediaInfo&) = default;
};

// The EXIF summary of one photograph.
struct ExifFacts {
    std::optional<std::string> camera{};
    std::optional<std::string> lens{};
    std::optional<double> focal_mm{};
    std::optional<double> aperture{};
    std::optional<std::string> shutter{}; // exposure time as the file writes it
    std::optional<std::int64_t> iso{};
    std::optional<std::string> taken_at{};
    friend bool operator==(const ExifFacts&, const ExifFacts&) = default;
};

// One entry of a work list: item id and the file's absolute path.
using WorkItem = std::pair<std::int64_t, std::filesystem::path>;

} // namespace kesta::core
