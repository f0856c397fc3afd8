// BMP and Radiance RGBE through stb_image, compiled here privately (one copy for the library) with
// only those two decoders, the side limit and an allocator that refuses single allocations above
// the limit.
#include "codec_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace {
thread_local std::size_t g_stb_alloc_limit = 536'870'912;

void* stb_limited_malloc(std::size_t n) {
    return n > g_stb_alloc_limit ? nullptr : std::malloc(n);
}
[[maybe_unused]] void* stb_limited_realloc(void* p, std::size_t n) {
    return n > g_stb_alloc_limit ? nullptr : std::realloc(p, n);
}
} // namespace

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 100000
#define STBI_MALLOC(sz) stb_limited_malloc(sz)
#define STBI_REALLOC(p, newsz) stb_limited_realloc(p, newsz)
#define STBI_FREE(p) std::free(p)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace kesta::decode::codec::detail {
namespace {

class StbDecoder final : public ImageDecoder {
public:
    explicit StbDecoder(const Limits& limits) : limits_(limits) {}

    Result<void, DecodeError> start(UniqueFd fd, Format format) {
        auto bytes = read_whole(fd.get(), limits_);
        if (!bytes)
            return fail(bytes.error());
        bytes_ = std::move(*bytes);
        if (bytes_.size() > static_cast<std::size_t>(INT32_MAX))
            return fail(alloc_error(bytes_.size(), limits_));
        const char* name = format_name(format);
        int w = 0, h = 0, comp = 0;
        g_stb_alloc_limit = limits_.max_alloc;
        if (!stbi_info_from_memory(bytes_.data(), static_cast<int>(bytes_.size()), &w, &h, &comp))
            return fail(DecodeError::decode(fmt::format("{}: {}", name, stbi_failure_reason())));
        if (w <= 0 || h <= 0)
            return fail(DecodeError::decode(fmt::format("{}: empty picture", name)));
        if (!dims_ok(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits_))
            return fail(dims_error(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits_));
        header_.format = format;
        header_.width = static_cast<std::uint32_t>(w);
        header_.height = static_cast<std::uint32_t>(h);
        header_.has_alpha = comp == 2 || comp == 4;
        header_.total_bytes = plane_bytes(header_.width, header_.height, static_cast<std::uint64_t>(comp), 1);
        return {};
    }

    Result<RgbaImage, DecodeError> read_rgba() override {
        const char* name = format_name(header_.format);
        if (header_.total_bytes > limits_.max_alloc)
            return fail(alloc_error(header_.total_bytes, limits_));
        auto img = rgba_buffer(header_.width, header_.height, limits_);
        if (!img)
            return img;
        g_stb_alloc_limit = limits_.max_alloc;
        int w = 0, h = 0, comp = 0;
        stbi_uc* px = stbi_load_from_memory(bytes_.data(), static_cast<int>(bytes_.size()), &w, &h, &comp, 4);
        if (!px)
            return fail(DecodeError::decode(fmt::format("{}: {}", name, stbi_failure_reason())));
        if (static_cast<std::uint32_t>(w) != header_.width ||
            static_cast<std::uint32_t>(h) != header_.height) {
            stbi_image_free(px);
            return fail(DecodeError::decode(fmt::format("{}: the size changed while decoding", name)));
        }
        std::memcpy(img->pixels.data(), px, img->pixels.size());
        stbi_image_free(px);
        std::vector<std::uint8_t>().swap(bytes_);
        return img;
    }

private:
    Limits limits_;
    std::vector<std::uint8_t> bytes_;
};

// Buffered sequential reads of the open file for stb_image's callbacks. A system error ends the
// stream and is kept, so that it is reported as Io rather than as the decoder's complaint.
// Once the file is exhausted, a read gives a short count and the next one nothing more, and what
// stb_image does then depends on where it is:
// - In the header, its tokenizer ends a line only at a newline or at a reported end of file, so a
//   file that ends inside the header gets the true end: every line is cut there and the header
//   fails with the decoder's own error.
// - In the pixels, stb_image reads zeros past the end, on which its RLE scanline loop never
//   advances; once the whole header is in the file (the blank line and the resolution line after
//   it), this reader hands out 0xFF bytes there instead (a run longer than any row, or plain
//   pixels).
// Either way a read past the end marks the picture as cut short.
class StbFileReader {
public:
    explicit StbFileReader(int fd) : fd_(fd) {}

