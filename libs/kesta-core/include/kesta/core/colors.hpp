#pragma once
// Colour matching for the filter's colours and the colour rule: sRGB to CIE L*a*b* (D65), the
// CIE76 distance, and the tests of an item's primary colour and stored palette. Matching runs in
// memory over rows the caller selected, never in SQL.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/smart_rules.hpp"
#include "kesta/core/sqlite.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {

struct Lab {
    float l = 0, a = 0, b = 0;
};

// Linear-light value of each 8-bit sRGB component, built once on first use.
const std::array<float, 256>& srgb_linear_table();

Lab rgb_to_lab(std::uint8_t r, std::uint8_t g, std::uint8_t b);
float cie76(const Lab& x, const Lab& y);

// A ColorCond ready for matching: its colour in Lab, tolerance at most 100, min_ratio in 0..1.
struct LabCond {
    Lab lab;
    float tolerance = 0;
    float min_ratio = 0;
};

LabCond lab_cond(const ColorCond& cond);
inline bool lab_matches(const LabCond& cond, const Lab& colour) {
    return cond.tolerance >= cie76(cond.lab, colour);
}

// True when some palette colour covering at least a condition's min_ratio lies within its
// tolerance; the conditions are alternatives. An unreadable palette matches nothing.
bool palette_match(std::span<const LabCond> conds, std::string_view palette_json);
// True when the primary colour (`primary_rgb` text) lies within some condition's tolerance; it
// covers the whole picture, so min_ratio always holds. An unreadable colour matches nothing.
bool primary_match(std::span<const LabCond> conds, std::string_view primary_rgb);

// The primary colour first, then the palette: the documents' bytes, none where the column holds
// neither text nor a blob.
bool colors_match(std::span<const LabCond> conds, std::optional<std::string_view> palette_json,
                  std::optional<std::string_view> primary_rgb);
// The same over the current row of `row`. Columns that hold no
// text are no colour.
bool row_colors_match(std::span<const LabCond> conds, const Statement& row, int palette_col, int primary_col);

// A colour rule's value read as a ColorCond; failures name the expected form.
Result<ColorCond, CoreError> color_rule_value(const json::Value& value);

// The ids of present, untrashed items whose primary colour or palette matches, in row order; and
// the same as a JSON array.
Result<std::vector<std::int64_t>, CoreError> color_matching_id_list(Connection& conn, const ColorCond& cond);
Result<std::string, CoreError> color_matching_ids(Connection& conn, const ColorCond& cond);

} // namespace kesta::core
