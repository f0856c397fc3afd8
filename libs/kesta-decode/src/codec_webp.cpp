// WebP through libwebp and its demuxer: the canvas, the ICCP and EXIF chunks and the first frame.
#include "codec_internal.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <sys/mman.h>
#include <unistd.h>

#include <memory>

namespace kesta::decode::codec::detail {
namespace {

// Address space for a picture's rows, taken by pages only as they are written, and given back
// once they are read.
struct Reserved {
    // mmap refuses a length of zero, so at least one byte is asked for.
    explicit Reserved(std::size_t bytes) : size(std::max<std::size_t>(bytes, 1)) {
        void* p =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // A failed mapping is stored as null; the caller must test base before using it.
        base = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    ~Reserved() {
        if (base)
            ::munmap(base, size);
    }
    // A copy would unmap the same range a second time.
    Reserved(const Reserved&) = delete;
    Reserved& operator=(const Reserved&) = delete;

    // Gives back the whole pages of [from, to); the new start of what is still held.
    std::size_t give_back(std::size_t from, std::size_t to) {
        // The page size does not change while the process runs, so it is asked for once.
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // Rounds down, because the page that holds `to` also holds bytes still in use. With
        // 4096-byte pages and to = 10000, the end is 8192 and the last 1808 bytes stay.
        const std::size_t end = to / page * page;
        // madvise needs a page-aligned start, which holds as long as the caller begins at 0 and
        // then passes back the value returned here. Released pages read as zero afterwards, so
        // their rows must already have been used.
        if (end > from)
            ::madvise(base + from, end - from, MADV_DONTNEED);
        return std::max(from, end);
    }

    std::uint8_t* base = nullptr;
    std::size_t size = 0;
};

// Keeps the whole file in memory: the demuxer and frame_ both point into bytes_, which must not be
// changed or resized after start(). The frame's place on the canvas decides which read methods
// libwebp can serve directly.
class WebpDecoder final : public ImageDecoder {
public:
    explicit WebpDecoder(const Limits& limits) : limits_(limits) {}
    ~WebpDecoder() override {
        // Runs before the members are destroyed, so bytes_ is still there while the demuxer is
        // taken down.
        if (demux_)
            WebPDemuxDelete(demux_);
    }

