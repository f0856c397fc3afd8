/*
 * Turns request paths and JSON bodies into checked values and builds the JSON pieces of the
 * replies. Body checking is driven by tables: members_problem walks a body against a list of
 * Member rows and asks has_shape about each non-null value, and photo_problem applies it first to
 * a photo and then to its variants. These two report a problem as text, with an empty string
 * meaning accepted, while regions_valid gives a plain yes or no. The helpers keep no mutable state
 * between calls, and being inline they can be included by several source files.
 */
#pragma once
// What the fake's route files share: nlohmann-json (the fake's own reader, apart from the
// product's JSON layer), the error envelope, member tables of the request bodies, digests, time
// and the path rules. Internal to the fake.
#include "fakes/dorsk/fake_service.hpp"
#include "kesta/base/base64.hpp"
#include "kesta/base/random.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::fakes::wire {

using Json = nlohmann::json;

inline constexpr std::string_view kApi = "/api/v1";

// createdAt is the same constant for each device, so it cannot be used to order them.
inline Json device_json(const std::string& id, const std::string& name) {
    return Json{{"id", id}, {"name", name}, {"createdAt", 1767225600}};
}

inline Json studio_json(const std::string& name) {
    return Json{{"id", "studio-1"}, {"name", name}};
}

// Wraps the details as {"error": {"code": ...}}. An empty message or an absent new_base leaves its
// member out entirely rather than sending an empty string or null.
inline Answer envelope(int status, std::string_view code, std::string_view message,
                       std::optional<std::string> new_base = std::nullopt) {
    Json inner = Json::object();
    inner["code"] = code;
    if (!message.empty())
        inner["message"] = message;
    if (new_base)
        inner["newBaseUrl"] = *new_base;
    return Answer::json(status, Json{{"error", inner}}.dump());
}

// The byte rule of application/x-www-form-urlencoded, as the client encodes path identifiers.
inline std::string form_decode(std::string_view text) {
    // Returns the digit's value, or -1 for a non-hex character, which is how the caller recognises
    // a broken escape.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // The plus sign is tested on the raw text, so an escaped %2B still decodes to a real
            // plus.
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            // Both digits must exist and be valid. "%41" gives 4 * 16 + 1 = 65, the letter A, and
            // the index then skips the two digits. A broken escape such as the end of "100%" is
            // copied as it stands.
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Splits before decoding, so an escaped slash stays inside its segment: "a%2Fb/c" gives "a/b" and
// "c". A leading or doubled slash yields an empty segment, but a trailing one adds nothing, and an
// empty path gives an empty list.
inline std::vector<std::string> split_segments(std::string_view path) {
    std::vector<std::string> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        out.push_back(form_decode(path.substr(0, slash)));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return out;
}

inline std::string random_slug() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::array<unsigned char, 22> bytes{};
    if (!fill_random(std::span<unsigned char>(bytes)))
        bytes.fill(0);
    std::string slug;
    // The alphabet has 64 characters and 256 is a multiple of 64, so the remainder favours none of
    // them. Changing the alphabet's length means changing this divisor and rechecking that
    // evenness.
    for (unsigned char b : bytes)
        slug.push_back(alphabet[b % 64]);
    return slug;
}

// Milliseconds since the Unix epoch. This clock can be set back, so message order rests on the id
// numbers and not on these times.
inline std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

enum class Shape { Text, Bool, Int, Object };

// Int takes signed and unsigned integers but not 3.0, which the parser holds as a float. Null
// matches no shape, so callers must deal with nullable members first.
inline bool has_shape(const Json& v, Shape shape) {
    switch (shape) {
    case Shape::Text:
        return v.is_string();
    case Shape::Bool:
        return v.is_boolean();
    case Shape::Int:
        return v.is_number_integer();
    case Shape::Object:
        return v.is_object();
    }
    return false;
}

// required and nullable are independent: a member with both set, such as accessCode on create,
// must be present but may be null.
struct Member {
    const char* key;
    Shape shape;
    bool required;
    bool nullable;
};

