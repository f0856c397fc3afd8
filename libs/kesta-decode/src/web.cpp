// The web variants pipeline: decode once at the largest asked size, make one sRGB base picture,
// derive every target from it, then encode each under its budget.
#include "kesta/decode/export.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/heavy.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/raw.hpp"
#include "kesta/decode/resize.hpp"
#include "kesta/decode/source.hpp"
#include "web_internal.hpp"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace kesta::decode::web {

namespace {

// Compared with four bytes per pixel: 2048 x 2048 comes to exactly this figure and needs no
// permit, while 2400 x 1800 comes to 17,280,000 and does.
constexpr std::uint64_t kPermitBytes = 16'777'216;
constexpr std::uint32_t kZoomMinSide = 2560;
constexpr std::uint32_t kViewSide = 2048;

// One row holds the decode size, byte budgets, places in the start-quality array and lowest
// qualities for a kind. An index or floor beside a budget of 0 is not read, because plan_jobs
// skips that format.
struct KindRow {
    std::uint32_t hint;
    std::uint64_t avif_budget;
    std::size_t avif_index;
    std::uint8_t avif_floor;
    std::uint64_t jpeg_budget;
    std::size_t jpeg_index;
    std::uint8_t jpeg_floor;
};

// Budgets of 0 mark the format a kind is never encoded in.
constexpr std::array<KindRow, 4> kKinds{{
    {800, 40'000, 0, 40, 60'000, 1, 70},
    {2048, 400'000, 2, 48, 650'000, 3, 70},
    {3072, 900'000, 4, 45, 0, 0, 0},
    {1000, 0, 0, 0, 300'000, 5, 70},
}};

// The enumeration value is the row number, so the table must stay in the order grid, view, zoom,
// dl1000, the same order as in kind_name.
const KindRow& row_of(VariantKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

// Reads the caller's flag after giving the test hook its turn.
bool stop_at(const CancelFlag& cancel, const detail::Seams& seams, std::string_view point) {
    // The hook runs before the flag is read, so a flag it raises takes effect at this very point.
    if (seams.at_check)
        seams.at_check(point);
    return cancel.load(std::memory_order_relaxed) != 0;
}

// Either sign is enough: an interoperability index of "R03" or a colour space of 2. Padding is
// trimmed first, so "R03" followed by a zero byte still matches, and another index falls through
// to the colour space.
bool adobe_rgb_flag(const TiffMeta& meta) {
    if (meta.interop_index) {
        std::string_view index = *meta.interop_index;
        while (!index.empty() && index.back() == '\0')
            index.remove_suffix(1);
        const auto first = index.find_first_not_of(" \t\r\n\v\f");
        if (first != std::string_view::npos) {
            const auto last = index.find_last_not_of(" \t\r\n\v\f");
            if (index.substr(first, last - first + 1) == "R03")
                return true;
        }
    }
    return meta.color_space == 2u;
}

struct Decoded {
    RgbaImage picture;
    std::optional<std::vector<std::uint8_t>> icc;
    bool adobe_rgb = false;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> full; // a larger size known for the source
};

Result<Decoded, DecodeError> decode_generic(const std::string& path, FileKind kind, std::uint32_t hint,
                                            bool adobe_rgb) {
    auto source = decode_source(path, kind, hint, SizeMode::MaxLongEdge);
    if (!source)
        return fail(std::move(source.error()));
    Decoded out{std::move(source->picture), std::move(source->icc), adobe_rgb, std::nullopt};
    // These kinds may come back smaller than the source, so the full size is looked up separately.
    // A failed lookup is not an error; source_size then uses the decoded size.
    if (kind == FileKind::Raw || kind == FileKind::Heif) {
        auto size = imageio::pixel_size(path);
        if (size && *size)
            out.full = std::pair{(*size)->width, (*size)->height};
    }
    return out;
}

// A JPEG is read whole and a RAW file through its first embedded JPEG, both by the same stream
// decoder. Other kinds, and RAW files without a usable preview, go through decode_generic. The
// colour flag is read from the metadata first, so the fallback still receives it.
Result<Decoded, DecodeError> decode(const std::string& path, std::uint32_t hint) {
    const FileKind kind = file_kind(path);
    if (kind != FileKind::Raw && kind != FileKind::Jpeg)
        return decode_generic(path, kind, hint, false);
    auto source = Source::open(path);
    if (!source)
        return fail(std::move(source.error()));
    auto scan = kind == FileKind::Jpeg ? jpeg::scan_container(*source) : raw::scan_container(*source);
    if (!scan)
        return fail(std::move(scan.error()));
    const bool adobe_rgb = adobe_rgb_flag(scan->meta);
    // These defaults cover the whole file, which is what a plain JPEG needs; a RAW file replaces
    // them with the place of its preview.
    std::uint64_t offset = 0, length = source->file_len();
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size = scan->size;
    if (kind == FileKind::Raw) {
        if (scan->jpegs.empty())
            return decode_generic(path, kind, hint, adobe_rgb);
        const EmbeddedJpeg& preview = scan->jpegs.front();
        offset = preview.offset;
        length = preview.length;
        size = std::pair{preview.width, preview.height};
    }
    auto bytes = source->read_embedded(offset, length);
    if (!bytes)
        return fail(std::move(bytes.error()));
    Result<SourcePicture, DecodeError> picture = fail(DecodeError::no_preview());
    {
        // Only the stream decode holds the permit: the fallback's decoders take their own, and
        // permits do not nest.
        std::optional<Permit> permit;
        if (size && std::uint64_t{size->first} * size->second * 4 > kPermitBytes)
            permit.emplace(Permit::acquire());
        picture = decode_jpeg_stream(std::move(*bytes), scan->orientation, hint);
    }
    if (!picture) {
        // A broken JPEG has no second source to try, but a RAW file can still be decoded by other
        // means when its preview fails.
        if (kind == FileKind::Jpeg)
            return fail(std::move(picture.error()));
        return decode_generic(path, kind, hint, adobe_rgb);
    }
    // Orientations 5 to 8 include a quarter turn, and the scanned size is that of the stored
    // pixels. A 6000 x 4000 picture with orientation 6 therefore counts as 4000 x 6000, like the
    // decoded picture.
    if (size && scan->orientation >= 5 && scan->orientation <= 8)
        size = std::pair{size->second, size->first};
    return Decoded{std::move(picture->picture), std::move(picture->icc), adobe_rgb, size};
}

// The decoded size, or a larger known size of the source turned the decoded picture's way.
std::pair<std::uint32_t, std::uint32_t> source_size(const Decoded& d) {
    const std::uint32_t dw = d.picture.width, dh = d.picture.height;
    if (!d.full)
        return {dw, dh};
    auto [w, h] = *d.full;
    // Compares only landscape with portrait: a known 6000 x 4000 beside a decoded 2000 x 3000
    // becomes 4000 x 6000.
    if ((w >= h && dw < dh) || (w < h && dw >= dh))
        std::swap(w, h);
    // The known size is used only if it covers the decoded picture on both sides. Otherwise it
    // cannot be the size of this source, and the decoded size is reported.
    if (w >= dw && h >= dh)
        return {w, h};
    return {dw, dh};
}

// Runs `work` for every index in parallel; the first error is kept and stops items not yet
// started.
template <class Work>
std::optional<DecodeError> for_each_until_error(std::size_t count, Work&& work) {
    std::mutex mutex;
    std::optional<DecodeError> first;
    std::atomic<bool> stop{false};
    tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
        // The flag is a hint to skip work, so relaxed order is enough. Items already running still
        // finish.
        if (stop.load(std::memory_order_relaxed))
            return;
        auto result = work(i);
        if (!result) {
            std::lock_guard lock(mutex);
            // The error kept is the one that gets the lock first, which need not be the one with
            // the lowest index.
            if (!first)
                first = std::move(result.error());
            stop.store(true, std::memory_order_relaxed);
        }
    });
    // No lock is needed here, because parallel_for returns only after its items are done.
    return first;
}

class Stopwatch {
public:
    // The constructor already calls now(), which reads the seams, so that member must stay
    // declared before the start time.
    explicit Stopwatch(const detail::Seams& seams) : seams_(seams), start_(now()) {}
    double now() const {
        if (seams_.now_ms)
            return seams_.now_ms();
        using namespace std::chrono;
        // The steady clock is not moved by changes to the system time, so a lap cannot turn
        // negative.
        return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
    }
    // Milliseconds since the last lap (or the start).
    double lap() {
        const double t = now();
        const double ms = t - last_;
        last_ = t;
        return ms;
    }
    void restart() { last_ = now(); }
    double total() const { return now() - start_; }

private:
    // Held by reference, so the seams must outlive the stopwatch.
    const detail::Seams& seams_;
    double start_;
    // Starts from the start time, so it must be declared after it; a first lap without a restart
    // then measures from construction.
    double last_ = start_;
};

} // namespace

std::string_view kind_name(VariantKind kind) {
    static constexpr std::array<std::string_view, 4> names{"grid", "view", "zoom", "dl1000"};
    return names[static_cast<std::size_t>(kind)];
}

std::string_view format_name(WebFormat format) {
    return format == WebFormat::avif ? "avif" : "jpeg";
}

std::uint32_t decode_hint(VariantKind kind) {
    return row_of(kind).hint;
}

// Scales both sides by one factor, so the proportions hold up to rounding, and never enlarges. A
// view of 6000 x 4000 uses 2048 / 6000, which brings the long side to 2048 and the short one to
// about 1365.
std::pair<std::uint32_t, std::uint32_t> variant_size(VariantKind kind, std::uint32_t width, std::uint32_t height) {
    const double longer = std::max(width, height);
    // An empty picture would mean dividing by zero below.
    if (longer == 0)
        return {width, height};
    double f = 0;
    switch (kind) {
    case VariantKind::grid:
        // The grid is bound on both sides, 800 for the longer and 400 for the shorter. For 6000 x
        // 4000 the factors are 0.133 and 0.1, so the shorter side decides and the result is 600 x
        // 400. The inner maximum guards against a short side of 0.
        f = std::min(800.0 / longer, 400.0 / std::max(std::min(width, height), 1u));
        break;
    case VariantKind::view:
        f = 2048.0 / longer;
        break;
    case VariantKind::zoom:
        f = 3072.0 / longer;
        break;
    case VariantKind::dl1000:
        f = 1000.0 / longer;
        break;
    }
    if (f >= 1.0)
        return {width, height};
    return {round_side(width * f), round_side(height * f)};
}

// Each job keeps the index of its target, because skipped kinds make the job list shorter than the
// target list and encode_job finds its picture by that index.
std::vector<EncodeJob> plan_jobs(std::span<const VariantTarget> targets, WebFormat format,
                                 const StartQualities& qualities) {
    std::vector<EncodeJob> jobs;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const VariantKind kind = targets[i].kind;
        const KindRow& row = row_of(kind);
        const bool avif = format == WebFormat::avif;
        const std::uint64_t budget = avif ? row.avif_budget : row.jpeg_budget;
        if (budget == 0)
            continue;
        const std::uint8_t start = std::clamp<std::uint8_t>(qualities[avif ? row.avif_index : row.jpeg_index], 1, 100);
        // The floor cannot lie above the start. With a JPEG start of 60 and a table floor of 70
        // the floor becomes 60, and encode_job then makes one attempt only.
        const std::uint8_t floor = std::min(avif ? row.avif_floor : row.jpeg_floor, start);
        jobs.push_back({i, kind, budget, start, floor});
    }
    return jobs;
}