    // Reads and parses the container and fills header_, leaving the compressed frame untouched for
    // the read methods.
    Result<void, DecodeError> start(UniqueFd fd) {
        auto bytes = read_whole(fd.get(), limits_);
        if (!bytes)
            return fail(bytes.error());
        bytes_ = std::move(*bytes);
        // Built on bytes_ after the move, since the demuxer keeps this pointer and does not copy
        // the data.
        WebPData data{bytes_.data(), bytes_.size()};
        demux_ = WebPDemux(&data);
        if (!demux_)
            return fail(DecodeError::decode("webp: not a WebP file, or its header is damaged"));
        const std::uint32_t w = WebPDemuxGetI(demux_, WEBP_FF_CANVAS_WIDTH);
        const std::uint32_t h = WebPDemuxGetI(demux_, WEBP_FF_CANVAS_HEIGHT);
        if (w == 0 || h == 0)
            return fail(DecodeError::decode("webp: empty canvas"));
        if (!dims_ok(w, h, limits_))
            return fail(dims_error(w, h, limits_));
        WebPIterator frame{};
        // Frames are numbered from 1; for an animation this takes the first one only.
        if (!WebPDemuxGetFrame(demux_, 1, &frame))
            return fail(DecodeError::decode("webp: no frame"));
        // Points into bytes_, not into the iterator, so it stays usable after the iterator is
        // released.
        frame_ = {frame.fragment.bytes, frame.fragment.size};
        fx_ = static_cast<std::uint32_t>(frame.x_offset);
        fy_ = static_cast<std::uint32_t>(frame.y_offset);
        fw_ = static_cast<std::uint32_t>(frame.width);
        fh_ = static_cast<std::uint32_t>(frame.height);
        const bool frame_alpha = frame.has_alpha != 0;
        WebPDemuxReleaseIterator(&frame);
        // The offsets are tested first so that w - fx_ and h - fy_ cannot wrap. On a canvas 100
        // wide, a frame at 60 with width 50 fails because 50 > 40.
        if (fw_ == 0 || fh_ == 0 || fx_ > w || fy_ > h || fw_ > w - fx_ || fh_ > h - fy_)
            return fail(DecodeError::decode("webp: the first frame lies outside the canvas"));

        const bool covers = fx_ == 0 && fy_ == 0 && fw_ == w && fh_ == h;
        header_.format = Format::Webp;
        header_.width = w;
        header_.height = h;
        // A frame smaller than the canvas leaves transparent pixels around it, so even an opaque
        // one makes a picture with alpha.
        header_.has_alpha = frame_alpha || !covers;
        header_.total_bytes = plane_bytes(w, h, header_.has_alpha ? 4 : 3, 1);
        WebPChunkIterator chunk{};
        if (WebPDemuxGetChunk(demux_, "ICCP", 1, &chunk)) {
            // An empty ICCP chunk leaves the profile unset.
            if (chunk.chunk.size > 0)
                header_.icc.emplace(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        if (WebPDemuxGetChunk(demux_, "EXIF", 1, &chunk)) {
            header_.orientation = exif_orientation({chunk.chunk.bytes, chunk.chunk.size});
            WebPDemuxReleaseChunkIterator(&chunk);
        }
        return {};
    }

    Result<RgbaImage, DecodeError> read_rgba() override {
        if (header_.total_bytes > limits_.max_alloc)
            return fail(alloc_error(header_.total_bytes, limits_));
        auto img = rgba_buffer(header_.width, header_.height, limits_); // zero: transparent outside the frame
        if (!img)
            return img;
        const std::size_t stride = img->row_bytes();
        // First pixel of the frame within the canvas: with a stride of 400 bytes and the frame at
        // (10, 5), it is 5 * 400 + 10 * 4 = 2040 bytes in.
        std::uint8_t* out = img->pixels.data() + std::size_t{fy_} * stride + std::size_t{fx_} * 4;
        // The room from there to the end of the buffer, which libwebp checks before it writes.
        const std::size_t span_bytes = img->pixels.size() - (out - img->pixels.data());
        int fw = 0, fh = 0;
        // The decoder goes by the size in the frame's own bitstream, while the offset was checked
        // against the container's. If the two differed, pixels would land outside the frame's
        // place.
        if (!WebPGetInfo(frame_.data(), frame_.size(), &fw, &fh) || static_cast<std::uint32_t>(fw) != fw_ ||
            static_cast<std::uint32_t>(fh) != fh_)
            return fail(DecodeError::decode("webp: damaged frame header"));
        // Passing the canvas stride makes libwebp skip the pixels on either side of the frame.
        if (!WebPDecodeRGBAInto(frame_.data(), frame_.size(), out, span_bytes, static_cast<int>(stride)))
            return fail(DecodeError::decode("webp: cannot decode the picture (damaged or truncated data)"));
        return img;
    }

    // libwebp scales while it decodes: the picture is never held at its own size.
    std::optional<Result<RgbaImage, DecodeError>> read_scaled(std::uint32_t width,
                                                              std::uint32_t height) override {
        // Serves only a frame that fills the canvas, and only sizes no larger than it. An empty
        // optional means this way does not apply, as opposed to a Result that holds a decoding
        // error.
        if (!covers() || width == 0 || height == 0 || width > header_.width || height > header_.height)
            return std::nullopt;
        auto img = rgba_buffer(width, height, limits_);
        if (!img)
            return Result<RgbaImage, DecodeError>(fail(img.error()));
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config))
            return std::nullopt;
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(width);
        config.options.scaled_height = static_cast<int>(height);
        config.output.colorspace = MODE_RGBA;
        // libwebp writes into the result's own pixels, so WebPFreeDecBuffer below does not free
        // them.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = img->pixels.data();
        config.output.u.RGBA.stride = static_cast<int>(img->row_bytes());
        config.output.u.RGBA.size = img->pixels.size();
        const VP8StatusCode status = WebPDecode(frame_.data(), frame_.size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK)
            return Result<RgbaImage, DecodeError>(
                fail(DecodeError::decode("webp: cannot decode the picture (damaged or truncated data)")));
        return Result<RgbaImage, DecodeError>(std::move(*img));
    }

    std::uint64_t rows_bytes() const override {
        // A partial frame takes the base class's way here and in read_rows(), so that the estimate
        // matches the method used.
        if (!covers())
            return ImageDecoder::rows_bytes();
        // Counts two bands, at twice 4 or 3 bytes per pixel: an opaque picture 1000 wide with
        // bands of 64 rows gives 1000 * 64 * 6 = 384,000.
        return plane_bytes(header_.width, std::min(band_rows(header_.width), header_.height),
                           header_.has_alpha ? 8 : 6, 1);
    }

