#include "kesta/platform/media.hpp"

#include "kesta/base/log.hpp"
#include "kesta/platform/ffmpeg.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <optional>

namespace kesta::platform {
namespace {

void log_to_kesta(void* avcl, int level, const char* fmt, va_list vl) {
    if (level > av_log_get_level())
        return;
    // FFmpeg keeps here whether the next piece starts a new line and needs a prefix, as one line
    // may arrive in several calls; being per thread, it is not disturbed by lines logged on
    // others.
    thread_local int print_prefix = 1;
    char line[1024];
    va_list copy;
    // Formatting consumes a va_list, so it works on a copy and the caller's stays usable.
    va_copy(copy, vl);
    av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &print_prefix);
    va_end(copy);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (!text.empty())
        kesta::log::debug("kesta_platform::ffmpeg", "{}", text);
}

using ffmpeg::CodecCtx;
using ffmpeg::FormatCtx;
using ffmpeg::Frame;
using ffmpeg::Packet;
using ffmpeg::Swr;

// Frees a channel layout on every way out of a function; a layout with a custom channel map owns
// heap memory.
struct Layout {
    AVChannelLayout l{};
    ~Layout() { av_channel_layout_uninit(&l); }
};

class FfmpegAudio final : public AudioDecoder {
public:
    double sample_rate() const override { return rate_; }
    std::uint32_t channels() const override { return channels_; }
    std::uint64_t frames() const override { return frames_; }

