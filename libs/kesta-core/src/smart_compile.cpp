/*
 * Compiles a tree of smart rules into an SQL condition over `items i`, and counts the items that
 * meet it. node_sql walks the tree and joins groups, rule_sql picks the condition by field family,
 * and member_select_of builds the ones that ask about other tables. Text and bound values grow
 * side by side: each `?` has its value appended to ctx.values in the same order, so neither can be
 * moved alone. Validation is the same walk without a connection. Counting first tries an in-memory
 * program and falls back to this SQL when the program declines.
 */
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
#include "smart_eval.hpp"
#include "smart_parts.hpp"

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
    // Callers must have refused negative days already. A negative clock reading is raised to 0,
    // because the final subtraction relies on both terms being non-negative.
    const std::int64_t now = std::max<std::int64_t>(now_ms(), 0);
    std::int64_t span = 0;
    if (const auto* i = std::get_if<std::int64_t>(&days)) {
        // Comparing with the quotient first keeps the product from overflowing: 7 days give
        // 604,800,000 ms, while anything above 106,751,991,167 days saturates.
        span = *i > kI64Max / kDayMs ? kI64Max : *i * kDayMs;
    } else {
        const double ms = std::get<double>(days) * static_cast<double>(kDayMs);
        // Casting a double outside the i64 range is undefined behaviour, so the cut sits a little
        // below 2^63 (about 9.223e18). Half a day gives 43,200,000 ms.
        span = ms >= 9.2e18 ? kI64Max : static_cast<std::int64_t>(ms);
    }
    return now - span; // both non-negative: cannot overflow
}

bool is_negative(const RuleNumber& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return *i < 0;
    return std::get<double>(v) < 0;
}

// isEmpty is not counted here although it negates too; the branches that accept it work out their
// own negation.
bool negative_op(std::string_view op) {
    return op == "isNot" || op == "notContains";
}

// The trailing space is part of the result, since callers put it directly before IN.
std::string_view not_prefix(std::string_view op) {
    return negative_op(op) ? "NOT " : "";
}

constexpr std::array<std::string_view, 8> kLabels = {"red",  "orange", "yellow", "green",
                                                     "aqua", "blue",   "purple", "pink"};

// The SQL side compares against vfold(column), so the bound text has to be folded as well. The
// length limit in rule_text applies to the text before folding.
Result<std::string, CoreError> folded_text(const SmartRule& r) {
    KESTA_TRY(text, rule_text(r.field, r.op, r.value));
    return fold_vietnamese(text);
}

// The relations behind the EXISTS conditions: the condition as the SQL form writes it, and the
// ids of the items it holds for.
struct ExistsForm {
    // This form refers to the outer alias i, so it works only inside a query over `items i`; ids
    // below stands on its own.
    std::string_view exists;
    std::string_view ids;
};
constexpr ExistsForm kTagged{"EXISTS (SELECT 1 FROM item_tags it WHERE it.item_id=i.id)",
                             "SELECT DISTINCT it.item_id FROM item_tags it"};
constexpr ExistsForm kCommented{"EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id)",
                                "SELECT DISTINCT cm.item_id FROM comments cm"};
constexpr ExistsForm kFiled{"EXISTS (SELECT 1 FROM vfolder_items vi WHERE vi.item_id=i.id)",
                            "SELECT DISTINCT vi.item_id FROM vfolder_items vi"};
constexpr ExistsForm kClientNoted{
    "EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND cm.source='dorsk')",
    "SELECT DISTINCT cm.item_id FROM comments cm WHERE cm.source='dorsk'"};

// exists_sql may be null when the caller wants just the id list. The view it receives points at
// the constants above, so it stays valid after the call.
MemberSelect exists_select(const ExistsForm& form, bool negated, std::string_view* exists_sql) {
    if (exists_sql)
        *exists_sql = form.exists;
    return MemberSelect{std::string(form.ids), true, negated};
}

