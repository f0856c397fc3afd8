// Movies written again as MP4 through FFmpeg, on the session's own thread: "passthrough" copies
// the video and audio streams, "h264" re-encodes them with libx264 (CRF 18, preset medium,
// yuv420p) and FFmpeg's AAC encoder (192 kb/s). Both keep the display matrix and move the index
// to the front of the file (+faststart).
#include "kesta/platform/ffmpeg.hpp"
#include "kesta/platform/media.hpp"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace kesta::platform {
namespace {

namespace fs = std::filesystem;
using ffmpeg::CodecCtx;
using ffmpeg::FormatCtx;
using ffmpeg::Frame;
using ffmpeg::Packet;
using ffmpeg::Sws;
using ffmpeg::Swr;

// Owns the muxer context and the file it writes to. avformat_free_context does not close that
// file, so the destructor closes it first. Destroying it does not delete the output, so a failed
// or cancelled run leaves on disk whatever was written.
struct OutputCtx {
    AVFormatContext* p = nullptr;
    OutputCtx() = default;
    OutputCtx(const OutputCtx&) = delete;
    OutputCtx& operator=(const OutputCtx&) = delete;
    ~OutputCtx() {
        if (!p)
            return;
        // pb stays null until write_header opens the file, so failures during stream set-up have
        // nothing to close.
        if (p->pb)
            avio_closep(&p->pb);
        avformat_free_context(p);
    }
};
struct Fifo {
    AVAudioFifo* p = nullptr;
    ~Fifo() {
        if (p)
            av_audio_fifo_free(p);
    }
};

// The default value means success, so a plain `return {}` reports Completed with no error text.
struct Outcome {
    MovieExportStatus status = MovieExportStatus::Completed;
    std::string error;
};

Outcome failed(int err) {
    return {MovieExportStatus::Failed, ffmpeg::error_text(err)};
}
Outcome failed(std::string text) {
    return {MovieExportStatus::Failed, std::move(text)};
}

// The link between the session's thread and its callers: callers set cancel and the worker polls
// it, while the worker stores progress and callers read it. Both are atomics, so neither needs the
// session's mutex.
struct Shared {
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0};
};

// Cover art is stored as a video stream with the attached-picture flag; without the second test it
// would become a video track of its own. Subtitle, data and timecode streams are dropped too.
bool kept(const AVStream* st) {
    const AVMediaType type = st->codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
           !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// Decides whether "passthrough" is offered as MP4. The list is narrower than what FFmpeg's muxer
// accepts, and one kept stream outside it, such as PCM sound, rules out the whole movie.
bool legal_in_mp4(AVCodecID id) {
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_ALAC ||
           id == AV_CODEC_ID_MP3;
}

// The matrix holds the rotation or flip that a player applies to the stored picture. It must be on
// the output stream before the header is written. A failed allocation is not treated as an error:
// the movie is then written without it.
void copy_display_matrix(const AVStream* in, AVStream* out) {
    std::size_t size = 0;
    const std::uint8_t* m = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // The matrix is nine 32-bit integers, 36 bytes; anything shorter is ignored.
    if (!m || size < 9 * sizeof(std::int32_t))
        return;
    if (std::uint8_t* d = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, size))
        std::memcpy(d, m, size);
}

// Reading the headers alone may leave codec parameters unknown, so some packets are probed as
// well. Success can be any value from 0 up, which is why callers test for a negative result.
int open_source(FormatCtx& in, const fs::path& source) {
    if (int e = open_media_input(&in.p, source); e < 0)
        return e;
    return avformat_find_stream_info(in.p, nullptr);
}

int open_output(OutputCtx& out, const fs::path& output) {
    // The format is given by name, so the extension of the output path does not matter. No file is
    // created yet.
    if (int e = avformat_alloc_output_context2(&out.p, nullptr, "mp4", output.c_str()); e < 0)
        return e;
    return 0;
}

