/*
 * Decodes a large JPEG on several threads by cutting it at restart markers into horizontal strips,
 * each wrapped as a small JPEG of its own. read_layout() rebuilds the header, restarts() finds the
 * markers in parallel shares, and decode_strips() groups MCU rows into strips that workers decode
 * into disjoint rows of one image. Whatever does not fit this scheme yields nullopt, not an error,
 * and decode_parallel_with() then runs jpeg::decode_scaled() on the whole file, whose result or
 * error is the answer.
 */
#include "kesta/decode/strips.hpp"

#include "jpeg_internal.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/switches.hpp"
#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

namespace kesta::decode::strips {
namespace {

constexpr std::size_t kMinBytes = 1'048'576;
// Fill bytes count too, since each extra 0xFF costs one pass of the loop.
constexpr int kMaxHeaderPositions = 1024;

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 8 | b[at + 1];
}

// The file's header rebuilt for strips, and the frame facts the cutting needs.
struct Layout {
    std::vector<std::uint8_t> header; // FF D8, the kept segments, the SOS segment
    std::size_t height_at = 0;        // the SOF height field within `header`
    // An offset in the input, not in `header`: the first byte after the SOS segment.
    std::size_t scan_start = 0;
    std::uint32_t width = 0, height = 0;
    std::uint32_t components = 0;
    std::uint32_t hmax = 0, vmax = 0;
    std::uint32_t ri = 0;
};

// Together with skips() this sorts the segments. A code in neither list that read_layout() does
// not handle itself, such as a progressive frame (0xC2), makes it decline the file. 0xE0 and 0xEE
// are kept because decoders take the colour interpretation from them.
bool copies(std::uint8_t code) {
    if (code == 0x01)
        return false;
    if (code < 0xC0 || code > 0xEF)
        return true;
    switch (code) {
    case 0xC4:
    case 0xC8:
    case 0xCC:
    case 0xDB:
    case 0xDC:
    case 0xDE:
    case 0xDF:
    case 0xE0:
    case 0xEE:
        return true;
    default:
        return false;
    }
}

bool skips(std::uint8_t code) {
    return (code >= 0xE1 && code <= 0xED) || code == 0xEF;
}

std::optional<Layout> read_layout(std::span<const std::uint8_t> b) {
    Layout l;
    l.header = {0xFF, 0xD8};
    bool sof = false;
    std::size_t pos = 2;
    for (int positions = 0;; ++positions) {
        if (positions >= kMaxHeaderPositions || pos + 2 > b.size() || b[pos] != 0xFF)
            return std::nullopt;
        const std::uint8_t code = b[pos + 1];
        if (code == 0xFF) {
            ++pos;
            continue;
        }
        const bool known = code == 0xC0 || code == 0xC1 || code == 0xDD || code == 0xDA;
        if (!known && !copies(code) && !skips(code))
            return std::nullopt; // other frames, standalone markers
        if (pos + 4 > b.size())
            return std::nullopt;
        const std::size_t len = be16(b, pos + 2);
        if (len < 2 || pos + 2 + len > b.size())
            return std::nullopt;
        const auto segment = b.subspan(pos, 2 + len);
        switch (code) {
        case 0xC0:
        case 0xC1: {
            // One frame header with 8-bit samples; len >= 8 also makes b[pos + 9] readable.
            if (sof || len < 8 || b[pos + 4] != 8)
                return std::nullopt;
            const std::uint32_t nf = b[pos + 9];
            if (nf == 0 || len < 8 + 3 * nf)
                return std::nullopt;
            for (std::uint32_t c = 0; c < nf; ++c) {
                const std::uint8_t hv = b[pos + 11 + 3 * c];
                const std::uint32_t h = hv >> 4, v = hv & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return std::nullopt;
                l.hmax = std::max(l.hmax, h);
                l.vmax = std::max(l.vmax, v);
            }
            l.height = be16(b, pos + 5);
            l.width = be16(b, pos + 7);
            l.components = nf;
            // The segment is appended after the switch, so it will start at the present header
            // size; marker, length and precision take the 5 bytes before the height.
            l.height_at = l.header.size() + 5;
            sof = true;
            break;
        }
        case 0xDD:
            if (len < 4)
                return std::nullopt;
            l.ri = be16(b, pos + 4);
            break;
        case 0xDA:
            // The scan must have as many components as the frame, so that one scan holds the whole
            // picture and a strip needs no other data. An interval of 0 means there are no restart
            // markers to cut at.
            if (!sof || len == 2 || b[pos + 4] != l.components || l.width == 0 || l.height == 0 || l.ri == 0)
                return std::nullopt;
            if (std::uint64_t{l.width} * l.height > jpeg::kMaxPixels)
                return std::nullopt;
            l.header.insert(l.header.end(), segment.begin(), segment.end());
            l.scan_start = pos + 2 + len;
            return l;
        default:
            break;
        }
        if (!skips(code))
            l.header.insert(l.header.end(), segment.begin(), segment.end());
        pos += 2 + len;
    }
}

struct Boundary {
    std::uint64_t row = 0;  // in MCU rows
    std::size_t offset = 0; // where the unit's data starts in the file
};

struct Strip {
    std::uint64_t r0 = 0, r1 = 0;
    std::size_t begin = 0, end = 0; // data, without the closing marker
};

} // namespace

