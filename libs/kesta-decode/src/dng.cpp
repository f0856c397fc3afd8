/*
 * Reads the sensor image of a DNG and develops it to RGBA. qualify() checks the tags step by step
 * and gathers what later steps need in a DngJob; decode_tiles() then reads the file, lets several
 * threads decode its tiles into one 16-bit mosaic, and develop() makes the picture from that. The
 * order matters, because the tile code relies on sizes and counts that qualify() has checked.
 * Failures in the checks come from refuse() for files this path does not take and from broken()
 * for tags that are missing or do not fit together.
 */
#include "kesta/decode/dng.hpp"

#include "kesta/decode/ljpeg.hpp"
#include "kesta/decode/tiff.hpp"

#include "dng_texts.hpp"
#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace kesta::decode::dng {
namespace {

using text::broken;
using text::refuse;

// The file is read into memory whole, so this 256 MiB limit also bounds that buffer.
constexpr std::uint64_t kMaxFile = 268'435'456;
// At two bytes a sample, the mosaic takes at most 400 MB.
constexpr std::uint64_t kMaxSamples = 200'000'000;
constexpr std::uint64_t kMaxTiles = 65'536;
// 16 MiB; decode_tiles() takes a permit for work above this size.
constexpr std::uint64_t kPermitAbove = 16'777'216;
// This limit and the next bound loops whose counts come from the file.
constexpr std::uint32_t kMaxSubIfds = 16;
constexpr std::uint32_t kMaxOpcodes = 64;

namespace tag {
constexpr std::uint16_t kNewSubfileType = 254;
constexpr std::uint16_t kWidth = 256;
constexpr std::uint16_t kHeight = 257;
constexpr std::uint16_t kBits = 258;
constexpr std::uint16_t kCompression = 259;
constexpr std::uint16_t kPhotometric = 262;
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kOrientation = 274;
constexpr std::uint16_t kSamplesPerPixel = 277;
constexpr std::uint16_t kRowsPerStrip = 278;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kTileWidth = 322;
constexpr std::uint16_t kTileLength = 323;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;
constexpr std::uint16_t kSubIfds = 330;
constexpr std::uint16_t kCfaRepeatDim = 33421;
constexpr std::uint16_t kCfaPattern = 33422;
constexpr std::uint16_t kLinearization = 50712;
constexpr std::uint16_t kBlackRepeatDim = 50713;
constexpr std::uint16_t kBlackLevel = 50714;
constexpr std::uint16_t kWhiteLevel = 50717;
constexpr std::uint16_t kCropOrigin = 50719;
constexpr std::uint16_t kCropSize = 50720;
constexpr std::uint16_t kColorMatrix1 = 50721;
constexpr std::uint16_t kColorMatrix2 = 50722;
constexpr std::uint16_t kAsShotNeutral = 50728;
constexpr std::uint16_t kBaselineExposure = 50730;
constexpr std::uint16_t kIlluminant1 = 50778;
constexpr std::uint16_t kActiveArea = 50829;
constexpr std::uint16_t kOpcodeList3 = 51022;
} // namespace tag

constexpr std::uint32_t kCfaPhotometric = 32803;
constexpr std::uint32_t kD65 = 21;
constexpr std::uint32_t kFixVignetteRadial = 3;

// A float value of an entry; one that is not finite counts as unreadable, so nothing downstream
// computes with it.
std::optional<double> finite(const tiff::Entry& e, std::uint32_t i) {
    auto v = e.f64(i);
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

// Wants a CFA image at full resolution: a missing subfile type counts as 0, which is the TIFF
// default, while another value marks a reduced or otherwise special image.
bool is_cfa(const tiff::Ifd& ifd) {
    if (ifd.uint(tag::kPhotometric) != kCfaPhotometric)
        return false;
    auto kind = ifd.uint(tag::kNewSubfileType);
    return !kind || *kind == 0;
}

// Looks at the first directory and then at its sub-directories, and takes the first match. A
// sub-directory that cannot be read is skipped, so one bad entry does not hide a good image.
std::optional<tiff::Ifd> find_cfa(const tiff::Header& header, const tiff::Ifd& ifd0) {
    if (is_cfa(ifd0))
        return ifd0;
    auto subs = ifd0.get(tag::kSubIfds);
    if (!subs)
        return std::nullopt;
    for (std::uint32_t i = 0; i < std::min(subs->count, kMaxSubIfds); ++i) {
        auto at = subs->uint(i);
        if (!at)
            continue;
        auto ifd = tiff::Ifd::read(header, *at);
        if (ifd && is_cfa(*ifd))
            return ifd;
    }
    return std::nullopt;
}

// Gives nine finite values or nothing, so a matrix is not used in part.
std::optional<std::array<double, 9>> matrix(const tiff::Ifd& ifd, std::uint16_t t) {
    auto e = ifd.get(t);
    if (!e || e->count != 9)
        return std::nullopt;
    std::array<double, 9> m;
    for (std::uint32_t i = 0; i < 9; ++i) {
        auto v = finite(*e, i);
        if (!v)
            return std::nullopt;
        m[i] = *v;
    }
    return m;
}

// Opcode lists are big-endian whatever the byte order of the file, so these two readers do not ask
// the header.
double be_f64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return std::bit_cast<double>(v);
}

std::uint32_t be_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The first FixVignetteRadial opcode of OpcodeList3, when its seven values are all finite.
std::optional<std::array<double, 7>> vignette(const tiff::Ifd& cfa) {
    auto e = cfa.get(tag::kOpcodeList3);
    if (!e)
        return std::nullopt;
    auto list = e->bytes();
    // The list begins with a four-byte count, which has to be there before it is read.
    if (!list || list->size() < 4)
        return std::nullopt;
    const std::uint8_t* d = list->data();
    const std::size_t n = list->size();
    const std::uint32_t count = std::min(be_u32(d), kMaxOpcodes);
    std::size_t p = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        // p does not pass n: it starts at 4 with n at least 4, and each step forward is checked
        // first. The unsigned difference therefore cannot wrap.
        if (n - p < 16)
            return std::nullopt;
        const std::uint32_t id = be_u32(d + p);
        // An opcode's header has 16 bytes, with the id first and the length of its data in the
        // last four.
        const std::uint32_t len = be_u32(d + p + 12);
        p += 16;
        if (len > n - p)
            return std::nullopt;
        // Seven doubles take 56 bytes. A list with this opcode alone has its header at 4, its
        // values at 20 and its end at 76. A shorter opcode with this id is stepped over like any
        // other.
        if (id == kFixVignetteRadial && len >= 56) {
            std::array<double, 7> v;
            for (std::size_t k = 0; k < 7; ++k) {
                v[k] = be_f64(d + p + 8 * k);
                if (!std::isfinite(v[k]))
                    return std::nullopt;
            }
            return v;
        }
        p += len;
    }
    return std::nullopt;
}

