// WebP through libwebp and its demuxer: the canvas, the ICCP and EXIF chunks and the first frame.
#include "codec_internal.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

namespace kesta::decode::codec::detail {
namespace {

class WebpDecoder final : public ImageDecoder {
public:
    explicit WebpDecoder(const Limits& limits) : limits_(limits) {}
    ~WebpDecoder() override {
        if (demux_)
            WebPDemuxDelete(demux_);
    }

    Result<void, DecodeError> start(UniqueFd fd) {
        auto bytes = read_whole(fd.get(), limits_);
        if (!bytes)
            return fail(bytes.error());
        bytes_ = std::move(*bytes);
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
        if (!WebPDemuxGetFrame(demux_, 1, &frame))
            return fail(DecodeError::decode("webp: no frame"));
        frame_ = {frame.fragment.bytes, frame.fragment.size};
        fx_ = static_cast<std::uint32_t>(frame.x_offset);
        fy_ = static_cast<std::uint32_t>(frame.y_offset);
        fw_ = static_cast<std::uint32_t>(frame.width);
        fh_ = static_cast<std::uint32_t>(frame.height);
        const bool frame_alpha = frame.has_alpha != 0;
        WebPDemuxReleaseIterator(&frame);
        if (fw_ == 0 || fh_ == 0 || fx_ > w || fy_ > h || fw_ > w - fx_ || fh_ > h - fy_)
            return fail(DecodeError::decode("webp: the first frame lies outside the canvas"));

        const bool covers = fx_ == 0 && fy_ == 0 && fw_ == w && fh_ == h;
        header_.format = Format::Webp;
        header_.width = w;
        header_.height = h;
        header_.has_alpha = frame_alpha || !covers;
        header_.total_bytes = plane_bytes(w, h, header_.has_alpha ? 4 : 3, 1);
        WebPChunkIterator chunk{};
        if (WebPDemuxGetChunk(demux_, "ICCP", 1, &chunk)) {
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
        std::uint8_t* out = img->pixels.data() + std::size_t{fy_} * stride + std::size_t{fx_} * 4;
        const std::size_t span_bytes = img->pixels.size() - (out - img->pixels.data());
        int fw = 0, fh = 0;
        if (!WebPGetInfo(frame_.data(), frame_.size(), &fw, &fh) || static_cast<std::uint32_t>(fw) != fw_ ||
            static_cast<std::uint32_t>(fh) != fh_)
            return fail(DecodeError::decode("webp: damaged frame header"));
        if (!WebPDecodeRGBAInto(frame_.data(), frame_.size(), out, span_bytes, static_cast<int>(stride)))
            return fail(DecodeError::decode("webp: cannot decode the picture (damaged or truncated data)"));
        return img;
    }

    // libwebp scales while it decodes: the picture is never held at its own size.
    std::optional<Result<RgbaImage, DecodeError>> read_scaled(std::uint32_t width,
                                                              std::uint32_t height) override {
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

    // An opaque picture decoded whole holds three bytes a pixel, not four, and is handed over a
    // band at a time as they are.
    Result<void, DecodeError> read_rows(const rows::Sink& sink) override {
        if (header_.has_alpha)
            return ImageDecoder::read_rows(sink);
        const std::uint64_t need = plane_bytes(header_.width, header_.height, 3, 1);
        if (need > limits_.max_alloc)
            return fail(alloc_error(need, limits_));
        std::vector<std::uint8_t> rgb(need);
        const std::size_t stride = std::size_t{header_.width} * 3;
        if (!WebPDecodeRGBInto(frame_.data(), frame_.size(), rgb.data(), rgb.size(),
                               static_cast<int>(stride)))
            return fail(DecodeError::decode("webp: cannot decode the picture (damaged or truncated data)"));
        bytes_ = {}; // the pixels are what counts from here on
        frame_ = {};
        const std::uint32_t n = band_rows(header_.width);
        for (std::uint32_t y = 0; y < header_.height; y += n) {
            const rows::Band band{y, std::min(n, header_.height - y), rgb.data() + std::size_t{y} * stride,
                                  stride, 3};
            if (auto r = sink(band); !r)
                return r;
        }
        return {};
    }

private:
    bool covers() const { return fx_ == 0 && fy_ == 0 && fw_ == header_.width && fh_ == header_.height; }

    Limits limits_;
    std::vector<std::uint8_t> bytes_;
    WebPDemuxer* demux_ = nullptr;
    std::span<const std::uint8_t> frame_;
    std::uint32_t fx_ = 0, fy_ = 0, fw_ = 0, fh_ = 0;
};

} // namespace

Result<std::unique_ptr<ImageDecoder>, DecodeError> open_webp(UniqueFd fd, const Limits& limits) {
    auto dec = std::make_unique<WebpDecoder>(limits);
    if (auto r = dec->start(std::move(fd)); !r)
        return fail(r.error());
    return std::unique_ptr<ImageDecoder>(std::move(dec));
}

} // namespace kesta::decode::codec::detail