// A marker belongs to the share that holds its first 0xFF, so the search for its code byte may
// read past `end`.
Scan restarts(std::span<const std::uint8_t> b, std::size_t begin, std::size_t end) {
    Scan scan;
    end = std::min(end, b.size());
    std::size_t pos = begin;
    // The share before has already followed this run of 0xFF to its code. If FF | FF D3 is split
    // here, that share records the marker; without the skip this one would count it again.
    if (begin > 0 && begin <= b.size() && b[begin - 1] == 0xFF) {
        while (pos < b.size() && b[pos] == 0xFF)
            ++pos;
        ++pos;
    }
    while (pos < end) {
        const void* hit = std::memchr(b.data() + pos, 0xFF, end - pos);
        if (!hit)
            break;
        const std::size_t ff = static_cast<const std::uint8_t*>(hit) - b.data();
        std::size_t q = ff + 1;
        while (q < b.size() && b[q] == 0xFF)
            ++q;
        if (q >= b.size()) {
            scan.stop = Stop::Marker;
            return scan;
        }
        const std::uint8_t code = b[q];
        if (code == 0x00) {
            pos = q + 1;
        } else if (code >= 0xD0 && code <= 0xD7) {
            scan.restarts.push_back({ff, q + 1});
            pos = q + 1;
        } else if (code == 0xD9) {
            scan.stop = Stop::Eoi;
            scan.eoi = ff;
            return scan;
        } else {
            scan.stop = Stop::Marker;
            return scan;
        }
    }
    scan.stop = Stop::End;
    return scan;
}