    stbi_io_callbacks callbacks() const {
        return {&StbFileReader::on_read, &StbFileReader::on_skip, &StbFileReader::on_eof};
    }
    const std::optional<DecodeError>& error() const { return error_; }
    bool overrun() const { return past_end_; }

private:
    static int on_read(void* user, char* data, int size) {
        auto* r = static_cast<StbFileReader*>(user);
        int put = 0;
        while (put < size && (r->at_ < r->len_ || r->refill())) {
            const int n = std::min(size - put, static_cast<int>(r->len_ - r->at_));
            std::memcpy(data + put, r->buf_.data() + r->at_, static_cast<std::size_t>(n));
            r->at_ += static_cast<std::size_t>(n);
            put += n;
        }
        // The rest of a short read is filler too: a caller that reads a block in one go uses the
        // whole block whatever the count says.
        if (put < size)
            std::memset(data + put, 0xFF, static_cast<std::size_t>(size - put));
        if (put > 0 || size <= 0)
            return put;
        // Asked for more once the file is exhausted: whatever is decoded from here on is made up.
        r->past_end_ = true;
        if (r->header_ != Header::Done)
            return 0;
        return size;
    }
    static void on_skip(void* user, int n) {
        auto* r = static_cast<StbFileReader*>(user);
        const std::int64_t in_buffer = static_cast<std::int64_t>(r->len_ - r->at_);
        if (n >= 0 && n <= in_buffer) {
            r->at_ += static_cast<std::size_t>(n);
            return;
        }
        const std::int64_t target = r->offset_ - in_buffer + n;
        r->offset_ = std::max<std::int64_t>(0, target);
        r->at_ = r->len_ = 0;
        r->eof_ = false;
    }
    static int on_eof(void* user) {
        auto* r = static_cast<StbFileReader*>(user);
        if (r->at_ < r->len_)
            return 0;
        return r->refill() ? 0 : 1;
    }

    bool refill() {
        if (eof_)
            return false;
        for (;;) {
            const ssize_t n = ::pread(fd_, buf_.data(), buf_.size(), static_cast<off_t>(offset_));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error_ = DecodeError::io(last_os_error());
            if (n <= 0) {
                eof_ = true;
                return false;
            }
            follow_header(static_cast<std::size_t>(n));
            offset_ += n;
            at_ = 0;
            len_ = static_cast<std::size_t>(n);
            return true;
        }
    }

    // Follows the header through the bytes just read at offset_, each byte once whatever the
    // skips: stb_image's tokens end at newlines, the first empty line ends the header's variables
    // and the next line is the resolution.
    void follow_header(std::size_t n) {
        const std::int64_t end = offset_ + static_cast<std::int64_t>(n);
        for (std::int64_t at = std::max(offset_, followed_); at < end && header_ != Header::Done; ++at) {
            const bool newline = buf_[static_cast<std::size_t>(at - offset_)] == '\n';
            if (header_ == Header::Variables && newline && last_newline_)
                header_ = Header::Resolution;
            else if (header_ == Header::Resolution && newline)
                header_ = Header::Done;
            last_newline_ = newline;
        }
        followed_ = std::max(followed_, end);
    }

    enum class Header { Variables, Resolution, Done };