// Call it after all output streams are set up: the muxer takes its stream list here and may change
// each stream's time base. It is also the first step that touches the output path, so earlier
// failures leave an existing file alone.
int write_header(OutputCtx& out, const fs::path& output) {
    if (int e = avio_open(&out.p->pb, output.c_str(), AVIO_FLAG_WRITE); e < 0)
        return e;
    AVDictionary* opts = nullptr;
    // The index is complete only at the end, so the muxer moves it to the front while
    // av_write_trailer runs.
    av_dict_set(&opts, "movflags", "+faststart", 0);
    const int e = avformat_write_header(out.p, &opts);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed on
    // success and on failure.
    av_dict_free(&opts);
    return e;
}

// The share of the movie written so far.
void note_progress(Shared& shared, const AVFormatContext* in, std::int64_t ts, AVRational tb) {
    // With an unknown duration or timestamp the last value stands.
    if (in->duration <= 0 || ts == AV_NOPTS_VALUE)
        return;
    const double seconds = static_cast<double>(ts) * av_q2d(tb);
    // The container's duration is in AV_TIME_BASE units (microseconds), while ts is in tb. For
    // example, ts 45000 at 1/90000 is 0.5 s; with a duration of 2000000, or 2 s, progress becomes
    // 0.25.
    const double total = static_cast<double>(in->duration) / AV_TIME_BASE;
    shared.progress = static_cast<float>(std::clamp(seconds / total, 0.0, 1.0));
}

// Hands every packet to `take` (which keeps nothing of it), checking the cancel flag between
// packets; stops at the end of the file or at the first error.
template <class Take>
Outcome each_packet(AVFormatContext* in, Shared& shared, Take&& take) {
    Packet pkt;
    for (;;) {
        // A cancel takes effect here, once the packet in hand is finished. It is no longer looked
        // at after the last packet, so flushing and writing the trailer run to their end.
        if (shared.cancel)
            return {MovieExportStatus::Cancelled, {}};
        const int r = av_read_frame(in, pkt.p);
        if (r == AVERROR_EOF)
            return {};
        if (r < 0)
            return failed(r);
        const int e = take(pkt.p);
        // Releases the packet before the error check so both paths free it. If `take` gave it to
        // the muxer it is already blank and this does nothing.
        av_packet_unref(pkt.p);
        if (e < 0)
            return failed(e);
    }
}

// Remuxes without decoding: builds one output stream for each kept input stream, writes the
// header, passes the packets on with new stream numbers and timestamps, then writes the trailer.
// Both contexts are locals, so the files are closed by the time it returns.
Outcome run_copy(const fs::path& source, const fs::path& output, Shared& shared) {
    FormatCtx in;
    if (int e = open_source(in, source); e < 0)
        return failed(e);
    OutputCtx out;
    if (int e = open_output(out, output); e < 0)
        return failed(e);
    // Input stream index to output stream index, with -1 for a dropped stream. Video, data, audio
    // gives {0, -1, 1}.
    std::vector<int> map(in.p->nb_streams, -1);
    for (unsigned i = 0; i < in.p->nb_streams; ++i) {
        const AVStream* st = in.p->streams[i];
        if (!kept(st))
            continue;
        AVStream* o = avformat_new_stream(out.p, nullptr);
        if (!o)
            return failed(AVERROR(ENOMEM));
        if (int e = avcodec_parameters_copy(o->codecpar, st->codecpar); e < 0)
            return failed(e);
        // The source container's tag may not be valid in MP4, and 0 lets the muxer choose one.
        // HEVC is set by hand because the muxer would choose hev1, which some players refuse.
        o->codecpar->codec_tag = st->codecpar->codec_id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : 0;
        // Only a request: the muxer may settle on another time base when the header is written.
        o->time_base = st->time_base;
        copy_display_matrix(st, o);
        map[i] = o->index;
    }
    if (out.p->nb_streams == 0)
        return failed("no video or audio stream");
    if (int e = write_header(out, output); e < 0)
        return failed(e);
    Outcome read = each_packet(in.p, shared, [&](AVPacket* pkt) {
        const int to = map[static_cast<std::size_t>(pkt->stream_index)];
        if (to < 0)
            return 0;
        const AVRational in_tb = in.p->streams[pkt->stream_index]->time_base;
        // Must come before the rescale, while pts is still in the source's time base.
        note_progress(shared, in.p, pkt->pts, in_tb);
        // Uses the time base the muxer settled on. If a 1/30 stream became 1/15360, a pts of 2
        // would turn into 1024.
        av_packet_rescale_ts(pkt, in_tb, out.p->streams[to]->time_base);
        pkt->stream_index = to;
        // The byte position refers to the source file and means nothing in the new one.
        pkt->pos = -1;
        return av_interleaved_write_frame(out.p, pkt);
    });
    // After a cancel or an error the trailer is skipped, so the partial file has no index and is
    // not a playable movie.
    if (read.status != MovieExportStatus::Completed)
        return read;
    if (int e = av_write_trailer(out.p); e < 0)
        return failed(e);
    return {};
}

