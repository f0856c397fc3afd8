#pragma once
// Media facts (pixel size, play length and a readable camera name) of any file of the library, the
// QuickTime/MPEG-4 box reader behind them, and the pictures of files that are not pictures: a video
// frame, an audio waveform and a font sample card.
#include "kesta/base/result.hpp"
#include "kesta/decode/bmff.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/font.hpp"
#include "kesta/decode/image.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/platform/media.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::decode::audio {
class Pcm;
}

namespace kesta::decode::media {

struct MediaInfo {
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> camera;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;

    friend bool operator==(const MediaInfo&, const MediaInfo&) = default;
};

struct MovMeta {
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::uint32_t> width; // as displayed: swapped for a quarter-turned track
    std::optional<std::uint32_t> height;

    friend bool operator==(const MovMeta&, const MovMeta&) = default;
};

// By file kind: PDFs by their first page, videos by their boxes (FFmpeg only when those cannot be
// read), audio through the PCM sources, fonts by their first face, everything else through
// read_meta. The readers' errors are passed on unchanged.
Result<MediaInfo, DecodeError> media_info(const std::string& path);

// "Nikon Z 6_2" from "NIKON CORPORATION" and "NIKON Z 6_2": the brand from the maker table or the
// maker cut of company suffixes, then the model without the maker in front.
std::optional<std::string> camera_label(const std::optional<std::string>& make,
                                        const std::optional<std::string>& model);

// Unicode white space and NUL removed from both ends.
std::string_view clean_text(std::string_view text);

// Duration, display size, maker and model of a QuickTime or MPEG-4 file; nothing for a file that is
// not one or whose movie or track header cannot be read. Reads boxes and headers only.
std::optional<MovMeta> read_mov_meta(const Source& source);

// The first child box of that type in [start, min(end, file length)).
std::optional<bmff::Box> find_box(const Source& source, std::uint64_t start, std::uint64_t end,
                                  std::string_view type);

// 1 to 256 bytes decoded as UTF-8 with replacement and trimmed; nothing when empty.
std::optional<std::string> read_box_text(const Source& source, std::uint64_t offset, std::uint64_t length);

// The duration FFmpeg finds for a regular file of more than 0 bytes.
std::optional<std::uint64_t> video_duration(const std::string& path,
                                            const platform::VideoSystem& system = platform::ffmpeg_video());

// The file opened by the video system; its failure is Decode "AVFoundation: {}".
Result<std::unique_ptr<platform::VideoAsset>, DecodeError>
url_asset(const std::string& path, const platform::VideoSystem& system = platform::ffmpeg_video());

// A frame at a tenth of the clip and at most 1 s in, fitted within max_side (the caller resizes).
// Corrupt "empty video file"; Decode "AVFoundation: {}"; Io from the file's metadata.
Result<RgbaImage, DecodeError> video_frame(const std::string& path, std::uint32_t max_side,
                                           const platform::VideoSystem& system = platform::ffmpeg_video());

// How the waveform read its source.
enum class WaveRead : std::uint8_t { Full, Windows };

// max_side clamped to 2 … 4096 columns, half as many rows: a white bar per column on black.
// Corrupt "audio: {} channels", "audio: no samples"; the source's errors.
Result<RgbaImage, DecodeError> waveform(const std::string& path, std::uint32_t max_side);
Result<RgbaImage, DecodeError> waveform(audio::Pcm& pcm, std::uint32_t max_side, WaveRead* used = nullptr);

// An S × S card (S = max_side clamped to 16 … 4096) with the sample lines that suit the file's first
// face, on white; the font reader's errors.
Result<RgbaImage, DecodeError> font_card(const std::string& path, std::uint32_t max_side);
// The lines of the card drawn with `painter` on an S × S card.
Result<void, DecodeError> draw_samples(font::Painter& painter, std::uint32_t side);

} // namespace kesta::decode::media