Result<MemberSelect, CoreError> member_select_of(RuleContext& ctx, const RuleField& field, const SmartRule& r,
                                                 std::string_view* exists_sql) {
    // The operator is not checked here. The last branch of a family takes whatever is left, so for
    // Tags any operator other than the four named ones is treated as a contains test; r.op must
    // already be one the field allows.
    const std::string_view op = r.op;
    auto& values = ctx.values;
    switch (field.family) {
    case RuleFamily::Tags:
        if (op == "isEmpty" || op == "isNotEmpty")
            return exists_select(kTagged, op == "isEmpty", exists_sql);
        if (op == "is" || op == "isNot") {
            KESTA_TRY(text, rule_text(r.field, op, r.value));
            // The name means every stored tag of its identity, as in the tag filters and scopes:
            // the column's collation folds only A to Z, so "été" would miss "Été".
            const std::string key = tag_key(text);
            // A prepared map spares the query. Without one ctx.conn is dereferenced, so it must be
            // set; rule_sql answers these two operators itself when there is no connection.
            if (ctx.tag_ids) {
                const auto it = ctx.tag_ids->find(key);
                // A name that no stored tag carries binds an empty JSON list: "is" then matches no
                // item and "isNot" matches all of them.
                values.emplace_back(it == ctx.tag_ids->end() ? std::string("[]") : ids_json(it->second));
            } else {
                KESTA_TRY(found, tag_ids_for_keys(*ctx.conn, {key}));
                const auto it = found.find(key);
                values.emplace_back(it == found.end() ? std::string("[]") : ids_json(it->second));
            }
            // The select lists the items that do have the tag, for isNot as well, and the negated
            // flag inverts the membership. Testing for a different tag id instead would drop
            // untagged items and keep those that carry this tag next to another.
            return MemberSelect{"SELECT it.item_id FROM item_tags it WHERE it.tag_id IN (SELECT value FROM "
                                "json_each(?))",
                                false, negative_op(op)};
        } else {
            KESTA_TRY(text, folded_text(r));
            values.emplace_back(std::move(text));
            return MemberSelect{"SELECT it.item_id FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE "
                                "instr(vfold(t.name),?)>0",
                                false, negative_op(op)};
        }
    case RuleFamily::Comment:
        if (op == "isEmpty" || op == "isNotEmpty")
            return exists_select(kCommented, op == "isEmpty", exists_sql);
        {
            KESTA_TRY(text, folded_text(r));
            values.emplace_back(std::move(text));
            // One matching comment is enough to put an item in the list, so isNot and notContains
            // keep items where no comment matches, including those without comments.
            const bool exact = op == "is" || op == "isNot";
            return MemberSelect{fmt::format("SELECT item_id FROM comments WHERE {}",
                                            exact ? "vfold(text)=?" : "instr(vfold(text),?)>0"),
                                false, negative_op(op)};
        }
    case RuleFamily::Folders:
        if (op == "isEmpty" || op == "isNotEmpty")
            return exists_select(kFiled, op == "isEmpty", exists_sql);
        {
            // A fractional id is rounded down by rule_number rather than refused.
            KESTA_TRY(id, rule_number(r.field, op, r.value));
            values.emplace_back(id);
            return MemberSelect{fmt::format("SELECT item_id FROM vfolder_items WHERE vfolder_id IN ({})",
                                            folder_tree_select("?")),
                                false, negative_op(op)};
        }
    case RuleFamily::DorskAlbum: {
        KESTA_TRY(album, rule_number(r.field, op, r.value));
        // Bound twice because each half of the UNION has its own placeholder.
        values.emplace_back(album);
        values.emplace_back(album);
        // An item belongs to the album through its own photo row or as a recorded twin of one. The
        // IS NOT NULL matters for isNot: a single NULL in the list would make `i.id NOT IN (...)`
        // NULL instead of true, and no item would match. Albums marked deleted contribute nothing
        // to either half.
        return MemberSelect{
            "SELECT pp.item_id FROM dorsk_photos pp JOIN dorsk_albums pa ON pa.id=pp.album_id\n"
            "WHERE pp.album_id=? AND pa.status<>'deleted' AND pp.item_id IS NOT NULL\n"
            "UNION SELECT t.item_id FROM dorsk_photo_twins t JOIN dorsk_photos pp ON pp.id=t.photo_id\n"
            "JOIN dorsk_albums pa ON pa.id=pp.album_id WHERE pp.album_id=? AND pa.status<>'deleted'",
            false, negative_op(op)};
    }
    case RuleFamily::FinalChanges: {
        // Stays empty for the operators that name no album. The clause and its two values are
        // added together, so the placeholder count matches in both cases.
        std::string_view album_clause;
        if (op == "is" || op == "isNot") {
            KESTA_TRY(album, rule_number(r.field, op, r.value));
            values.emplace_back(album);
            values.emplace_back(album);
            album_clause = " AND album_id=?";
        }
        // {0} places the clause in both halves: finals linked by item_id and those linked by
        // source_item_id. Both halves filter out NULL ids so that the negated form can still come
        // out true.
        return MemberSelect{
            fmt::format("SELECT item_id FROM dorsk_finals WHERE client_state='changes' AND item_id "
                        "IS NOT NULL{0}\n"
                        "UNION SELECT source_item_id FROM dorsk_finals WHERE client_state='changes' AND "
                        "source_item_id IS NOT NULL{0}",
                        album_clause),
            false, op == "isNot" || op == "isEmpty"};
    }
    case RuleFamily::ClientNote:
        return exists_select(kClientNoted, op == "isEmpty", exists_sql);
    default:
        return fail(invalid(fmt::format("field {} asks about no other table", r.field)));
    }
}

