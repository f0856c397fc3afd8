// Video frames through FFmpeg: the best video stream, a backward seek and decoding forward to the
// frame shown at the asked time, turned upright by the stream's display matrix and scaled to RGBA.
#include "kesta/platform/ffmpeg.hpp"
#include "kesta/platform/media.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kesta::platform {
namespace {

using ffmpeg::CodecCtx;
using ffmpeg::FormatCtx;
using ffmpeg::Frame;
using ffmpeg::Packet;
using ffmpeg::Sws;

// swscale refuses larger pictures; a frame is never asked for beyond this.
constexpr std::uint32_t kMaxSide = 16384;


// Milliseconds of value × num / den, fraction dropped; nothing when negative or past 64 bits.
std::optional<std::uint64_t> to_ms(std::int64_t value, AVRational tb) {
    if (value < 0 || tb.num <= 0 || tb.den <= 0)
        return std::nullopt;
    // The product is taken in 128 bits because value * 1000 * num can pass 64 bits. With a time
    // base of 1/90,000, 180,500 ticks give 2005 ms.
    const unsigned __int128 ms = static_cast<unsigned __int128>(value) * 1000u * static_cast<unsigned>(tb.num) /
                                 static_cast<unsigned>(tb.den);
    if (ms > std::numeric_limits<std::uint64_t>::max())
        return std::nullopt;
    return static_cast<std::uint64_t>(ms);
}

// The display matrix snapped to quarter turns and mirrors: (x', y') = (a x + c y, b x + d y), each
// entry -1, 0 or 1. Identity without side data.
struct Turn {
    int a = 1, b = 0, c = 0, d = 1;
    // The snapped matrix is either diagonal or has a zero diagonal; in the second case width and
    // height change places.
    bool swaps() const { return a == 0; }
};

int sign(std::int32_t v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

Turn turn_of(const AVStream* st) {
    Turn t;
    const std::uint8_t* data = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!data)
        return t;
    // The side data is a row-major 3x3 matrix of int32; entries 0, 1, 3 and 4 hold rotation, scale
    // and mirroring. Its translation is ignored, because apply_turn works about the centre.
    const auto* m = reinterpret_cast<const std::int32_t*>(data);
    if (std::isnan(av_display_rotation_get(m)))
        return t; // a degenerate matrix: shown as stored
    // Widened first, since the absolute value of the smallest int32 does not fit an int32.
    const auto mag = [](std::int32_t v) { return std::abs(static_cast<std::int64_t>(v)); };
    // The heavier diagonal decides between upright and quarter turn, and a zero entry on it counts
    // as 1 so that no axis collapses. For entries 0, 65536, -65536, 0 the sums are 0 and 131,072,
    // giving b = 1 and c = -1: a clockwise quarter turn.
    if (mag(m[0]) + mag(m[4]) >= mag(m[1]) + mag(m[3])) {
        t = {sign(m[0]) ? sign(m[0]) : 1, 0, 0, sign(m[4]) ? sign(m[4]) : 1};
    } else {
        t = {0, sign(m[1]) ? sign(m[1]) : 1, sign(m[3]) ? sign(m[3]) : 1, 0};
    }
    return t;
}

// Moves every pixel by the turn, about the picture's centre (in doubled coordinates so that the
// centre of an even side stays whole).
VideoFrame apply_turn(VideoFrame in, const Turn& t) {
    // A quarter turn has a and d at 0, so this test matches the identity alone.
    if (t.a == 1 && t.d == 1)
        return in;
    VideoFrame out;
    out.width = t.swaps() ? in.height : in.width;
    out.height = t.swaps() ? in.width : in.height;
    out.rgba.resize(in.rgba.size());
    const std::int64_t w = in.width, h = in.height, ow = out.width, oh = out.height;
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            // Coordinates run from -(w-1) to w-1 in steps of 2. In a 3x2 picture turned by b = 1,
            // c = -1, pixel (0, 0) becomes (-2, -1), and the output is 2x3: ox = (1 + 1) / 2 = 1
            // and oy = (-2 + 2) / 2 = 0, the top right corner. Both sums are even, so halving
            // loses nothing.
            const std::int64_t x2 = 2 * x - (w - 1), y2 = 2 * y - (h - 1);
            const std::int64_t ox = (t.a * x2 + t.c * y2 + (ow - 1)) / 2;
            const std::int64_t oy = (t.b * x2 + t.d * y2 + (oh - 1)) / 2;
            std::copy_n(in.rgba.data() + (y * w + x) * 4, 4, out.rgba.data() + (oy * ow + ox) * 4);
        }
    }
    return out;
}

