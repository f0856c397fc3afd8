/*
 * Turns a create request into the settings JSON kept for an album, and reads the album, watermark
 * and access-code flag back out of such JSON. It also converts raw submission values into rounds
 * and finds a round, or its tier, by sequence number. The access code itself is left out of the
 * settings; only a flag says whether there was one. Missing or unreadable stored parts come back
 * as empty, null or false, and only the strict round reader reports an error.
 */
#include "kesta/cloud/dorsk_command_records.hpp"

#include "kesta/base/utf8.hpp"

namespace kesta::cloud {

// A code of only spaces counts as no code, the same as an absent one.
bool has_counted_code(const CreateRequest& request) {
    return request.album.access_code && !utf8::trim(*request.album.access_code).empty();
}

json::Value album_settings(const CreateRequest& request) {
    // None of these records holds a path, so the writes into a Value cannot fail.
    json::Value album = json::to_value(request.album).value();
    // Removes the plain code from the serialised copy; the request keeps it, so has_counted_code
    // can still look at it below.
    album.as_object()->erase("accessCode");

    core::dorsk::DorskKestaOpts kesta = request.kesta;
    // Set on a copy, so hearts are stored as on whatever the request says, and the request is not
    // changed.
    kesta.hearts = true;

    json::Object out;
    out.emplace("album", std::move(album));
    // A missing cover or watermark is written as null, so both keys are present in every settings
    // object.
    out.emplace("coverItemId", request.cover_item_id ? json::Value(*request.cover_item_id) : json::Value());
    out.emplace("hasAccessCode", has_counted_code(request));
    out.emplace("kesta", json::to_value(kesta).value());
    out.emplace("source", request.source);
    out.emplace("watermark", request.watermark
                                 ? json::to_value(*request.watermark, json::F32InValue::Widened).value()
                                 : json::Value());
    return json::Value(std::move(out));
}

std::optional<AlbumInput> stored_album(const json::Value& settings) {
    const json::Value* album = settings.find("album");
    if (!album)
        return std::nullopt;
    auto r = json::from_value<AlbumInput>(*album);
    if (!r)
        return std::nullopt;
    return std::move(*r);
}

std::optional<decode::Watermark> stored_album_watermark(const json::Value& settings) {
    auto w = decode::stored_watermark(settings);
    // Every state other than Read gives an empty result, so a caller cannot tell the remaining
    // states apart here.
    if (w.state != decode::StoredWatermark::State::Read)
        return std::nullopt;
    return std::move(w.watermark);
}

bool has_access_code(const json::Value& settings) {
    const json::Value* v = settings.find("hasAccessCode");
    // A missing key, or a value that is not a boolean, counts as no access code.
    return v && v->as_bool() && *v->as_bool();
}

namespace {

// The value read as a round, with its compact text; the reader's failure text otherwise.
Result<FetchedRound, std::string> read_round(const json::Value& value) {
    auto r = json::from_value<core::DorskSubmission>(value);
    if (!r)
        return fail(std::move(r.error().message));
    return FetchedRound{std::move(*r), json::write_value(value)};
}

} // namespace

// All or nothing: one unreadable value fails the whole list, and the rounds read before it are
// dropped.
Result<std::vector<FetchedRound>, std::string> read_rounds_strict(std::span<const json::Value> values) {
    std::vector<FetchedRound> out;
    out.reserve(values.size());
    for (const auto& v : values) {
        auto r = read_round(v);
        if (!r)
            return fail("lần gửi không đúng hợp đồng: " + r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

// Unreadable values are skipped, so the result can be shorter than the input and its positions
// need not match.
std::vector<FetchedRound> read_rounds_lenient(std::span<const json::Value> values) {
    std::vector<FetchedRound> out;
    for (const auto& v : values)
        if (auto r = read_round(v))
            out.push_back(std::move(*r));
    return out;
}

// Returns a pointer into `values`, valid only while those values live unchanged; with duplicates
// the first match wins. The range test before the cast matters: without it the unsigned value
// 18446744073709551615 would turn into -1 and match a search for -1.
const json::Value* find_by_seq(std::span<const json::Value> values, std::int64_t seq) {
    for (const auto& v : values) {
        if (!v.is_object())
            continue;
        const json::Value* s = v.find("seq");
        if (!s)
            continue;
        // An integer Value is u64 when not negative, i64 only when negative.
        if (const auto* u = s->as_u64();
            u && *u <= static_cast<std::uint64_t>(INT64_MAX) && static_cast<std::int64_t>(*u) == seq)
            return &v;
        if (const auto* i = s->as_i64(); i && *i == seq)
            return &v;
    }
    return nullptr;
}

// A value that is not an object, a missing tier and a null tier all give the same empty result.
std::optional<json::Value> json_tier(const json::Value& value) {
    const json::Value* t = value.is_object() ? value.find("tier") : nullptr;
    if (!t || t->is_null())
        return std::nullopt;
    return *t;
}

// Null stands for three cases: no round applied, no round with that number, or a round without a
// tier.
json::Value tier_of(std::span<const json::Value> values, std::optional<std::int64_t> applied_seq) {
    if (!applied_seq)
        return {};
    const json::Value* round = find_by_seq(values, *applied_seq);
    if (!round)
        return {};
    return json_tier(*round).value_or(json::Value());
}

} // namespace kesta::cloud