Result<std::string, CoreError> rule_sql(RuleContext& ctx, const SmartRule& r) {
    const RuleField* info = find_rule_field(r.field);
    if (!info)
        return fail(invalid(fmt::format("unknown field {}", r.field)));
    // Checking against the field's own list comes first because the branches below often test one
    // operator and take the other as the remainder.
    if (std::find(info->ops.begin(), info->ops.end(), r.op) == info->ops.end())
        return fail(invalid_operator(r.field, r.op));
    const std::string_view op = r.op;
    auto& values = ctx.values;

    switch (info->family) {
    case RuleFamily::Numeric:
    case RuleFamily::Date:
        return numeric_rule_sql(ctx, info->column, r.field, op, r.value, info->family == RuleFamily::Date);
    case RuleFamily::Text:
        return text_rule_sql(ctx, info->column, r.field, op, r.value);
    case RuleFamily::Name: {
        KESTA_TRY(text, folded_text(r));
        // Two copies, one for the name and one for the title placeholder.
        values.emplace_back(text);
        values.emplace_back(std::move(text));
        const bool exact = op == "is" || op == "isNot";
        // COALESCE matters for the negated operators. With a NULL title and a name that differs,
        // the OR would be NULL, NOT would leave it NULL, and the item would be missing from an
        // isNot result.
        std::string cond = exact ? "(vfold(i.name)=? OR vfold(COALESCE(i.title,''))=?)"
                                 : "(instr(vfold(i.name),?)>0 OR instr(vfold(COALESCE(i.title,'')),?)>0)";
        return negative_op(op) ? "NOT " + cond : cond;
    }
    case RuleFamily::Ext: {
        KESTA_TRY(text, rule_text(r.field, op, r.value));
        // Spaces go first, then leading dots, then case: " .JPG " is bound as "jpg".
        std::string_view t = utf8::trim(text);
        while (!t.empty() && t.front() == '.')
            t.remove_prefix(1);
        values.emplace_back(utf8::to_lower_full(t));
        return std::string(op == "is" ? "i.ext=?" : "i.ext<>?");
    }
    case RuleFamily::Label:
        if (op == "isEmpty")
            return std::string("i.label IS NULL");
        if (op == "isNotEmpty")
            return std::string("i.label IS NOT NULL");
        {
            KESTA_TRY(text, rule_text(r.field, op, r.value));
            // The match is exact, so "Red" is refused. It needs no database, so validation catches
            // an unknown colour as well.
            if (std::find(kLabels.begin(), kLabels.end(), text) == kLabels.end())
                return fail(invalid(fmt::format("label: unknown colour {}", text)));
            values.emplace_back(std::move(text));
            // `NULL<>?` is NULL, not true, so unlabelled items need the explicit test to count as
            // "not red".
            return std::string(op == "is" ? "i.label=?" : "(i.label IS NULL OR i.label<>?)");
        }
    case RuleFamily::Shape: {
        auto shape = parse_shape(r.value);
        if (!shape)
            return fail(invalid("shape: unknown shape"));
        const std::string cond(shape_sql(*shape));
        // An item whose width or height is NULL makes the shape test NULL; COALESCE turns that
        // into false, so such an item counts as not having the shape.
        return op == "is" ? cond : fmt::format("NOT COALESCE({}, 0)", cond);
    }
    case RuleFamily::Color: {
        // The value is parsed before the connection is looked at, so a malformed colour fails
        // validation too. The "1" below is a placeholder condition for that run, whose SQL is
        // discarded.
        KESTA_TRY(cond, color_rule_value(r.value));
        if (!ctx.conn)
            return std::string("1");
        // The matching ids are worked out while the SQL is being built and bound as one JSON list,
        // so the condition reflects the colours at compile time and uses a single placeholder
        // however many items match.
        KESTA_TRY(ids, color_matching_ids(*ctx.conn, cond));
        values.emplace_back(std::move(ids));
        return fmt::format("i.id {}IN (SELECT value FROM json_each(?))", not_prefix(op));
    }
    case RuleFamily::Tags:
        // Tag names resolve to ids only when the condition runs, as colours do.
        if (!ctx.conn && (op == "is" || op == "isNot")) {
            // Read only for its error: a value that is not text, or is too long, must still fail
            // validation.
            KESTA_TRY(text, rule_text(r.field, op, r.value));
            (void)text;
            return std::string("1");
        }
        // The remaining tag operators need no lookup, so they are compiled normally even without a
        // connection.
        [[fallthrough]];
    case RuleFamily::Comment:
    case RuleFamily::Folders:
    case RuleFamily::DorskAlbum:
    case RuleFamily::FinalChanges:
    case RuleFamily::ClientNote: {
        std::string_view exists_sql;
        KESTA_TRY(m, member_select_of(ctx, *info, r, &exists_sql));
        // exists_sql is filled in just when m.exists is set; otherwise it is an empty view and the
        // id list has to be used.
        if (m.exists)
            return fmt::format("{}{}", m.negated ? "NOT " : "", exists_sql);
        return fmt::format("i.id {}IN ({})", m.negated ? "NOT " : "", m.select);
    }
    }
    return fail(invalid(fmt::format("unknown field {}", r.field)));
}

} // namespace