    // The incremental decoder, fed a part of the file at a time, says which rows it has finished:
    // each band of them is handed over as it is done (RGB when opaque, RGBA otherwise), and the
    // output rows behind it are given back, so that only the rows of a part or two are ever
    // held, not the picture (libwebp's own working memory aside).
    Result<void, DecodeError> read_rows(const rows::Sink& sink) override {
        if (!covers())
            return ImageDecoder::read_rows(sink);
        const std::uint32_t w = header_.width, h = header_.height;
        const unsigned c = header_.has_alpha ? 4 : 3;
        const std::size_t stride = std::size_t{w} * c;
        const std::uint32_t n = std::min(band_rows(w), h);
        // The limit is applied to one band; the mapping below covers the whole picture, but only
        // as address space.
        if (const std::uint64_t need = plane_bytes(w, n, c, 1); need > limits_.max_alloc)
            return fail(alloc_error(need, limits_));
        const std::uint64_t total = plane_bytes(w, h, c, 1);
        Reserved out(static_cast<std::size_t>(total));
        if (!out.base)
            return fail(DecodeError::decode("webp: out of memory"));
        WebPDecBuffer buffer;
        if (!WebPInitDecBuffer(&buffer))
            return fail(DecodeError::decode("webp: cannot decode the picture"));
        // Must agree with c, from which the stride and the sink's channel count are derived.
        buffer.colorspace = c == 4 ? MODE_RGBA : MODE_RGB;
        buffer.is_external_memory = 1;
        buffer.u.RGBA.rgba = out.base;
        buffer.u.RGBA.stride = static_cast<int>(stride);
        buffer.u.RGBA.size = out.size;
        // Declared after out and buffer so that it is destroyed before them: the decoder writes
        // through both.
        std::unique_ptr<WebPIDecoder, decltype(&WebPIDelete)> dec(WebPINewDecoder(&buffer), &WebPIDelete);
        if (!dec)
            return fail(DecodeError::decode("webp: out of memory"));
        // One message for a decoding error and for data that ends too early.
        const auto damaged = [] {
            return fail(DecodeError::decode("webp: cannot decode the picture (damaged or truncated data)"));
        };
        // About thirty parts: each resumes the decode where the last stopped, a few rows back.
        const std::size_t part = std::max<std::size_t>(256u << 10, frame_.size() / 32);
        std::uint32_t handed = 0;
        std::size_t given_back = 0;
        VP8StatusCode status = VP8_STATUS_SUSPENDED;
        // Runs while libwebp asks for more data and there is some left.
        for (std::size_t fed = 0; fed < frame_.size() && status == VP8_STATUS_SUSPENDED;) {
            fed = std::min(frame_.size(), fed + part);
            // WebPIUpdate takes the data from its start each time, so fed is the total length so
            // far and not the size of the new part.
            status = WebPIUpdate(dec.get(), frame_.data(), fed);
            if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED)
                return damaged();
            int last = 0;
            if (!WebPIDecGetRGB(dec.get(), &last, nullptr, nullptr, nullptr))
                continue; // its header is still to come
            // Keeps the decoder's row count within the picture before it becomes unsigned.
            const auto done = static_cast<std::uint32_t>(std::clamp(last, 0, static_cast<int>(h)));
            // Hands over full bands, and a shorter one only at the end. With h = 1000 and n = 256,
            // done = 600 gives rows 0 to 511; done = 1000 then gives 256 more and a last band of
            // 232. The unsigned difference relies on done not being less than handed.
            while (done - handed >= n || (done == h && handed < h)) {
                const std::uint32_t count = std::min(n, h - handed);
                if (auto r = sink({handed, count, out.base + std::size_t{handed} * stride, stride, c}); !r)
                    return r;
                handed += count;
            }
            // Comes after the sink calls, since the sink reads directly from these pages.
            given_back = out.give_back(given_back, std::size_t{handed} * stride);
        }
        // Still suspended after the last part means the data is cut short. Bands handed over
        // before that have already reached the sink, so the caller learns of the damage only from
        // this result.
        if (status != VP8_STATUS_OK || handed != h)
            return damaged();
        return {};
    }

private:
    // True when the first frame is the whole picture, so its rows are the canvas's rows.
    bool covers() const { return fx_ == 0 && fy_ == 0 && fw_ == header_.width && fh_ == header_.height; }

    Limits limits_;
    std::vector<std::uint8_t> bytes_;
    WebPDemuxer* demux_ = nullptr;
    // A view into bytes_, holding the first frame's compressed data.
    std::span<const std::uint8_t> frame_;
    std::uint32_t fx_ = 0, fy_ = 0, fw_ = 0, fh_ = 0;
};

} // namespace

// Takes over the descriptor, which is needed only while start() reads the file into memory.
Result<std::unique_ptr<ImageDecoder>, DecodeError> open_webp(UniqueFd fd, const Limits& limits) {
    auto dec = std::make_unique<WebpDecoder>(limits);
    if (auto r = dec->start(std::move(fd)); !r)
        return fail(r.error());
    return std::unique_ptr<ImageDecoder>(std::move(dec));
}

} // namespace kesta::decode::codec::detail