// At an unchanged size the caller gets a copy of its own, so the input may be released or changed
// afterwards.
Result<RgbaImage, DecodeError> resize_rgba(const RgbaImage& picture, std::uint32_t width, std::uint32_t height) {
    if (picture.width == width && picture.height == height)
        return picture;
    return jpeg::resize_filtered(picture, {width, height}, jpeg::Filter::Lanczos3, false);
}

namespace detail {

double round_tenth(double ms) {
    return std::round(ms * 10.0) / 10.0;
}

// The speed matters to AVIF only; JPEG ignores it.
Result<std::vector<std::uint8_t>, DecodeError> encode(const RgbaImage& picture, WebFormat format,
                                                      std::uint8_t quality, std::uint8_t speed) {
    if (format == WebFormat::avif)
        return encode_avif(picture, quality, speed);
    return encode_jpeg(picture, quality);
}

// Encodes at the start quality and lowers it by 6 while the result is too large, for at most three
// encodes. Going over budget is not an error: the last attempt is returned with a warning. Several
// of these run in parallel over the same pictures, which are only read.
Result<EncodedVariant, DecodeError> encode_job(const EncodeJob& job, std::span<const RgbaImage> pictures,
                                               const WebVariantOptions& options, WebFormat format,
                                               const CancelFlag& cancel, const Seams& seams) {
    const std::string_view fname = format_name(format);
    if (stop_at(cancel, seams, fmt::format("encode {}", fname)))
        return fail(DecodeError::cancelled());
    // Checks the index as well as the pixels, since the job and the pictures are passed in
    // separately.
    if (job.target >= pictures.size() || !pictures[job.target].holds_pixels())
        return fail(DecodeError::decode(fmt::format("{}: short buffer", fname)));
    const RgbaImage& picture = pictures[job.target];
    std::uint8_t speed = options.speed.value_or(job.kind == VariantKind::grid ? 8 : 9);
    speed = std::clamp<std::uint8_t>(speed, 1, 10);
    std::uint8_t q = job.start_quality;
    for (int retries = 0;; ++retries) {
        auto bytes = seams.encoder ? seams.encoder(picture, format, q, speed) : encode(picture, format, q, speed);
        if (!bytes)
            return fail(std::move(bytes.error()));
        EncodedVariant out;
        out.variant = Variant{{}, bytes->size(), picture.width, picture.height, format, job.kind, q};
        const std::uint64_t size = bytes->size();
        if (size <= job.budget) {
            out.variant.data = std::move(*bytes);
            return out;
        }
        // The test on 6 keeps a small quality from wrapping round to a large one. From 50 with a
        // floor of 48 the next value is 48, and after that it stays at 48, which ends the retries.
        const std::uint8_t next = std::max<std::uint8_t>(q > 6 ? q - 6 : 0, job.floor_quality);
        if (retries == 2 || next >= q) {
            out.variant.data = std::move(*bytes);
            out.warning =
                fmt::format("{} {} over budget: {} B > {} B at quality {}", kind_name(job.kind), fname, size, job.budget, q);
            return out;
        }
        q = next;
        if (stop_at(cancel, seams, fmt::format("retry {}", fname)))
            return fail(DecodeError::cancelled());
    }
}

// The steps depend on their order: the kinds fix the decode size, the decoded size fixes the
// targets, and the largest target becomes the base that gets its colour converted once.
// Sharpening, watermark and ThumbHash then work on the finished target pictures before they are
// encoded. The cancel flag is looked at between the steps.
Result<WebVariants, DecodeError> run(const std::string& path, const WebVariantOptions& options,
                                     const CancelFlag& cancel, const Seams& seams) {
    Stopwatch clock(seams);
    WebVariants out;

    // 1. kinds
    std::vector<VariantKind> kinds = options.kinds;
    // Removing duplicates works on neighbours only, so sorting must come first. It also puts the
    // grid in front, which the ThumbHash step relies on.
    std::ranges::sort(kinds);
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    if (!options.avif && std::ranges::find(kinds, VariantKind::zoom) != kinds.end()) {
        std::erase(kinds, VariantKind::zoom);
        out.warnings.emplace_back("zoom is AVIF only: skipped (avif = false)");
    }
    if (kinds.empty())
        return fail(DecodeError::unsupported("web variants: no variant asked"));
    if (stop_at(cancel, seams, "kinds"))
        return fail(DecodeError::cancelled());

    // 2-4. decode at the largest hint
    std::uint32_t hint = 0;
    // One decode serves all kinds, so the largest need wins: grid and zoom together ask for 3072,
    // not 800.
    for (VariantKind k : kinds)
        hint = std::max(hint, decode_hint(k));
    clock.restart();
    auto decoded = decode(path, hint);
    if (!decoded)
        return fail(std::move(decoded.error()));
    out.decode_ms = clock.lap();
    // Must come before the picture is moved out below, because it compares the known size with the
    // decoded one.
    const auto [src_w, src_h] = source_size(*decoded);
    out.source_width = src_w;
    out.source_height = src_h;

    // 5. check
    if (stop_at(cancel, seams, "decode"))
        return fail(DecodeError::cancelled());
    RgbaImage picture = std::move(decoded->picture);
    if (picture.width == 0 || picture.height == 0 || !picture.holds_pixels())
        return fail(DecodeError::corrupt("web variants: empty picture"));
    // Kept aside because the picture is released once the base exists, and the sharpening step
    // still needs the decoded size.
    const std::uint32_t dw = picture.width, dh = picture.height;

    // 6-7. sizes the source cannot serve
    const std::uint32_t src_long = std::max(src_w, src_h);
    // Judged by the size of the source, not of the decoded picture. A source 2600 pixels long
    // keeps its zoom at its own size, while one of 2500 loses it with a warning.
    if (std::ranges::find(kinds, VariantKind::zoom) != kinds.end() && src_long < kZoomMinSide) {
        std::erase(kinds, VariantKind::zoom);
        out.warnings.push_back(fmt::format("source smaller than zoom ({} px < {} px): no zoom", src_long, kZoomMinSide));
    }
    // Both successful returns go through this, so the times are rounded once, after all laps have
    // been added up.
    auto finish = [&] {
        out.decode_ms = round_tenth(out.decode_ms);
        out.color_ms = round_tenth(out.color_ms);
        out.resize_ms = round_tenth(out.resize_ms);
        out.sharpen_ms = round_tenth(out.sharpen_ms);
        out.watermark_ms = round_tenth(out.watermark_ms);
        out.avif_ms = round_tenth(out.avif_ms);
        out.jpeg_ms = round_tenth(out.jpeg_ms);
        out.thumbhash_ms = round_tenth(out.thumbhash_ms);
        out.total_ms = round_tenth(clock.total());
    };
    // Asking for nothing is an error above, but a source too small for the only kind asked is a
    // success with a warning and no variants.
    if (kinds.empty()) {
        finish();
        return out;
    }
    // Unlike zoom, view is kept: variant_size does not enlarge, so it is made at the decoded size.
    if (std::ranges::find(kinds, VariantKind::view) != kinds.end() && std::max(dw, dh) < kViewSide)
        out.warnings.push_back(fmt::format("source smaller than view ({}x{})", dw, dh));

    // 8. targets
    std::vector<VariantTarget> targets;
    for (VariantKind k : kinds) {
        const auto [w, h] = variant_size(k, dw, dh);
        targets.push_back({k, w, h});
    }

    // 9. base picture
    clock.restart();
    std::size_t base_at = 0;
    for (std::size_t i = 1; i < targets.size(); ++i) {
        // Compared by area in 64 bits; among equal areas the last one wins.
        if (std::uint64_t{targets[i].width} * targets[i].height >=
            std::uint64_t{targets[base_at].width} * targets[base_at].height)
            base_at = i;
    }
    auto base = resize_rgba(picture, targets[base_at].width, targets[base_at].height);
    // Frees the decoded pixels before the later steps allocate theirs. The base is a picture of
    // its own, so it is not affected.
    picture = {};
    if (!base)
        return fail(std::move(base.error()));
    out.resize_ms = clock.lap();
    if (stop_at(cancel, seams, "base"))
        return fail(DecodeError::cancelled());

    // 10. colour, once, on the base picture
    clock.restart();
    // Done in place on the base, so the targets cut from it are already in sRGB and need no
    // conversion of their own.
    to_srgb(*base, decoded->icc ? std::optional<std::span<const std::uint8_t>>(*decoded->icc) : std::nullopt,
            decoded->adobe_rgb, out.warnings);
    out.color_ms = clock.lap();
    if (stop_at(cancel, seams, "colour"))
        return fail(DecodeError::cancelled());

    // 11. target pictures from the base
    clock.restart();
    std::size_t base_target = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // The first target of the base's size takes the base itself. In a small source several
        // targets may share that size, and the others receive copies.
        if (targets[i].width == base->width && targets[i].height == base->height) {
            base_target = i;
            break;
        }
    }
    // Sized in advance so that each worker writes only its own slot and needs no lock.
    std::vector<RgbaImage> pictures(targets.size());
    std::atomic<std::size_t> made{0};
    auto resize_error = for_each_until_error(targets.size(), [&](std::size_t i) -> Result<void, DecodeError> {
        if (i == base_target)
            return {};
        auto resized = resize_rgba(*base, targets[i].width, targets[i].height);
        if (!resized)
            return fail(std::move(resized.error()));
        pictures[i] = std::move(*resized);
        made.fetch_add(1, std::memory_order_relaxed);
        return {};
    });
    if (resize_error)
        return fail(std::move(*resize_error));
    // The base is moved only now, because the workers above were still reading from it.
    pictures[base_target] = std::move(*base);
    if (made.load() + 1 != targets.size())
        return fail(DecodeError::decode("web variants: resize failed"));
    // Added to the time already spent on making the base.
    out.resize_ms += clock.lap();
    if (stop_at(cancel, seams, "targets"))
        return fail(DecodeError::cancelled());

