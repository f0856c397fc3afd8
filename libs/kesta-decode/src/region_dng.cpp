// Parts of a DNG the fast development takes, developed from the stored tiles or strips under them
// alone: each developed pixel needs only its own 2x2 block of the mosaic, so a part reads the
// blocks it covers and nothing of the rest of the file.
#include "kesta/base/file_text.hpp"
#include "kesta/decode/dng.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/decode/tiff.hpp"
#include "region_internal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

namespace kesta::decode::region::detail {
namespace {

constexpr std::uint16_t kDngVersion = 50706;
// A stored tile or strip of more samples than this (32 MiB of them) is not read for a part: a DNG
// in one strip, or in a few large ones, keeps the whole development.
constexpr std::uint64_t kMaxDngBlockSamples = 16u << 20;
// Nor one that says it is stored in more bytes than this.
constexpr std::uint64_t kMaxDngBlockBytes = 64u << 20;

std::atomic<std::uint64_t> g_dng_blocks_read{0};

Result<void, DecodeError> pread_block(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(DecodeError::io(last_os_error()));
        if (got == 0)
            return fail(DecodeError::io(kTruncatedText));
        out += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

class DngPicture final : public Picture {
public:
    DngPicture(UniqueFd fd, dng::DngJob job, dng::Development development)
        : Picture(development.width(), development.height(), job.orientation), fd_(std::move(fd)),
          job_(std::move(job)), d_(development) {}

    std::uint64_t whole_pixels() const override { return std::uint64_t{job_.width} * job_.height; }

protected:
    Result<RgbaImage, DecodeError> read_stored(const Rect& s) const override;

private:
    UniqueFd fd_;
    dng::DngJob job_;
    dng::Development d_;
};

Result<RgbaImage, DecodeError> DngPicture::read_stored(const Rect& s) const {
    // The blocks of the part, in mosaic samples; the development keeps them inside the mosaic.
    const std::uint64_t mx0 = d_.origin_x() + 2 * std::uint64_t{s.x};
    const std::uint64_t my0 = d_.origin_y() + 2 * std::uint64_t{s.y};
    const std::uint64_t mw = 2 * std::uint64_t{s.width}, mh = 2 * std::uint64_t{s.height};
    const std::uint64_t tw = job_.tile_width, th = job_.tile_height;
    const std::uint64_t across = (std::uint64_t{job_.width} + tw - 1) / tw;
    RgbaImage out;
    std::vector<std::uint16_t> window, samples;
    std::vector<std::uint8_t> bytes;
    try {
        // Zero where a short tile leaves samples out, as the whole mosaic is.
        window.assign(mw * mh, 0);
        out.width = s.width;
        out.height = s.height;
        out.pixels.resize(out.byte_size());
    } catch (const std::bad_alloc&) {
        return fail(DecodeError::decode("dng: out of memory"));
    }
    const std::uint64_t x_end = std::min<std::uint64_t>(mx0 + mw, job_.width);
    const std::uint64_t y_end = std::min<std::uint64_t>(my0 + mh, job_.height);
    for (std::uint64_t ty = my0 / th; ty * th < y_end; ++ty) {
        for (std::uint64_t tx = mx0 / tw; tx * tw < x_end; ++tx) {
            auto [offset, length] = job_.tiles[ty * across + tx];
            // Uncompressed samples past the tile's own are never placed.
            if (job_.compression == 1)
                length = std::min(length, 2 * tw * th);
            try {
                bytes.resize(length);
            } catch (const std::bad_alloc&) {
                return fail(DecodeError::decode("dng: out of memory"));
            }
            if (auto read = pread_block(fd_.get(), bytes.data(), bytes.size(), offset); !read)
                return fail(read.error());
            g_dng_blocks_read.fetch_add(1, std::memory_order_relaxed);
            if (auto done = dng::decode_tile(bytes, job_, job_.little_endian, samples); !done)
                return fail(done.error());
            // The tile's rows and columns inside the part.
            const std::uint64_t bx = tx * tw, by = ty * th;
            const std::uint64_t c0 = std::max(bx, mx0), c1 = std::min(bx + tw, x_end);
            for (std::uint64_t y = std::max(by, my0); y < std::min(by + th, y_end); ++y) {
                const std::uint64_t at = (y - by) * tw + (c0 - bx);
                if (at >= samples.size())
                    break;
                const std::uint64_t n = std::min(c1 - c0, samples.size() - at);
                std::copy_n(samples.data() + at, n, window.data() + (y - my0) * mw + (c0 - mx0));
            }
        }
    }
    d_.develop_rect(window.data(), mw, s.x, s.y, s.width, s.height, out.pixels.data(), out.row_bytes());
    return out;
}

// Whether the file says it is a DNG: its first directory carries a DNG version.
bool says_dng(const Source& source) {
    auto header = tiff::Header::parse(source, 0);
    if (!header)
        return false;
    auto ifd0 = tiff::Ifd::read(*header, header->first_ifd);
    return ifd0 && ifd0->get(kDngVersion).has_value();
}

} // namespace

std::uint64_t dng_blocks_read() {
    return g_dng_blocks_read.load(std::memory_order_relaxed);
}

Result<std::shared_ptr<const Picture>, DecodeError> open_dng(UniqueFd& fd) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    UniqueFd reader(::dup(fd.get()));
    if (!reader)
        return fail(DecodeError::io(last_os_error()));
    auto source =
        Source::from_reader(std::make_unique<FileReadAt>(reader.release()),
                            static_cast<std::uint64_t>(st.st_size), Source::kLocalHead, Source::kLocalChunk);
    if (!source)
        return fail(source.error());
    if (!says_dng(*source)) {
        if (source->failed())
            return fail(source->read_embedded(0, 0).error());
        return std::shared_ptr<const Picture>();
    }
    auto job = dng::qualify(*source);
    if (!job) {
        if (job.error().is_io())
            return fail(job.error());
        return fail(DecodeError::unsupported(
            fmt::format("region: DNG the fast development declines ({})", job.error().text())));
    }
    if (std::uint64_t{job->tile_width} * job->tile_height > kMaxDngBlockSamples)
        return fail(DecodeError::unsupported("region: DNG strips or tiles too large"));
    for (const auto& [offset, length] : job->tiles)
        if (length > kMaxDngBlockBytes)
            return fail(DecodeError::unsupported("region: DNG strips or tiles too large"));
    auto development = dng::Development::of(*job);
    if (!development)
        return fail(development.error());
    return std::shared_ptr<const Picture>(
        std::make_shared<DngPicture>(std::move(fd), std::move(*job), *development));
}

} // namespace kesta::decode::region::detail
