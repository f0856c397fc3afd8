#pragma once
// HEIF files: the preview route of kind Heif, and the reading of the ISO-BMFF meta structure that
// finds a primary image stored as a grid of HEVC tiles, which is decoded here at the requested
// size; every other HEIF picture goes to the system decoder. Readers never fail: a box that does
// not fit the file only leaves its field unset, and every offset is checked against the bytes.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/hevc.hpp"
#include "kesta/decode/thumb.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::decode::heif {

inline constexpr std::uint64_t kWholeFileLimit = 67'108'864; // larger files go to decode_file by path
inline constexpr std::uint64_t kPermitEarly = 16'777'216;    // larger files take a permit before the read
inline constexpr std::uint32_t kMaxBoxesPerLevel = 65'536;

// One box of the file: positions of its size field, its payload and its end.
struct BoxAt {
    std::uint64_t start = 0;
    std::uint64_t payload = 0;
    std::uint64_t end = 0;
    std::string type; // four characters

    bool is(std::string_view t) const { return type == t; }
};

// The boxes of [begin, end) of `file` in order, by the reading rules: 32- or 64-bit sizes, size 0
// to the end of the range, the first box that does not fit ending the level, at most 65,536.
std::vector<BoxAt> boxes(std::span<const std::uint8_t> file, std::uint64_t begin, std::uint64_t end);

struct Loc {
    std::uint16_t construction_method = 0; // 0 file offsets, 1 offsets into idat
    std::uint64_t base_offset = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents; // (offset, length)
};

struct ItemRef {
    std::string type;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

using Associations = std::map<std::uint32_t, std::vector<std::uint16_t>>; // 1-based indices

// The parsed meta box; absent fields were missing or malformed.
struct HeifMeta {
    std::optional<std::uint32_t> primary;
    std::optional<std::map<std::uint32_t, std::string>> item_types;
    std::optional<std::map<std::uint32_t, Loc>> locations;
    std::optional<std::vector<BoxAt>> properties; // ipco's children; index n names entry n - 1
    std::optional<Associations> associations;
    std::optional<std::vector<ItemRef>> references;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> idat; // payload start and end
};

// Nothing when the file has no top-level meta box.
std::optional<HeifMeta> parse_meta(std::span<const std::uint8_t> file);
// The payload range [begin, end) of an ipma or iref box; nothing when it is malformed.
std::optional<Associations> parse_ipma(std::span<const std::uint8_t> file, std::uint64_t begin,
                                       std::uint64_t end);
std::optional<std::vector<ItemRef>> parse_iref(std::span<const std::uint8_t> file, std::uint64_t begin,
                                               std::uint64_t end);

// The grid of HEVC tiles that the primary item is, or nothing when this library does not decode
// it itself (not a grid, alpha, unknown properties, tiles not alike, limits). The grid's spans
// point into `file`.
std::optional<TileGrid> tile_grid(std::span<const std::uint8_t> file, const HeifMeta& meta);

// Properties that may accompany a grid or its tiles without being understood.
bool is_known_property(std::string_view type);

struct ThumbnailSide {
    bool found = false;
    std::uint32_t largest = 0; // the largest side among thumbnail items with a readable ispe
};
ThumbnailSide largest_thumbnail(std::span<const std::uint8_t> file);

// The road heif::decode took, for tests.
enum class Road { ByPath, Grid, FromMemory };
struct DecodeHooks {
    std::function<void(Road)> on_road;
    unsigned threads = 0; // the grid's worker count; 0: the processors, at most 8
};

// The preview route of kind Heif. Only Io, "empty file" (Corrupt) and the system decoder's own
// errors reach the caller; a grid that cannot be decoded here goes to the system decoder.
Result<Preview, DecodeError> decode(const std::string& path, std::uint32_t max_side, PreviewMode mode);
Result<Preview, DecodeError> decode(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                    const DecodeHooks& hooks);
// The same, answering nothing with `Decline` where the system decoder would develop the whole
// picture: the file is not a grid decoded here (too large to be read into memory, or a grid that
// fails), and, for a thumbnail, it carries no thumbnail of its own.
Result<std::optional<Preview>, DecodeError> decode(const std::string& path, std::uint32_t max_side,
                                                   PreviewMode mode, WholeDevelopment whole,
                                                   const DecodeHooks& hooks = {});

} // namespace kesta::decode::heif
