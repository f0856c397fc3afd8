#pragma once
// Helpers of the media-facts and media-preview tests: clips made by Debian's ffmpeg, a walk over a
// movie's boxes, and the patches that move or rewrite them.
#include "media_support.hpp"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace kesta::decode::testing {

// The display text of a failure, "<ok>" for a value.
template <class T>
std::string error_of(const Result<T, DecodeError>& r) {
    return r ? std::string("<ok>") : r.error().text();
}

// testsrc encoded with x264, then any output arguments.
inline void clip(const std::filesystem::path& out, std::string_view size, double seconds, int rate,
                 std::vector<std::string> output_args = {}) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", fmt::format("testsrc=duration={}:size={}:rate={}", seconds, size, rate),
        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    args.insert(args.end(), output_args.begin(), output_args.end());
    args.push_back(out.string());
    ffmpeg(args);
}

// Five seconds of 1920 × 1080 turned a quarter by the track matrix, with any further output
// arguments. FFmpeg 5.1 takes the "rotate" tag only when it copies the stream, so the clip is
// encoded first and then copied.
inline void rotated_clip(const std::filesystem::path& out, std::vector<std::string> output_args = {}) {
    const auto plain = out.parent_path() / ("plain-" + out.filename().string());
    clip(plain, "1920x1080", 5, 10);
    std::vector<std::string> args = {"-i", plain.string(), "-c", "copy", "-metadata:s:v", "rotate=90"};
    args.insert(args.end(), output_args.begin(), output_args.end());
    args.push_back(out.string());
    ffmpeg(args);
    std::filesystem::remove(plain);
}

struct BoxSpan {
    std::size_t start = 0;
    std::size_t size = 0;
    std::size_t payload() const { return start + 8; }
};

inline std::uint32_t be32_at(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The first box along the path of types (32-bit sizes only, as ffmpeg and exiftool write small
// movies); the version and flags of a full "meta" box are passed over.
inline std::optional<BoxSpan> box_at(const Bytes& b, std::initializer_list<std::string_view> path) {
    std::size_t from = 0, to = b.size();
    std::optional<BoxSpan> found;
    for (std::string_view type : path) {
        found.reset();
        for (std::size_t at = from; at + 8 <= to;) {
            const std::size_t size = be32_at(b, at);
            if (size < 8 || at + size > to)
                break;
            if (std::memcmp(b.data() + at + 4, type.data(), 4) == 0) {
                found = BoxSpan{at, size};
                break;
            }
            at += size;
        }
        if (!found)
            return std::nullopt;
        from = found->payload();
        to = found->start + found->size;
        if (type == "meta" && std::memcmp(b.data() + from + 4, "hdlr", 4) != 0)
            from += 4; // a full box: version and flags first
    }
    return found;
}

// ffmpeg writes the metadata keys under moov/udta/meta: when that udta holds nothing else, its
// header becomes an 8-byte "free" box, which leaves the meta box a child of moov with every size
// and offset unchanged.
inline void hoist_meta(Bytes& b) {
    auto udta = box_at(b, {"moov", "udta"});
    auto meta = box_at(b, {"moov", "udta", "meta"});
    ASSERT_TRUE(udta && meta);
    ASSERT_EQ(meta->size + 8, udta->size) << "udta holds more than the meta box";
    put_be32(b, udta->start, 8);
    std::memcpy(b.data() + udta->start + 4, "free", 4);
}

// Version 0 movie header: timescale and 32-bit duration.
inline void set_mvhd(Bytes& b, std::uint32_t timescale, std::uint32_t duration) {
    auto mvhd = box_at(b, {"moov", "mvhd"});
    ASSERT_TRUE(mvhd);
    ASSERT_EQ(b[mvhd->payload()], 0) << "version 1 movie header";
    put_be32(b, mvhd->payload() + 12, timescale);
    put_be32(b, mvhd->payload() + 16, duration);
}

// ftyp and a moov holding only a version 0 movie header.
inline Bytes bare_movie(std::uint32_t timescale, std::uint32_t duration) {
    Bytes b = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0};
    Bytes mvhd(8 + 100, 0);
    put_be32(mvhd, 0, static_cast<std::uint32_t>(mvhd.size()));
    std::memcpy(mvhd.data() + 4, "mvhd", 4);
    put_be32(mvhd, 8 + 12, timescale);
    put_be32(mvhd, 8 + 16, duration);
    Bytes moov = {0, 0, 0, 0, 'm', 'o', 'o', 'v'};
    moov.insert(moov.end(), mvhd.begin(), mvhd.end());
    put_be32(moov, 0, static_cast<std::uint32_t>(moov.size()));
    b.insert(b.end(), moov.begin(), moov.end());
    return b;
}

} // namespace kesta::decode::testing
