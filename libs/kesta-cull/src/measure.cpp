/*
 * Moves photo measurements between their in-memory records and two stored forms, JSON text and raw
 * embedding bytes. The JSON writers clean a copy with make_finite first, and shot_input joins
 * stored measures and embedding bytes into one record.
 */
#include "kesta/cull/measure.hpp"

#include "kesta/base/json_finite.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <fmt/format.h>

namespace kesta::cull::measure {

std::string to_facts_json(const PhotoMeasures& measures) {
    PhotoMeasures finite = measures;
    json::make_finite(finite);
    // Holds no path, so the write cannot fail.
    return json::to_json(finite).value();
}

Result<PhotoMeasures, json::Error> from_facts_json(std::string_view text) {
    return json::from_json<PhotoMeasures>(text);
}

// Writes the low byte first whatever the host's order: 1.0f has the bits 0x3f800000 and becomes 00
// 00 80 3f. No count is stored, so the reader takes it from the length.
std::vector<std::uint8_t> embedding_to_bytes(std::span<const float> embedding) {
    std::vector<std::uint8_t> out;
    out.reserve(embedding.size() * 4);
    for (float v : embedding) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    return out;
}

// Twelve bytes give three floats; ten bytes, or none, give nullopt. Shifting single bytes together
// needs no alignment of the input.
std::optional<std::vector<float>> embedding_from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4 || bytes.size() % 4 != 0)
        return std::nullopt;
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* b = bytes.data() + 4 * i;
        const std::uint32_t bits = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                   std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

namespace {

bool all_finite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

} // namespace

void make_finite(WireMeasured& w) {
    json::make_finite(w.measures);
    // One NaN or infinity drops the whole embedding; values are not patched singly.
    if (w.embedding && !all_finite(*w.embedding))
        w.embedding.reset();
}

std::string to_wire_json(const WireMeasured& w) {
    WireMeasured finite = w;
    make_finite(finite);
    // Holds no path, so the write cannot fail.
    return json::to_json(finite).value();
}

Result<WireMeasured, json::Error> from_wire_json(std::string_view text) {
    return json::from_json<WireMeasured>(text);
}

std::optional<std::vector<std::uint8_t>>
embedding_row_bytes(const std::optional<std::vector<float>>& embedding) {
    // An empty but present embedding passes this test and yields zero bytes, which
    // embedding_from_bytes reads back as nullopt.
    if (!embedding || !all_finite(*embedding))
        return std::nullopt;
    return embedding_to_bytes(*embedding);
}

ShotInput shot_input(std::int64_t item_id, PhotoMeasures measures, std::span<const std::uint8_t> embedding) {
    ShotInput shot;
    shot.key = fmt::format("{}", item_id);
    shot.aesthetic = measures.aesthetic;
    shot.exif = std::move(measures.exif);
    shot.metrics = measures.metrics;
    shot.faces = std::move(measures.faces);
    shot.subject = std::move(measures.subject);
    // Bytes of an unusable length leave the shot without an embedding and do not fail the call.
    shot.embedding = embedding_from_bytes(embedding);
    return shot;
}

} // namespace kesta::cull::measure
