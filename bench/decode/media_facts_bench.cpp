// Photo metadata and media facts from headers only, and the pictures of media files: read_meta of
// a tagged JPEG, a CR3, a HEIC and a PNG; the facts of a 4 GB movie (sparse: boxes only); a frame of
// a 1080p H.264 clip; the waveform of an hour of mp3 at 1024 columns. Fixtures are made on first
// use by our scripts and Debian's tools.
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/decode/media.hpp"
#include "kesta/decode/meta.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using namespace kesta::decode;

const kesta::TempDir& dir() {
    static kesta::TempDir d("kesta-facts-bench");
    return d;
}

// A failure is only printed. The benchmark goes on and stops when it cannot read its fixture.
void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        fmt::print(stderr, "fixture failed: {}\n", command);
}

// Runs the command only if the file is missing, so when the library calls a benchmark function
// again to settle its iteration count, the fixture is not rebuilt.
std::filesystem::path made(const std::string& name, const std::string& command) {
    const auto path = dir() / name;
    if (!std::filesystem::exists(path))
        sh(command);
    return path;
}

// The quotes protect the path in a shell command, so the path must not contain a single quote
// itself.
std::string at(const std::string& name) {
    return fmt::format("'{}'", (dir() / name).string());
}

std::filesystem::path script(const char* name) {
    return std::filesystem::path(KESTA_SOURCE_DIR) / "tests" / "fixtures" / name;
}

// This prefix and the next end in a space because arguments are appended directly. With -y, ffmpeg
// overwrites a file left at the output path instead of stopping.
const std::string kFfmpeg = "ffmpeg -nostdin -v error -y ";
// The tagged size of 6000 x 4000 is deliberately separate from the real pixels, which are 1920 x
// 1280 in the fixtures that use these tags. With -overwrite_original, exiftool leaves no backup
// copy beside the file.
const std::string kTags = "exiftool -q -overwrite_original -Make=Canon '-Model=Canon EOS R5' -ExposureTime=1/250 "
                          "-FNumber=2.8 -ISO=400 -FocalLength=35 '-DateTimeOriginal=2024:05:01 10:20:30' "
                          "-ExifImageWidth=6000 -ExifImageHeight=4000 ";

// Steps are joined with &&, so tagging or packing runs only after the earlier steps succeed. A
// kind that matches none of the tests ends up as the CR3, which holds a 160 x 120 thumbnail and a
// 1620 x 1080 preview.
std::filesystem::path fixture(const std::string& kind) {
    if (kind == "jpeg")
        return made("a.jpg", kFfmpeg + "-f lavfi -i testsrc=size=1920x1280 -frames:v 1 " + at("a.jpg") + " && " +
                                 kTags + at("a.jpg"));
    if (kind == "png")
        return made("a.png", kFfmpeg + "-f lavfi -i testsrc=size=1920x1280 -frames:v 1 " + at("a.png") + " && " +
                                 kTags + at("a.png"));
    // The picture goes through an intermediate PNG, which heif-enc turns into the HEIC; the tags
    // are written last, to the finished file.
    if (kind == "heic")
        return made("a.heic", kFfmpeg + "-f lavfi -i testsrc=size=1920x1280 -frames:v 1 " + at("h.png") +
                                  " && heif-enc -q 50 -o " + at("a.heic") + " " + at("h.png") + " && " + kTags +
                                  at("a.heic"));
    // cr3
    return made("a.cr3", kFfmpeg + "-f lavfi -i testsrc=size=160x120 -frames:v 1 " + at("t.jpg") + " && " +
                             kFfmpeg + "-f lavfi -i testsrc=size=1620x1080 -frames:v 1 " + at("p.jpg") +
                             " && /usr/bin/python3 '" + script("make_cr3.py").string() + "' " + at("a.cr3") +
                             " --thmb-jpeg " + (dir() / "t.jpg").string() + ":160x120 --prvw-jpeg " +
                             (dir() / "p.jpg").string() + ":1620x1080");
}

