// The pictures of files that are not pictures: a video frame, an audio waveform and a font card.
#include "kesta/decode/audio.hpp"
#include "kesta/decode/font.hpp"
#include "kesta/decode/media.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace kesta::decode::media {
namespace {

// waveform() reads the whole file up to this many frames per column and only short windows above
// it. With 1,024 columns the switch comes past 33,554,432 frames, about 12.7 minutes at 44.1 kHz.
constexpr std::uint64_t kLongFileFramesPerColumn = 32'768;
constexpr std::size_t kWindowFrames = 4'096;
constexpr std::size_t kBlockFrames = 16'384;
// The full read keeps one peak per this many frames, so its memory grows with frames / 256, not
// with the frames themselves.
constexpr std::size_t kPeakGroup = 256;

// The largest absolute sample of `count` frames, capped at 1; NaN samples are passed over.
float peak_of(const float* samples, std::size_t count) {
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float a = std::fabs(samples[i]);
        // A comparison with NaN is false, which is how such samples drop out without a test of
        // their own.
        if (a > peak)
            peak = a;
    }
    return std::min(peak, 1.0f);
}

// Takes each column's peak from one short read at the column's start, so the cost depends on `n`
// and not on the length of the file. Sound between two windows is not looked at.
Result<std::vector<float>, DecodeError> window_bins(audio::Pcm& pcm, std::uint32_t n, std::uint64_t frames) {
    std::vector<float> bins(n, 0.0f), buf;
    const std::uint32_t ch = pcm.channels();
    for (std::uint32_t i = 0; i < n; ++i) {
        // The product is formed in 128 bits so that it cannot wrap before the division. Four
        // columns over 1,000 frames start at 0, 250, 500 and 750.
        const auto at = static_cast<std::uint64_t>(static_cast<unsigned __int128>(i) * frames / n);
        if (auto s = pcm.seek(at); !s)
            return fail(std::move(s).error());
        auto got = pcm.read(buf, kWindowFrames);
        if (!got)
            return fail(std::move(got).error());
        // `*got` counts frames while `buf` holds interleaved samples, hence the factor `ch`. A
        // read that yields nothing leaves the column at 0.
        bins[i] = peak_of(buf.data(), std::min(buf.size(), *got * ch));
    }
    return bins;
}

// Works in two passes, because the real number of frames is known only once the reads run dry:
// first the peaks of fixed groups, then those peaks spread over the `n` columns. It never asks for
// pcm.frames(), and it reads on from the current position.
Result<std::vector<float>, DecodeError> full_bins(audio::Pcm& pcm, std::uint32_t n) {
    const std::uint32_t ch = pcm.channels();
    std::vector<float> peaks, buf;
    buf.reserve(std::size_t{ch} * kBlockFrames);
    float group = 0;
    std::size_t in_group = 0;
    for (;;) {
        auto got = pcm.read(buf, kBlockFrames);
        if (!got)
            return fail(std::move(got).error());
        if (*got == 0)
            break;
        // Counts whole frames only. The division needs `ch` to be at least 1, which waveform()
        // checks before it calls.
        const std::size_t frames = std::min(*got, buf.size() / ch);
        for (std::size_t f = 0; f < frames; ++f) {
            group = std::max(group, peak_of(buf.data() + f * ch, ch));
            // The group is carried across reads, so a block may end anywhere inside one.
            if (++in_group == kPeakGroup) {
                peaks.push_back(group);
                group = 0;
                in_group = 0;
            }
        }
    }
    // The last, partly filled group counts too; without it a file shorter than 256 frames would
    // seem to have no samples.
    if (in_group > 0)
        peaks.push_back(group);
    if (peaks.empty())
        return fail(DecodeError::corrupt("audio: no samples"));
    const std::uint64_t m = peaks.size();
    std::vector<float> bins(n, 0.0f);
    for (std::uint32_t j = 0; j < n; ++j) {
        // Ten peaks over four columns give the ranges 0-2, 2-5, 5-7 and 7-10, end excluded. With
        // fewer peaks than columns, `lo + 1` keeps each range from being empty, so neighbouring
        // columns repeat a peak.
        const std::uint64_t lo = j * m / n;
        const std::uint64_t hi = std::min(std::max(lo + 1, (j + 1) * m / n), m);
        for (std::uint64_t p = lo; p < hi; ++p)
            bins[j] = std::max(bins[j], peaks[p]);
        bins[j] = std::min(bins[j], 1.0f);
    }
    return bins;
}