// Gives the id-list form alone, so the caller has to apply `negated` itself. Values are appended
// to ctx.values as in the SQL form, and a tag "is" or "isNot" rule needs ctx.tag_ids or ctx.conn.
Result<MemberSelect, CoreError> member_select(RuleContext& ctx, const RuleField& field, const SmartRule& r) {
    return member_select_of(ctx, field, r, nullptr);
}

Result<std::string, CoreError> rule_text(std::string_view field, std::string_view op,
                                         const json::Value& value) {
    const std::string* text = value.as_string();
    if (!text)
        return fail(invalid(fmt::format("{} {}: value must be text", field, op)));
    // The limit counts Unicode scalars, not bytes: "é" as a single code point counts once although
    // it takes two bytes in UTF-8.
    if (utf8::scalar_count(*text) > kMaxRuleText)
        return fail(invalid(fmt::format("{} {}: text longer than {} characters", field, op, kMaxRuleText)));
    return *text;
}

Result<std::int64_t, CoreError> rule_number(std::string_view field, std::string_view op,
                                            const json::Value& value) {
    KESTA_TRY(n, number_or_fail(field, op, value));
    if (const auto* i = std::get_if<std::int64_t>(&n))
        return *i;
    // floor rounds towards minus infinity, so 3.7 gives 3 and -0.5 gives -1. The cast is in range
    // because read_number has already refused large and non-finite values.
    return static_cast<std::int64_t>(std::floor(std::get<double>(n)));
}