// Runs the checks in order and stops at the first that fails. The Source may have had a read error
// on the way, which looks like a missing tag here; qualify() sorts that out.
Result<DngJob, DecodeError> qualify_steps(const Source& src) {
    // 1-2: size, header, IFD0.
    const std::uint64_t file_len = src.file_len();
    if (file_len < 1 || file_len > kMaxFile)
        return fail(refuse(text::kFileSize));
    auto header = tiff::Header::parse(src, 0);
    if (!header)
        return fail(refuse(text::kNotTiff));
    auto ifd0 = tiff::Ifd::read(*header, header->first_ifd);
    if (!ifd0)
        return fail(broken(text::kNoIfd0));

    // 3: the full-resolution CFA image.
    auto found = find_cfa(*header, *ifd0);
    if (!found)
        return fail(refuse(text::kNoCfa));
    const tiff::Ifd& cfa = *found;

    DngJob job;
    job.little_endian = header->little_endian;

    // 4: size.
    auto width = cfa.uint(tag::kWidth);
    if (!width)
        return fail(broken(text::kNoWidth));
    auto height = cfa.uint(tag::kHeight);
    if (!height)
        return fail(broken(text::kNoHeight));
    // Multiplied in 64 bits, since two 32-bit sides could wrap to a small product and pass.
    if (*width < 16 || *height < 16 || std::uint64_t{*width} * *height > kMaxSamples)
        return fail(broken(text::kBadSize));
    job.width = *width;
    job.height = *height;

    // 5: compression and bit depth; a tag that is there but unreadable is not taken as absent.
    std::optional<std::uint32_t> compression = 1, bits = 16;
    // Assigning the optional replaces the default: an unreadable tag leaves it empty, and the test
    // below refuses the file.
    if (cfa.get(tag::kCompression))
        compression = cfa.uint(tag::kCompression);
    if (cfa.get(tag::kBits))
        bits = cfa.uint(tag::kBits);
    // Uncompressed samples must have 16 bits; lossless JPEG may have 2 to 16.
    if (!compression || !bits ||
        !((*compression == 1 && *bits == 16) || (*compression == 7 && *bits >= 2 && *bits <= 16)))
        return fail(refuse(text::kCompression));
    job.compression = *compression;

    // 6: one sample per pixel, no linearisation, a 2x2 pattern.
    if (cfa.get(tag::kSamplesPerPixel) && cfa.uint(tag::kSamplesPerPixel) != 1u)
        return fail(refuse(text::kSamplesPerPixel));
    // A linearisation table would have to be applied to each sample before use, so its presence
    // alone rules the file out.
    if (cfa.get(tag::kLinearization))
        return fail(refuse(text::kLinearization));
    // An absent tag passes, and an unreadable value compares unequal to 2 and is refused.
    if (auto dim = cfa.get(tag::kCfaRepeatDim); dim && (dim->uint(0) != 2u || dim->uint(1) != 2u))
        return fail(refuse(text::kPatternSize));

    // 7: one red, two greens, one blue in any arrangement.
    auto pattern = cfa.get(tag::kCfaPattern);
    if (!pattern)
        return fail(refuse(text::kNoPattern));
    std::array<int, 3> colours{};
    for (std::uint32_t i = 0; i < 4; ++i) {
        auto v = pattern->uint(i);
        if (!v)
            return fail(broken(text::kPattern));
        // Must come before the count below, which uses the value as an index into three slots.
        if (*v > 2)
            return fail(refuse(text::kColours));
        job.cfa_pattern[i] = static_cast<std::uint8_t>(*v);
        ++colours[*v];
    }
    // The pattern 0, 1, 1, 2 counts as {1, 2, 1} and passes, while 0, 1, 2, 2 gives {1, 1, 2} and
    // does not.
    if (colours != std::array<int, 3>{1, 2, 1})
        return fail(refuse(text::kNotRggb));

    // 8: tiles, or strips as tiles of the image's width.
    auto tw = cfa.uint(tag::kTileWidth), th = cfa.uint(tag::kTileLength);
    std::uint16_t offsets_tag = tag::kTileOffsets, sizes_tag = tag::kTileByteCounts;
    // Both tile sizes are needed; with either one missing the image is read as strips.
    if (!tw || !th) {
        tw = job.width;
        // A missing or oversized rows-per-strip value makes one strip as high as the image.
        th = std::min(cfa.uint(tag::kRowsPerStrip).value_or(job.height), job.height);
        offsets_tag = tag::kStripOffsets;
        sizes_tag = tag::kStripByteCounts;
    }
    // TIFF tile sides are multiples of 16, so a tile may reach a little past the image: for a
    // width of 100, up to 115 / 16 * 16 = 112.
    auto up16 = [](std::uint64_t v) { return (v + 15) / 16 * 16; };
    if (*tw == 0 || *th == 0 || *tw > up16(job.width) || *th > up16(job.height))
        return fail(broken(text::kTileSize));
    job.tile_width = *tw;
    job.tile_height = *th;
    auto offsets = cfa.get(offsets_tag);
    if (!offsets)
        return fail(broken(text::kNoOffsets));
    auto sizes = cfa.get(sizes_tag);
    if (!sizes)
        return fail(broken(text::kNoSizes));

    // 9: the grid, every tile inside the file.
    const std::uint64_t across = (std::uint64_t{job.width} + *tw - 1) / *tw;
    const std::uint64_t down = (std::uint64_t{job.height} + *th - 1) / *th;
    const std::uint64_t count = across * down;
    // Both lists must have exactly one entry per tile. This also keeps the reserve below and the
    // 32-bit loop counter within kMaxTiles.
    if (count > kMaxTiles || offsets->count != count || sizes->count != count)
        return fail(broken(text::kTileCount));
    job.tiles.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto off = offsets->uint(i);
        if (!off)
            return fail(broken(text::kTileOffset));
        auto len = sizes->uint(i);
        if (!len)
            return fail(broken(text::kTileSize));
        // Added in 64 bits, so a large offset cannot wrap round to a place inside the file.
        if (std::uint64_t{*off} + *len > file_len)
            return fail(broken(text::kPastEnd));
        job.tiles.emplace_back(*off, *len);
    }

    // 10: black levels per 2x2 position.
    if (auto black = cfa.get(tag::kBlackLevel)) {
        const float first = static_cast<float>(finite(*black, 0).value_or(0.0));
        // The first level serves the four positions unless the repeat size below says otherwise.
        job.black.fill(first);
        if (auto dim = cfa.get(tag::kBlackRepeatDim)) {
            const std::uint32_t rows = dim->uint(0).value_or(1), cols = dim->uint(1).value_or(1);
            // A 2 x 2 repeat needs exactly four levels. A 1 x 1 repeat keeps the fill above, and
            // other shapes, or 2 x 2 with another count, are refused.
            if (rows == cols && rows == 2 && black->count == 4) {
                for (std::uint32_t i = 0; i < 4; ++i)
                    job.black[i] = static_cast<float>(finite(*black, i).value_or(0.0));
            } else if (rows != cols || rows != 1) {
                return fail(refuse(text::kBlackLayout));
            }
        }
    }

    // 11: white above every black level.
    job.white = static_cast<float>((1u << *bits) - 1u);
    if (auto white = cfa.get(tag::kWhiteLevel))
        if (auto v = finite(*white, 0))
            job.white = static_cast<float>(*v);
    // Starting at 0 means a white level of 0 or less fails too, so white minus black stays
    // positive at each position.
    float darkest = 0.0f;
    for (float b : job.black)
        darkest = std::max(darkest, b);
    if (darkest >= job.white)
        return fail(broken(text::kWhiteBelowBlack));

    // 12: the rest only shapes the picture.
    if (auto e = ifd0->get(tag::kAsShotNeutral); e && e->count == 3) {
        std::array<float, 3> n{};
        bool ok = true;
        for (std::uint32_t i = 0; i < 3 && ok; ++i) {
            auto v = finite(*e, i);
            // Tested again as a float, because a tiny double such as 1e-60 is positive but becomes
            // 0 when narrowed.
            ok = v && *v > 0.0 && static_cast<float>(*v) > 0.0f;
            if (ok)
                n[i] = static_cast<float>(*v);
        }
        if (ok)
            job.neutral = n;
    }
    auto m1 = matrix(*ifd0, tag::kColorMatrix1), m2 = matrix(*ifd0, tag::kColorMatrix2);
    // Prefers the matrix for D65: the first if its illuminant says so, otherwise the second.
    // Whichever is missing is replaced by the other.
    if (ifd0->uint(tag::kIlluminant1) == kD65)
        job.color_matrix = m1 ? m1 : m2;
    else
        job.color_matrix = m2 ? m2 : m1;
    // Held between -4 and 4, so an extreme value cannot push the picture to black or white; an
    // unreadable one counts as 0.
    if (auto e = ifd0->get(tag::kBaselineExposure))
        job.baseline_exposure = static_cast<float>(std::clamp(finite(*e, 0).value_or(0.0), -4.0, 4.0));
    // Kept as top, left, bottom, right. The whole image stands unless the tag gives a non-empty
    // area inside it.
    job.active_area = {0, 0, job.height, job.width};
    if (auto e = cfa.get(tag::kActiveArea); e && e->count == 4) {
        auto t = e->uint(0), l = e->uint(1), b = e->uint(2), r = e->uint(3);
        if (t && l && b && r && *t < *b && *b <= job.height && *l < *r && *r <= job.width)
            job.active_area = {*t, *l, *b, *r};
    }
    auto origin = cfa.get(tag::kCropOrigin), size = cfa.get(tag::kCropSize);
    // The crop is set only when both tags give two finite numbers and the size is positive.
    if (origin && size) {
        auto x = finite(*origin, 0), y = finite(*origin, 1), w = finite(*size, 0), h = finite(*size, 1);
        if (x && y && w && h && *w > 0 && *h > 0)
            job.crop = std::array<double, 4>{*x, *y, *w, *h};
    }
    if (auto o = ifd0->uint(tag::kOrientation); o && *o >= 1 && *o <= 8)
        job.orientation = static_cast<std::uint16_t>(*o);
    job.vignette = vignette(cfa);
    return job;
}