// White bars centred on the middle line, on opaque black, vertically anti-aliased; the loudest bin
// reaches one pixel short of the edges.
RgbaImage draw_bins(const std::vector<float>& bins) {
    const auto n = static_cast<std::uint32_t>(bins.size());
    RgbaImage img;
    img.width = n;
    img.height = std::max<std::uint32_t>(n / 2, 1);
    img.pixels.assign(img.byte_size(), 0);
    for (std::size_t i = 3; i < img.pixels.size(); i += 4)
        img.pixels[i] = 255;
    float loudest = 0;
    for (float v : bins)
        if (v > loudest)
            loudest = v;
    const double centre = img.height * 0.5;
    // A height of 256 gives a reach of 127. For heights of 1 or 2 the subtraction leaves nothing,
    // so half a pixel is the floor.
    const double reach = std::max(img.height * 0.5 - 1.0, 0.5);
    for (std::uint32_t x = 0; x < n; ++x) {
        // Below this threshold the bins count as silence: it avoids dividing by zero and keeps
        // faint noise from being stretched to full height.
        const double scaled = loudest > 0.000001 ? bins[x] / loudest * reach : 0.0;
        // A silent column still gets a bar one pixel thick. At height 256 it runs from 127.5 to
        // 128.5, so rows 127 and 128 are each half covered and come out at level 128.
        const double half = scaled > 0.5 ? scaled : 0.5;
        const double top = centre - half, bottom = centre + half;
        for (std::uint32_t y = 0; y < img.height; ++y) {
            // The overlap of the bar with the row from y to y + 1; rows outside the bar come out
            // negative and clamp to 0.
            const double coverage = std::clamp(std::min(bottom, y + 1.0) - std::max(top, double(y)), 0.0, 1.0);
            const auto level = static_cast<std::uint8_t>(std::clamp(std::round(coverage * 255.0), 0.0, 255.0));
            if (level == 0)
                continue;
            std::uint8_t* px = img.pixels.data() + (std::size_t{y} * n + x) * 4;
            px[0] = px[1] = px[2] = level;
        }
    }
    return img;
}

// One line of sample text, sized in units of a card 600 wide; draw_samples() scales it to the real
// side.
struct Line {
    std::string_view text;
    double size;
    // Asks draw_samples() to measure the line and shrink it if it is wider than the space between
    // the margins.
    bool fit = false;
};

struct SampleSet {
    double margin;
    std::vector<Line> lines;
};

// The set is built on the first call and lives until the program ends, so choose() can hand out a
// reference to it. The other sets work the same way.
const SampleSet& chinese() {
    static const SampleSet s{110, {{"春夏秋冬", 100}, {"天地日月", 100}, {"AaBbCcDd", 82}, {"01234567", 82}}};
    return s;
}
const SampleSet& japanese() {
    static const SampleSet s{110, {{"かなカナ", 100}, {"春夏秋冬", 100}, {"AaBbCcDd", 82}, {"01234567", 82}}};
    return s;
}
const SampleSet& korean() {
    static const SampleSet s{110, {{"가나다라", 90}, {"AaBbCcDd", 82}, {"01234567", 82}}};
    return s;
}
const SampleSet& vietnamese() {
    static const SampleSet s{100, {{"ABCDEFG", 90}, {"abcdefg", 90}, {"Tiếng Việt", 90, true}}};
    return s;
}
const SampleSet& latin() {
    static const SampleSet s{100, {{"ABCDEFG", 90}, {"abcdefg", 90}, {"0123456", 90}}};
    return s;
}

// The order of the tests decides. Han is asked first, and the simplified characters come before
// kana, so a font with all three gets the Chinese set. Hangul is tried only when the Han test
// fails, and Latin is the fallback that needs no test.
const SampleSet& choose(font::Painter& p) {
    constexpr std::string_view kHan = "春夏秋冬天地日月";
    const bool han = p.has(kHan);
    if (han && p.has("们这"))
        return chinese();
    if (han && p.has("かなカナ"))
        return japanese();
    if (han)
        return chinese();
    if (p.has("가나다라"))
        return korean();
    if (p.has(font::kVietnameseLetters))
        return vietnamese();
    return latin();
}

} // namespace