class FfmpegVideo final : public VideoAsset {
public:
    static Result<std::unique_ptr<VideoAsset>, VideoError> open(const std::filesystem::path& path) {
        auto v = std::unique_ptr<FfmpegVideo>(new FfmpegVideo);
        if (int e = open_media_input(&v->fmt_.p, path); e < 0)
            return fail(VideoError::of(e));
        if (int e = avformat_find_stream_info(v->fmt_.p, nullptr); e < 0)
            return fail(VideoError::of(e));
        const AVCodec* codec = nullptr;
        const int s = av_find_best_stream(v->fmt_.p, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (s < 0)
            return fail(VideoError::of(s));
        if (!codec)
            return fail(VideoError::of(AVERROR_DECODER_NOT_FOUND));
        v->stream_ = s;
        AVStream* st = v->fmt_.p->streams[s];
        v->dec_.p = avcodec_alloc_context3(codec);
        // The packet and both frames are checked here once, so frame_at can use them without
        // testing.
        if (!v->dec_.p || !v->pkt_.p || !v->frame_.p || !v->kept_.p)
            return fail(VideoError::of(AVERROR(ENOMEM)));
        if (int e = avcodec_parameters_to_context(v->dec_.p, st->codecpar); e < 0)
            return fail(VideoError::of(e));
        v->dec_.p->pkt_timebase = st->time_base;
        if (int e = avcodec_open2(v->dec_.p, codec, nullptr); e < 0)
            return fail(VideoError::of(e));
        return std::unique_ptr<VideoAsset>(std::move(v));
    }

    std::optional<std::uint64_t> duration_ms() const override {
        // The container's duration comes first, in FFmpeg's microsecond base; if it is absent or
        // cannot be converted, the stream's own is tried.
        if (fmt_.p->duration != AV_NOPTS_VALUE)
            if (auto ms = to_ms(fmt_.p->duration, AV_TIME_BASE_Q))
                return ms;
        const AVStream* st = fmt_.p->streams[stream_];
        if (st->duration != AV_NOPTS_VALUE)
            return to_ms(st->duration, st->time_base);
        return std::nullopt;
    }

    // Seeks to a point at or before the time, then decodes forward keeping the latest frame that
    // has started by then. With frames at 0, 40 and 80 ms, asking for 50 keeps 0, then 40, and
    // stops at 80, so 40 is returned. A time before the first decoded frame gives that frame, and
    // a time past the end gives the last one.
    Result<VideoFrame, VideoError> frame_at(std::uint64_t ms, std::uint32_t max_side) override {
        AVStream* st = fmt_.p->streams[stream_];
        const std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        // The cap keeps the time within int64_t for the rescaling. The target is in stream units
        // and includes the stream's start: 2000 ms at 1/90,000 with start 1800 is 181,800.
        const std::int64_t capped = static_cast<std::int64_t>(std::min<std::uint64_t>(ms, INT64_MAX / 1000));
        const std::int64_t target = av_rescale_q(capped, AVRational{1, 1000}, st->time_base) + start;
        if (int e = av_seek_frame(fmt_.p, stream_, target, AVSEEK_FLAG_BACKWARD); e < 0) {
            // Nothing read yet: decoding from where the file starts reaches the time too.
            if (used_)
                return fail(VideoError::of(e));
        }
        used_ = true;
        // Frames from an earlier request, and the drained state it may have ended in, must not
        // leak into this one.
        avcodec_flush_buffers(dec_.p);
        av_frame_unref(kept_.p);
        bool have = false;
        bool input_done = false;
        for (;;) {
            int e = avcodec_receive_frame(dec_.p, frame_.p);
            if (e == 0) {
                const std::int64_t pts = frame_.p->best_effort_timestamp;
                // A frame without a time cannot be placed: it ends the search rather than letting
                // it run to the end of the file.
                const bool before = pts != AV_NOPTS_VALUE && pts <= target;
                // The first frame is kept even when it is late or has no time, so there is a
                // picture to return.
                if (before || !have) {
                    // av_frame_move_ref overwrites its destination without releasing it, so the
                    // older frame has to be dropped first.
                    av_frame_unref(kept_.p);
                    av_frame_move_ref(kept_.p, frame_.p);
                    have = true;
                }
                av_frame_unref(frame_.p);
                if (!before)
                    break; // the next frame starts after the time: the kept one is shown then
                continue;
            }
            if (e == AVERROR_EOF)
                break;
            if (e == AVERROR_INVALIDDATA)
                continue;
            if (e != AVERROR(EAGAIN))
                return fail(VideoError::of(e));
            // The decoder has had its null packet and still wants input: the search ends with the
            // frame kept so far.
            if (input_done)
                break;
            e = av_read_frame(fmt_.p, pkt_.p);
            if (e == AVERROR_EOF) {
                input_done = true;
                // Reordered frames are still inside the decoder at the end of the file; the null
                // packet makes it hand them out.
                avcodec_send_packet(dec_.p, nullptr);
                continue;
            }
            if (e < 0)
                return fail(VideoError::of(e));
            if (pkt_.p->stream_index == stream_)
                e = avcodec_send_packet(dec_.p, pkt_.p);
            av_packet_unref(pkt_.p);
            if (e < 0 && e != AVERROR(EAGAIN) && e != AVERROR_INVALIDDATA)
                return fail(VideoError::of(e));
        }
        if (!have)
            return fail(VideoError::of(AVERROR_EOF));
        auto rgba = to_rgba(kept_.p, st, max_side);
        av_frame_unref(kept_.p);
        return rgba;
    }

private:
    FfmpegVideo() = default;

    Result<VideoFrame, VideoError> to_rgba(AVFrame* f, AVStream* st, std::uint32_t max_side) {
        if (f->width <= 0 || f->height <= 0)
            return fail(VideoError::of(AVERROR_INVALIDDATA));
        const AVRational sar = av_guess_sample_aspect_ratio(fmt_.p, st, f);
        const double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
        // Pixels need not be square, so the stored width is stretched to its display width. At
        // 720x576 with pixel aspect 16:11, dw is about 1047.3; a max_side of 512 gives scale 0.489
        // and a picture of 512x282. This happens before the turn because the aspect describes the
        // stored pixels.
        const double dw = f->width * aspect, dh = f->height;
        const double side = std::min(max_side, kMaxSide);
        // Pictures are shrunk but not enlarged. A quarter turn swaps the sides without changing
        // the longer one, so max_side still holds after apply_turn.
        const double scale = std::min(1.0, side / std::max(dw, dh));
        const auto fit = [](double v) {
            // A very flat picture, or a max_side of 0, would round a side to 0; at least one pixel
            // is kept.
            return static_cast<int>(std::clamp(std::lround(v), 1l, static_cast<long>(kMaxSide)));
        };
        const int ow = fit(dw * scale), oh = fit(dh * scale);
        Sws sws;
        sws.p = sws_getContext(f->width, f->height, static_cast<AVPixelFormat>(f->format), ow, oh, AV_PIX_FMT_RGBA,
                               SWS_AREA, nullptr, nullptr, nullptr);
        if (!sws.p)
            return fail(VideoError::of(AVERROR(EINVAL)));
        VideoFrame out;
        out.width = static_cast<std::uint32_t>(ow);
        out.height = static_cast<std::uint32_t>(oh);
        out.rgba.resize(static_cast<std::size_t>(ow) * oh * 4);
        // RGBA is packed into the first plane with no padding between rows, which apply_turn
        // relies on when it computes offsets.
        std::uint8_t* planes[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {ow * 4, 0, 0, 0};
        if (int e = sws_scale(sws.p, f->data, f->linesize, 0, f->height, planes, strides); e < 0)
            return fail(VideoError::of(e));
        // Source formats with an alpha channel would carry it into the result; every pixel is made
        // opaque.
        for (std::size_t i = 3; i < out.rgba.size(); i += 4)
            out.rgba[i] = 255;
        return apply_turn(std::move(out), turn_of(st));
    }

    FormatCtx fmt_;
    CodecCtx dec_;
    Packet pkt_;
    Frame frame_;
    // The best candidate so far, held apart from frame_ because decoding goes on while it waits.
    Frame kept_;
    int stream_ = -1;
    // Set by the first frame_at; from then on the read position may be anywhere, so a failed seek
    // is an error.
    bool used_ = false;
};

class FfmpegVideoSystem final : public VideoSystem {
public:
    Result<std::unique_ptr<VideoAsset>, VideoError> open(const std::filesystem::path& path) const override {
        return FfmpegVideo::open(path);
    }
};

} // namespace

VideoError VideoError::of(int status) {
    return VideoError{status, ffmpeg::error_text(status)};
}

const VideoSystem& ffmpeg_video() {
    static const FfmpegVideoSystem system;
    return system;
}

class FakeVideoSystem::Asset final : public VideoAsset {
public:
    // Keeps a reference to the system and records requests in it, so the system must outlive its
    // assets; the clip is the asset's own copy.
    Asset(const FakeVideoSystem& owner, Clip clip) : owner_(owner), clip_(std::move(clip)) {}
    std::optional<std::uint64_t> duration_ms() const override { return clip_.duration_ms; }
    Result<VideoFrame, VideoError> frame_at(std::uint64_t ms, std::uint32_t max_side) override {
        {
            // Recorded before the missing check, so requests() includes times that failed.
            std::lock_guard lock(owner_.mu_);
            owner_.requests_.push_back(ms);
        }
        if (std::find(clip_.missing.begin(), clip_.missing.end(), ms) != clip_.missing.end())
            return fail(VideoError::of(AVERROR_EOF));
        // Shrinks like the real decoder and does not enlarge: a 1920x1080 clip with max_side 480
        // has scale 0.25 and gives 480x270, filled with opaque white.
        const double scale = std::min(1.0, double(max_side) / std::max(clip_.width, clip_.height));
        VideoFrame f;
        f.width = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(clip_.width * scale)));
        f.height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(clip_.height * scale)));
        f.rgba.assign(std::size_t{f.width} * f.height * 4, 255);
        return f;
    }

private:
    const FakeVideoSystem& owner_;
    Clip clip_;
};

Result<std::unique_ptr<VideoAsset>, VideoError> FakeVideoSystem::open(const std::filesystem::path& path) const {
    auto it = clips.find(path);
    if (it == clips.end())
        return fail(VideoError::of(AVERROR(ENOENT)));
    return std::unique_ptr<VideoAsset>(std::make_unique<Asset>(*this, it->second));
}

std::vector<std::uint64_t> FakeVideoSystem::requests() const {
    // The lock is held while the list is copied, so the caller gets a snapshot that later requests
    // do not change.
    std::lock_guard lock(mu_);
    return requests_;
}

} // namespace kesta::platform
