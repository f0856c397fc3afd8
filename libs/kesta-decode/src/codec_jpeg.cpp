// JPEG for the fallback route, through FFmpeg's own JPEG decoder: it shares no code with libjpeg,
// so a file libjpeg gives up on gets a genuinely second opinion. The header facts (size, EXIF
// orientation, ICC profile) come from our own bounded walk over the segments.
#include "codec_internal.hpp"

#include "kesta/platform/ffmpeg.hpp"
#include "kesta/platform/media.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace kesta::decode::codec::detail {
namespace {

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

struct Sof {
    std::uint32_t width = 0, height = 0;
    unsigned precision = 0, components = 0;
};

// Walks the segments up to the first scan: the frame header, the first EXIF block's orientation
// and the ICC profile when all its numbered pieces are there exactly once.
std::optional<Sof> read_segments(std::span<const std::uint8_t> b, Header& h) {
    struct IccPart {
        int seq;
        std::span<const std::uint8_t> data;
    };
    std::vector<IccPart> icc;
    int icc_count = 0;
    bool have_exif = false;
    std::optional<Sof> sof;
    std::size_t pos = 2;
    for (int markers = 0; markers < 4096 && pos + 4 <= b.size(); ++markers) {
        if (b[pos] != 0xFF)
            break;
        const std::uint8_t m = b[pos + 1];
        if (m == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (m == 0xD9 || m == 0xDA)
            break;
        const std::size_t len = be16(&b[pos + 2]);
        if (len < 2 || pos + 2 + len > b.size())
            break;
        auto seg = b.subspan(pos + 4, len - 2);
        const bool is_sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (is_sof && !sof && seg.size() >= 6) {
            sof = Sof{be16(&seg[3]), be16(&seg[1]), seg[0], seg[5]};
        } else if (m == 0xE1 && !have_exif && seg.size() >= 6 &&
                   std::memcmp(seg.data(), "Exif\0\0", 6) == 0) {
            have_exif = true;
            h.orientation = exif_orientation(seg);
        } else if (m == 0xE2 && seg.size() > 14 && std::memcmp(seg.data(), "ICC_PROFILE\0", 12) == 0) {
            icc_count = seg[13];
            icc.push_back({seg[12], seg.subspan(14)});
        }
        pos += 2 + len;
    }
    if (icc_count > 0 && static_cast<int>(icc.size()) == icc_count) {
        std::vector<std::uint8_t> profile;
        bool whole = true;
        for (int seq = 1; seq <= icc_count && whole; ++seq) {
            int found = 0;
            for (const auto& part : icc)
                if (part.seq == seq) {
                    ++found;
                    profile.insert(profile.end(), part.data.begin(), part.data.end());
                }
            whole = found == 1;
        }
        if (whole && !profile.empty())
            h.icc = std::move(profile);
    }
    return sof;
}

using platform::ffmpeg::CodecCtx;
using platform::ffmpeg::Frame;
using platform::ffmpeg::Packet;

std::string av_text(int err) {
    return platform::ffmpeg::error_text(err);
}

// The decoder's pixel cap for a picture of the header's size. FFmpeg tests the cap against its
// frame buffer, whose width is padded to the stride alignment (64 on AVX-512 builds): width
// times height alone refuses every picture whose width is off that grid (2000, 4000, 6000…).
// Rounded up to 128 columns and 16 rows, the cap still stops a stream far larger than its header.
std::int64_t decoder_pixel_cap(std::uint32_t width, std::uint32_t height) {
    constexpr std::int64_t kRowPad = 128, kMcu = 16;
    const std::int64_t w = (std::int64_t{width} + kRowPad - 1) / kRowPad * kRowPad;
    const std::int64_t h = (std::int64_t{height} + kMcu - 1) / kMcu * kMcu;
    return w * h;
}

struct Scaler {
    SwsContext* p = nullptr;
    ~Scaler() { sws_freeContext(p); }
};

class JpegDecoder final : public ImageDecoder {
public:
    explicit JpegDecoder(const Limits& limits) : limits_(limits) {}

    Result<void, DecodeError> start(UniqueFd fd) {
        auto bytes = read_whole(fd.get(), limits_);
        if (!bytes)
            return fail(bytes.error());
        bytes_ = std::move(*bytes);
        auto sof = read_segments(bytes_, header_);
        if (!sof)
            return fail(DecodeError::decode("jpeg: no frame header before the first scan"));
        if (sof->width == 0 || sof->height == 0 || sof->components == 0)
            return fail(DecodeError::decode("jpeg: the frame header gives no picture size"));
        if (!dims_ok(sof->width, sof->height, limits_))
            return fail(dims_error(sof->width, sof->height, limits_));
        header_.format = Format::Jpeg;
        header_.width = sof->width;
        header_.height = sof->height;
        header_.total_bytes =
            plane_bytes(sof->width, sof->height, sof->components, sof->precision > 8 ? 2 : 1);
        return {};
    }

    Result<RgbaImage, DecodeError> read_rgba() override {
        if (header_.total_bytes > limits_.max_alloc)
            return fail(alloc_error(header_.total_bytes, limits_));
        if (bytes_.size() > static_cast<std::size_t>(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
            return fail(alloc_error(bytes_.size(), limits_));
        auto img = rgba_buffer(header_.width, header_.height, limits_);
        if (!img)
            return img;
        // FFmpeg's complaints about a damaged file go to our log, not to standard error.
        platform::install_ffmpeg_log();
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!codec)
            return fail(DecodeError::decode("jpeg: no JPEG decoder in this FFmpeg"));
        CodecCtx ctx;
        ctx.p = avcodec_alloc_context3(codec);
        Packet pkt;
        Frame frame;
        if (!ctx.p || !pkt.p || !frame.p)
            return fail(DecodeError::decode("jpeg: out of memory"));
        ctx.p->thread_count = 1;
        ctx.p->max_pixels = decoder_pixel_cap(header_.width, header_.height);
        if (int e = avcodec_open2(ctx.p, codec, nullptr); e < 0)
            return fail(DecodeError::decode(fmt::format("jpeg: {}", av_text(e))));
        if (int e = av_new_packet(pkt.p, static_cast<int>(bytes_.size())); e < 0)
            return fail(DecodeError::decode(fmt::format("jpeg: {}", av_text(e))));
        std::memcpy(pkt.p->data, bytes_.data(), bytes_.size());
        int e = avcodec_send_packet(ctx.p, pkt.p);
        if (e >= 0)
            e = avcodec_send_packet(ctx.p, nullptr);
        if (e < 0 && e != AVERROR_EOF)
            return fail(DecodeError::decode(fmt::format("jpeg: {}", av_text(e))));
        if (e = avcodec_receive_frame(ctx.p, frame.p); e < 0)
            return fail(DecodeError::decode(fmt::format("jpeg: {}", av_text(e))));
        if (static_cast<std::uint32_t>(frame.p->width) != header_.width ||
            static_cast<std::uint32_t>(frame.p->height) != header_.height)
            return fail(DecodeError::decode("jpeg: the decoded size differs from the frame header"));

        // JPEG's YCbCr is BT.601 at full range; the "J" layouts say so by name, which swscale wants
        // said through the colour details instead.
        auto format = static_cast<AVPixelFormat>(frame.p->format);
        int full_range = frame.p->color_range == AVCOL_RANGE_JPEG;
        static constexpr std::pair<AVPixelFormat, AVPixelFormat> kFullRange[] = {
            {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P},
            {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
            {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P},
            {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
            {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P}};
        for (auto [j, plain] : kFullRange)
            if (format == j) {
                format = plain;
                full_range = 1;
            }
        Scaler sws;
        sws.p = sws_getContext(frame.p->width, frame.p->height, format, frame.p->width, frame.p->height,
                               AV_PIX_FMT_RGBA, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                               nullptr, nullptr);
        if (!sws.p)
            return fail(DecodeError::decode("jpeg: unsupported pixel layout"));
        const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(sws.p, bt601, full_range, bt601, 1, 0, 1 << 16, 1 << 16);
        std::uint8_t* dst[4] = {img->pixels.data(), nullptr, nullptr, nullptr};
        int dst_stride[4] = {static_cast<int>(img->row_bytes()), 0, 0, 0};
        if (sws_scale(sws.p, frame.p->data, frame.p->linesize, 0, frame.p->height, dst, dst_stride) !=
            frame.p->height)
            return fail(DecodeError::decode("jpeg: colour conversion failed"));
        // Any alpha the conversion invents is filler: JPEG pictures are opaque.
        for (std::size_t i = 3; i < img->pixels.size(); i += 4)
            img->pixels[i] = 0xFF;
        std::vector<std::uint8_t>().swap(bytes_);
        return img;
    }

private:
    Limits limits_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace

Result<std::unique_ptr<ImageDecoder>, DecodeError> open_jpeg(UniqueFd fd, const Limits& limits) {
    auto dec = std::make_unique<JpegDecoder>(limits);
    if (auto r = dec->start(std::move(fd)); !r)
        return fail(r.error());
    return std::unique_ptr<ImageDecoder>(std::move(dec));
}

} // namespace kesta::decode::codec::detail
