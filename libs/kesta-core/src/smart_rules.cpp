/*
 * Turns rule trees between JSON text and SmartNode, and searches raw JSON documents for rules that
 * name a given album. The conversions leave the work to the json library and hand its errors back.
 * The album search works on json::Value rather than SmartNode, so it asks only for well-formed
 * JSON, not for a valid tree. rules_all_match parses each document and rules_mention_album walks
 * it, testing every object it meets until one matches.
 */
#include "kesta/core/smart_rules.hpp"

#include <fmt/core.h>

namespace kesta::core {

Result<SmartNode, json::Error> parse_smart_rules(std::string_view text) {
    return json::from_json<SmartNode>(text);
}

std::string write_smart_rules(const SmartNode& node) {
    // A tree holds no paths, so the writer's only failure cannot happen.
    return json::to_json(node).value_or(std::string());
}

Result<Shape, json::Error> parse_shape(const json::Value& value) {
    return json::from_value<Shape>(value);
}

Result<ColorCond, json::Error> parse_color_cond(const json::Value& value) {
    return json::from_value<ColorCond>(value);
}

CoreError invalid_operator(std::string_view field, std::string_view op) {
    return CoreError::invalid_argument(fmt::format("operator {} is not valid for field {}", op, field));
}

namespace {

bool is_album_rule(const json::Object& obj, std::int64_t album) {
    auto text_is = [&](std::string_view key, std::string_view want) {
        auto it = obj.find(key);
        if (it == obj.end())
            return false;
        const std::string* s = it->second.as_string();
        return s && *s == want;
    };
    // Only "is" counts: an "isNot" rule with the same album number is no match.
    if (!text_is("field", "dorskAlbum") || !text_is("op", "is"))
        return false;
    auto it = obj.find("value");
    if (it == obj.end())
        return false;
    // Integers are held as u64 unless negative; one above the i64 range names no album.
    if (const std::uint64_t* u = it->second.as_u64())
        return album >= 0 && *u == static_cast<std::uint64_t>(album);
    if (const std::int64_t* i = it->second.as_i64())
        return *i == album;
    return false;
}

} // namespace

// Descends through every member and element whatever its key, so a rule is found at any depth of
// nested groups. Scalars end the descent with false.
bool rules_mention_album(const json::Value& doc, std::int64_t album) {
    if (const json::Object* obj = doc.as_object()) {
        if (is_album_rule(*obj, album))
            return true;
        for (const auto& [key, member] : *obj)
            if (rules_mention_album(member, album))
                return true;
        return false;
    }
    if (const json::Array* arr = doc.as_array()) {
        for (const auto& element : *arr)
            if (rules_mention_album(element, album))
                return true;
    }
    return false;
}

// A document that does not parse counts as not matching, and an empty span gives true.
bool rules_all_match(std::span<const std::string> documents, std::int64_t album) {
    for (const auto& text : documents) {
        auto doc = json::parse_value(text);
        if (!doc || !rules_mention_album(*doc, album))
            return false;
    }
    return true;
}

} // namespace kesta::core