// The latched read error once, afterwards that an earlier read failed.
DecodeError latched(const Source& src) {
    // Call only when src.failed() is true: the empty read then returns the stored error, and
    // taking error() from a success is not allowed.
    return src.read_embedded(0, 0).error();
}

// One tile's samples into the mosaic: rows of tile-width samples, cut at the image's right and
// bottom edges; a short tile fills only what it has.
void place(std::uint16_t* mosaic, const DngJob& job, std::size_t index, std::span<const std::uint16_t> s) {
    // The same rounding as in qualify_steps(), so an index here means the same tile as in
    // job.tiles.
    const std::uint64_t across = (std::uint64_t{job.width} + job.tile_width - 1) / job.tile_width;
    // With a width of 100 and tiles of 32 there are 4 across: tile 5 lies in the second row of
    // tiles at x = 32.
    const std::uint64_t y0 = index / across * job.tile_height;
    const std::uint64_t x0 = index % across * job.tile_width;
    // Tile 3 in that grid starts at x = 96 and has only 4 columns inside the image.
    const std::uint64_t copy = std::min<std::uint64_t>(job.tile_width, job.width - x0);
    for (std::uint64_t r = 0; r < job.tile_height && y0 + r < job.height; ++r) {
        // Source rows are a full tile width apart, even where only part of a row is copied.
        const std::uint64_t from = r * job.tile_width;
        if (from >= s.size())
            break;
        const std::uint64_t n = std::min<std::uint64_t>(copy, s.size() - from);
        // The samples take two bytes each, hence n * 2.
        std::memcpy(mosaic + (y0 + r) * job.width + x0, s.data() + from, n * 2);
    }
}

} // namespace