    // 12. sharpening of pictures made noticeably smaller
    if (options.sharpen) {
        clock.restart();
        const double decoded_long = std::max(dw, dh);
        tbb::parallel_for(std::size_t{0}, pictures.size(), [&](std::size_t i) {
            RgbaImage& p = pictures[i];
            // The ratio is taken against the decoded picture. From 3072 pixels a view of 2048
            // gives 0.67 and is sharpened, while a zoom of 3072 gives 1 and is left alone.
            if (std::max(p.width, p.height) / decoded_long >= 0.95)
                return;
            if (targets[i].kind == VariantKind::grid)
                sharpen(p, 0.5f, 0.5f);
            else
                sharpen(p, 0.6f, 0.35f);
        });
        out.sharpen_ms = clock.lap();
    }
    if (stop_at(cancel, seams, "sharpen"))
        return fail(DecodeError::cancelled());

    // 13. watermark
    if (options.watermark) {
        clock.restart();
        // Runs after sharpening, so the mark itself is not sharpened. The grid is left out unless
        // the options ask for it.
        auto error = for_each_until_error(pictures.size(), [&](std::size_t i) -> Result<void, DecodeError> {
            if (targets[i].kind == VariantKind::grid && !options.watermark_grid)
                return {};
            return apply_watermark(pictures[i], *options.watermark);
        });
        if (error)
            return fail(std::move(*error));
        out.watermark_ms = clock.lap();
    }
    if (stop_at(cancel, seams, "watermark"))
        return fail(DecodeError::cancelled());