// One re-encoded stream: its decoder, encoder and output stream.
struct Lane {
    // Negative when the movie has no such stream; the other members then stay null and run() skips
    // the lane.
    int input = -1;
    CodecCtx dec;
    CodecCtx enc;
    // Belongs to the output context, which frees it.
    AVStream* out = nullptr;
};

// Decodes and encodes at most one video and one audio stream. Packets go through decode(), then
// video_frame() or audio_frame(), then encode(), which hands the result to the muxer. Good for a
// single run(). It keeps references to its arguments, so they must outlive it.
class Reencoder {
public:
    Reencoder(const fs::path& source, const fs::path& output, Shared& shared)
        : source_(source), output_(output), shared_(shared) {}

    Outcome run() {
        if (int e = open_source(in_, source_); e < 0)
            return failed(e);
        if (int e = open_output(out_, output_); e < 0)
            return failed(e);
        // Returns a negative error code when there is no such stream, so later tests use < 0 and
        // not == -1.
        video_.input = av_find_best_stream(in_.p, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        audio_.input = av_find_best_stream(in_.p, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        // A music file with a cover picture is exported as sound only.
        if (video_.input >= 0 && (in_.p->streams[video_.input]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video_.input = -1;
        if (video_.input < 0 && audio_.input < 0)
            return failed("no video or audio stream");
        if (video_.input >= 0)
            if (int e = open_video(); e < 0)
                return failed(e);
        if (audio_.input >= 0)
            if (int e = open_audio(); e < 0)
                return failed(e);
        // Both encoders must be open by now, because the header is written from the parameters
        // they filled in.
        if (int e = write_header(out_, output_); e < 0)
            return failed(e);
        Outcome read = each_packet(in_.p, shared_, [&](AVPacket* pkt) {
            if (pkt->stream_index == video_.input)
                return decode(video_, pkt);
            if (pkt->stream_index == audio_.input)
                return decode(audio_, pkt);
            return 0;
        });
        if (read.status != MovieExportStatus::Completed)
            return read;
        // Decoders, the resampler, the FIFO and encoders all hold data back, so each lane is
        // emptied from front to back. Leaving out a step, or changing the order, would lose the
        // end of the movie.
        for (Lane* lane : {&video_, &audio_}) {
            if (lane->input < 0)
                continue;
            // A null packet tells the decoder to give out the frames it still holds.
            if (int e = decode(*lane, nullptr); e < 0)
                return failed(e);
            if (lane == &audio_)
                if (int e = drain_audio(true); e < 0)
                    return failed(e);
            // A null frame ends the encoder's input. libx264 holds frames for lookahead and
            // reordering, and they come out only now.
            if (int e = encode(*lane, nullptr); e < 0)
                return failed(e);
        }
        if (int e = av_write_trailer(out_.p); e < 0)
            return failed(e);
        return {};
    }

private:
    int open_decoder(Lane& lane) {
        const AVStream* st = in_.p->streams[lane.input];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return AVERROR_DECODER_NOT_FOUND;
        lane.dec.p = avcodec_alloc_context3(codec);
        if (!lane.dec.p)
            return AVERROR(ENOMEM);
        if (int e = avcodec_parameters_to_context(lane.dec.p, st->codecpar); e < 0)
            return e;
        // Gives the decoder the unit of the packet timestamps, which it needs when it has to
        // adjust them itself.
        lane.dec.p->pkt_timebase = st->time_base;
        return avcodec_open2(lane.dec.p, codec, nullptr);
    }

    // The steps both encoders share once their fields are set. opts may be null; otherwise the
    // caller still frees it.
    int finish_encoder(Lane& lane, const AVCodec* codec, AVDictionary** opts) {
        // MP4 keeps the codec headers once, in the track description, instead of in the stream.
        // The flag has to be set before the encoder is opened.
        if (out_.p->oformat->flags & AVFMT_GLOBALHEADER)
            lane.enc.p->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int e = avcodec_open2(lane.enc.p, codec, opts); e < 0)
            return e;
        lane.out = avformat_new_stream(out_.p, nullptr);
        if (!lane.out)
            return AVERROR(ENOMEM);
        lane.out->time_base = lane.enc.p->time_base;
        copy_display_matrix(in_.p->streams[lane.input], lane.out);
        // Must follow avcodec_open2, which produces the codec headers copied here.
        return avcodec_parameters_from_context(lane.out->codecpar, lane.enc.p);
    }

    int open_video() {
        if (int e = open_decoder(video_); e < 0)
            return e;
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            return AVERROR_ENCODER_NOT_FOUND;
        AVStream* st = in_.p->streams[video_.input];
        AVCodecContext* enc = video_.enc.p = avcodec_alloc_context3(codec);
        if (!enc)
            return AVERROR(ENOMEM);
        // 4:2:0 needs even sides.
        enc->width = std::max(2, video_.dec.p->width & ~1);
        // Clearing the lowest bit makes 1081 into 1080; a side of 1 would become 0, so it is
        // raised to 2. video_frame() scales the whole picture to this size and crops nothing.
        enc->height = std::max(2, video_.dec.p->height & ~1);
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->sample_aspect_ratio = video_.dec.p->sample_aspect_ratio;
        enc->framerate = av_guess_frame_rate(in_.p, st, nullptr);
        // Sharing the source's time base lets video_frame() pass timestamps through unchanged, so
        // uneven frame spacing is kept.
        enc->time_base = st->time_base;
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "crf", "18", 0);
        av_dict_set(&opts, "preset", "medium", 0);
        const int e = finish_encoder(video_, codec, &opts);
        av_dict_free(&opts);
        return e;
    }

    int open_audio() {
        if (int e = open_decoder(audio_); e < 0)
            return e;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            return AVERROR_ENCODER_NOT_FOUND;
        AVCodecContext* dec = audio_.dec.p;
        AVCodecContext* enc = audio_.enc.p = avcodec_alloc_context3(codec);
        if (!enc)
            return AVERROR(ENOMEM);
        // Planar float is the format FFmpeg's own AAC encoder takes; the resampler converts
        // everything else to it.
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->sample_rate = dec->sample_rate > 0 ? dec->sample_rate : 48000;
        const int channels = std::clamp(dec->ch_layout.nb_channels, 1, 8);
        // The encoder gets the standard layout for the channel count, so a source with a different
        // arrangement is remixed by the resampler.
        av_channel_layout_default(&enc->ch_layout, channels);
        enc->bit_rate = 192'000;
        // One tick is one sample, which lets drain_audio() use a running sample count as the pts.
        enc->time_base = {1, enc->sample_rate};
        if (int e = finish_encoder(audio_, codec, nullptr); e < 0)
            return e;
        AVChannelLayout in_layout{};
        // Some sources give only a channel count. The resampler needs to know which channel is
        // which, so the standard layout is assumed.
        if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&in_layout, channels);
        else
            av_channel_layout_copy(&in_layout, &dec->ch_layout);
        int e = swr_alloc_set_opts2(&swr_.p, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &in_layout,
                                    dec->sample_fmt, dec->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        if (e < 0)
            return e;
        if ((e = swr_init(swr_.p)) < 0)
            return e;
        // 4096 samples is only the starting size; av_audio_fifo_write enlarges the FIFO when
        // needed.
        fifo_.p = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096);
        return fifo_.p ? 0 : AVERROR(ENOMEM);
    }

    // Sends one packet, or null to flush, and passes on every frame that comes out. Because the
    // decoder is emptied each time, the next packet finds room. A packet the decoder rejects ends
    // the export.
    int decode(Lane& lane, const AVPacket* pkt) {
        int e = avcodec_send_packet(lane.dec.p, pkt);
        if (e < 0 && e != AVERROR_EOF)
            return e;
        Frame frame;
        for (;;) {
            e = avcodec_receive_frame(lane.dec.p, frame.p);
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF)
                return 0;
            if (e < 0)
                return e;
            e = &lane == &video_ ? video_frame(frame.p) : audio_frame(frame.p);
            av_frame_unref(frame.p);
            if (e < 0)
                return e;
        }
    }