// The entry to the checks: a job comes back only if the tags fit and the reads behind them worked.
Result<DngJob, DecodeError> qualify(const Source& source) {
    auto job = qualify_steps(source);
    // A failed read makes every finding above unreliable; the file is not the path's to decline.
    if (source.failed())
        return fail(latched(source));
    return job;
}

// Fills samples with one tile, reusing the caller's vector. A tile with too little data gives
// fewer samples instead of an error when uncompressed; place() copes with that.
Result<void, DecodeError> decode_tile(std::span<const std::uint8_t> tile, const DngJob& job, bool little,
                                      std::vector<std::uint16_t>& samples) {
    const std::uint64_t tile_samples = std::uint64_t{job.tile_width} * job.tile_height;
    if (job.compression == 1) {
        // An odd last byte is dropped, and data beyond the tile's size is ignored.
        const std::size_t n = std::min<std::uint64_t>(tile.size() / 2, tile_samples);
        samples.resize(n);
        for (std::size_t k = 0; k < n; ++k)
            samples[k] = little ? static_cast<std::uint16_t>(tile[2 * k] | tile[2 * k + 1] << 8)
                                : static_cast<std::uint16_t>(tile[2 * k] << 8 | tile[2 * k + 1]);
        return {};
    }
    // The sample limit keeps the compressed data from asking for more than one tile's worth. The
    // byte order does not matter here, as the JPEG stream defines its own.
    auto decoded = ljpeg::decode(tile, std::min(tile_samples, kMaxSamples));
    if (!decoded)
        return fail(std::move(decoded.error()));
    samples = std::move(*decoded);
    return {};
}

