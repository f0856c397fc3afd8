#include "kesta/core/smart_compile.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/colors.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/tag_key.hpp"
#include "kesta/core/text.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

namespace kesta::core {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();

CoreError invalid(std::string message) {
    return CoreError::invalid_argument(std::move(message));
}

// A rule's number: an integer, or a real for fractional values.
using RuleNumber = std::variant<std::int64_t, double>;

SqlValue to_sql(const RuleNumber& n) {
    return std::visit([](auto v) { return SqlValue(v); }, n);
}

// An integer that fits i64 as it is; a fractional number (or one beyond i64) only when finite and
// below 9e15 in magnitude.
std::optional<RuleNumber> read_number(const json::Value& v) {
    if (const auto* u = v.as_u64()) {
        if (*u <= static_cast<std::uint64_t>(kI64Max))
            return RuleNumber(static_cast<std::int64_t>(*u));
        return std::nullopt; // beyond 9e15 by far
    }
    if (const auto* i = v.as_i64())
        return RuleNumber(*i);
    if (const auto* d = v.as_f64()) {
        if (std::isfinite(*d) && std::fabs(*d) < kMaxRuleNumber)
            return RuleNumber(*d);
    }
    return std::nullopt;
}

Result<RuleNumber, CoreError> number_or_fail(std::string_view field, std::string_view op,
                                             const json::Value& v) {
    if (auto n = read_number(v))
        return *n;
    return fail(invalid(fmt::format("{} {}: value must be a number", field, op)));
}

// The lower bound of "within the last `days` days", saturating.
std::int64_t within_days_bound(const RuleNumber& days) {
    const std::int64_t now = std::max<std::int64_t>(now_ms(), 0);
    std::int64_t span = 0;
    if (const auto* i = std::get_if<std::int64_t>(&days)) {
        span = *i > kI64Max / kDayMs ? kI64Max : *i * kDayMs;
    } else {
        const double ms = std::get<double>(days) * static_cast<double>(kDayMs);
        span = ms >= 9.2e18 ? kI64Max : static_cast<std::int64_t>(ms);
    }
    return now - span; // both non-negative: cannot overflow
}

bool is_negative(const RuleNumber& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return *i < 0;
    return std::get<double>(v) < 0;
}

enum class Family {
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

struct FieldInfo {
    std::string_view name;
    Family family;
    std::string_view column;
    std::span<const std::string_view> ops;
};

constexpr std::string_view kNumericOps[] = {"is", "isNot", "gt", "lt", "between"};
constexpr std::string_view kDateOps[] = {"gt", "lt", "between", "withinDays"};
constexpr std::string_view kTextOps[] = {"is", "isNot", "contains", "notContains", "isEmpty", "isNotEmpty"};
constexpr std::string_view kNameOps[] = {"is", "isNot", "contains", "notContains"};
constexpr std::string_view kIsOps[] = {"is", "isNot"};
constexpr std::string_view kIsEmptyOps[] = {"is", "isNot", "isEmpty", "isNotEmpty"};
constexpr std::string_view kEmptyOps[] = {"isEmpty", "isNotEmpty"};

constexpr std::array<FieldInfo, 24> kFields = {{
    {"rating", Family::Numeric, "i.rating", kNumericOps},
    {"iso", Family::Numeric, "i.iso", kNumericOps},
    {"focalLength", Family::Numeric, "i.focal_mm", kNumericOps},
    {"width", Family::Numeric, "i.width", kNumericOps},
    {"height", Family::Numeric, "i.height", kNumericOps},
    {"size", Family::Numeric, "i.size", kNumericOps},
    {"duration", Family::Numeric, "i.duration_ms", kNumericOps},
    {"dateAdded", Family::Date, "i.added_at_ms", kDateOps},
    {"dateModified", Family::Date, "i.mtime_ms", kDateOps},
    {"url", Family::Text, "i.url", kTextOps},
    {"note", Family::Text, "i.note", kTextOps},
    {"lens", Family::Text, "i.lens", kTextOps},
    {"camera", Family::Text, "i.camera", kTextOps},
    {"name", Family::Name, "", kNameOps},
    {"ext", Family::Ext, "", kIsOps},
    {"tags", Family::Tags, "", kTextOps},
    {"comment", Family::Comment, "", kTextOps},
    {"label", Family::Label, "", kIsEmptyOps},
    {"shape", Family::Shape, "", kIsOps},
    {"color", Family::Color, "", kIsOps},
    {"folders", Family::Folders, "", kIsEmptyOps},
    {"dorskAlbum", Family::DorskAlbum, "", kIsOps},
    {"finalChanges", Family::FinalChanges, "", kIsEmptyOps},
    {"clientNote", Family::ClientNote, "", kEmptyOps},
}};

const FieldInfo* find_field(std::string_view name) {
    for (const auto& f : kFields)
        if (f.name == name)
            return &f;
    return nullptr;
}

bool negative_op(std::string_view op) {
    return op == "isNot" || op == "notContains";
}

std::string_view not_prefix(std::string_view op) {
    return negative_op(op) ? "NOT " : "";
}

constexpr std::array<std::string_view, 8> kLabels = {"red",  "orange", "yellow", "green",
                                                     "aqua", "blue",   "purple", "pink"};

Result<std::string, CoreError> folded_text(const SmartRule& r) {
    KESTA_TRY(text, rule_text(r.field, r.op, r.value));
    return fold_vietnamese(text);
}

Result<std::string, CoreError> rule_sql(RuleContext& ctx, const SmartRule& r) {
    const FieldInfo* info = find_field(r.field);
    if (!info)
        return fail(invalid(fmt::format("unknown field {}", r.field)));
    if (std::find(info->ops.begin(), info->ops.end(), r.op) == info->ops.end())
        return fail(invalid_operator(r.field, r.op));
    const std::string_view op = r.op;
    auto& values = ctx.values;

    switch (info->family) {
    case Family::Numeric:
    case Family::Date:
        return numeric_rule_sql(ctx, info->column, r.field, op, r.value, info->family == Family::Date);
    case Family::Text:
        return text_rule_sql(ctx, info->column, r.field, op, r.value);
    case Family::Name: {
        KESTA_TRY(text, folded_text(r));
        values.emplace_back(text);
        values.emplace_back(std::move(text));
        const bool exact = op == "is" || op == "isNot";
        std::string cond = exact ? "(vfold(i.name)=? OR vfold(COALESCE(i.title,''))=?)"
                                 : "(instr(vfold(i.name),?)>0 OR instr(vfold(COALESCE(i.title,'')),?)>0)";
        return negative_op(op) ? "NOT " + cond : cond;
    }
    case Family::Ext: {
        KESTA_TRY(text, rule_text(r.field, op, r.value));
        std::string_view t = utf8::trim(text);
        while (!t.empty() && t.front() == '.')
            t.remove_prefix(1);
        values.emplace_back(utf8::to_lower_full(t));
        return std::string(op == "is" ? "i.ext=?" : "i.ext<>?");
    }
    case Family::Tags:
        if (op == "isEmpty")
            return std::string("NOT EXISTS (SELECT 1 FROM item_tags it WHERE it.item_id=i.id)");
        if (op == "isNotEmpty")
            return std::string("EXISTS (SELECT 1 FROM item_tags it WHERE it.item_id=i.id)");
        if (op == "is" || op == "isNot") {
            KESTA_TRY(text, rule_text(r.field, op, r.value));
            if (!ctx.conn)
                return std::string("1");
            // The name means every stored tag of its identity, as in the tag filters and scopes:
            // the column's collation folds only A to Z, so "été" would miss "Été".
            const std::string key = tag_key(text);
            KESTA_TRY(found, tag_ids_for_keys(*ctx.conn, {key}));
            const auto it = found.find(key);
            values.emplace_back(it == found.end() ? std::string("[]") : ids_json(it->second));
            return fmt::format("i.id {}IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id IN (SELECT "
                               "value FROM json_each(?)))",
                               not_prefix(op));
        } else {
            KESTA_TRY(text, folded_text(r));
            values.emplace_back(std::move(text));
            return fmt::format("i.id {}IN (SELECT it.item_id FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                               "WHERE instr(vfold(t.name),?)>0)",
                               not_prefix(op));
        }
    case Family::Comment:
        if (op == "isEmpty")
            return std::string("NOT EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id)");
        if (op == "isNotEmpty")
            return std::string("EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id)");
        {
            KESTA_TRY(text, folded_text(r));
            values.emplace_back(std::move(text));
            const bool exact = op == "is" || op == "isNot";
            return fmt::format("i.id {}IN (SELECT item_id FROM comments WHERE {})", not_prefix(op),
                               exact ? "vfold(text)=?" : "instr(vfold(text),?)>0");
        }
    case Family::Label:
        if (op == "isEmpty")
            return std::string("i.label IS NULL");
        if (op == "isNotEmpty")
            return std::string("i.label IS NOT NULL");
        {
            KESTA_TRY(text, rule_text(r.field, op, r.value));
            if (std::find(kLabels.begin(), kLabels.end(), text) == kLabels.end())
                return fail(invalid(fmt::format("label: unknown colour {}", text)));
            values.emplace_back(std::move(text));
            return std::string(op == "is" ? "i.label=?" : "(i.label IS NULL OR i.label<>?)");
        }
    case Family::Shape: {
        auto shape = parse_shape(r.value);
        if (!shape)
            return fail(invalid("shape: unknown shape"));
        const std::string cond(shape_sql(*shape));
        return op == "is" ? cond : fmt::format("NOT COALESCE({}, 0)", cond);
    }
    case Family::Color: {
        KESTA_TRY(cond, color_rule_value(r.value));
        if (!ctx.conn)
            return std::string("1");
        KESTA_TRY(ids, color_matching_ids(*ctx.conn, cond));
        values.emplace_back(std::move(ids));
        return fmt::format("i.id {}IN (SELECT value FROM json_each(?))", not_prefix(op));
    }
    case Family::Folders:
        if (op == "isEmpty")
            return std::string("NOT EXISTS (SELECT 1 FROM vfolder_items vi WHERE vi.item_id=i.id)");
        if (op == "isNotEmpty")
            return std::string("EXISTS (SELECT 1 FROM vfolder_items vi WHERE vi.item_id=i.id)");
        {
            KESTA_TRY(id, rule_number(r.field, op, r.value));
            values.emplace_back(id);
            return fmt::format("i.id {}IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN ({}))",
                               not_prefix(op), folder_tree_select("?"));
        }
    case Family::DorskAlbum: {
        KESTA_TRY(album, rule_number(r.field, op, r.value));
        values.emplace_back(album);
        values.emplace_back(album);
        return fmt::format(
            "i.id {}IN (SELECT pp.item_id FROM dorsk_photos pp JOIN dorsk_albums pa ON pa.id=pp.album_id\n"
            "WHERE pp.album_id=? AND pa.status<>'deleted' AND pp.item_id IS NOT NULL\n"
            "UNION SELECT t.item_id FROM dorsk_photo_twins t JOIN dorsk_photos pp ON pp.id=t.photo_id\n"
            "JOIN dorsk_albums pa ON pa.id=pp.album_id WHERE pp.album_id=? AND pa.status<>'deleted')",
            not_prefix(op));
    }
    case Family::FinalChanges: {
        std::string_view prefix = (op == "isNot" || op == "isEmpty") ? "NOT " : "";
        std::string_view album_clause;
        if (op == "is" || op == "isNot") {
            KESTA_TRY(album, rule_number(r.field, op, r.value));
            values.emplace_back(album);
            values.emplace_back(album);
            album_clause = " AND album_id=?";
        }
        return fmt::format(
            "i.id {0}IN (SELECT item_id FROM dorsk_finals WHERE client_state='changes' AND item_id "
            "IS NOT NULL{1}\n"
            "UNION SELECT source_item_id FROM dorsk_finals WHERE client_state='changes' AND "
            "source_item_id IS NOT NULL{1})",
            prefix, album_clause);
    }
    case Family::ClientNote:
        return std::string(op == "isEmpty"
                               ? "NOT EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND "
                                 "cm.source='dorsk')"
                               : "EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND "
                                 "cm.source='dorsk')");
    }
    return fail(invalid(fmt::format("unknown field {}", r.field)));
}

} // namespace