    int video_frame(AVFrame* frame) {
        AVCodecContext* enc = video_.enc.p;
        // Keeps the scaler while the frame's size and pixel format stay the same and replaces it
        // when they change, so a movie that changes size midway still fits the encoder.
        sws_.p = sws_getCachedContext(sws_.p, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      enc->width, enc->height, enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                                      nullptr);
        if (!sws_.p)
            return AVERROR(EINVAL);
        // A new frame each time: the encoder may keep a reference to its buffer long after
        // encode() returns.
        Frame scaled;
        scaled.p->format = enc->pix_fmt;
        scaled.p->width = enc->width;
        scaled.p->height = enc->height;
        if (int e = av_frame_get_buffer(scaled.p, 0); e < 0)
            return e;
        sws_scale(sws_.p, frame->data, frame->linesize, 0, frame->height, scaled.p->data, scaled.p->linesize);
        // Falls back on other timing information when the frame's own pts is missing or
        // unreliable.
        scaled.p->pts = frame->best_effort_timestamp;
        return encode(video_, scaled.p);
    }

    // An empty audio frame of n samples in the encoder's format.
    static int audio_buffer(const AVCodecContext* enc, int n, Frame& frame) {
        // av_frame_get_buffer works out the size of the planes from these fields, so they are set
        // first.
        frame.p->format = enc->sample_fmt;
        frame.p->sample_rate = enc->sample_rate;
        frame.p->nb_samples = n;
        if (int e = av_channel_layout_copy(&frame.p->ch_layout, &enc->ch_layout); e < 0)
            return e;
        return av_frame_get_buffer(frame.p, 0);
    }

