#pragma once
// Audio and video files through FFmpeg's libraries. Every file handed to FFmpeg is opened through
// open_media_input: local files only, and only the container demuxers of videos and audio files,
// because playlist and reference demuxers (HLS, concat lists) would follow a file to other local
// files or to the network.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AVFormatContext;

namespace kesta::platform {

// Routes FFmpeg's own messages to kesta::log (Debug, target "kesta_platform::ffmpeg") instead of
// standard error. Process-wide and idempotent; everything here calls it before FFmpeg runs.
void install_ffmpeg_log();

inline constexpr const char* kMediaProtocols = "file";
inline constexpr const char* kMediaFormats = "mov,mp4,avi,matroska,webm,mpegts,mxf,mp3,aac,flac,wav";

// avformat_open_input on a local path with the whitelists above; 0 or a negative AVERROR
// (AVERROR(EINVAL) for a path FFmpeg cannot be handed, one with a NUL byte). On success the caller
// owns *ctx and closes it with avformat_close_input.
int open_media_input(AVFormatContext** ctx, const std::filesystem::path& path);

struct AudioError {
    enum class Kind {
        BadPath,   // the path cannot be handed to the decoder
        NoHandle,  // no decoder context could be made
        Status,    // a step failed with an FFmpeg error number
        BadFormat, // the file's rate or channel count is out of range
    };
    Kind kind = Kind::Status;
    std::string step; // Status: "open", "file format", "client format", "length", "read" or "seek"
    int status = 0;   // Status: the negative AVERROR value
    std::uint32_t channels = 0;
    double rate = 0;

    static AudioError at(std::string step, int status) {
        AudioError e;
        e.step = std::move(step);
        e.status = status;
        return e;
    }
    static AudioError of(Kind kind) {
        AudioError e;
        e.kind = kind;
        return e;
    }
};

// One opened audio stream, decoded to interleaved 32-bit float at the file's own rate.
class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;
    virtual double sample_rate() const = 0;
    virtual std::uint32_t channels() const = 0;
    // From the stream's duration; 0 when the file does not say.
    virtual std::uint64_t frames() const = 0;
    // Empties `out`, then fills it with up to max_frames frames; 0 frames at the end.
    virtual Result<std::size_t, AudioError> read(std::vector<float>& out, std::size_t max_frames) = 0;
    // Sample-exact: the next read starts at `frame`.
    virtual Result<void, AudioError> seek(std::uint64_t frame) = 0;
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    // Rate above 0 and finite, channels 1 to 64, else BadFormat.
    virtual Result<std::unique_ptr<AudioDecoder>, AudioError>
    open(const std::filesystem::path& path) const = 0;
};

// FFmpeg: the best audio stream, its decoder, and swresample to interleaved float.
const AudioSystem& ffmpeg_audio();

// In memory: clips by path; any other path fails the "open" step with ENOENT. Records every path
// it was asked to open.
class FakeAudioSystem final : public AudioSystem {
public:
    struct Clip {
        double rate = 48000;
        std::uint32_t channels = 1;
        std::vector<float> samples; // interleaved
    };
    std::map<std::filesystem::path, Clip> clips;

    Result<std::unique_ptr<AudioDecoder>, AudioError> open(const std::filesystem::path& path) const override;
    std::vector<std::filesystem::path> calls() const;

private:
    mutable std::mutex mu_;
    mutable std::vector<std::filesystem::path> calls_;
};

// A failed step of a video: FFmpeg's error number and its text (av_strerror).
struct VideoError {
    int status = 0;
    std::string text;

    static VideoError of(int status);
};

// 8-bit RGBA, rows from the top, no padding; the fourth byte is 255.
struct VideoFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// One opened video file: its best video stream, used by one thread at a time.
class VideoAsset {
public:
    virtual ~VideoAsset() = default;
    // From the container's duration, else the stream's; nothing when neither is known.
    virtual std::optional<std::uint64_t> duration_ms() const = 0;
    // The frame whose presentation interval holds `ms` (the first frame when `ms` precedes them
    // all), upright by the stream's display matrix, with its sample aspect ratio applied and fitted
    // within max_side × max_side, never enlarged.
    virtual Result<VideoFrame, VideoError> frame_at(std::uint64_t ms, std::uint32_t max_side) = 0;
};