    Result<std::size_t, AudioError> read(std::vector<float>& out, std::size_t max_frames) override {
        out.clear();
        // Limits the request so that the float count n * channels_ stays bounded: with 2 channels,
        // n is at most 536,870,911 frames however large max_frames is.
        const std::size_t n = std::min<std::size_t>(max_frames, 1'073'741'823u / channels_);
        const std::size_t want = n * channels_;
        // Loops because one decoded frame rarely matches the request. With 2 channels and 1000
        // frames wanted, want is 2000 floats; a pending block of 1152 frames gives 2000 of its
        // 2304, and the other 304 wait for the next read. A result shorter than asked means the
        // end of the stream.
        while (out.size() < want) {
            if (pending_off_ < pending_.size()) {
                const std::size_t take = std::min(want - out.size(), pending_.size() - pending_off_);
                out.insert(out.end(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_off_),
                           pending_.begin() + static_cast<std::ptrdiff_t>(pending_off_ + take));
                pending_off_ += take;
                continue;
            }
            auto more = decode_more();
            if (!more)
                return fail(more.error());
            if (!*more)
                break;
        }
        const std::size_t got = out.size() / channels_;
        pos_ += got;
        return got;
    }

    // Sample-exact: decoding restarts a little before the frame (so that lossy decoders have their
    // overlap and bit reservoir back) and drops what lies before it.
    Result<void, AudioError> seek(std::uint64_t frame) override {
        // Later arithmetic on the position is signed, so the value must fit an int64_t.
        frame = std::min<std::uint64_t>(frame, std::numeric_limits<std::int64_t>::max());
        if (!fmt_.p || !dec_.p)
            return fail(AudioError::at("seek", AVERROR(EINVAL))); // a failed reopen left nothing open
        // Samples still pending belong to this position, so a seek to where the reader already
        // stands keeps them and continues without a break.
        if (frame == pos_)
            return {};
        pending_.clear();
        pending_off_ = 0;
        pos_ = frame;
        // This shortcut needs a known length; with frames_ at 0 the seek goes on and decoding
        // finds the end itself.
        if (frames_ > 0 && frame >= frames_) {
            at_end_ = true; // nothing to decode past the known length
            return {};
        }
        // The target stays set until take_frame has trimmed to it, so the decoding work of a seek
        // falls to the next read.
        target_ = frame;
        // A tenth of a second: 4410 frames at 44,100 Hz. A seek to frame 44,100 then asks the
        // demuxer for frame 39,690, converted to stream time units and shifted by the stream's
        // start.
        const std::uint64_t preroll = static_cast<std::uint64_t>(irate_) / 10;
        AVStream* st = fmt_.p->streams[stream_];
        const std::int64_t ts = frame <= preroll ? 0
                                                 : av_rescale_q(static_cast<std::int64_t>(frame - preroll),
                                                                AVRational{1, irate_}, st->time_base) +
                                                       start_ts();
        // Near the start, or where the demuxer cannot seek (FFmpeg's FLAC search fails once the
        // file has been read to its end): decode from a fresh open and count.
        if (frame <= preroll || av_seek_frame(fmt_.p, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) {
            if (auto e = reopen(); e < 0)
                return fail(AudioError::at("seek", e));
            counting_ = true;
            return {};
        }
        // The decoder must forget the packets from before the jump, and the new resampler starts
        // without samples held over from the old position.
        avcodec_flush_buffers(dec_.p);
        if (int e = make_resampler(); e < 0)
            return fail(AudioError::at("seek", e));
        input_done_ = false;
        at_end_ = false;
        counting_ = false;
        return {};
    }

    static Result<std::unique_ptr<AudioDecoder>, AudioError> open(const std::filesystem::path& path) {
        auto a = std::unique_ptr<FfmpegAudio>(new FfmpegAudio);
        a->path_ = path;
        if (auto r = a->start(); !r)
            return fail(r.error());
        return std::unique_ptr<AudioDecoder>(std::move(a));
    }

private:
    FfmpegAudio() = default;

    // Opens the file and its decoder from scratch.
    Result<void, AudioError> start() {
        // Checked here as well as in open_media_input so that such a path is reported as BadPath
        // and not as a plain open status.
        if (path_.native().find('\0') != std::string::npos)
            return fail(AudioError::of(AudioError::Kind::BadPath));
        if (int e = open_media_input(&fmt_.p, path_); e < 0)
            return fail(e == AVERROR(ENOMEM) ? AudioError::of(AudioError::Kind::NoHandle)
                                             : AudioError::at("open", e));
        if (int e = avformat_find_stream_info(fmt_.p, nullptr); e < 0)
            return fail(AudioError::at("file format", e));
        const AVCodec* codec = nullptr;
        const int s = av_find_best_stream(fmt_.p, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (s < 0)
            return fail(AudioError::at("file format", s));
        if (!codec)
            return fail(AudioError::at("file format", AVERROR_DECODER_NOT_FOUND));
        stream_ = s;
        AVStream* st = fmt_.p->streams[s];
        dec_.p = avcodec_alloc_context3(codec);
        if (!dec_.p || !pkt_.p || !frame_.p)
            return fail(AudioError::of(AudioError::Kind::NoHandle));
        if (int e = avcodec_parameters_to_context(dec_.p, st->codecpar); e < 0)
            return fail(AudioError::at("file format", e));
        // The decoder needs the packets' time unit to correct a frame's timestamp when it drops
        // samples from the front, and seeking relies on those timestamps.
        dec_.p->pkt_timebase = st->time_base;
        if (int e = avcodec_open2(dec_.p, codec, nullptr); e < 0)
            return fail(AudioError::at("file format", e));

        const int rate = dec_.p->sample_rate > 0 ? dec_.p->sample_rate : st->codecpar->sample_rate;
        const int ch = dec_.p->ch_layout.nb_channels;
        // Everything after this may divide by the channel count and the rate, so both must be
        // positive. A negative count is reported as 0, because the error field is unsigned.
        if (rate <= 0 || ch < 1 || ch > 64) {
            auto err = AudioError::of(AudioError::Kind::BadFormat);
            err.channels = static_cast<std::uint32_t>(std::max(ch, 0));
            err.rate = rate;
            return fail(std::move(err));
        }
        irate_ = rate;
        rate_ = rate;
        channels_ = static_cast<std::uint32_t>(ch);
        if (int e = make_resampler(); e < 0)
            return fail(AudioError::at("client format", e));

        // The stream's own duration is preferred to the container's, which may cover other streams
        // too. For example, 270,000 ticks of 1/90,000 s at 48,000 Hz give 144,000 frames. With
        // neither known, frames_ is left as it was, 0 on a first open, which seek reads as an
        // unknown length.
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            frames_ =
                static_cast<std::uint64_t>(av_rescale_q(st->duration, st->time_base, AVRational{1, rate}));
        else if (fmt_.p->duration != AV_NOPTS_VALUE && fmt_.p->duration > 0)
            frames_ = static_cast<std::uint64_t>(
                av_rescale_q(fmt_.p->duration, AV_TIME_BASE_Q, AVRational{1, rate}));
        return {};
    }

    // Back to the state of a fresh open, which reads exactly what reading from the start gives
    // (priming samples and encoder delay included). 0 or an AVERROR.
    int reopen() {
        // The contexts are freed first because start() allocates new ones into the same members.
        // The packet, the frame, target_ and pos_ survive, so a seek in progress carries on
        // against the new contexts.
        avcodec_free_context(&dec_.p);
        avformat_close_input(&fmt_.p);
        input_done_ = false;
        at_end_ = false;
        counted_ = 0;
        const int old_rate = irate_;
        const auto old_channels = channels_;
        if (auto r = start(); !r)
            return r.error().kind == AudioError::Kind::Status ? r.error().status : AVERROR_UNKNOWN;
        // The caller was told the rate and channel count at the first open and its positions
        // depend on them, so a different format is an error.
        if (irate_ != old_rate || channels_ != old_channels)
            return AVERROR_UNKNOWN; // the file changed under us
        return 0;
    }

    // Builds the converter from the decoder's sample format to packed float. Layout and rate are
    // equal on both sides, so frames are neither mixed nor resampled and one input sample stays
    // one output sample. Returns an AVERROR below 0 on failure.
    int make_resampler() {
        Layout layout;
        // A file may give a channel count without naming the speakers; the default layout for that
        // count stands in for it.
        if (dec_.p->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&layout.l, dec_.p->ch_layout.nb_channels);
        else if (int e = av_channel_layout_copy(&layout.l, &dec_.p->ch_layout); e < 0)
            return e;
        swr_free(&swr_.p);
        if (int e = swr_alloc_set_opts2(&swr_.p, &layout.l, AV_SAMPLE_FMT_FLT, irate_, &layout.l,
                                        dec_.p->sample_fmt, irate_, 0, nullptr);
            e < 0)
            return e;
        return swr_init(swr_.p);
    }

    // The timestamp of the first sample that decoding hands out (after an encoder's delay, which
    // the decoder drops): sample positions count from it.
    std::int64_t start_ts() const {
        const std::int64_t t = fmt_.p->streams[stream_]->start_time;
        return t == AV_NOPTS_VALUE ? 0 : t;
    }

    // Decodes one more frame into pending_; false at the end of the stream.
    Result<bool, AudioError> decode_more() {
        // Whatever was pending is discarded, so call this once it is used up; read() does.
        pending_.clear();
        pending_off_ = 0;
        if (!fmt_.p || !dec_.p)
            return fail(AudioError::at("read", AVERROR(EINVAL))); // a failed reopen left nothing open
        while (!at_end_) {
            // Output is asked for before input: a packet is read only when the decoder answers
            // EAGAIN, that is, when it has nothing left to give.
            int e = avcodec_receive_frame(dec_.p, frame_.p);
            if (e == 0) {
                auto r = take_frame();
                av_frame_unref(frame_.p);
                if (!r)
                    return fail(r.error());
                if (!pending_.empty())
                    return true;
                // The frame gave no samples: it was skipped, lay before the seek target, or made
                // take_frame reopen the file. The loop then goes on with whatever contexts are
                // current.
                continue;
            }
            if (e == AVERROR_EOF) {
                at_end_ = true;
                break;
            }
            if (e == AVERROR_INVALIDDATA)
                continue; // a damaged frame is left out, as players do
            if (e != AVERROR(EAGAIN))
                return fail(AudioError::at("read", e));
            // A draining decoder should end with EOF; asking for more input at this point would
            // loop without end.
            if (input_done_)
                return fail(AudioError::at("read", AVERROR_BUG));
            e = av_read_frame(fmt_.p, pkt_.p);
            if (e == AVERROR_EOF) {
                input_done_ = true;
                // A null packet starts draining, which brings out the frames the decoder still
                // holds back.
                avcodec_send_packet(dec_.p, nullptr);
                continue;
            }
            if (e < 0)
                return fail(AudioError::at("read", e));
            if (pkt_.p->stream_index == stream_)
                e = avcodec_send_packet(dec_.p, pkt_.p);
            // Released before the error check, so that a failed send does not keep the packet's
            // data; packets of other streams are dropped here too.
            av_packet_unref(pkt_.p);
            if (e < 0 && e != AVERROR(EAGAIN) && e != AVERROR_INVALIDDATA)
                return fail(AudioError::at("read", e));
        }
        return false;
    }

    // Converts the decoded frame, dropping what lies before a pending seek target.
    Result<void, AudioError> take_frame() {
        AVFrame* f = frame_.p;
        // The resampler was set up for one rate and channel count, so a frame that differs in
        // either is left out.
        if (f->ch_layout.nb_channels != static_cast<int>(channels_) || f->sample_rate != irate_ ||
            f->nb_samples <= 0)
            return {};
        std::int64_t start = 0; // the frame's first sample, while a seek target is pending
        // While counting, the frame starts where the samples converted since the reopen end;
        // otherwise its timestamp gives the place, measured from the stream's start.
        if (target_ && counting_) {
            start = static_cast<std::int64_t>(counted_);
        } else if (target_) {
            const std::int64_t pts = f->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE)
                start = av_rescale_q(pts - start_ts(), fmt_.p->streams[stream_]->time_base,
                                     AVRational{1, irate_});
            if (pts == AV_NOPTS_VALUE || start > static_cast<std::int64_t>(*target_)) {
                // No usable time, or the demuxer landed past the target: decode from the start and count.
                if (int e = reopen(); e < 0)
                    return fail(AudioError::at("seek", e));
                counting_ = true;
                return {};
            }
        }
        // This is an upper bound for the output, so the buffer is cut to the real count after
        // converting.
        const int cap = swr_get_out_samples(swr_.p, f->nb_samples);
        if (cap < 0)
            return fail(AudioError::at("read", cap));
        std::vector<float> buf(static_cast<std::size_t>(cap) * channels_);
        auto* out = reinterpret_cast<std::uint8_t*>(buf.data());
        // Planar audio has one pointer per channel, and extended_data lists them all even where
        // data has too few slots.
        const int got =
            swr_convert(swr_.p, &out, cap, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
        if (got < 0)
            return fail(AudioError::at("read", got));
        buf.resize(static_cast<std::size_t>(got) * channels_);
        if (counting_)
            counted_ += static_cast<std::uint64_t>(got);
        if (target_) {
            // Start is not past the target here, so drop is not negative. With target 44,100 and
            // frames of 1024, a frame starting at 43,008 has drop 1092 and is skipped whole; the
            // next starts at 44,032, loses 68 samples per channel and keeps 956.
            const std::int64_t drop = static_cast<std::int64_t>(*target_) - start;
            if (drop >= got)
                return {}; // the target lies in a later frame
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(drop) * channels_);
            target_.reset();
            counting_ = false;
        }
        pending_ = std::move(buf);
        return {};
    }

    // Kept because a reopen starts again from the path.
    std::filesystem::path path_;
    FormatCtx fmt_;
    CodecCtx dec_;
    Swr swr_;
    Packet pkt_;
    Frame frame_;
    int stream_ = -1;
    int irate_ = 0;
    double rate_ = 0;
    std::uint32_t channels_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t pos_ = 0; // frame the next read starts at
    // Interleaved samples converted but not yet handed out; pending_off_ counts floats, not
    // frames.
    std::vector<float> pending_;
    std::size_t pending_off_ = 0;
    // Set when the demuxer has no more packets; at_end_ follows when the decoder is drained too,
    // and makes further reads return 0 frames until a seek clears it.
    bool input_done_ = false;
    bool at_end_ = false;
    std::optional<std::uint64_t> target_; // a seek's frame, until decoding reaches it
    bool counting_ = false;               // positions counted from a fresh open, not from timestamps
    // Frames converted since the last reopen, kept up only while counting_ is set.
    std::uint64_t counted_ = 0;
};

class FfmpegAudioSystem final : public AudioSystem {
public:
    Result<std::unique_ptr<AudioDecoder>, AudioError> open(const std::filesystem::path& path) const override {
        install_ffmpeg_log();
        return FfmpegAudio::open(path);
    }
};

// Plays a clip from memory. It divides by the channel count, so it relies on FakeAudioSystem::open
// having refused a clip with 0 channels.
class FakeAudio final : public AudioDecoder {
public:
    explicit FakeAudio(FakeAudioSystem::Clip clip) : clip_(std::move(clip)) {}
    double sample_rate() const override { return clip_.rate; }
    std::uint32_t channels() const override { return clip_.channels; }
    std::uint64_t frames() const override { return clip_.samples.size() / clip_.channels; }
    Result<std::size_t, AudioError> read(std::vector<float>& out, std::size_t max_frames) override {
        out.clear();
        // The subtraction cannot wrap, since seek clamps pos_ to frames(). For 10 stereo samples
        // there are 5 frames; from frame 3 a read of 4 returns 2, floats 6 to 9.
        const std::size_t n = std::min<std::uint64_t>(max_frames, frames() - pos_);
        const auto first = clip_.samples.begin() + static_cast<std::ptrdiff_t>(pos_ * clip_.channels);
        out.assign(first, first + static_cast<std::ptrdiff_t>(n * clip_.channels));
        pos_ += n;
        return n;
    }
    Result<void, AudioError> seek(std::uint64_t frame) override {
        pos_ = std::min(frame, frames());
        return {};
    }

private:
    FakeAudioSystem::Clip clip_;
    std::uint64_t pos_ = 0;
};

} // namespace

void install_ffmpeg_log() {
    static std::once_flag once;
    // The callback is global to the process, so one installation serves every decoder.
    std::call_once(once, [] { av_log_set_callback(log_to_kesta); });
}

int open_media_input(AVFormatContext** ctx, const std::filesystem::path& path) {
    install_ffmpeg_log();
    const std::string& p = path.native();
    // c_str() would end at an embedded zero byte and FFmpeg would open a different, shorter name.
    if (p.find('\0') != std::string::npos)
        return AVERROR(EINVAL);
    *ctx = avformat_alloc_context();
    if (!*ctx)
        return AVERROR(ENOMEM);
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", kMediaProtocols, 0);
    av_dict_set(&opts, "format_whitelist", kMediaFormats, 0);
    // The "file:" prefix keeps a name with a colon from being read as a protocol.
    const std::string url = "file:" + p;
    const int e = avformat_open_input(ctx, url.c_str(), nullptr, &opts);
    // FFmpeg leaves the options it did not use in the dictionary, which remains ours to free
    // whether or not the open succeeded.
    av_dict_free(&opts);
    return e; // on failure FFmpeg has freed the context and set *ctx to null
}

const AudioSystem& ffmpeg_audio() {
    static const FfmpegAudioSystem system;
    return system;
}

Result<std::unique_ptr<AudioDecoder>, AudioError>
FakeAudioSystem::open(const std::filesystem::path& path) const {
    {
        // The call is recorded before the lookup, so failed opens show up in calls() too. The lock
        // covers calls_ and not clips.
        std::lock_guard lock(mu_);
        calls_.push_back(path);
    }
    auto it = clips.find(path);
    if (it == clips.end())
        return fail(AudioError::at("open", AVERROR(ENOENT)));
    // Written as a negated comparison so that a NaN rate is refused as well; isfinite catches
    // infinity.
    if (it->second.channels < 1 || it->second.channels > 64 || !(it->second.rate > 0) ||
        !std::isfinite(it->second.rate)) {
        auto err = AudioError::of(AudioError::Kind::BadFormat);
        err.channels = it->second.channels;
        err.rate = it->second.rate;
        return fail(std::move(err));
    }
    return std::unique_ptr<AudioDecoder>(std::make_unique<FakeAudio>(it->second));
}

std::vector<std::filesystem::path> FakeAudioSystem::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

} // namespace kesta::platform
