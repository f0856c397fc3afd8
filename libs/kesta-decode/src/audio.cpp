/*
 * Opens an audio file as a source of interleaved float samples, behind one interface for two
 * readers. open_pcm screens the path, tries the built-in WAV reader for names ending in "wav", and
 * hands everything else, or a WAV that reader declines, to the system decoder wrapped in
 * SystemPcm. Wav::open walks the chunk headers once to find the sample layout and the extent of
 * the data; later reads work from those fields and a frame counter, fetching raw bytes into a
 * scratch buffer and converting them. A Wav changes its counter and buffer on use, without a lock.
 */
#include "kesta/decode/audio.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/log.hpp"
#include "kesta/decode/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace kesta::decode::audio {
namespace {

constexpr const char* kAudioLog = "kesta_decode::audio";
// Bounds the chunk walk in Wav::open, so that a file made of thousands of tiny chunks does not
// cost a seek and a read for each. The data chunk may still be the 64th header, as the name is
// tested before the count.
constexpr int kMaxChunkHeaders = 64;

// Fills all of `buf` from the file's current position, repeating interrupted and short reads.
// False at the end of the file (errno 0) or on an error (errno set).
bool read_full(int fd, std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        // One request is capped at 1 GiB because systems shorten or refuse reads near 2 GiB; the
        // loop fetches the rest.
        const ssize_t r = ::read(fd, buf, std::min<std::size_t>(n, 1u << 30));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (r == 0)
                errno = 0;
            return false;
        }
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Turns the errno left by read_full into an error, 0 meaning the file ended early. It has to be
// called straight after the failed read, before another call can change errno.
DecodeError read_error() {
    return errno != 0 ? DecodeError::io(last_os_error()) : DecodeError::io(std::string(kTruncatedText));
}

bool seek_to(int fd, std::uint64_t offset) {
    // The range is tested before the cast, since a larger offset would turn negative as an off_t.
    return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
           ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t le32(const std::uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit. Building the value from bytes also makes it independent of
    // the host's byte order and of alignment.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) {
    return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

std::uint32_t bytes_per_sample(WavFormat f) {
    switch (f) {
    case WavFormat::U8:
        return 1;
    case WavFormat::S16:
        return 2;
    case WavFormat::S24:
        return 3;
    case WavFormat::S32:
    case WavFormat::F32:
        return 4;
    case WavFormat::F64:
        return 8;
    }
    // Reached only by a value outside the enum. It is not zero, so the frame size that Wav::open
    // divides by stays positive.
    return 1;
}

// Tag 1 is integer PCM and tag 3 is IEEE float. The bit count must match exactly, so 20-bit PCM
// gives nothing and Wav::open answers Unsupported.
std::optional<WavFormat> sample_format(std::uint16_t tag, std::uint16_t bits) {
    if (tag == 1) {
        switch (bits) {
        case 8:
            return WavFormat::U8;
        case 16:
            return WavFormat::S16;
        case 24:
            return WavFormat::S24;
        case 32:
            return WavFormat::S32;
        }
    } else if (tag == 3) {
        if (bits == 32)
            return WavFormat::F32;
        if (bits == 64)
            return WavFormat::F64;
    }
    return std::nullopt;
}

// `count` is samples, not frames (frames times channels), and `p` must hold that many at the
// format's width. Channels stay interleaved. Integers are divided by the magnitude of their lowest
// value, so 16-bit 0x8000 becomes -1.0 and 0x7FFF becomes 32767/32768, just under 1.
void convert(WavFormat f, const std::uint8_t* p, std::size_t count, std::vector<float>& out) {
    out.resize(count);
    float* o = out.data();
    switch (f) {
    case WavFormat::U8:
        // Eight-bit WAV samples are unsigned with silence at 128: 0 becomes -1.0, 128 becomes 0
        // and 255 becomes 127/128.
        for (std::size_t i = 0; i < count; ++i)
            o[i] = (static_cast<float>(p[i]) - 128.0f) / 128.0f;
        break;
    case WavFormat::S16:
        for (std::size_t i = 0; i < count; ++i)
            o[i] = static_cast<float>(static_cast<std::int16_t>(le16(p + 2 * i))) / 32768.0f;
        break;
    case WavFormat::S24:
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* s = p + 3 * i;
            const std::uint32_t u = s[0] | s[1] << 8 | static_cast<std::uint32_t>(s[2]) << 16;
            // Moves the 24-bit sign bit up to bit 31 and shifts back arithmetically to extend it:
            // bytes FF FF FF give 0xFFFFFF, then 0xFFFFFF00, which is -256, then -1.
            const auto v = static_cast<std::int32_t>(u << 8) >> 8;
            o[i] = static_cast<float>(v) / 8388608.0f;
        }
        break;
    case WavFormat::S32:
        for (std::size_t i = 0; i < count; ++i)
            o[i] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p + 4 * i))) /
                                      2147483648.0);
        break;
    case WavFormat::F32:
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t u = le32(p + 4 * i);
            // The bit pattern is copied rather than read through a cast pointer, which the
            // aliasing rules forbid. Float samples are not scaled or clamped, so values beyond 1.0
            // reach the caller.
            std::memcpy(&o[i], &u, 4);
        }
        break;
    case WavFormat::F64:
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t u = le64(p + 8 * i);
            double d;
            std::memcpy(&d, &u, 8);
            o[i] = static_cast<float>(d);
        }
        break;
    }
}

