#pragma once
// What the SQL form of a rule tree (smart_compile.cpp) and its in-memory form (smart_eval.cpp)
// share: the table of fields and the sub-queries of the rules that ask about other tables.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/smart_compile.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace kesta::core {

enum class RuleFamily {
    Numeric,
    Date,
    Text,
    Name,
    Ext,
    Tags,
    Comment,
    Label,
    Shape,
    Color,
    Folders,
    DorskAlbum,
    FinalChanges,
    ClientNote
};

struct RuleField {
    std::string_view name;
    RuleFamily family;
    std::string_view column; // numeric, date and text fields
    std::span<const std::string_view> ops;
};

namespace rule_ops {
inline constexpr std::string_view kNumeric[] = {"is", "isNot", "gt", "lt", "between"};
inline constexpr std::string_view kDate[] = {"gt", "lt", "between", "withinDays"};
inline constexpr std::string_view kText[] = {"is",          "isNot",   "contains",
                                             "notContains", "isEmpty", "isNotEmpty"};
inline constexpr std::string_view kName[] = {"is", "isNot", "contains", "notContains"};
inline constexpr std::string_view kIs[] = {"is", "isNot"};
inline constexpr std::string_view kIsEmpty[] = {"is", "isNot", "isEmpty", "isNotEmpty"};
inline constexpr std::string_view kEmpty[] = {"isEmpty", "isNotEmpty"};
} // namespace rule_ops

inline constexpr std::array<RuleField, 24> kRuleFields = {{
    {"rating", RuleFamily::Numeric, "i.rating", rule_ops::kNumeric},
    {"iso", RuleFamily::Numeric, "i.iso", rule_ops::kNumeric},
    {"focalLength", RuleFamily::Numeric, "i.focal_mm", rule_ops::kNumeric},
    {"width", RuleFamily::Numeric, "i.width", rule_ops::kNumeric},
    {"height", RuleFamily::Numeric, "i.height", rule_ops::kNumeric},
    {"size", RuleFamily::Numeric, "i.size", rule_ops::kNumeric},
    {"duration", RuleFamily::Numeric, "i.duration_ms", rule_ops::kNumeric},
    {"dateAdded", RuleFamily::Date, "i.added_at_ms", rule_ops::kDate},
    {"dateModified", RuleFamily::Date, "i.mtime_ms", rule_ops::kDate},
    {"url", RuleFamily::Text, "i.url", rule_ops::kText},
    {"note", RuleFamily::Text, "i.note", rule_ops::kText},
    {"lens", RuleFamily::Text, "i.lens", rule_ops::kText},
    {"camera", RuleFamily::Text, "i.camera", rule_ops::kText},
    {"name", RuleFamily::Name, "", rule_ops::kName},
    {"ext", RuleFamily::Ext, "", rule_ops::kIs},
    {"tags", RuleFamily::Tags, "", rule_ops::kText},
    {"comment", RuleFamily::Comment, "", rule_ops::kText},
    {"label", RuleFamily::Label, "", rule_ops::kIsEmpty},
    {"shape", RuleFamily::Shape, "", rule_ops::kIs},
    {"color", RuleFamily::Color, "", rule_ops::kIs},
    {"folders", RuleFamily::Folders, "", rule_ops::kIsEmpty},
    {"dorskAlbum", RuleFamily::DorskAlbum, "", rule_ops::kIs},
    {"finalChanges", RuleFamily::FinalChanges, "", rule_ops::kIsEmpty},
    {"clientNote", RuleFamily::ClientNote, "", rule_ops::kEmpty},
}};

inline const RuleField* find_rule_field(std::string_view name) {
    for (const auto& f : kRuleFields)
        if (f.name == name)
            return &f;
    return nullptr;
}

// A rule that holds when the item is, or is not, among the ids a sub-query selects.
struct MemberSelect {
    std::string select;  // one column of item ids
    bool exists = false; // "[NOT] EXISTS": two-valued, a NULL id matches nothing
    bool negated = false;
};

// The sub-query of a rule of the tags, comment, folders, dorskAlbum, finalChanges and clientNote
// families, with its values appended to `ctx` in placeholder order. The SQL form writes "i.id
// [NOT] IN (select)", or the EXISTS condition over the same rows. Tag names resolve through
// `ctx.tag_ids` when given, else through one read of the tags table.
Result<MemberSelect, CoreError> member_select(RuleContext& ctx, const RuleField& field, const SmartRule& r);

} // namespace kesta::core