Result<std::string, CoreError> rule_text(std::string_view field, std::string_view op,
                                         const json::Value& value) {
    const std::string* text = value.as_string();
    if (!text)
        return fail(invalid(fmt::format("{} {}: value must be text", field, op)));
    std::size_t chars = 0, pos = 0;
    while (utf8::next(*text, pos)) {
        if (++chars > kMaxRuleText)
            return fail(
                invalid(fmt::format("{} {}: text longer than {} characters", field, op, kMaxRuleText)));
    }
    return *text;
}

Result<std::int64_t, CoreError> rule_number(std::string_view field, std::string_view op,
                                            const json::Value& value) {
    KESTA_TRY(n, number_or_fail(field, op, value));
    if (const auto* i = std::get_if<std::int64_t>(&n))
        return *i;
    return static_cast<std::int64_t>(std::floor(std::get<double>(n)));
}

Result<std::string, CoreError> numeric_rule_sql(RuleContext& ctx, std::string_view column,
                                                std::string_view field, std::string_view op,
                                                const json::Value& value, bool date) {
    if (date && op != "gt" && op != "lt" && op != "between" && op != "withinDays")
        return fail(invalid_operator(field, op));
    if (op == "is" || op == "isNot" || op == "gt" || op == "lt") {
        KESTA_TRY(n, number_or_fail(field, op, value));
        ctx.values.push_back(to_sql(n));
        if (op == "is")
            return fmt::format("{}=?", column);
        if (op == "isNot")
            return fmt::format("({0} IS NULL OR {0}<>?)", column);
        return fmt::format("{}{}?", column, op == "gt" ? ">" : "<");
    }
    if (op == "between") {
        const json::Array* ends = value.as_array();
        if (!ends || ends->size() != 2)
            return fail(invalid(fmt::format("{} between: value must be [min, max]", field)));
        std::optional<RuleNumber> bounds[2];
        for (int k = 0; k < 2; ++k) {
            const json::Value& end = (*ends)[static_cast<std::size_t>(k)];
            if (end.is_null())
                continue;
            bounds[k] = read_number(end);
            if (!bounds[k])
                return fail(invalid(fmt::format("{} between: value must be a number", field)));
        }
        if (!bounds[0] && !bounds[1])
            return fail(invalid(fmt::format("{} between: both ends are empty", field)));
        std::string parts;
        if (bounds[0]) {
            parts = fmt::format("{}>=?", column);
            ctx.values.push_back(to_sql(*bounds[0]));
        }
        if (bounds[1]) {
            if (!parts.empty())
                parts += " AND ";
            parts += fmt::format("{}<=?", column);
            ctx.values.push_back(to_sql(*bounds[1]));
        }
        return "(" + parts + ")";
    }
    if (op == "withinDays" && date) {
        KESTA_TRY(days, number_or_fail(field, op, value));
        if (is_negative(days))
            return fail(invalid(fmt::format("{} withinDays: days must be >= 0", field)));
        ctx.values.emplace_back(within_days_bound(days));
        return fmt::format("{}>=?", column);
    }
    return fail(invalid_operator(field, op));
}