// The extension rule of the own reader: exactly "wav" in any ASCII case after the last dot of
// the last component, the dot not being its first character.
bool has_wav_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..")
        return false;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 != 3)
        return false;
    return ascii_iequals(std::string_view(name).substr(dot + 1), "wav");
}

// Adapts the platform decoder to Pcm: calls are forwarded, and platform errors pass through
// system_error so that callers see only DecodeError.
class SystemPcm final : public Pcm {
public:
    explicit SystemPcm(std::unique_ptr<platform::AudioDecoder> dec) : dec_(std::move(dec)) {}
    double sample_rate() const override { return dec_->sample_rate(); }
    std::uint32_t channels() const override { return dec_->channels(); }
    std::uint64_t frames() const override { return dec_->frames(); }
    Result<std::size_t, DecodeError> read(std::vector<float>& out, std::size_t max_frames) override {
        auto r = dec_->read(out, max_frames);
        if (!r)
            return fail(system_error(r.error()));
        return *r;
    }
    Result<void, DecodeError> seek(std::uint64_t frame) override {
        if (auto r = dec_->seek(frame); !r)
            return fail(system_error(r.error()));
        return {};
    }

private:
    std::unique_ptr<platform::AudioDecoder> dec_;
};

} // namespace

Result<Wav, DecodeError> Wav::open(const std::filesystem::path& path) {
    Wav w;
    w.fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!w.fd_)
        return fail(DecodeError::io(last_os_error()));
    struct stat st {};
    if (::fstat(w.fd_.get(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    const int fd = w.fd_.get();

    std::uint8_t head[12];
    if (!read_full(fd, head, sizeof head))
        return fail(DecodeError::corrupt("WAV: short header"));
    // The size field in bytes 4 to 7 is not consulted; the walk is bounded by the file's real size
    // instead.
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return fail(DecodeError::corrupt("WAV: not RIFF/WAVE"));

    struct Fmt {
        std::uint16_t tag, channels;
        std::uint32_t rate;
        std::uint16_t bits;
    };
    // This variable shares its name with the fmt library's namespace. The fmt::format calls below
    // still work because a name before "::" is looked up only among namespaces, types and
    // templates.
    std::optional<Fmt> fmt;
    std::uint64_t ds64_data = 0;
    std::uint64_t offset = 12;
    for (int headers = 0;;) {
        if (!seek_to(fd, offset))
            return fail(DecodeError::io(last_os_error()));
        std::uint8_t ch[8];
        if (!read_full(fd, ch, sizeof ch))
            return fail(DecodeError::corrupt("WAV: no data chunk"));
        ++headers;
        const std::uint32_t size = le32(ch + 4);
        if (std::memcmp(ch, "data", 4) == 0) {
            if (!fmt)
                return fail(DecodeError::corrupt("WAV: data before fmt"));
            const auto format = sample_format(fmt->tag, fmt->bits);
            if (!format)
                return fail(
                    DecodeError::unsupported(fmt::format("WAV: format {:#x}, {} bit", fmt->tag, fmt->bits)));
            if (fmt->rate == 0 || fmt->channels < 1 || fmt->channels > 64)
                return fail(
                    DecodeError::corrupt(fmt::format("WAV: {} channels at {} Hz", fmt->channels, fmt->rate)));
            w.format_ = *format;
            w.channels_ = fmt->channels;
            w.sample_rate_ = fmt->rate;
            w.data_start_ = offset + 8; // at most the file size: the header was read whole
            // In RF64 a 32-bit size of all ones means the real size is in the ds64 chunk, which
            // must therefore have come before the data chunk.
            const std::uint64_t declared = rf64 && size == 0xFFFF'FFFFu ? ds64_data : size;
            // Clamps the declared length to the bytes in the file, so a cut-off recording still
            // opens. With 1000 bytes declared, data starting at 44 and a file of 844 bytes, 800
            // are present: 200 frames of 16-bit stereo. The division drops a trailing partial
            // frame.
            const std::uint64_t present = std::min(declared, file_size - w.data_start_);
            w.frames_ = present / (bytes_per_sample(w.format_) * w.channels_);
            return w;
        }
        if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 16) {
            std::uint8_t body[40] = {};
            const std::size_t n = std::min<std::uint32_t>(size, 40);
            if (!read_full(fd, body, n))
                return fail(read_error());
            Fmt f{le16(body), le16(body + 2), le32(body + 4), le16(body + 14)};
            // The extensible tag 0xFFFE keeps the real format tag in the first two bytes of its
            // sub-format GUID, at offset 24, hence the minimum of 26 bytes. In a shorter chunk the
            // tag stays 0xFFFE and is refused once the data chunk is reached.
            if (f.tag == 0xFFFE && size >= 26)
                f.tag = le16(body + 24);
            fmt = f;
        } else if (std::memcmp(ch, "ds64", 4) == 0 && size >= 16) {
            std::uint8_t body[16];
            if (!read_full(fd, body, sizeof body))
                return fail(read_error());
            ds64_data = le64(body + 8);
        }
        // Chunks are padded to an even length that their size leaves out: a size of 5 advances by
        // 8 + 5 + 1 = 14. The sum is 64-bit, so a size near 4 GiB does not wrap.
        offset += 8 + std::uint64_t{size} + (size & 1);
        if (offset >= file_size || headers >= kMaxChunkHeaders)
            return fail(DecodeError::corrupt("WAV: no data chunk"));
    }
}

Result<std::size_t, DecodeError> Wav::read(std::vector<float>& out, std::size_t max_frames) {
    out.clear();
    // The subtraction cannot wrap, because seek clamps the position to frames_ and a read advances
    // it by no more than what is left. A result of 0 with `out` empty marks the end, or a request
    // for no frames.
    const std::uint64_t n = std::min<std::uint64_t>(frames_ - pos_, max_frames);
    if (n == 0)
        return 0;
    const std::uint64_t frame_bytes = std::uint64_t{bytes_per_sample(format_)} * channels_;
    scratch_.resize(static_cast<std::size_t>(n * frame_bytes));
    // The file position is set from pos_ on each read, so seek needs no I/O: frame 100 of 16-bit
    // stereo with data at 44 lies at 44 + 100 * 4 = 444.
    if (!seek_to(fd_.get(), data_start_ + pos_ * frame_bytes))
        return fail(DecodeError::io(last_os_error()));
    if (!read_full(fd_.get(), scratch_.data(), scratch_.size()))
        return fail(read_error());
    // Advanced only after the whole block has arrived, so a failed read leaves the position where
    // it was.
    pos_ += n;
    convert(format_, scratch_.data(), static_cast<std::size_t>(n * channels_), out);
    return static_cast<std::size_t>(n);
}

Result<void, DecodeError> Wav::seek(std::uint64_t frame) {
    // A target past the end is no error; it lands on the end and the next read returns 0.
    pos_ = std::min(frame, frames_);
    return {};
}

// A bad channel count or rate is reported as corrupt input, the other kinds as decode failures.
// Status leaves the switch for the message that carries the failing step and its code.
DecodeError system_error(const platform::AudioError& e) {
    using Kind = platform::AudioError::Kind;
    switch (e.kind) {
    case Kind::BadPath:
        return DecodeError::decode("AudioToolbox: bad path");
    case Kind::NoHandle:
        return DecodeError::decode("AudioToolbox: no handle");
    case Kind::BadFormat:
        return DecodeError::corrupt(fmt::format("audio: {} channels at {} Hz", e.channels, e.rate));
    case Kind::Status:
        break;
    }
    return DecodeError::decode(fmt::format("AudioToolbox {}: {}", e.step, e.status));
}

Result<std::unique_ptr<Pcm>, DecodeError> open_pcm(const std::filesystem::path& path) {
    return open_pcm(path, platform::ffmpeg_audio());
}

Result<std::unique_ptr<Pcm>, DecodeError> open_pcm(const std::filesystem::path& path,
                                                   const platform::AudioSystem& system) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    // Tested before anything opens the path: opening a FIFO for reading, for instance, would block
    // until a writer came.
    if (!S_ISREG(st.st_mode) || st.st_size <= 0)
        return fail(DecodeError::corrupt("empty audio file"));
    if (has_wav_extension(path)) {
        auto wav = Wav::open(path);
        if (wav)
            return std::unique_ptr<Pcm>(std::make_unique<Wav>(std::move(*wav)));
        // Whatever made the own reader fail is only logged. If the system decoder fails too, the
        // caller gets that decoder's error, not this one.
        log::debug(kAudioLog, "own WAV reader declined, using the OS decoder path={} e={}", path.string(),
                   wav.error().text());
    }
    auto dec = system.open(path);
    if (!dec)
        return fail(system_error(dec.error()));
    return std::unique_ptr<Pcm>(std::make_unique<SystemPcm>(std::move(*dec)));
}

} // namespace kesta::decode::audio
