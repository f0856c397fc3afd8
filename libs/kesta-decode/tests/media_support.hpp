#pragma once
// Helpers of the PDF, audio and font tests: fixtures made by our scripts and Debian's tools, a WAV
// writer for exact sample values, and a capture of what reaches standard error.
#include "kesta/decode/audio.hpp"
#include "scan_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace kesta::decode::testing {

// Runs Debian's ffmpeg quietly; a failure is a test failure.
inline void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
    auto r = run_tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// A sine tone from FFmpeg's lavfi source, encoded with the given output arguments.
inline void sine(const std::filesystem::path& out, std::vector<std::string> output_args, int rate = 48000,
                 double seconds = 0.5, int channels = 1) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", fmt::format("sine=frequency=440:sample_rate={}:duration={}", rate, seconds)};
    if (channels != 1)
        args.insert(args.end(), {"-ac", std::to_string(channels)});
    args.insert(args.end(), output_args.begin(), output_args.end());
    args.push_back(out.string());
    ffmpeg(args);
}

// Reads a source to its end in steps of `step` frames.
inline std::vector<float> read_all(audio::Pcm& pcm, std::size_t step = 4096) {
    std::vector<float> all, part;
    for (;;) {
        auto n = pcm.read(part, step);
        EXPECT_TRUE(n) << n.error().text();
        if (!n || *n == 0)
            return all;
        EXPECT_EQ(part.size(), *n * pcm.channels());
        all.insert(all.end(), part.begin(), part.end());
    }
}

inline void append_le(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline Bytes chunk(const char* id, const Bytes& body, std::optional<std::uint32_t> size = std::nullopt) {
    Bytes c(id, id + 4);
    append_le(c, size.value_or(static_cast<std::uint32_t>(body.size())), 4);
    c.insert(c.end(), body.begin(), body.end());
    if (body.size() % 2)
        c.push_back(0);
    return c;
}

inline Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    Bytes b;
    const std::uint32_t align = channels * ((bits + 7u) / 8u);
    append_le(b, tag, 2);
    append_le(b, channels, 2);
    append_le(b, rate, 4);
    append_le(b, rate * align, 4);
    append_le(b, align, 2);
    append_le(b, bits, 2);
    return b;
}

// "RIFF", its size, "WAVE" and the chunks in order.
inline Bytes riff(std::initializer_list<Bytes> chunks, const char* magic = "RIFF") {
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes out(magic, magic + 4);
    append_le(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Redirects standard error into a file while alive; text() is what was written so far.
class StderrCapture {
public:
    StderrCapture() : file_(dir_ / "stderr") {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        Bytes b = read_bytes(file_);
        return std::string(b.begin(), b.end());
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    kesta::TempDir dir_{"kesta-stderr"};
    std::filesystem::path file_;
    int saved_ = -1;
};

} // namespace kesta::decode::testing