    // Decoded frames come in sizes the encoder does not accept, so the converted samples go into
    // the FIFO and drain_audio() cuts them to size.
    int audio_frame(AVFrame* frame) {
        AVCodecContext* enc = audio_.enc.p;
        // An upper limit that includes samples still held in the resampler; swr_convert returns
        // the real count.
        const int room = swr_get_out_samples(swr_.p, frame->nb_samples);
        if (room < 0)
            return room;
        Frame converted;
        if (int e = audio_buffer(enc, std::max(room, 1), converted); e < 0)
            return e;
        // extended_data and not data, because planar sound with more than eight channels does not
        // fit in data's eight pointers. The output has eight at most.
        const int n = swr_convert(swr_.p, converted.p->data, converted.p->nb_samples,
                                  const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        if (n < 0)
            return n;
        if (n > 0 && av_audio_fifo_write(fifo_.p, reinterpret_cast<void**>(converted.p->data), n) < n)
            return AVERROR(ENOMEM);
        return drain_audio(false);
    }

    // Whole encoder frames from the FIFO; at the end also the resampler's tail and a short last frame.
    int drain_audio(bool last) {
        AVCodecContext* enc = audio_.enc.p;
        if (last)
            if (int e = audio_frame_tail(); e < 0)
                return e;
        // A frame_size of 0 means the encoder takes any length; 1024 is the usual AAC frame.
        const int size = enc->frame_size > 0 ? enc->frame_size : 1024;
        // With 2500 samples queued and a size of 1024, two frames go out and 452 samples wait for
        // more input. On the last call they go out as a short frame, which the encoder accepts
        // only at the end.
        while (av_audio_fifo_size(fifo_.p) >= size || (last && av_audio_fifo_size(fifo_.p) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(fifo_.p));
            Frame frame;
            if (int e = audio_buffer(enc, n, frame); e < 0)
                return e;
            if (av_audio_fifo_read(fifo_.p, reinterpret_cast<void**>(frame.p->data), n) < n)
                return AVERROR(EIO);
            // Counts samples from 0, so full frames of 1024 get 0, 1024, 2048 and so on.
            frame.p->pts = next_audio_pts_;
            next_audio_pts_ += n;
            if (int e = encode(audio_, frame.p); e < 0)
                return e;
        }
        return 0;
    }

    int audio_frame_tail() {
        AVCodecContext* enc = audio_.enc.p;
        const int room = swr_get_out_samples(swr_.p, 0);
        // Zero means the resampler holds nothing, a negative value is an error; both are returned
        // as they are.
        if (room <= 0)
            return room;
        Frame tail;
        if (int e = audio_buffer(enc, room, tail); e < 0)
            return e;
        // Null input makes the resampler give out what it has buffered.
        const int n = swr_convert(swr_.p, tail.p->data, room, nullptr, 0);
        if (n < 0)
            return n;
        if (n > 0 && av_audio_fifo_write(fifo_.p, reinterpret_cast<void**>(tail.p->data), n) < n)
            return AVERROR(ENOMEM);
        return 0;
    }

    // The mirror of decode(): sends one frame, or null to finish, and writes every packet that is
    // ready.
    int encode(Lane& lane, const AVFrame* frame) {
        int e = avcodec_send_frame(lane.enc.p, frame);
        if (e < 0 && e != AVERROR_EOF)
            return e;
        Packet pkt;
        for (;;) {
            e = avcodec_receive_packet(lane.enc.p, pkt.p);
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF)
                return 0;
            if (e < 0)
                return e;
            // The encoder stamps packets in its own time base, but the muxer may have chosen
            // another for the stream.
            av_packet_rescale_ts(pkt.p, lane.enc.p->time_base, lane.out->time_base);
            pkt.p->stream_index = lane.out->index;
            note_progress(shared_, in_.p, pkt.p->pts, lane.out->time_base);
            // Takes over the packet's data and leaves pkt blank for the next round. The muxer may
            // hold it back to put sound and picture in order.
            e = av_interleaved_write_frame(out_.p, pkt.p);
            if (e < 0)
                return e;
        }
    }