namespace detail {
namespace {

std::optional<RgbaImage> decode_strips(std::span<const std::uint8_t> b, std::uint32_t max_side, bool fast,
                                       bool eighths, unsigned threads) {
    if (b.size() < 4 || threads < 2 || b[0] != 0xFF || b[1] != 0xD8)
        return std::nullopt;
    auto layout = read_layout(b);
    if (!layout)
        return std::nullopt;
    const Layout& l = *layout;

    const std::uint64_t mcu_w = 8 * l.hmax, mcu_h = 8 * l.vmax;
    const std::uint64_t per_row = (l.width + mcu_w - 1) / mcu_w;
    const std::uint64_t mcu_rows = (l.height + mcu_h - 1) / mcu_h;
    // Number of restart intervals. For 4000x3000 with 16x16 MCUs and an interval of 250 there are
    // 250 MCUs per row, 188 rows and 188 intervals.
    const std::uint64_t expected = (per_row * mcu_rows + l.ri - 1) / l.ri;

    // Restart markers, found by all threads at once over equal shares of the data.
    const std::size_t rest = b.size() - l.scan_start;
    const std::size_t chunk = std::max<std::size_t>(1, (rest + threads - 1) / threads);
    std::vector<Scan> scans(threads);
    const bool scanned = par::run_workers(threads, [&](std::size_t i) {
        try {
            scans[i] = restarts(b, l.scan_start + std::min(i * chunk, rest),
                                l.scan_start + std::min((i + 1) * chunk, rest));
        } catch (...) {
            scans[i].stop = Stop::Marker; // out of memory: decline
        }
    });
    if (!scanned)
        return std::nullopt;
    std::vector<Restart> marks;
    std::optional<std::size_t> eoi;
    // Shares are joined in file order, and the loop ends at the first end marker, so what later
    // shares found behind it is ignored.
    for (auto& s : scans) {
        marks.insert(marks.end(), s.restarts.begin(), s.restarts.end());
        if (s.stop == Stop::Marker)
            return std::nullopt;
        if (s.stop == Stop::Eoi) {
            eoi = s.eoi;
            break;
        }
    }
    // There is one marker fewer than intervals. With a lost or extra one, the row arithmetic below
    // would point at wrong offsets.
    if (!eoi || marks.size() + 1 != expected)
        return std::nullopt;

    // Units: whole MCU rows that are also whole groups of 8 intervals, so every unit starts at RST0.
    const std::uint64_t unit_rows = std::lcm(per_row, std::uint64_t{8} * l.ri) / per_row;
    // In the example above, lcm(250, 2000) / 250 makes a unit 8 rows, which gives 24 units, the
    // last with 4 rows.
    const std::uint64_t units = (mcu_rows + unit_rows - 1) / unit_rows;
    // At a unit start row * per_row is an exact multiple of ri, and the first interval has no
    // marker, hence the -1. Row 8 of the example gives marks[7], normally an RST7, so the next
    // marker inside the unit is RST0, as in a file of its own. Row 0 would wrap around and is
    // handled before this is called.
    auto marker_index = [&](std::uint64_t row) { return row * per_row / l.ri - 1; };
    std::vector<Boundary> bounds(units + 1);
    for (std::uint64_t k = 0; k <= units; ++k) {
        const std::uint64_t row = std::min(k * unit_rows, mcu_rows);
        std::size_t offset;
        if (row * per_row < l.ri)
            offset = l.scan_start;
        else if (row == mcu_rows)
            offset = *eoi;
        else if (marker_index(row) < marks.size())
            offset = marks[marker_index(row)].after;
        else
            return std::nullopt;
        bounds[k] = {row, offset};
    }

    // Strips of roughly equal compressed bytes.
    const std::uint64_t target = std::min<std::uint64_t>(units, 2 * threads);
    if (target < 2)
        return std::nullopt;
    const std::size_t total = std::max<std::size_t>(1, *eoi - l.scan_start);
    std::vector<std::uint64_t> cuts = {0};
    for (std::uint64_t part = 1; part < target; ++part) {
        // Each cut goes to the first boundary at or past its share of the bytes. With boundaries
        // at 0, 300, 600, 700 and 1000 and goals of 250, 500 and 750, cuts fall at 300 and 600;
        // the third would be the very end and is dropped, which leaves three strips.
        const std::size_t goal = l.scan_start + total * part / target;
        for (std::uint64_t m = cuts.back() + 1; m <= units; ++m) {
            if (bounds[m].offset >= goal) {
                if (m < units)
                    cuts.push_back(m);
                break;
            }
        }
    }
    cuts.push_back(units);
    const std::size_t count = cuts.size() - 1;
    if (count < 2)
        return std::nullopt;

    std::vector<Strip> strips(count);
    for (std::size_t s = 0; s < count; ++s) {
        Strip& st = strips[s];
        st.r0 = bounds[cuts[s]].row;
        st.r1 = bounds[cuts[s + 1]].row;
        // begin lies after one marker and end before the next, so a strip's bytes hold only its
        // inner markers.
        st.begin = bounds[cuts[s]].offset;
        if (st.r1 == mcu_rows) {
            st.end = *eoi;
        } else if (marker_index(st.r1) < marks.size()) {
            st.end = marks[marker_index(st.r1)].ff;
        } else {
            return std::nullopt;
        }
        if (st.end < st.begin)
            return std::nullopt;
    }

    const jpeg::Scale scale = jpeg::scale_for(std::max(l.width, l.height), max_side, eighths);
    // A tall strip started last would keep one worker busy after the others had finished.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // Tallest first; equal strips keep their index order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t c) {
        const std::uint64_t ha = strips[a].r1 - strips[a].r0, hc = strips[c].r1 - strips[c].r0;
        return ha != hc ? ha > hc : a < c;
    });

