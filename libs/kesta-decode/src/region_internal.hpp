#pragma once
// The two kinds of picture the region reader opens, each given the file already open.
#include "kesta/base/handles.hpp"
#include "kesta/decode/region.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kesta::decode::region::detail {

Result<std::shared_ptr<const Picture>, DecodeError> open_jpeg(UniqueFd fd, const std::string& path);
Result<std::shared_ptr<const Picture>, DecodeError> open_tiff(UniqueFd fd, const std::string& path);

// What the region reader needs of a baseline JPEG's header: the header rebuilt for a stream that
// starts at a restart boundary (SOI, the tables, the frame, the scan header), and the frame facts.
struct JpegLayout {
    std::vector<std::uint8_t> header;
    std::size_t height_at = 0;    // the frame's height field within `header`
    std::uint64_t scan_start = 0; // the first byte of entropy-coded data in the file
    std::uint32_t width = 0, height = 0;
    std::uint32_t hmax = 0, vmax = 0; // the largest sampling factors
    std::uint32_t ri = 0;             // MCUs per restart interval, 0 without
};

// Reads `n` bytes at `offset` of the file, fewer only where the file ends.
using ReadFn =
    std::function<Result<std::size_t, DecodeError>(std::uint8_t* out, std::size_t n, std::uint64_t offset)>;

// The header segments walked from SOI to the scan header, over at most 1024 segments and 16 MiB.
// Unsupported for frames other than baseline or extended sequential Huffman with 8-bit samples,
// 1 or 3 components and a single interleaved scan; Corrupt for a header that does not add up.
Result<JpegLayout, DecodeError> read_jpeg_layout(const ReadFn& read);

// Where the restart intervals of the entropy-coded data start: one offset (the byte after the
// marker) per marker, and the end of the data (the EOI marker's first byte). Nothing unless every
// interval the frame promises is there, in order, closed by EOI.
struct RestartIndex {
    std::vector<std::uint64_t> after; // marker k ends where interval k + 1 starts
    std::vector<std::uint64_t> ff;    // where marker k starts
    std::uint64_t eoi = 0;
};
// The data is scanned in parts of at least `part_bytes` at once, on up to eight threads.
Result<std::optional<RestartIndex>, DecodeError> index_restarts(const ReadFn& read, const JpegLayout& layout,
                                                                std::uint64_t file_size,
                                                                std::uint64_t part_bytes = 4u << 20);

} // namespace kesta::decode::region::detail