    // 14. ThumbHash of the grid picture
    if (targets.front().kind == VariantKind::grid) {
        clock.restart();
        out.thumbhash = thumbhash_base64(pictures.front());
        // A missing hash costs only a warning, and the variants are still made.
        if (!out.thumbhash)
            out.warnings.emplace_back("thumbhash failed");
        out.thumbhash_ms = clock.lap();
    }

    // 15. encoding, AVIF first
    const StartQualities& qualities = options.qualities ? *options.qualities : kDefaultQualities;
    // The formats run one after the other, so each time covers one format alone; the jobs within a
    // format run in parallel.
    for (WebFormat format : {WebFormat::avif, WebFormat::jpeg}) {
        if (format == WebFormat::avif && !options.avif)
            continue;
        clock.restart();
        const auto jobs = plan_jobs(targets, format, qualities);
        // Each job fills its own slot. The results are then read in job order, so the order of
        // warnings, and which error is returned, do not depend on which job finished first.
        std::vector<std::optional<Result<EncodedVariant, DecodeError>>> results(jobs.size());
        tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t i) {
            results[i].emplace(encode_job(jobs[i], pictures, options, format, cancel, seams));
        });
        for (auto& result : results) {
            if (!*result)
                return fail(std::move(result->error()));
            out.variants.push_back(std::move((*result)->variant));
            if ((*result)->warning)
                out.warnings.push_back(std::move(*(*result)->warning));
        }
        (format == WebFormat::avif ? out.avif_ms : out.jpeg_ms) = clock.lap();
    }

    // 16. order
    std::ranges::stable_sort(out.variants, [](const Variant& a, const Variant& b) {
        // The variants arrive grouped by format; this groups them by kind, with the formats of one
        // kind side by side.
        return std::pair{a.kind, a.format} < std::pair{b.kind, b.format};
    });
    finish();
    return out;
}

