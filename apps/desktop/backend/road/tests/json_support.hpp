#pragma once
// JSON in the command tests: object literals, and a reply's body as text.
#include "road/responder.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/json_value.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::app::testing {

inline json::Value obj(std::initializer_list<std::pair<const std::string, json::Value>> members) {
    return json::Value(json::Object(members));
}

// A JSON text as a value: replies are values, compared without regard to key order.
inline json::Value J(std::string_view text) {
    auto v = json::from_json<json::Value>(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(json::Value());
}

// A path as a JSON string.
inline std::string quoted(const std::filesystem::path& p) {
    return json::to_json(json::Value(p.string())).value();
}

inline std::string reply_text(const Reply& r) {
    return json::write_value(r.body);
}

} // namespace kesta::app::testing