    // The strips are stacked in index order; since every strip but the last is a whole number
    // of 8-row blocks, each one's first output row is known before it is decoded, and the
    // workers decode them straight into place.
    RgbaImage out;
    out.width = static_cast<std::uint32_t>((std::uint64_t{l.width} * scale.num + scale.den - 1) / scale.den);
    out.height =
        static_cast<std::uint32_t>((std::uint64_t{l.height} * scale.num + scale.den - 1) / scale.den);
    out.pixels.assign(out.byte_size(), 0);
    // With 16-row MCUs at scale 1/8, a strip from MCU row 8 starts at output row 16. The extra
    // last entry is the image height, so the difference between neighbours is a strip's row count.
    std::vector<std::uint64_t> first_row(count + 1);
    for (std::size_t s = 0; s < count; ++s)
        first_row[s] = strips[s].r0 * mcu_h * scale.num / scale.den;
    first_row[count] = out.height;

    std::atomic<bool> failed = false;
    std::atomic<std::size_t> next = 0;
    const bool ran = par::run_workers(std::min<std::size_t>(threads, count), [&](std::size_t) {
        // fetch_add gives each strip to one worker; a failure anywhere stops the others before
        // their next strip.
        for (std::size_t i; !failed && (i = next.fetch_add(1)) < count;) {
            const std::size_t s = order[i];
            const Strip& st = strips[s];
            const bool last = st.r1 == mcu_rows;
            // The last strip ends at the picture's height, not at the padded MCU row: from MCU row
            // 184 of the 3000-row example it has 56 rows, not 64. The SOF height field has 16
            // bits, hence the limit below.
            const std::uint64_t v = last ? l.height - st.r0 * mcu_h : (st.r1 - st.r0) * mcu_h;
            if (v == 0 || v > 65'535) {
                failed = true; // this strip cannot be wrapped
                break;
            }
            try {
                std::vector<std::uint8_t> wrapped;
                wrapped.reserve(l.header.size() + (st.end - st.begin) + 2);
                wrapped.assign(l.header.begin(), l.header.end());
                // The copied SOF still holds the whole picture's height; the strip's own replaces
                // it, high byte first.
                wrapped[l.height_at] = static_cast<std::uint8_t>(v >> 8);
                wrapped[l.height_at + 1] = static_cast<std::uint8_t>(v & 0xFF);
                wrapped.insert(wrapped.end(), b.begin() + static_cast<std::ptrdiff_t>(st.begin),
                               b.begin() + static_cast<std::ptrdiff_t>(st.end));
                wrapped.push_back(0xFF);
                wrapped.push_back(0xD9);
                // Decoded straight into its rows, once its size is known to fill them exactly.
                auto into_place = [&](std::uint32_t w, std::uint32_t h) -> std::uint8_t* {
                    // The order test comes before the subtraction, which is unsigned and could
                    // wrap. The exact match keeps a strip out of its neighbours' rows, which other
                    // workers write without a lock.
                    if (w != out.width || first_row[s] > first_row[s + 1] ||
                        h != first_row[s + 1] - first_row[s])
                        return nullptr;
                    return out.pixels.data() + first_row[s] * out.row_bytes();
                };
                if (!jpeg::detail::decode_into(wrapped, 0, scale, false, true, fast, into_place)) {
                    failed = true;
                    break;
                }
            } catch (...) {
                failed = true;
            }
        }
    });
    // One failed strip drops the whole image, as its rows may be zero or half written.
    if (!ran || failed)
        return std::nullopt;
    return out;
}

} // namespace

std::optional<RgbaImage> try_decode_parallel(std::span<const std::uint8_t> bytes, std::uint32_t max_side,
                                             bool fast, bool eighths, unsigned threads) {
    try {
        return decode_strips(bytes, max_side, fast, eighths, std::min(threads, par::kMaxWorkers));
    } catch (...) {
        return std::nullopt; // out of memory on the way: the whole-file decode still has a chance
    }
}

} // namespace detail

Result<RgbaImage, DecodeError> decode_parallel_with(std::span<const std::uint8_t> bytes,
                                                    std::uint32_t max_side, bool fast, bool eighths) {
    // Small files, a switch that is off and fewer than two known processors lead directly to the
    // whole-file decode.
    if (bytes.size() >= kMinBytes && switch_on(Switch::JpegStrips)) {
        if (auto procs = par::online_processors(); procs && *procs >= 2) {
            if (auto img = detail::try_decode_parallel(bytes, max_side, fast, eighths, *procs))
                return std::move(*img);
        }
    }
    return jpeg::decode_scaled(bytes, max_side, std::nullopt, eighths, fast, fast);
}

} // namespace kesta::decode::strips