// Needs a job from qualify() for the same file. Reads the file once and shares the bytes between
// the workers, which take tiles until none are left or one of them fails.
Result<Mosaic, DecodeError> decode_tiles(const Source& source, const DngJob& job) {
    Mosaic out;
    const std::uint64_t file_len = source.file_len();
    // Goes by the larger of the file and the mosaic: 4000 x 3000 samples take 24,000,000 bytes,
    // which is above 16 MiB. The permit is stored in the result, so it is held for as long as the
    // mosaic is kept.
    if (std::max<std::uint64_t>(file_len, 2ull * job.width * job.height) > kPermitAbove)
        out.permit.emplace(Permit::acquire());
    auto file = source.read_embedded(0, file_len);
    if (!file)
        return fail(std::move(file.error()));
    const std::vector<std::uint8_t>& bytes = *file;
    // A TIFF header begins with II for little-endian and MM for big-endian, so one byte settles
    // it.
    const bool little = !bytes.empty() && bytes[0] == 'I';
    // Zeroed, so parts that a short tile does not fill are defined.
    out.samples.assign(std::size_t{job.width} * job.height, 0);

    const std::size_t count = job.tiles.size();
    // No more workers than tiles, but at least one.
    const std::size_t workers = std::min<std::size_t>(par::worker_count(), std::max<std::size_t>(count, 1));
    // Each worker writes only to its own slot, so no lock is needed, and the slots are read after
    // the workers have finished.
    struct Outcome {
        std::optional<DecodeError> error;
        bool panicked = false;
    };
    std::vector<Outcome> outcomes(workers);
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> stop = false;
    std::uint16_t* mosaic = out.samples.data();
    const bool ran = par::run_workers(workers, [&](std::size_t w) {
        try {
            std::vector<std::uint16_t> samples;
            // fetch_add gives each index to one worker. stop is looked at before a new tile is
            // taken, so after a failure the others finish the tile in hand and then leave.
            for (std::size_t i; !stop && (i = next.fetch_add(1)) < count;) {
                auto [offset, length] = job.tiles[i];
                // Compared by subtraction after the offset has been checked, so the sum cannot
                // overflow.
                if (offset > bytes.size() || length > bytes.size() - offset) {
                    outcomes[w].error = broken(text::kPastEnd); // a job made for another file
                    stop = true;
                    return;
                }
                const auto tile = std::span<const std::uint8_t>(bytes).subspan(offset, length);
                if (auto done = decode_tile(tile, job, little, samples); !done) {
                    outcomes[w].error = std::move(done.error());
                    stop = true;
                    return;
                }
                // Tiles are disjoint in the mosaic, so workers place them without a lock.
                place(mosaic, job, i, samples);
            }
        } catch (...) {
            // Catches what the decoding throws, such as a failed allocation, and reports it as an
            // ordinary error below.
            outcomes[w].panicked = true;
            stop = true;
        }
    });
    if (!ran)
        return fail(DecodeError::decode(text::kThreadPanicked));
    // With several failures, the one in the lowest worker slot is returned, which need not belong
    // to the first damaged tile.
    for (auto& o : outcomes) {
        if (o.panicked)
            return fail(DecodeError::decode(text::kThreadPanicked));
        if (o.error)
            return fail(std::move(*o.error));
    }
    return out;
}

// The whole path in order: check, decode, develop. An error from any of the three ends it and goes
// back unchanged. The mosaic, and with it the permit, lives until develop() has returned.
Result<RgbaImage, DecodeError> try_fast_path(const Source& source) {
    auto job = qualify(source);
    if (!job)
        return fail(std::move(job.error()));
    auto mosaic = decode_tiles(source, *job);
    if (!mosaic)
        return fail(std::move(mosaic.error()));
    return develop(mosaic->samples, *job);
}

} // namespace kesta::decode::dng