    const fs::path& source_;
    const fs::path& output_;
    Shared& shared_;
    FormatCtx in_;
    OutputCtx out_;
    Lane video_;
    Lane audio_;
    Swr swr_;
    Sws sws_;
    Fifo fifo_;
    std::int64_t next_audio_pts_ = 0;
};

// Runs one export on its own thread. The worker uses this object's members through `this`, so the
// destructor must join it before they go away.
class FfmpegSession final : public MovieExportSession {
public:
    FfmpegSession(fs::path source, bool reencode, bool mp4)
        : source_(std::move(source)), reencode_(reencode), mp4_(mp4) {}

    // Asks the worker to stop and waits for it, which can block until the current packet, or the
    // final flush and trailer, is done.
    ~FfmpegSession() override {
        shared_.cancel = true;
        if (worker_.joinable())
            worker_.join();
    }

    std::vector<std::string> supported_file_types() const override {
        if (mp4_)
            return {kMp4FileType};
        return {};
    }

    void start(const fs::path& output) override {
        // A session is good for one export: the thread stays joinable even after its work ends, so
        // a second start does nothing.
        if (worker_.joinable())
            return;
        // Set before the thread exists; set afterwards, it could overwrite the final status of a
        // worker that failed at once.
        status_ = MovieExportStatus::Exporting;
        worker_ = std::thread([this, output] {
            // Every FFmpeg object is gone (the file closed) before the status says so.
            Outcome outcome = reencode_ ? Reencoder(source_, output, shared_).run() : run_copy(source_, output, shared_);
            {
                // The error and the progress are stored before the status, so a caller that sees
                // the final status also finds them in place.
                std::lock_guard lock(mu_);
                error_ = std::move(outcome.error);
            }
            // Packet timestamps mark where a packet starts, so the measured share usually ends a
            // little below 1.
            if (outcome.status == MovieExportStatus::Completed)
                shared_.progress = 1.0f;
            status_ = outcome.status;
        });
    }

