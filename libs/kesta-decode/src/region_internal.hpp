#pragma once
// The two kinds of picture the region reader opens, each given the file already open.
#include "kesta/base/handles.hpp"
#include "kesta/decode/region.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace kesta::decode::region::detail {

Result<std::shared_ptr<const Picture>, DecodeError> open_jpeg(UniqueFd fd, const std::string& path);
Result<std::shared_ptr<const Picture>, DecodeError> open_tiff(UniqueFd fd, const std::string& path);
// A TIFF that says it is a DNG; nothing (and `fd` kept) for any other TIFF.
Result<std::shared_ptr<const Picture>, DecodeError> open_dng(UniqueFd& fd);
// Stored tiles or strips this process's DNG parts have read so far.
std::uint64_t dng_blocks_read();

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

// The entropy coder's state at the start of an iMCU row of a scan without restart markers: the
// next bit (in the file byte `at`, after `bit` bits of it) and each component's DC predictor, in
// the scan's order.
struct EntropyPoint {
    std::uint64_t at = 0;
    std::uint8_t bit = 0;
    std::array<std::int32_t, 3> dc{};
    friend bool operator==(const EntropyPoint&, const EntropyPoint&) = default;
};

// The scan's Huffman tables and blocks, as the walk and the way in at a point need them.
class EntropyCoder {
public:
    // Nothing for scans the walk does not follow (a grey frame not sampled 1x1, tables that do
    // not make a code).
    static std::optional<EntropyCoder> of(const JpegLayout& layout);

    std::uint32_t row_height() const { return row_height_; } // pixels in an iMCU row
    std::uint64_t rows() const { return rows_; }

    // Every iMCU row's point, walking the whole data once (Huffman codes and their extra bits,
    // no coefficients kept). Nothing when the data does not decode to the end of the last row.
    Result<std::optional<std::vector<EntropyPoint>>, DecodeError>
    walk(const ReadFn& read, std::uint64_t scan_start, std::uint64_t file_size) const;

    // The DC differences each block of one row of MCUs carries (the scan's block order) to bring
    // every predictor from 0 to `dc`, in categories the tables have; nothing when they cannot.
    std::optional<std::vector<std::int32_t>> entry_differences(const std::array<std::int32_t, 3>& dc) const;

    struct Table {
        std::array<std::uint8_t, 17> counts{};
        std::vector<std::uint8_t> symbols;
        // decoding: codes of up to 9 bits looked up at once, longer ones by length
        std::array<std::uint16_t, 512> look{}; // length << 8 | symbol, 0 for a longer code
        // an AC code with its extra bits within 10 bits: the bits to drop and how far it moves
        // along the block (0 for an end of block); a length of 0 where the slow way decides
        std::array<std::uint8_t, 1024> fast_len{}, fast_step{};
        std::array<std::int32_t, 18> maxcode{};
        std::array<std::int32_t, 17> valoff{};
        // encoding
        std::array<std::uint16_t, 256> code{};
        std::array<std::uint8_t, 256> size{}; // 0 for a symbol the table lacks
    };
    struct Block {
        std::uint8_t comp = 0;       // in the scan's order
        std::uint8_t dc = 0, ac = 4; // tables_ entries
    };
    const std::vector<Block>& blocks() const { return mcu_; } // one MCU's
    std::uint64_t per_row() const { return per_row_; }        // MCUs in a row
    const Table& table(std::uint8_t k) const { return tables_[k]; }

private:
    std::array<Table, 8> tables_{}; // DC 0-3, AC 0-3
    std::vector<Block> mcu_;
    std::uint32_t comps_ = 0, row_height_ = 8;
    std::uint64_t per_row_ = 0, rows_ = 0;
};

// The entropy-coded data of a JPEG whose first row of MCUs carries `differences` (a DC difference
// each, every AC an end of block) and whose rows after it are the file's from `from` on:
// unstuffed, shifted into place, stuffed again, closed by EOI where the file's data ends.
class EntryStream {
public:
    EntryStream(const EntropyCoder& coder, const std::vector<std::int32_t>& differences, EntropyPoint from);
    // The next bytes into `out` (replaced); false once the stream has closed (the last bytes may
    // come with it).
    Result<bool, DecodeError> next(const ReadFn& read, std::vector<std::uint8_t>& out, std::size_t chunk);

private:
    void put(std::uint32_t bits, int n);
    std::vector<std::uint8_t> head_;
    std::vector<std::uint8_t>* out_ = nullptr;
    std::uint64_t pos_;
    int skip_bits_;
    std::uint64_t acc_ = 0;
    int nbits_ = 0;
    bool ff_ = false, closed_ = false, started_ = false;
    std::vector<std::uint8_t> in_;
};

// The walk's points as a record to keep on disk: tied to the file's size, its header's hash and
// the data's start, closed by a hash of the whole. Reading it back checks all of that and that
// the points lie in order inside the data, starting at its first bit with predictors at 0;
// nothing when anything is off.
std::vector<std::uint8_t> entropy_record(const JpegLayout& layout, std::uint64_t file_size,
                                         const std::vector<EntropyPoint>& points);
std::optional<std::vector<EntropyPoint>> read_entropy_record(std::span<const std::uint8_t> record,
                                                             const JpegLayout& layout,
                                                             std::uint64_t file_size, std::uint64_t rows);

// Rows of JPEG pixels this process's part decodes passed over above their parts, entropy decoding
// only (what a part without a way in from nearer costs).
std::uint64_t rows_passed_over();

} // namespace kesta::decode::region::detail
