#pragma once
// Audio files as interleaved 32-bit float samples. WAV files go through our own reader; everything
// else, and every WAV file it declines, through the platform's audio decoder (FFmpeg).
#include "kesta/base/handles.hpp"
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/platform/media.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace kesta::decode::audio {

// A source of interleaved float samples, used by one thread at a time.
class Pcm {
public:
    virtual ~Pcm() = default;
    virtual double sample_rate() const = 0;
    virtual std::uint32_t channels() const = 0; // 1 to 64
    virtual std::uint64_t frames() const = 0;
    // Empties `out`, then fills it with frames × channels samples, normally within −1 to 1;
    // 0 frames means the end.
    virtual Result<std::size_t, DecodeError> read(std::vector<float>& out, std::size_t max_frames) = 0;
    // The next read starts at `frame`.
    virtual Result<void, DecodeError> seek(std::uint64_t frame) = 0;
};

enum class WavFormat { U8, S16, S24, S32, F32, F64 };

// Our own reader of uncompressed RIFF/RF64 WAVE files. Every offset and length from the file is
// checked against the file's size before use.
class Wav final : public Pcm {
public:
    static Result<Wav, DecodeError> open(const std::filesystem::path& path);

    double sample_rate() const override { return sample_rate_; }
    std::uint32_t channels() const override { return channels_; }
    std::uint64_t frames() const override { return frames_; }
    // One seek and one read into a reused buffer, converted in one pass.
    Result<std::size_t, DecodeError> read(std::vector<float>& out, std::size_t max_frames) override;
    // Clamped to the end; never fails.
    Result<void, DecodeError> seek(std::uint64_t frame) override;

    WavFormat format() const { return format_; }
    std::uint64_t data_start() const { return data_start_; }

private:
    Wav() = default;

    UniqueFd fd_;
    std::uint64_t data_start_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t pos_ = 0;
    std::uint32_t channels_ = 0;
    std::uint32_t sample_rate_ = 0;
    WavFormat format_ = WavFormat::S16;
    std::vector<std::uint8_t> scratch_;
};

// Regular files of more than 0 bytes only ("empty audio file"); a last component ending in ".wav"
// (any ASCII case) is tried with Wav first, a decline being only a debug event.
Result<std::unique_ptr<Pcm>, DecodeError> open_pcm(const std::filesystem::path& path);
Result<std::unique_ptr<Pcm>, DecodeError> open_pcm(const std::filesystem::path& path,
                                                   const platform::AudioSystem& system);

// The display text of a platform decoder's failure.
DecodeError system_error(const platform::AudioError& e);

} // namespace kesta::decode::audio