Result<std::string, CoreError> text_rule_sql(RuleContext& ctx, std::string_view column,
                                             std::string_view field, std::string_view op,
                                             const json::Value& value) {
    if (op == "isEmpty")
        return fmt::format("({0} IS NULL OR {0}='')", column);
    if (op == "isNotEmpty")
        return fmt::format("({0} IS NOT NULL AND {0}<>'')", column);
    std::string_view tmpl;
    if (op == "is")
        tmpl = "vfold({})=?";
    else if (op == "isNot")
        tmpl = "vfold({})<>?";
    else if (op == "contains")
        tmpl = "instr(vfold({}),?)>0";
    else if (op == "notContains")
        tmpl = "instr(vfold({}),?)=0";
    else
        return fail(invalid_operator(field, op));
    KESTA_TRY(text, rule_text(field, op, value));
    ctx.values.emplace_back(fold_vietnamese(text));
    return fmt::format(fmt::runtime(tmpl), column);
}

Result<std::string, CoreError> node_sql(RuleContext& ctx, const SmartNode& node, unsigned depth) {
    if (depth > kMaxRuleDepth)
        return fail(invalid(fmt::format("rules nested deeper than {} levels", kMaxRuleDepth)));
    if (++ctx.node_count > kMaxRuleNodes)
        return fail(invalid(fmt::format("more than {} rules", kMaxRuleNodes)));
    if (const auto* rule = std::get_if<SmartRule>(&node))
        return rule_sql(ctx, *rule);

    const auto& group = std::get<SmartGroup>(node);
    if (group.children.empty())
        return std::string(group.negate ? "0" : "1");
    std::string joined = "(";
    for (std::size_t i = 0; i < group.children.size(); ++i) {
        KESTA_TRY(child, node_sql(ctx, group.children[i], depth + 1));
        if (i)
            joined += group.mode == GroupMode::All ? " AND " : " OR ";
        joined += child;
    }
    joined += ")";
    // A NULL condition counts as false before it is negated.
    return group.negate ? fmt::format("NOT COALESCE({}, 0)", joined) : joined;
}

