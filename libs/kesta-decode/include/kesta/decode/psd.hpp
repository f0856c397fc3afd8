#pragma once
// Photoshop documents (PSD and PSB): the flattened composite after the layers, read directly and
// reduced while reading. Layers and resources are skipped by their lengths, only the channels the
// colour mode needs are read, and of each block of s source rows at most three are decoded.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"
#include "kesta/decode/rows.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kesta::decode::psd {

inline constexpr std::size_t kHeaderBytes = 26;
inline constexpr std::uint64_t kMaxOutputPixels = 64'000'000;
inline constexpr std::uint64_t kThreadPixels = 4'000'000;
inline constexpr std::uint64_t kPermitBytes = 16'777'216;
inline constexpr std::size_t kRefillBytes = 1'048'576;

struct PsdHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t channels = 0;
    std::uint16_t depth = 0;
    std::uint16_t colour_mode = 0;
    bool psb = false;
};

// The first 26 bytes: signature, version, sizes (1 to 30,000 for PSD, 300,000 for PSB) and
// channels (1 to 56), checked in that order. Corrupt "PSD: not a Photoshop file", "PSD: version
// {}", "PSD: bad header"; fewer than 26 bytes is "PSD: header truncated".
Result<PsdHeader, DecodeError> parse_header(std::span<const std::uint8_t> head);

// The reduction step: max(width, height) / max(max_side, 256), at least 1, raised until the
// output has at most 64,000,000 pixels.
std::uint32_t step_for(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// Buffered positional reads of an open file from a starting offset; refills of at most 1 MiB.
// Reads past the file's length are Corrupt, system errors Io, and a file that ends before its
// length says is Io "file is shorter than expected (truncated while reading?)".
class SectionReader {
public:
    SectionReader(int fd, std::uint64_t offset, std::uint64_t file_length);

    std::uint64_t position() const { return pos_; }
    Result<std::uint16_t, DecodeError> read_u16();
    Result<std::uint32_t, DecodeError> read_u32();
    Result<std::uint64_t, DecodeError> read_u64();
    // Corrupt "PSD: image data truncated" past the end of the file.
    Result<void, DecodeError> read_exact(std::span<std::uint8_t> out);
    // Corrupt "PSD: section runs past the end of the file" past the end of the file.
    Result<void, DecodeError> skip(std::uint64_t n);

private:
    Result<void, DecodeError> refill();

    int fd_;
    std::uint64_t pos_; // logical position of the next byte handed out
    std::uint64_t length_;
    std::vector<std::uint8_t> buf_;
    std::size_t at_ = 0; // next byte in buf_; buf_ starts at pos_ - at_
};

// The composite as RGBA (fourth byte 255), ceil(width / s) x ceil(height / s) for the step s of
// step_for. Io for system errors; everything else (Unsupported modes and depths, Corrupt data,
// "PSD band thread panicked") is a decline that lets the caller try another decoder.
Result<RgbaImage, DecodeError> decode(const std::string& path, std::uint32_t max_side);

// The composite at its own size, its rows handed over a band at a time as they are read: the
// document is never held whole. Its size comes first, through `begin`. Failures as decode.
Result<void, DecodeError>
decode_rows(const std::string& path,
            const std::function<Result<void, DecodeError>(std::uint32_t width, std::uint32_t height)>& begin,
            const rows::Sink& sink);

} // namespace kesta::decode::psd
