#pragma once
// The smart-rule compiler: a rule tree becomes one SQL condition over `items i` with its values in
// placeholder order. Validation is the same compilation without a connection, so the store saves
// exactly the trees that queries can run.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/smart_rules.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {

inline constexpr unsigned kMaxRuleDepth = 8;        // the root is level 1
inline constexpr std::uint64_t kMaxRuleNodes = 500; // groups and rules alike
inline constexpr std::size_t kMaxRuleText = 1000;   // characters of a text value
inline constexpr double kMaxRuleNumber = 9e15;      // magnitude of a fractional number

// The state of one compilation.
struct RuleContext {
    std::vector<SqlValue> values;
    Connection* conn = nullptr; // none: validation only, colour rules are not scanned
    std::uint64_t node_count = 0;
    // The tree's tag names resolved beforehand, so each tag rule needs no read of its own; a name
    // missing here names no tag.
    const TagIds* tag_ids = nullptr;
};

// Appends the node's values to `ctx` depth-first; the first error ends the compilation.
Result<std::string, CoreError> node_sql(RuleContext& ctx, const SmartNode& node, unsigned depth);
Result<void, CoreError> validate_smart_rules(const SmartNode& node);

// A rule's text value, untrimmed, at most 1000 characters.
Result<std::string, CoreError> rule_text(std::string_view field, std::string_view op,
                                         const json::Value& value);
// A rule's number as an integer (ids): fractional numbers are taken down to the next integer.
Result<std::int64_t, CoreError> rule_number(std::string_view field, std::string_view op,
                                            const json::Value& value);
// The numeric and date fields; fractional numbers are bound as reals, so comparisons stay exact.
Result<std::string, CoreError> numeric_rule_sql(RuleContext& ctx, std::string_view column,
                                                std::string_view field, std::string_view op,
                                                const json::Value& value, bool date);
// url, note, lens and camera: compared folded, NULL counting as the empty text.
Result<std::string, CoreError> text_rule_sql(RuleContext& ctx, std::string_view column,
                                             std::string_view field, std::string_view op,
                                             const json::Value& value);

// The ids of the folders listed in `inner` (placeholders) and of the sub-folders reached only
// through folders that show their sub-folders' content.
std::string folder_tree_select(std::string_view inner);

// The condition of one shape over i.width and i.height.
std::string_view shape_sql(Shape shape);

} // namespace kesta::core
