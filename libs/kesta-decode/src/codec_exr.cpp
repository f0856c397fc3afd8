// OpenEXR through its RGBA interface, which also turns luminance-chroma and luminance-only files
// into RGB. OpenEXR reports every failure by exception; each is caught here and becomes Decode with
// its own text, or Io when the file itself could not be read.
#include "codec_internal.hpp"
#include "kesta/base/file_text.hpp"

#include <Iex.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::decode::codec::detail {
namespace {

// Positional reads of the open file, so the same descriptor serves the header and the pixels.
class ExrFdStream final : public Imf::IStream {
public:
    // The descriptor is borrowed, so its owner must outlive the stream.
    ExrFdStream(int fd, std::uint64_t size) : Imf::IStream("exr"), fd_(fd), size_(size) {}

    bool read(char c[], int n) override {
        // A negative count is treated as zero instead of becoming a huge unsigned size.
        const auto want = static_cast<std::size_t>(std::max(n, 0));
        const auto got = pread_full(fd_, c, want, at_);
        if (!got) {
            // Kept aside because the exception passes through OpenEXR as text only; failure()
            // fetches the original error from here.
            error_ = DecodeError::io(got.error());
            throw Iex::IoExc(error_->detail());
        }
        at_ += *got;
        // Fewer bytes without a read error means the file has ended. No error is stored, so this
        // surfaces as Decode, not Io.
        if (*got < want)
            throw Iex::InputExc("Unexpected end of file.");
        // The result tells OpenEXR whether bytes remain after this read.
        return at_ < size_;
    }
    std::uint64_t tellg() override { return at_; }
    void seekg(std::uint64_t pos) override { at_ = pos; }

    const std::optional<DecodeError>& error() const { return error_; }

private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;
    std::optional<DecodeError> error_;
};

// start() must succeed before any read: it opens file_ and fills the header that the reads take
// their sizes from.
class ExrDecoder final : public ImageDecoder {
public:
    explicit ExrDecoder(const Limits& limits) : limits_(limits) {}

    Result<void, DecodeError> start(UniqueFd fd) {
        fd_ = std::move(fd);
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0)
            return fail(DecodeError::io(last_os_error()));
        // The descriptor is stored in fd_ first, since the stream keeps only its number.
        stream_.emplace(fd_.get(), static_cast<std::uint64_t>(st.st_size));
        try {
            // Reads the header through the stream; the 0 asks for no worker threads.
            file_.emplace(*stream_, 0);
        } catch (const std::exception& e) {
            return fail(failure(e));
        }
        // The window's corners are inclusive and may be negative: x from -10 to 9 is 20 columns.
        // 64-bit arithmetic keeps the difference from overflowing.
        const Imath::Box2i dw = file_->dataWindow();
        const std::int64_t w = std::int64_t{dw.max.x} - dw.min.x + 1;
        const std::int64_t h = std::int64_t{dw.max.y} - dw.min.y + 1;
        // Must precede the unsigned casts below, which would turn a negative size into a huge one.
        if (w <= 0 || h <= 0)
            return fail(DecodeError::decode("exr: empty data window"));
        if (!dims_ok(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), limits_))
            return fail(dims_error(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), limits_));
        channels_ = (file_->channels() & Imf::WRITE_A) ? 4 : 3;
        header_.format = Format::Exr;
        header_.width = static_cast<std::uint32_t>(w);
        header_.height = static_cast<std::uint32_t>(h);
        header_.has_alpha = channels_ == 4;
        // Only recorded here; read_float() holds it against the allocation limit, so the header of
        // a larger picture can still be read.
        header_.total_bytes = plane_bytes(header_.width, header_.height, channels_, sizeof(float));
        return {};
    }

    Result<FloatImage, DecodeError> read_float() override {
        if (header_.total_bytes > limits_.max_alloc)
            return fail(alloc_error(header_.total_bytes, limits_));
        const std::size_t w = header_.width;
        const std::size_t h = header_.height;
        const Imath::Box2i dw = file_->dataWindow();
        FloatImage out;
        out.width = header_.width;
        out.height = header_.height;
        out.channels = channels_;
        // Half samples are read a strip of rows at a time, so only the float picture is held whole.
        constexpr std::size_t kStrip = 16;
        std::vector<Imf::Rgba> strip;
        try {
            // Allocated inside the try, so running out of memory is returned as an error too.
            out.samples.resize(w * h * channels_);
            strip.resize(w * std::min(kStrip, h));
            // A height of 40 is read as strips of 16, 16 and 8 rows.
            for (std::size_t y0 = 0; y0 < h; y0 += kStrip) {
                const std::size_t rows = std::min(kStrip, h - y0);
                const std::int64_t first_y = dw.min.y + static_cast<std::int64_t>(y0);
                // OpenEXR addresses pixel (x, y) as base + x + y * width, in data-window coordinates.
                const std::intptr_t shift =
                    (std::int64_t{dw.min.x} + first_y * static_cast<std::int64_t>(w)) *
                    static_cast<std::intptr_t>(sizeof(Imf::Rgba));
                // With the window starting at (10, 5), a width of 100 and 8-byte pixels, the first
                // shift is (10 + 500) * 8 = 4080 bytes, which puts pixel (10, 5) at strip[0]. It
                // is computed on integers because base itself may lie outside the strip.
                auto* base =
                    reinterpret_cast<Imf::Rgba*>(reinterpret_cast<std::intptr_t>(strip.data()) - shift);
                // Set again for each strip, because the shift depends on its first row.
                file_->setFrameBuffer(base, 1, w);
                // Both row numbers are inclusive, hence the - 1.
                file_->readPixels(static_cast<int>(first_y), static_cast<int>(first_y + rows - 1));
                // The output is tightly packed and starts at row 0, whatever the window's origin.
                float* dst = out.samples.data() + y0 * w * channels_;
                for (std::size_t i = 0; i < rows * w; ++i) {
                    const Imf::Rgba& p = strip[i];
                    dst[0] = p.r;
                    dst[1] = p.g;
                    dst[2] = p.b;
                    if (channels_ == 4)
                        dst[3] = p.a;
                    dst += channels_;
                }
            }
        } catch (const std::exception& e) {
            return fail(failure(e));
        }
        return out;
    }

    // Goes through the full float picture, so that allocation limit applies here as well.
    Result<RgbaImage, DecodeError> read_rgba() override { return float_to_rgba(read_float()); }

private:
    DecodeError failure(const std::exception& e) const {
        // The stored read error comes first: the exception in hand would otherwise turn an I/O
        // failure into a Decode error.
        if (stream_ && stream_->error())
            return *stream_->error();
        if (dynamic_cast<const std::bad_alloc*>(&e))
            return DecodeError::decode("exr: out of memory");
        return DecodeError::decode(e.what());
    }

    Limits limits_;
    UniqueFd fd_;
    // Order matters: members are destroyed in reverse, so file_ goes before the stream it reads
    // from, and the stream before the descriptor.
    std::optional<ExrFdStream> stream_;
    std::optional<Imf::RgbaInputFile> file_;
    unsigned channels_ = 3;
};

} // namespace

Result<std::unique_ptr<ImageDecoder>, DecodeError> open_exr(UniqueFd fd, const Limits& limits) {
    // Created on the heap before start(), because file_ refers to stream_ inside the object, which
    // therefore must not move afterwards.
    auto dec = std::make_unique<ExrDecoder>(limits);
    if (auto r = dec->start(std::move(fd)); !r)
        return fail(r.error());
    return std::unique_ptr<ImageDecoder>(std::move(dec));
}

} // namespace kesta::decode::codec::detail