Result<std::string, CoreError> numeric_rule_sql(RuleContext& ctx, std::string_view column,
                                                std::string_view field, std::string_view op,
                                                const json::Value& value, bool date) {
    // Without this check a date with "is" or "isNot" would be accepted by the shared branch below.
    if (date && op != "gt" && op != "lt" && op != "between" && op != "withinDays")
        return fail(invalid_operator(field, op));
    if (op == "is" || op == "isNot" || op == "gt" || op == "lt") {
        KESTA_TRY(n, number_or_fail(field, op, value));
        ctx.values.push_back(to_sql(n));
        if (op == "is")
            return fmt::format("{}=?", column);
        // A missing value counts as different from the number. The other comparisons yield NULL on
        // a missing value, so they do not match it.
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
            // A null end leaves that side open: [null, 10] compiles to `(column<=?)` with the
            // single value 10.
            if (end.is_null())
                continue;
            bounds[k] = read_number(end);
            if (!bounds[k])
                return fail(invalid(fmt::format("{} between: value must be a number", field)));
        }
        if (!bounds[0] && !bounds[1])
            return fail(invalid(fmt::format("{} between: both ends are empty", field)));
        std::string parts;
        // Both ends are inclusive. The lower one is written and bound first, which keeps the
        // values in placeholder order.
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
        // Must come before within_days_bound, whose overflow reasoning holds for non-negative days
        // only.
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
    // NULL and the empty string both count as empty, and isNotEmpty is the exact opposite.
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
    // The template is picked at run time, so fmt cannot check it at compile time and needs
    // runtime(). It can only be one of the literals above; the rule's own text goes into
    // ctx.values, not into the SQL.
    return fmt::format(fmt::runtime(tmpl), column);
}

Result<std::string, CoreError> node_sql(RuleContext& ctx, const SmartNode& node, unsigned depth) {
    // The root is passed in as depth 1, so a tree may have exactly kMaxRuleDepth levels.
    if (depth > kMaxRuleDepth)
        return fail(invalid(fmt::format("rules nested deeper than {} levels", kMaxRuleDepth)));
    // Groups count as well as rules, and the counter lives in ctx so that it covers the whole
    // tree. Each compile therefore needs a fresh context.
    if (++ctx.node_count > kMaxRuleNodes)
        return fail(invalid(fmt::format("more than {} rules", kMaxRuleNodes)));
    if (const auto* rule = std::get_if<SmartRule>(&node))
        return rule_sql(ctx, *rule);

    const auto& group = std::get<SmartGroup>(node);
    // An empty group holds for every item, in either mode, or for none when negated. Without this
    // case the result would be "()", which is not valid SQL.
    if (group.children.empty())
        return std::string(group.negate ? "0" : "1");
    // The parentheses keep a nested OR together: an All group holding (a OR b) and c must not turn
    // into a OR b AND c, where AND binds tighter.
    std::string joined = "(";
    for (std::size_t i = 0; i < group.children.size(); ++i) {
        // Children are compiled from left to right, so their values land in the order of their
        // placeholders. If one fails, the values bound so far stay in ctx, which should then be
        // dropped.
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
    // No connection is set, so colour and exact tag rules have their values checked without being
    // looked up.
    RuleContext ctx;
    KESTA_TRY(sql, node_sql(ctx, node, 1));
    (void)sql;
    return {};
}

// Lists the given folders and their descendants, going below a folder only if its
// show_subfolder_content is 1. If A shows its subfolders and its child B does not, A yields A and
// B but not B's children. UNION rather than UNION ALL drops ids already seen, so the recursion
// ends even on a parent cycle. `inner` enters the SQL as it stands, so pass a placeholder or a
// query, not outside text.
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
        // Scaling by 100 keeps the 5 percent tolerance in whole numbers: at height 1000, widths
        // from 950 to 1050 pass. The height test keeps out 0 by 0, which would otherwise satisfy
        // the BETWEEN.
        return "(i.height>0 AND i.width*100 BETWEEN i.height*95 AND i.height*105)";
    case Shape::Portrait:
        return "(i.width>0 AND i.height*100 > i.width*105 AND i.height < i.width*2)";
    case Shape::Landscape:
        // Takes over right above the square band: at height 1000, widths 1051 to 1999 are
        // landscape, and 2000 is already PanoramaH.
        return "(i.height>0 AND i.width*100 > i.height*105 AND i.width < i.height*2)";
    case Shape::PanoramaH:
        return "(i.height>0 AND i.width >= i.height*2)";
    case Shape::PanoramaV:
        return "(i.width>0 AND i.height >= i.width*2)";
    }
    // Reached only by a value outside the enum, which then matches no item.
    return "0";
}

} // namespace kesta::core