Result<RgbaImage, DecodeError> video_frame(const std::string& path, std::uint32_t max_side,
                                           const platform::VideoSystem& system) {
    std::optional<std::uint64_t> duration;
    if (auto src = Source::open(path))
        if (auto mov = read_mov_meta(*src))
            duration = mov->duration_ms;
    // The second source is asked only when the file's own movie metadata gave no duration.
    if (!duration)
        duration = video_duration(path, system);
    // A tenth of the way in, but at most one second: 5,000 ms gives 500, 60,000 ms gives 1,000,
    // and an unknown or zero duration gives 0.
    const std::uint64_t t = duration && *duration > 0 ? std::min<std::uint64_t>(*duration / 10, 1000) : 0;

    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return fail(DecodeError::io(std::error_code(errno, std::system_category())));
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        return fail(DecodeError::corrupt("empty video file"));
    auto asset = url_asset(path, system);
    if (!asset)
        return fail(std::move(asset).error());
    const auto asset_ms = (*asset)->duration_ms();
    std::uint64_t r = t;
    // The asset may report a shorter duration than the one used above. With t = 500 and an asset
    // of 400 ms, the request moves to 399.
    if (asset_ms && t >= *asset_ms)
        r = *asset_ms > 0 ? *asset_ms - 1 : 0;
    auto frame = (*asset)->frame_at(r, max_side);
    // One more try at the very start; when `r` is already 0 it would only repeat the same request.
    if (!frame && r >= 1)
        frame = (*asset)->frame_at(0, max_side);
    if (!frame)
        return fail(DecodeError::decode(fmt::format("AVFoundation: {}", frame.error().text)));
    RgbaImage img;
    img.width = frame->width;
    img.height = frame->height;
    img.pixels = std::move(frame->rgba);
    return img;
}

Result<RgbaImage, DecodeError> waveform(const std::string& path, std::uint32_t max_side) {
    auto pcm = audio::open_pcm(path);
    if (!pcm)
        return fail(std::move(pcm).error());
    return waveform(**pcm, max_side);
}

Result<RgbaImage, DecodeError> waveform(audio::Pcm& pcm, std::uint32_t max_side, WaveRead* used) {
    // The lower bound keeps the divisions by `n` valid and the image at least one row high.
    const std::uint32_t n = std::clamp<std::uint32_t>(max_side, 2, 4096);
    const std::uint32_t ch = pcm.channels();
    if (ch < 1 || ch > 64)
        return fail(DecodeError::corrupt(fmt::format("audio: {} channels", ch)));
    const std::uint64_t frames = pcm.frames();
    const bool windows = frames > std::uint64_t{n} * kLongFileFramesPerColumn;
    // Set before any sample is read, so the caller learns the chosen way even if the reading then
    // fails.
    if (used)
        *used = windows ? WaveRead::Windows : WaveRead::Full;
    auto bins = windows ? window_bins(pcm, n, frames) : full_bins(pcm, n);
    if (!bins)
        return fail(std::move(bins).error());
    return draw_bins(*bins);
}

// Lays the lines out on a 600-unit square and multiplies by `k`, so the card keeps its proportions
// at any side.
Result<void, DecodeError> draw_samples(font::Painter& painter, std::uint32_t side) {
    const SampleSet& set = choose(painter);
    const double k = side / 600.0;
    double total = 0;
    for (const Line& line : set.lines)
        total += line.size * 1.35;
    // Centres the block of lines. Three lines of 90 take 3 * 90 * 1.35 = 364.5 units, so the first
    // starts at 117.75.
    double y = (600.0 - total) * 0.5;
    for (const Line& line : set.lines) {
        double px = line.size * k;
        if (line.fit) {
            const double available = (600.0 - 2 * set.margin) * k;
            const double measured = painter.width(line.text, px);
            // With 400 pixels available and 500 measured, a size of 90 becomes 72. The step to the
            // next line still uses `line.size`, so the spacing does not change.
            if (measured > available)
                px *= available / measured;
        }
        const auto [ascent, descent] = painter.metrics(px);
        // Centres ascent plus descent in the line's box. For a box of 121.5 with ascent 80 and
        // descent 20, the baseline lies 10.75 + 80 = 90.75 below the top of the box.
        const double baseline = (line.size * k * 1.35 - (ascent + descent)) * 0.5 + y * k + ascent;
        if (auto drawn = painter.draw(line.text, px, set.margin * k, baseline); !drawn)
            return drawn;
        y += line.size * 1.35;
    }
    return {};
}

Result<RgbaImage, DecodeError> font_card(const std::string& path, std::uint32_t max_side) {
    const std::uint32_t side = std::clamp<std::uint32_t>(max_side, 16, 4096);
    auto faces = font::descriptors_of(path);
    if (!faces)
        return fail(std::move(faces).error());
    RgbaImage card;
    card.width = side;
    card.height = side;
    card.pixels.assign(card.byte_size(), 255);
    // The canvas draws through a raw pointer into the card, so `card.pixels` must not be resized
    // while the canvas is in use. Only the first face of the file is shown.
    font::Canvas canvas(faces->front(), card.pixels.data(), side, side, font::Rgba{51, 51, 51, 255});
    if (auto drawn = draw_samples(canvas, side); !drawn)
        return fail(std::move(drawn).error());
    return card;
}

} // namespace kesta::decode::media