Result<void, CoreError> validate_smart_rules(const SmartNode& node) {
    RuleContext ctx;
    KESTA_TRY(sql, node_sql(ctx, node, 1));
    (void)sql;
    return {};
}

std::string folder_tree_select(std::string_view inner) {
    return fmt::format("WITH RECURSIVE d(id) AS (SELECT id FROM vfolders WHERE id IN ({})\n"
                       "UNION SELECT v.id FROM vfolders v JOIN d ON v.parent_id=d.id\n"
                       "JOIN vfolders p ON p.id=d.id AND p.show_subfolder_content=1)\n"
                       "SELECT id FROM d",
                       inner);
}

std::string_view shape_sql(Shape shape) {
    switch (shape) {
    case Shape::Square:
        return "(i.height>0 AND i.width*100 BETWEEN i.height*95 AND i.height*105)";
    case Shape::Portrait:
        return "(i.width>0 AND i.height*100 > i.width*105 AND i.height < i.width*2)";
    case Shape::Landscape:
        return "(i.height>0 AND i.width*100 > i.height*105 AND i.width < i.height*2)";
    case Shape::PanoramaH:
        return "(i.height>0 AND i.width >= i.height*2)";
    case Shape::PanoramaV:
        return "(i.width>0 AND i.height >= i.width*2)";
    }
    return "0";
}

} // namespace kesta::core