    int fd_;
    std::int64_t offset_ = 0; // file offset just past the buffer
    std::vector<char> buf_ = std::vector<char>(65'536);
    std::size_t at_ = 0, len_ = 0;
    bool eof_ = false;
    Header header_ = Header::Variables;
    std::int64_t followed_ = 0; // file offset up to which follow_header has seen the bytes
    bool last_newline_ = false;
    bool past_end_ = false;
    std::optional<DecodeError> error_;
};

// Radiance RGBE: the header through stbi_info, the picture as float RGB (flat and RLE scanlines).
class RadianceDecoder final : public ImageDecoder {
public:
    explicit RadianceDecoder(const Limits& limits) : limits_(limits) {}

    Result<void, DecodeError> start(UniqueFd fd) {
        fd_ = std::move(fd);
        StbFileReader reader(fd_.get());
        const stbi_io_callbacks cb = reader.callbacks();
        int w = 0, h = 0, comp = 0;
        g_stb_alloc_limit = limits_.max_alloc;
        const int ok = stbi_info_from_callbacks(&cb, &reader, &w, &h, &comp);
        if (reader.error())
            return fail(*reader.error());
        if (!ok)
            return fail(DecodeError::decode(fmt::format("hdr: {}", stbi_failure_reason())));
        if (w <= 0 || h <= 0)
            return fail(DecodeError::decode("hdr: empty picture"));
        if (!dims_ok(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits_))
            return fail(dims_error(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), limits_));
        header_.format = Format::Hdr;
        header_.width = static_cast<std::uint32_t>(w);
        header_.height = static_cast<std::uint32_t>(h);
        header_.total_bytes = plane_bytes(header_.width, header_.height, 3, sizeof(float));
        return {};
    }

    Result<FloatImage, DecodeError> read_float() override {
        if (header_.total_bytes > limits_.max_alloc)
            return fail(alloc_error(header_.total_bytes, limits_));
        StbFileReader reader(fd_.get());
        const stbi_io_callbacks cb = reader.callbacks();
        g_stb_alloc_limit = limits_.max_alloc;
        int w = 0, h = 0, comp = 0;
        float* px = stbi_loadf_from_callbacks(&cb, &reader, &w, &h, &comp, 3);
        if (reader.error()) {
            stbi_image_free(px);
            return fail(*reader.error());
        }
        if (!px)
            return fail(DecodeError::decode(fmt::format("hdr: {}", stbi_failure_reason())));
        if (reader.overrun()) {
            stbi_image_free(px);
            return fail(DecodeError::decode("hdr: the pixel data ends early"));
        }
        if (static_cast<std::uint32_t>(w) != header_.width ||
            static_cast<std::uint32_t>(h) != header_.height) {
            stbi_image_free(px);
            return fail(DecodeError::decode("hdr: the size changed while decoding"));
        }
        FloatImage out;
        out.width = header_.width;
        out.height = header_.height;
        out.channels = 3;
        out.samples.assign(px, px + std::size_t{out.width} * out.height * 3);
        stbi_image_free(px);
        return out;
    }

    Result<RgbaImage, DecodeError> read_rgba() override { return float_to_rgba(read_float()); }

private:
    Limits limits_;
    UniqueFd fd_;
};

} // namespace

Result<std::unique_ptr<ImageDecoder>, DecodeError> open_hdr(UniqueFd fd, const Limits& limits) {
    auto dec = std::make_unique<RadianceDecoder>(limits);
    if (auto r = dec->start(std::move(fd)); !r)
        return fail(r.error());
    return std::unique_ptr<ImageDecoder>(std::move(dec));
}

Result<std::unique_ptr<ImageDecoder>, DecodeError> open_bmp(UniqueFd fd, const Limits& limits) {
    auto dec = std::make_unique<StbDecoder>(limits);
    if (auto r = dec->start(std::move(fd), Format::Bmp); !r)
        return fail(r.error());
    return std::unique_ptr<ImageDecoder>(std::move(dec));
}

} // namespace kesta::decode::codec::detail