    MovieExportStatus status() const override { return status_; }
    float progress() const override { return shared_.progress; }
    // Returns at once; the status changes when the worker notices. The flag is never cleared, so a
    // cancel before start() makes that export end as Cancelled, unless it fails first.
    void cancel() override { shared_.cancel = true; }

    std::optional<std::string> error() const override {
        std::lock_guard lock(mu_);
        if (error_.empty())
            return std::nullopt;
        return error_;
    }

private:
    fs::path source_;
    bool reencode_;
    bool mp4_;
    Shared shared_;
    std::atomic<MovieExportStatus> status_{MovieExportStatus::Waiting};
    mutable std::mutex mu_;
    std::string error_;
    std::thread worker_;
};

class FfmpegExporter final : public MovieExporter {
public:
    bool has_mp4() const override {
        install_ffmpeg_log();
        return av_guess_format("mp4", nullptr, nullptr) != nullptr;
    }

    // Returns null for an unknown preset. "h264" is judged by the encoders alone, without opening
    // the source, while "passthrough" opens it to check each kept stream's codec.
    std::unique_ptr<MovieExportSession> session(const fs::path& source, std::string_view preset) const override {
        if (preset == "h264") {
            // Both encoders are required, even for a movie without sound.
            const bool encoders = avcodec_find_encoder_by_name("libx264") && avcodec_find_encoder(AV_CODEC_ID_AAC);
            return std::make_unique<FfmpegSession>(source, true, encoders);
        }
        if (preset != "passthrough")
            return nullptr;
        // A source that cannot be read still gets its session: the export reports FFmpeg's error.
        FormatCtx in;
        bool fits = true;
        if (open_source(in, source) >= 0) {
            unsigned streams = 0;
            for (unsigned i = 0; i < in.p->nb_streams; ++i)
                if (kept(in.p->streams[i])) {
                    ++streams;
                    fits = fits && legal_in_mp4(in.p->streams[i]->codecpar->codec_id);
                }
            // A file with no video or sound at all does not count as fitting.
            fits = fits && streams > 0;
        }
        return std::make_unique<FfmpegSession>(source, false, fits);
    }
};

} // namespace

// Built on the first call, which C++ makes safe across threads. The exporter has no state, so
// everyone can share it.
const MovieExporter& ffmpeg_movie_export() {
    static const FfmpegExporter exporter;
    return exporter;
}

} // namespace kesta::platform
