/*
 * Decides whether pictures match a wanted colour by comparing colours in Lab space. A condition is
 * converted once to Lab, then a row's primary colour is tried first and its palette second; a
 * match in either is enough. The row documents are JSON texts, and one that does not parse counts
 * as no match. The library-wide query reads its rows on the calling thread and matches them in
 * parallel afterwards, while the single-row test works on a statement already standing on its row.
 */
#include "kesta/core/colors.hpp"

#include "kesta/base/try.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/rows.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace kesta::core {

const std::array<float, 256>& srgb_linear_table() {
    // A function-local static: concurrent first callers wait for the one initialisation.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v) {
            // Dark values take the linear branch, the rest the power curve: 10 gives 0.0392 and is
            // divided by 12.92, 11 gives 0.0431 and goes through pow.
            const float c = static_cast<float>(v) / 255.0f;
            t[static_cast<std::size_t>(v)] =
                c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        }
        return t;
    }();
    return table;
}

namespace {

// A document column of the current row, viewed in place (valid until the next step); a value of
// another storage class holds no document.
std::optional<std::string_view> doc_column(const Statement& st, int col) {
    const int type = sqlite3_column_type(st.get(), col);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB)
        return std::nullopt;
    const auto* p = static_cast<const char*>(sqlite3_column_blob(st.get(), col));
    // SQLite gives a null pointer for a zero-length blob, so the view falls back to "" with length
    // 0.
    return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st.get(), col)));
}

// The two branches meet at the threshold, both near 0.2069, so close dark colours do not jump
// apart in Lab.
float lab_f(float t) {
    return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f;
}

} // namespace

// Dividing X and Z by the white point makes white come out at about (100, 0, 0): X, Y and Z all
// scale to 1. Black gives 0.1379 three times, so L is 116 * 0.1379 - 16, about 0.
Lab rgb_to_lab(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const auto& lin = srgb_linear_table();
    const float R = lin[r], G = lin[g], B = lin[b];
    const float X = 0.4124564f * R + 0.3575761f * G + 0.1804375f * B;
    const float Y = 0.2126729f * R + 0.7151522f * G + 0.0721750f * B;
    const float Z = 0.0193339f * R + 0.1191920f * G + 0.9503041f * B;
    const float fx = lab_f(X / 0.95047f);
    const float fy = lab_f(Y);
    const float fz = lab_f(Z / 1.08883f);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

float cie76(const Lab& x, const Lab& y) {
    const float dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
    return std::sqrt(dl * dl + da * da + db * db);
}

LabCond lab_cond(const ColorCond& cond) {
    LabCond out;
    out.lab = rgb_to_lab(cond.rgb[0], cond.rgb[1], cond.rgb[2]);
    out.tolerance = static_cast<float>(std::min<int>(cond.tolerance, 100));
    // Finiteness is tested first because clamp would pass a NaN through, and no ratio compares as
    // at least NaN. An infinite minimum becomes 0, not 1.
    out.min_ratio = std::isfinite(cond.min_ratio) ? std::clamp(cond.min_ratio, 0.0f, 1.0f) : 0.0f;
    return out;
}

// One palette colour meeting one condition is enough, and an empty condition list matches nothing.
// Ratios are not added up: two similar colours of 0.2 each do not satisfy a minimum of 0.3.
bool palette_match(std::span<const LabCond> conds, std::string_view palette_json) {
    auto palette = json::parse_palette(palette_json);
    if (!palette)
        return false;
    for (const auto& cond : conds) {
        for (const auto& colour : *palette) {
            // A NaN ratio fails the comparison and so never counts as covering anything.
            if (!(colour.ratio >= cond.min_ratio))
                continue;
            if (lab_matches(cond, rgb_to_lab(colour.rgb[0], colour.rgb[1], colour.rgb[2])))
                return true;
        }
    }
    return false;
}

// A primary colour carries no ratio, so min_ratio plays no part here; a picture can match this way
// although its palette share is too small.
bool primary_match(std::span<const LabCond> conds, std::string_view primary_rgb) {
    auto rgb = json::parse_rgb(primary_rgb);
    if (!rgb)
        return false;
    const Lab lab = rgb_to_lab((*rgb)[0], (*rgb)[1], (*rgb)[2]);
    return std::any_of(conds.begin(), conds.end(), [&](const LabCond& c) { return lab_matches(c, lab); });
}

bool colors_match(std::span<const LabCond> conds, std::optional<std::string_view> palette_json,
                  std::optional<std::string_view> primary_rgb) {
    if (primary_rgb && primary_match(conds, *primary_rgb))
        return true;
    return palette_json && palette_match(conds, *palette_json);
}

// The column views stay valid because the row is not stepped until the comparison is done.
bool row_colors_match(std::span<const LabCond> conds, const Statement& row, int palette_col,
                      int primary_col) {
    return colors_match(conds, doc_column(row, palette_col), doc_column(row, primary_col));
}

Result<ColorCond, CoreError> color_rule_value(const json::Value& value) {
    auto cond = parse_color_cond(value);
    if (!cond)
        return fail(CoreError::invalid_argument(
            fmt::format("color: value must be {{rgb, tolerance, minRatio}}: {}", cond.error().message)));
    return *cond;
}

Result<std::vector<std::int64_t>, CoreError> color_matching_id_list(Connection& conn, const ColorCond& cond) {
    const LabCond target = lab_cond(cond);
    const std::span<const LabCond> targets(&target, 1);
    KESTA_TRY(st, conn.prepare_cached("SELECT i.id, i.palette_json, i.primary_rgb FROM items i\n"
                                      "WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND "
                                      "(i.palette_json IS NOT NULL OR i.primary_rgb IS NOT NULL)"));
    // The documents are read first and matched on the data-parallel pool: parsing them is half
    // the cost of a colour rule over a large library.
    struct Docs {
        std::int64_t id = 0;
        std::optional<std::string> palette, primary;
    };
    std::vector<Docs> rows;
    for (;;) {
        KESTA_TRY(row, st.step());
        if (!row)
            break;
        KESTA_TRY(id, st.get_i64(0));
        // Copies are needed: the column views end at the next step, but matching starts after the
        // last one.
        Docs docs{id, {}, {}};
        if (auto palette = doc_column(st, 1))
            docs.palette.emplace(*palette);
        if (auto primary = doc_column(st, 2))
            docs.primary.emplace(*primary);
        rows.push_back(std::move(docs));
    }
    // One byte per row, not vector<bool>, whose packed bits would make neighbouring writes from
    // different threads a data race.
    std::vector<std::uint8_t> matched(rows.size(), 0);
    // Blocks of 256 rows or fewer are not split further. The call returns when all are done, so
    // capturing locals by reference is sound.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size(), 256), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const Docs& d = rows[i];
            matched[i] = colors_match(targets, d.palette, d.primary);
        }
    });
    // Collecting in a serial pass keeps the ids in the order the query gave them, however the
    // threads ran.
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (matched[i])
            ids.push_back(rows[i].id);
    return ids;
}

Result<std::string, CoreError> color_matching_ids(Connection& conn, const ColorCond& cond) {
    KESTA_TRY(ids, color_matching_id_list(conn, cond));
    return ids_json(ids);
}

} // namespace kesta::core