class VideoSystem {
public:
    virtual ~VideoSystem() = default;
    virtual Result<std::unique_ptr<VideoAsset>, VideoError> open(const std::filesystem::path& path) const = 0;
};

// FFmpeg, opened through open_media_input.
const VideoSystem& ffmpeg_video();

// In memory: assets by path with a duration and one flat-coloured frame; any other path fails with
// ENOENT. Records every time asked for, per path.
class FakeVideoSystem final : public VideoSystem {
public:
    struct Clip {
        std::optional<std::uint64_t> duration_ms;
        std::uint32_t width = 64;
        std::uint32_t height = 48;
        // Times at which no frame comes (FFmpeg's end of file).
        std::vector<std::uint64_t> missing;
    };
    std::map<std::filesystem::path, Clip> clips;

    Result<std::unique_ptr<VideoAsset>, VideoError> open(const std::filesystem::path& path) const override;
    std::vector<std::uint64_t> requests() const;

private:
    class Asset;
    mutable std::mutex mu_;
    mutable std::vector<std::uint64_t> requests_;
};

// ---- Movie export ---------------------------------------------------------------------------
// A movie written again as MP4 by one of two presets: "passthrough" copies the video and audio
// streams, "h264" re-encodes them (H.264 and AAC). The work runs on the session's own thread; the
// caller polls its status and progress.

enum class MovieExportStatus { Waiting, Exporting, Completed, Failed, Cancelled };

inline constexpr const char* kMp4FileType = "mp4";

class MovieExportSession {
public:
    virtual ~MovieExportSession() = default;
    // The file types the preset can write for this source ("mp4" or none).
    virtual std::vector<std::string> supported_file_types() const = 0;
    virtual void start(const std::filesystem::path& output) = 0;
    virtual MovieExportStatus status() const = 0;
    // 0 to 1 as far as known.
    virtual float progress() const = 0;
    virtual void cancel() = 0;
    // The failure's text, when there is one.
    virtual std::optional<std::string> error() const = 0;
};

class MovieExporter {
public:
    virtual ~MovieExporter() = default;
    // Whether an MP4 writer exists at all.
    virtual bool has_mp4() const = 0;
    // Nothing when the preset is not available for the source.
    virtual std::unique_ptr<MovieExportSession> session(const std::filesystem::path& source,
                                                        std::string_view preset) const = 0;
};

// FFmpeg: sources opened through open_media_input; "passthrough" offers MP4 only when every video
// and audio stream's codec is legal in MP4. Both presets write with +faststart.
const MovieExporter& ffmpeg_movie_export();

// Scripted sessions by preset: a status sequence (the last repeats; a cancel turns the next reads
// into Cancelled), a progress per read, refusals and an error text. A started session writes a
// small file at its output. Records the presets asked for, the outputs started and the cancels.
class FakeMovieExporter final : public MovieExporter {
public:
    struct Script {
        bool available = true;
        bool mp4 = true;
        std::vector<MovieExportStatus> statuses{MovieExportStatus::Completed};
        std::vector<float> progress;
        std::optional<std::string> error;
    };
    bool mp4_writer = true;
    std::map<std::string, Script> presets;

    bool has_mp4() const override { return mp4_writer; }
    std::unique_ptr<MovieExportSession> session(const std::filesystem::path& source,
                                                std::string_view preset) const override;

    std::vector<std::string> asked() const;
    std::vector<std::filesystem::path> started() const;
    unsigned cancels() const;

private:
    class Session;
    mutable std::mutex mu_;
    mutable std::vector<std::string> asked_;
    mutable std::vector<std::filesystem::path> started_;
    mutable unsigned cancels_ = 0;
};

} // namespace kesta::platform
