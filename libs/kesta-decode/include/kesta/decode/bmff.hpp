#pragma once
// ISO base media file format boxes read straight off a Source, and the readers of the boxes of
// Canon CR3 files. Every reader answers nothing on a damaged box; none of them fails.
#include "kesta/base/result.hpp"
#include "kesta/decode/container.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/source.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kesta::decode::bmff {

struct Box {
    std::uint64_t start = 0;   // the size field
    std::uint64_t payload = 0; // after the header (and the extended type of a "uuid" box)
    std::uint64_t end = 0;     // the first byte after the box
    std::array<std::uint8_t, 4> kind{};
    std::optional<std::array<std::uint8_t, 16>> uuid;

    bool is(std::string_view four_cc) const;
};

// The boxes of one byte range in order, at most 4096 of them. A box that does not fit its range
// ends the iteration; a failed read yields nothing without moving on.
class Boxes {
public:
    static constexpr int kMaxBoxes = 4096;

    Boxes(const Source& source, std::uint64_t start, std::uint64_t end)
        : source_(&source), pos_(start), end_(end) {}

    std::optional<Box> next();

private:
    const Source* source_;
    std::uint64_t pos_;
    std::uint64_t end_;
    int count_ = 0;
};

// "ftyp" with the major brand "crx ".
bool is_cr3(const Source& source);

// The first chunk offset and the first sample's size of a track ("trak" payload and end).
std::optional<ByteRange> first_sample(const Source& source, std::uint64_t trak_payload,
                                      std::uint64_t trak_end);

// A JPEG inside a THMB (length field at 16) or PRVW (at 20) box.
std::optional<ByteRange> jpeg_in_box(const Source& source, const Box& box, std::uint64_t length_field);

// An HEVC-coded THMB or PRVW box.
std::optional<HevcPreview> hevc_preview(const Source& source, std::uint64_t start, std::uint64_t end);

// "bad CR3 structure" without the CR3 signature; a latched read error wins as Io.
Result<ContainerScan, DecodeError> scan_cr3(const Source& source);

} // namespace kesta::decode::bmff