namespace kesta::core {

namespace {

// The count of the program form, or none where it declines.
Result<std::optional<std::int64_t>, CoreError> count_in_memory(Connection& conn, const OtherReader* others,
                                                               const SmartNode& rules, LockView locks) {
    // All tag names in the tree are gathered first, so a single call resolves them before the
    // program is compiled; a tree without them skips the call.
    const TagKeys keys = rule_tag_keys(rules);
    TagIds tags;
    if (!keys.empty()) {
        KESTA_TRY(found, tag_ids_for_keys(conn, keys));
        tags = std::move(found);
    }
    RowColumns columns;
    KESTA_TRY(program, RuleProgram::compile(conn, rules, tags, columns));
    // Declining is not an error. The empty optional sends the caller to SQL, while a real failure
    // is passed on and ends the count.
    if (program.declined())
        return std::optional<std::int64_t>{};
    KESTA_TRY(counted, count_pass(conn, others, std::span(&program, 1), columns, locks));
    // The program can also decline during the pass, after it compiled, so this second check is
    // needed before its count is used.
    if (counted.declined[0])
        return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(counted.counts[0]);
}

} // namespace

Result<std::int64_t, CoreError> ListingOps::count_smart_rules(const SmartNode& rules) {
    // Bad rules fail here, before a reader is taken.
    KESTA_CHECK(validate_smart_rules(rules));
    // One lock view serves both ways of counting, so the SQL fallback judges the same locks as the
    // in-memory pass.
    const LockView locks = lock_view();
    return with_reader([&](Connection& conn) -> Result<std::int64_t, CoreError> {
        const OtherReader others = [this](const CountRead& read) { return with_reader(read); };
        // Judged in memory in one pass over the items; SQL counts what that form declines.
        KESTA_TRY(fast, count_in_memory(conn, &others, rules, locks));
        if (fast)
            return *fast;
        RuleContext ctx;
        // With the connection set, colours and tag names are now really resolved, unlike in the
        // validation run.
        ctx.conn = &conn;
        KESTA_TRY(cond, node_sql(ctx, rules, 1));
        // Items of closed locks stay out, as in the saved folder's listing: the editor's count must
        // neither reveal them nor disagree with the count the same rules show once saved.
        KESTA_TRY(any_locked, any_vfolder_locked(conn, locks));
        const std::string lock_part = any_locked ? fmt::format(" AND {}", not_locked_clause(locks)) : "";
        // Missing, trashed and companion items are left out before the rules apply. The
        // parentheses around the condition keep an OR inside it from escaping these tests.
        const std::string sql = fmt::format("SELECT COUNT(*) FROM items i WHERE i.missing=0 AND "
                                            "i.trashed_at_ms IS NULL\n"
                                            "AND i.companion_of IS NULL{} AND ({})",
                                            lock_part, cond);
        // A large tree tests every item many times over: the items are counted in id ranges side
        // by side on other readers. A few rules count fast in one pass, and a pass that an id list
        // drives (a colour rule's) only gets slower when each range reads the list again.
        constexpr std::uint64_t kSplitFromNodes = 16;
        // Groups are included in node_count, so one group of 15 rules reaches 16 and is split.
        // Passing null instead of the readers keeps the count on this connection.
        KESTA_TRY(counts, run_counts(conn, ctx.node_count >= kSplitFromNodes ? &others : nullptr, sql,
                                     ctx.values, 1));
        return counts.at(0);
    });
}

} // namespace kesta::core