// The create body's members (an album's settings), and the update body's.
inline const std::vector<Member> kCreateMembers{
    {"title", Shape::Text, true, false},           {"accessCode", Shape::Text, true, true},
    {"selectionRule", Shape::Object, true, false}, {"package", Shape::Object, true, false},
    {"permissions", Shape::Object, true, false},   {"theme", Shape::Text, true, false},
    {"watermarked", Shape::Bool, true, false},     {"showFileNames", Shape::Bool, true, false},
    {"expiresAt", Shape::Int, true, true},         {"eventDate", Shape::Text, false, false},
    {"printLimit", Shape::Int, false, false},      {"kind", Shape::Text, false, false},
    {"welcome", Shape::Text, false, false},
};
// Nothing is required here, so an empty object passes as an update. Unlike on create, eventDate
// and welcome may be null, and status and coverPhotoId are accepted.
inline const std::vector<Member> kUpdateMembers{
    {"title", Shape::Text, false, false},           {"accessCode", Shape::Text, false, true},
    {"selectionRule", Shape::Object, false, false}, {"package", Shape::Object, false, false},
    {"permissions", Shape::Object, false, false},   {"theme", Shape::Text, false, false},
    {"watermarked", Shape::Bool, false, false},     {"showFileNames", Shape::Bool, false, false},
    {"expiresAt", Shape::Int, false, true},         {"status", Shape::Text, false, false},
    {"coverPhotoId", Shape::Text, false, true},     {"eventDate", Shape::Text, false, true},
    {"printLimit", Shape::Int, false, false},       {"kind", Shape::Text, false, false},
    {"welcome", Shape::Text, false, true},
};

// What is wrong with a body against a member table, or empty.
inline std::string members_problem(const Json& body, const std::vector<Member>& table) {
    // This test must come first, because a body that failed to parse also lands here, and items()
    // would treat an array's indexes as keys.
    if (!body.is_object())
        return "the body must be an object";
    for (const auto& [key, value] : body.items()) {
        const Member* m = nullptr;
        for (const auto& candidate : table)
            if (key == candidate.key)
                m = &candidate;
        if (!m)
            return "unknown member \"" + key + "\"";
        // A null is judged only by the nullable flag; other values are judged only by shape.
        if (value.is_null() ? !m->nullable : !has_shape(value, m->shape))
            return "member \"" + key + "\" has the wrong type";
    }
    // Absent members are looked for last, so a body with both an unknown and a missing member
    // reports the unknown one.
    for (const auto& m : table)
        if (m.required && !body.contains(m.key))
            return std::string("missing member \"") + m.key + "\"";
    return {};
}

// Gives 64 lower-case hex characters, or an empty string if the digest call fails.
inline std::string sha256_of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // The high four bits come first, so the byte 0xAF is written as "af".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// variants is listed as an Object although a photo carries an array; photo_problem swaps in an
// empty object before using this table.
inline const std::vector<Member> kPhotoMembers{
    {"kestaItemId", Shape::Int, true, false}, {"quickHash", Shape::Text, true, false},
    {"fileName", Shape::Text, true, false},   {"sortOrder", Shape::Int, true, false},
    {"thumbhash", Shape::Text, true, false},  {"variants", Shape::Object, true, false},
    {"scene", Shape::Text, false, false},     {"groupKey", Shape::Text, false, false},
};
inline const std::vector<Member> kVariantMembers{
    {"kind", Shape::Text, true, false}, {"format", Shape::Text, true, false},
    {"width", Shape::Int, true, false}, {"height", Shape::Int, true, false},
    {"bytes", Shape::Int, true, false}, {"sha256", Shape::Text, true, false},
};

// One photo of an upsert body; "variants" is an array of variant objects.
inline std::string photo_problem(const Json& photo) {
    if (!photo.is_object() || !photo.contains("variants") || !photo["variants"].is_array())
        return "a photo needs an array of variants";
    // The table has no array shape, so the check runs on a copy whose variants member is replaced
    // by {}. The real array is then walked element by element against kVariantMembers, and the
    // first problem found is returned.
    Json shallow = photo;
    shallow["variants"] = Json::object();
    if (auto problem = members_problem(shallow, kPhotoMembers); !problem.empty())
        return problem;
    for (const auto& variant : photo["variants"])
        if (auto problem = members_problem(variant, kVariantMembers); !problem.empty())
            return problem;
    return {};
}

// A JSON array of regions as a client marks them: x, y, w and h numbers, shape and note texts when
// given, nothing else.
inline bool regions_valid(std::string_view text) {
    const Json regions = Json::parse(text, nullptr, false);
    if (!regions.is_array())
        return false;
    for (const auto& r : regions) {
        if (!r.is_object())
            return false;
        // This loop demands the four numbers; the next one rejects extra keys. Both are needed,
        // since neither notices what the other catches.
        for (const char* key : {"x", "y", "w", "h"})
            if (!r.contains(key) || !r[key].is_number())
                return false;
        for (const auto& [key, value] : r.items()) {
            const bool text_member = key == "shape" || key == "note";
            // The length test stops a key like "xy" from passing on its first letter. The values
            // of x, y, w and h were already checked above, so only the name matters here.
            if (!(text_member
                      ? value.is_string()
                      : key.size() == 1 && std::string_view("xywh").find(key[0]) != std::string_view::npos))
                return false;
        }
    }
    return true;
}

// Only the exact text "avif" is singled out; each other format is labelled JPEG.
inline std::string content_type_for(std::string_view format) {
    return format == "avif" ? "image/avif" : "image/jpeg";
}

} // namespace kesta::fakes::wire
