/*
 * Each struct owns one raw FFmpeg pointer and releases it in its destructor with the call that
 * fits its type. Copying is deleted because two owners would free the same object twice; that also
 * rules out moving, so a wrapper stays where it was made and lends out p.
 */
#pragma once
// Small owning wrappers for the FFmpeg objects held by code that drives FFmpeg's libraries
// directly; each frees its object on every path.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace kesta::platform::ffmpeg {

struct FormatCtx {
    AVFormatContext* p = nullptr;
    FormatCtx() = default;
    FormatCtx(const FormatCtx&) = delete;
    FormatCtx& operator=(const FormatCtx&) = delete;
    // Meant for contexts opened as input; a null p is left alone.
    ~FormatCtx() { avformat_close_input(&p); }
};
struct CodecCtx {
    AVCodecContext* p = nullptr;
    CodecCtx() = default;
    CodecCtx(const CodecCtx&) = delete;
    CodecCtx& operator=(const CodecCtx&) = delete;
    ~CodecCtx() { avcodec_free_context(&p); }
};
struct Packet {
    // Null when the allocation fails, so check p before use; the same goes for Frame.
    AVPacket* p = av_packet_alloc();
    Packet() = default;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    ~Packet() { av_packet_free(&p); }
};
struct Frame {
    AVFrame* p = av_frame_alloc();
    Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame() { av_frame_free(&p); }
};

struct Swr {
    SwrContext* p = nullptr;
    Swr() = default;
    Swr(const Swr&) = delete;
    Swr& operator=(const Swr&) = delete;
    ~Swr() { swr_free(&p); }
};
struct Sws {
    SwsContext* p = nullptr;
    Sws() = default;
    Sws(const Sws&) = delete;
    Sws& operator=(const Sws&) = delete;
    // Takes the pointer by value, so unlike the other free calls it does not reset p.
    ~Sws() { sws_freeContext(p); }
};

// FFmpeg's text for an AVERROR value.
inline std::string error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

} // namespace kesta::platform::ffmpeg