// An exception from any step, including one thrown in a parallel worker and passed on by TBB,
// becomes an ordinary decode error here.
Result<WebVariants, DecodeError> guarded_run(const std::string& path, const WebVariantOptions& options,
                                             const CancelFlag& cancel, const Seams& seams) {
    try {
        return run(path, options, cancel, seams);
    } catch (...) {
        return fail(DecodeError::decode("web variants: internal error (caught panic)"));
    }
}

} // namespace detail

// Empty seams mean no hooks, so the real encoders are used.
Result<EncodedVariant, DecodeError> encode_job(const EncodeJob& job, std::span<const RgbaImage> pictures,
                                               const WebVariantOptions& options, WebFormat format,
                                               const CancelFlag& cancel) {
    return detail::encode_job(job, pictures, options, format, cancel, {});
}

// Exceptions pass through this entry, unlike web_variants_cancellable, which goes through
// guarded_run.
Result<WebVariants, DecodeError> run(const std::string& path, const WebVariantOptions& options,
                                     const CancelFlag& cancel) {
    return detail::run(path, options, cancel, {});
}

Result<WebVariants, DecodeError> web_variants_cancellable(const std::string& path, const WebVariantOptions& options,
                                                          const CancelFlag& cancel) {
    return detail::guarded_run(path, options, cancel, {});
}

} // namespace kesta::decode::web