namespace kesta::core {

Result<std::int64_t, CoreError> ListingOps::count_smart_rules(const SmartNode& rules) {
    KESTA_CHECK(validate_smart_rules(rules));
    const LockView locks = lock_view();
    return with_reader([&](Connection& conn) -> Result<std::int64_t, CoreError> {
        RuleContext ctx;
        ctx.conn = &conn;
        KESTA_TRY(cond, node_sql(ctx, rules, 1));
        // Items of closed locks stay out, as in the saved folder's listing: the editor's count must
        // neither reveal them nor disagree with the count the same rules show once saved.
        KESTA_TRY(any_locked, any_vfolder_locked(conn, locks));
        const std::string lock_part = any_locked ? fmt::format(" AND {}", not_locked_clause(locks)) : "";
        const std::string sql = fmt::format("SELECT COUNT(*) FROM items i WHERE i.missing=0 AND "
                                            "i.trashed_at_ms IS NULL\n"
                                            "AND i.companion_of IS NULL{} AND ({})",
                                            lock_part, cond);
        // A large tree tests every item many times over: the items are counted in id ranges side
        // by side on other readers. A few rules count fast in one pass, and a pass that an id list
        // drives (a colour rule's) only gets slower when each range reads the list again.
        constexpr std::uint64_t kSplitFromNodes = 16;
        const OtherReader others = [this](const CountRead& read) { return with_reader(read); };
        KESTA_TRY(counts, run_counts(conn, ctx.node_count >= kSplitFromNodes ? &others : nullptr, sql,
                                     ctx.values, 1));
        return counts.at(0);
    });
}

} // namespace kesta::core