void BM_ReadMeta(benchmark::State& state, const std::string& kind) {
    const auto path = fixture(kind).string();
    for (auto _ : state) {
        auto m = read_meta(path);
        if (!m) {
            state.SkipWithError(m.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(m->width);
    }
}

// ftyp, a 4 GiB mdat that is a hole in the file, then a small clip's moov.
std::filesystem::path sparse_movie() {
    // The finished movie is the only thing checked, so a second call skips both the encoding and
    // the box walk.
    const auto path = dir() / "big.mov";
    if (std::filesystem::exists(path))
        return path;
    sh(kFfmpeg + "-f lavfi -i testsrc=duration=5:size=320x240:rate=25 -c:v libx264 -preset ultrafast " +
       at("small.mov"));
    std::ifstream in(dir() / "small.mov", std::ios::binary);
    const std::vector<char> small((std::istreambuf_iterator<char>(in)), {});
    // The moov box of the small clip (ffmpeg writes it last).
    std::size_t pos = 0;
    std::vector<char> moov;
    // Walks the top-level boxes. Each starts with a four-byte big-endian size, which includes the
    // eight header bytes, and a four-character type. The condition makes sure a whole header is
    // left to read.
    while (pos + 8 <= small.size()) {
        // Without the cast to unsigned char, a byte such as 0xF0 could be sign-extended to
        // 0xFFFFFFF0 and spoil the size.
        const auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(small[pos + i])); };
        const std::size_t size = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
        // Sizes 0 and 1 have special meanings in this format and are not followed here. Stopping
        // below 8 also prevents a size of 0 from looping for ever, and the second test keeps the
        // copy inside the buffer.
        if (size < 8 || pos + size > small.size())
            break;
        // The copy includes the box header, so it can be written to the new file as it is.
        if (std::string_view(small.data() + pos + 4, 4) == "moov")
            moov.assign(small.begin() + pos, small.begin() + pos + size);
        pos += size;
    }
    // The size covers the box's own 16 header bytes and 2^32 bytes of content, 4,294,967,312 in
    // all. That does not fit in 32 bits.
    const std::uint64_t mdat = (std::uint64_t{1} << 32) + 16;
    // The ftyp box is the first 20 bytes. The mdat header after it has 1 in its size field, which
    // means that a 64-bit size follows the type.
    std::vector<unsigned char> head = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 2, 0,
                                       'q', 't', ' ', ' ', 0, 0, 0, 1, 'm', 'd', 'a', 't'};
    // Appends that size with the highest byte first: 00 00 00 01 00 00 00 10. The head is then 28
    // + 8 = 36 bytes long.
    for (int i = 7; i >= 0; --i)
        head.push_back(static_cast<unsigned char>(mdat >> (8 * i)));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The moov goes right behind the mdat, at 20 + 4,294,967,312 = 4,294,967,332. Nothing is
    // written between byte 36 and there, so the gap reads as zeros and takes no space on a file
    // system with sparse files. Sample offsets in the moov still belong to the small clip, so this
    // file suits header reads, not frame decoding.
    const bool ok = fd >= 0 && ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                    ::pwrite(fd, moov.data(), moov.size(), static_cast<off_t>(20 + mdat)) ==
                        static_cast<ssize_t>(moov.size());
    if (fd >= 0)
        ::close(fd);
    // An empty moov needs its own test: writing zero bytes returns 0, which equals its size and
    // leaves ok true.
    if (!ok || moov.empty())
        fmt::print(stderr, "sparse movie not written\n");
    return path;
}

void BM_MediaInfo(benchmark::State& state) {
    const auto path = sparse_movie().string();
    for (auto _ : state) {
        auto info = media::media_info(path);
        // A missing duration counts as a failure too, because a reader that never got to the moov
        // behind the hole could otherwise be timed as a success. The error text is fetched only
        // when there is no info at all.
        if (!info || !info->duration_ms) {
            state.SkipWithError(info ? "no duration" : info.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(info->width);
    }
}

void BM_VideoFrame(benchmark::State& state) {
    // The clip has 10 * 30 = 300 frames. The test source is RGB, so yuv420p is requested to get
    // ordinary 4:2:0 video instead of a 4:4:4 stream.
    const auto path = made("hd.mp4", kFfmpeg + "-f lavfi -i testsrc=duration=10:size=1920x1080:rate=30 -c:v "
                                               "libx264 -pix_fmt yuv420p " + at("hd.mp4"))
                          .string();
    for (auto _ : state) {
        auto frame = media::video_frame(path, 512);
        if (!frame) {
            state.SkipWithError(frame.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(frame->pixels.data());
    }
}

void BM_Waveform(benchmark::State& state) {
    // An hour at 44,100 Hz is 158,760,000 frames, and at 128 kbit/s the file is about 57.6 MB. For
    // 1024 columns that makes roughly 155,000 frames per column.
    const auto path = made("hour.mp3", kFfmpeg + "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3600 "
                                                 "-ac 2 -c:a libmp3lame -b:a 128k " + at("hour.mp3"))
                          .string();
    for (auto _ : state) {
        auto img = media::waveform(path, 1024);
        if (!img) {
            state.SkipWithError(img.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(img->pixels.data());
    }
}

} // namespace

// The captured string reaches BM_ReadMeta as kind and selects the fixture.
BENCHMARK_CAPTURE(BM_ReadMeta, jpeg, std::string("jpeg"))->Name("BM_ReadMeta/jpeg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadMeta, cr3, std::string("cr3"))->Name("BM_ReadMeta/cr3")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadMeta, heic, std::string("heic"))->Name("BM_ReadMeta/heic")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadMeta, png, std::string("png"))->Name("BM_ReadMeta/png")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MediaInfo)->Name("BM_MediaInfo/mov_4GB_sparse")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoFrame)->Name("BM_VideoFrame/1080p_h264")->Unit(benchmark::kMillisecond);
// Three fixed iterations keep the run short, since each one covers the full hour of audio.
BENCHMARK(BM_Waveform)->Name("BM_Waveform/60min_mp3/1024")->Unit(benchmark::kMillisecond)->Iterations(3);
