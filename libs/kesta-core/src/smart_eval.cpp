/*
 * Counts how many items match each of several rule trees in one scan of the items table, without
 * running a query per tree. A tree is first compiled into a flat program: its rules register the
 * columns they read in a shared RowColumns, and membership sub-queries are run then and kept as id
 * sets. The pass selects those columns, loads rows into a RowBlock, and evaluates each program on
 * the whole block with bit masks that follow SQL's three-valued logic. A program is declined when
 * a sub-query fails or a column it reads holds a value its checks reject, and its count is then
 * not usable. Compile every tree of a pass before counting, because the column list fixes both the
 * SELECT and the block's layout.
 */
#include "smart_eval.hpp"

#include "counted_items.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/colors.hpp"
#include "kesta/core/smart_compile.hpp"
#include "kesta/core/tag_key.hpp"
#include "kesta/core/text.hpp"
#include "smart_parts.hpp"

#include <fmt/core.h>

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <map>
#include <memory>
#include <optional>

namespace kesta::core {

namespace {

// Width and height within this bound multiply by 105 without leaving 64 bits.
constexpr std::int64_t kSideBound = std::int64_t{1} << 40;

} // namespace

// Up to kBlockRows rows of a pass, column by column: the values read from the statement once,
// texts and blobs copied out of it, and the folded texts the rules ask for made once per row.
class RowBlock {
public:
    // Place 0 is the item id, which has no checks; the places handed out by RowColumns start at 1,
    // hence one slot more than there are columns. The number of slots is fixed here, so a column
    // added to the list later has no place in this block.
    RowBlock(sqlite3_stmt* st, const RowColumns& columns) : st_(st), cols_(columns.size() + 1) {
        for (std::size_t c = 1; c < cols_.size(); ++c)
            cols_[c].checks = columns.checks(c);
    }

    // Steps to the next rows, leaving out the ids in `skipped`; false when none is left.
    Result<bool, CoreError> fill(Statement& st, const IdSet& skipped) {
        // Resets what belongs to one block. The cells of the columns are not cleared and keep old
        // values, while `done_` survives so that a later call returns false without stepping.
        size_ = 0;
        bad_ = 0;
        arena_.clear();
        for (Column& c : cols_)
            c.fold_done = RowBits{};
        // A statement stepped past its end would start again.
        while (size_ < kBlockRows && !done_) {
            KESTA_TRY(more, st.step());
            if (!more) {
                done_ = true;
                break;
            }
            // A skipped row takes no slot and is not checked, so an odd value in it cannot decline
            // a program.
            if (skipped.contains(sqlite3_column_int64(st_, 0)))
                continue;
            // Each read stores at row `size_`, so the size may grow only after the whole row is
            // in.
            for (std::size_t c = 0; c < cols_.size(); ++c)
                read(c);
            ++size_;
        }
        // The texts' places are fixed only once the arena stops growing.
        for (Column& c : cols_)
            for (std::size_t i = 0; i < size_; ++i)
                if (c.type[i] == SQLITE_TEXT || c.type[i] == SQLITE_BLOB)
                    c.text[i] = std::string_view(arena_).substr(c.at[i], c.len[i]);
        return size_ > 0;
    }

    std::size_t size() const { return size_; }
    // The places of the columns where some row of the block failed its checks.
    std::uint64_t bad_columns() const { return bad_; }

    std::int64_t id(std::size_t i) const { return cols_[0].i64[i]; }
    int type(int col, std::size_t i) const { return cols_[static_cast<std::size_t>(col)].type[i]; }
    std::int64_t i64(int col, std::size_t i) const { return cols_[static_cast<std::size_t>(col)].i64[i]; }
    double real(int col, std::size_t i) const { return cols_[static_cast<std::size_t>(col)].real[i]; }
    // A TEXT or BLOB column's bytes.
    std::string_view text(int col, std::size_t i) const {
        return cols_[static_cast<std::size_t>(col)].text[i];
    }

    // vfold of a column checked as folded text: NULL folds to the empty text.
    const std::string& folded(int col, std::size_t i) {
        // Folds on first request and keeps the result for the block, so several rules on one
        // column share the work. The bit is per row, for example row 70 is bit 6 of word 1. The
        // reference stays good until the same cell is folded for a later block.
        Column& c = cols_[static_cast<std::size_t>(col)];
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        if (!(c.fold_done[i / 64] & bit)) {
            c.fold_done[i / 64] |= bit;
            if (c.type[i] == SQLITE_TEXT)
                c.folded[i] = fold_vietnamese(c.text[i]);
            else
                c.folded[i].clear();
        }
        return c.folded[i];
    }

private:
    // One array per kind of value, all indexed by row. `type` tells which of them holds the cell;
    // the others may still carry a value from an earlier block, so look at the type before
    // reading.
    struct Column {
        std::uint8_t checks = 0;
        std::array<int, kBlockRows> type{};
        std::array<std::int64_t, kBlockRows> i64{};
        std::array<double, kBlockRows> real{};
        // Offset and length within `arena_`, turned into the views of `text` once the block is
        // complete.
        std::array<std::uint32_t, kBlockRows> at{}, len{};
        std::array<std::string_view, kBlockRows> text{};
        std::array<std::string, kBlockRows> folded;
        RowBits fold_done{};
    };

    void read(std::size_t place) {
        Column& c = cols_[place];
        const int col = static_cast<int>(place);
        const std::size_t i = size_;
        // The type is asked before any value is fetched, because SQLite's column accessors may
        // convert the value, after which its type is undefined.
        const int type = sqlite3_column_type(st_, col);
        c.type[i] = type;
        std::string_view bytes;
        if (type == SQLITE_INTEGER) {
            c.i64[i] = sqlite3_column_int64(st_, col);
        } else if (type == SQLITE_FLOAT) {
            c.real[i] = sqlite3_column_double(st_, col);
        } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
            // Fetching the pointer comes before asking for the byte count, the order SQLite
            // documents for getting a length that fits the returned form. A zero-length blob comes
            // back as a null pointer, which is replaced by an empty text.
            const auto* p = type == SQLITE_TEXT ? reinterpret_cast<const char*>(sqlite3_column_text(st_, col))
                                                : static_cast<const char*>(sqlite3_column_blob(st_, col));
            bytes = {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, col))};
            // An offset is kept, not a pointer, because the append below may move the arena's
            // storage.
            c.at[i] = static_cast<std::uint32_t>(arena_.size());
            c.len[i] = static_cast<std::uint32_t>(bytes.size());
            arena_.append(bytes);
        }
        // One failing cell marks its column for the whole block; the row itself stays in. `bytes`
        // still points into the statement here, which is valid until the next step.
        if (c.checks && !passes(c.checks, type, c.i64[i], bytes))
            bad_ |= std::uint64_t{1} << place;
    }

    // NULL passes whatever the checks are, since the rules decide NULL themselves. `v` means
    // something only for an INTEGER, which is why the side check looks at the type before the
    // bound.
    static bool passes(std::uint8_t checks, int type, std::int64_t v, std::string_view bytes) {
        if (type == SQLITE_NULL)
            return true;
        if ((checks & kCheckNumber) && type != SQLITE_INTEGER && type != SQLITE_FLOAT)
            return false;
        if ((checks & kCheckSide) && (type != SQLITE_INTEGER || v > kSideBound || v < -kSideBound))
            return false;
        if ((checks & (kCheckText | kCheckFolded)) && type != SQLITE_TEXT)
            return false;
        // Invalid UTF-8 matters only where the text is going to be folded; a column with just the
        // text check accepts any bytes.
        return !(checks & kCheckFolded) || utf8::is_valid(bytes);
    }

    sqlite3_stmt* st_;
    std::vector<Column> cols_;
    std::string arena_;
    std::size_t size_ = 0;
    std::uint64_t bad_ = 0;
    // Set when the statement has run out, and not reset for the life of the block.
    bool done_ = false;
};

namespace {

using Tri = RuleProgram::Tri;

Tri tri(bool b) {
    return b ? Tri::True : Tri::False;
}

// False wins over NULL, as in SQL: a NULL side cannot rescue a conjunction that already has a
// false one.
Tri tri_and(Tri a, Tri b) {
    if (a == Tri::False || b == Tri::False)
        return Tri::False;
    return a == Tri::Null || b == Tri::Null ? Tri::Null : Tri::True;
}

// Exact, as SQLite compares an integer with a real.
int compare_int_real(std::int64_t i, double r) {
    // Both limits are exact doubles, -2^63 and 2^63. Beyond them the answer follows from the range
    // alone, and the cast below would be undefined.
    if (r < -9223372036854775808.0)
        return 1;
    if (r >= 9223372036854775808.0)
        return -1;
    // The cast drops the fraction towards zero. For 4 against 3.5, y is 3 and 4 > 3 settles it.
    const auto y = static_cast<std::int64_t>(r);
    if (i != y)
        return i < y ? -1 : 1;
    // The whole parts are equal, so the fraction decides: 3 against 3.5 gives -1, and -3 against
    // -3.5 gives 1. Converting `i` loses nothing here, because it equals a value that came from a
    // double.
    const auto s = static_cast<double>(i);
    return s < r ? -1 : (s > r ? 1 : 0);
}

// A numeric cell (INTEGER or FLOAT) against a bound.
inline int compare(const RowBlock& rows, std::size_t i, int col, const RuleProgram::Bound& b) {
    // The cell must not be NULL, since anything but INTEGER is read as a real. num() rules NULL
    // out first, and the number check keeps texts and blobs away.
    if (rows.type(col, i) == SQLITE_INTEGER) {
        const std::int64_t a = rows.i64(col, i);
        if (!b.real)
            return a < b.i64 ? -1 : (a > b.i64 ? 1 : 0);
        return compare_int_real(a, b.f64);
    }
    const double a = rows.real(col, i);
    if (!b.real)
        return -compare_int_real(b.i64, a);
    return a < b.f64 ? -1 : (a > b.f64 ? 1 : 0);
}

// Keeps integers and reals apart so that compare() can stay exact for large integers. Any other
// kind of value leaves the bound as constructed.
RuleProgram::Bound bound_of(const SqlValue& v) {
    RuleProgram::Bound b;
    if (const auto* d = std::get_if<double>(&v)) {
        b.real = true;
        b.f64 = *d;
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        b.i64 = *i;
    }
    return b;
}

// Rows of `a` that are not in `b`. Because `a` limits the result, the unused bits past the block's
// last row stay clear when `b` is inverted.
RowBits and_not(const RowBits& a, const RowBits& b) {
    RowBits out;
    for (std::size_t w = 0; w < out.size(); ++w)
        out[w] = a[w] & ~b[w];
    return out;
}

RowBits both(const RowBits& a, const RowBits& b) {
    RowBits out;
    for (std::size_t w = 0; w < out.size(); ++w)
        out[w] = a[w] & b[w];
    return out;
}

RowBits either(const RowBits& a, const RowBits& b) {
    RowBits out;
    for (std::size_t w = 0; w < out.size(); ++w)
        out[w] = a[w] | b[w];
    return out;
}

bool none(const RowBits& a) {
    return std::all_of(a.begin(), a.end(), [](std::uint64_t w) { return w == 0; });
}

// Calls `f` with each row whose bit is set.
template <class F>
void each_row(const RowBits& rows, F&& f) {
    // Goes in ascending row order. `bits & (bits - 1)` clears the lowest set bit, so the inner
    // loop runs once per set bit and not 64 times per word.
    for (std::size_t w = 0; w < rows.size(); ++w)
        for (std::uint64_t bits = rows[w]; bits; bits &= bits - 1)
            f(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
}

} // namespace

// Returns the column's place in the SELECT, counted from 1 because the id is at 0. Places already
// given out do not change, since names are only appended.
int RowColumns::add(std::string_view column, std::uint8_t checks) {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == column) {
            // Rules that share a column share its checks too. If one rule asks for text and
            // another for foldable text, a cell with broken UTF-8 declines the programs of both.
            checks_[i] |= checks;
            return static_cast<int>(i) + 1;
        }
    // The place is used as a bit number in a 64-bit mask, so the number of columns has to stay
    // bounded.
    assert(names_.size() < kMax);
    names_.emplace_back(column);
    checks_.push_back(checks);
    return static_cast<int>(names_.size());
}

// The order here must match the places returned by add(), because the block reads columns by
// number.
std::string RowColumns::select_list() const {
    std::string out = "i.id";
    for (const auto& n : names_)
        out += ", " + n;
    return out;
}

// Compiles one tree into a program: children before their group.
class ProgramBuilder {
public:
    // Serves one tree, as take() moves the program out. The column list belongs to the caller and
    // may already hold columns from other trees.
    ProgramBuilder(Connection& conn, const TagIds& tags, RowColumns& columns)
        : conn_(conn), tags_(tags), columns_(columns) {}

    // Returns the index of the new node in `nodes_`. `cost_` gets one entry at every push to
    // `nodes_`, so both can be indexed by the same number.
    Result<std::uint32_t, CoreError> node(const SmartNode& node) {
        if (const auto* rule = std::get_if<SmartRule>(&node)) {
            KESTA_TRY(t, test(node, *rule));
            // The variant's index is stored in the node and drives the switch in
            // RuleProgram::test, so reordering the alternatives of Test means changing that switch
            // and kTestCost as well.
            const auto kind = static_cast<std::uint8_t>(t.index());
            p_.tests_.push_back(std::move(t));
            // For a rule, `first` is the place in `tests_` and the count is unused; for a group,
            // they give a range of `kids_`.
            p_.nodes_.push_back(RuleProgram::Node{false, false, false, kind,
                                                  static_cast<std::uint32_t>(p_.tests_.size() - 1), 0});
            cost_.push_back(kTestCost[kind]);
            return static_cast<std::uint32_t>(p_.nodes_.size() - 1);
        }
        const auto& group = std::get<SmartGroup>(node);
        // Collected locally first, since the recursion appends the kids of nested groups to
        // `kids_`, and one group's kids must lie there side by side.
        std::vector<std::uint32_t> kids;
        kids.reserve(group.children.size());
        for (const auto& child : group.children) {
            KESTA_TRY(k, this->node(child));
            kids.push_back(k);
        }
        // AND and OR of three-valued logic do not depend on their order, and the row checks keep
        // SQL's errors out of the way, so the cheap tests go first: most rows are decided before a
        // name is folded or a palette read.
        std::stable_sort(kids.begin(), kids.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return cost_[a] < cost_[b]; });
        // A group costs 1 plus its children. One number rule and one text rule make 1 + 1 + 8 =
        // 10, so that group is placed before a single colour rule at 50.
        std::uint32_t cost = 1;
        for (const std::uint32_t k : kids)
            cost += cost_[k];
        p_.nodes_.push_back(RuleProgram::Node{true, group.mode == GroupMode::Any, group.negate, 0,
                                              static_cast<std::uint32_t>(p_.kids_.size()),
                                              static_cast<std::uint32_t>(kids.size())});
        p_.kids_.insert(p_.kids_.end(), kids.begin(), kids.end());
        cost_.push_back(cost);
        return static_cast<std::uint32_t>(p_.nodes_.size() - 1);
    }

    // Call it once, with the index returned for the top node. The sets and tests move along with
    // the program.
    RuleProgram take(std::uint32_t root) {
        p_.root_ = root;
        return std::move(p_);
    }

private:
    using Test = RuleProgram::Test;

    // What judging one row costs, roughly, by the Test alternative: a number, a short text, a
    // shape or a set's bit next to nothing (these keep the order they were written in), a folded
    // text more, a palette read as JSON most.
    static constexpr std::uint32_t kTestCost[] = {1, 8, 8, 1, 1, 1, 50};
    static_assert(std::size(kTestCost) == std::variant_size_v<RuleProgram::Test>);

    // Registers the column for the pass and notes it in this program's own mask. count_range
    // compares that mask with the block's bad columns, so a test that reads a column without going
    // through here would miss a failed check.
    int column(std::string_view name, std::uint8_t checks) {
        const int at = columns_.add(name, checks);
        p_.columns_ |= std::uint64_t{1} << at;
        return at;
    }

    // The values the SQL form binds for a rule on the item's own columns: the same readers, so
    // the same numbers and folded texts.
    static Result<std::vector<SqlValue>, CoreError> bound_values(const SmartNode& node) {
        // The SQL text is built only for its side effect of filling the context with values, in
        // the order of their placeholders.
        RuleContext ctx;
        KESTA_TRY(sql, node_sql(ctx, node, 1));
        (void)sql;
        return std::move(ctx.values);
    }

    // A value that is not a string gives the empty text.
    static std::string text_of(const SqlValue& v) {
        const auto* s = std::get_if<std::string>(&v);
        return s ? *s : std::string();
    }

    // Turns one rule into its Test: finds the family of the field, registers the columns with the
    // checks the evaluation relies on, and picks the operator. An unknown field, unreadable value
    // or unknown shape fails the whole compilation, unlike a failing sub-query, which only
    // declines the program.
    Result<Test, CoreError> test(const SmartNode& node, const SmartRule& r) {
        const RuleField* field = find_rule_field(r.field);
        if (!field)
            return fail(CoreError::invalid_argument(fmt::format("unknown field {}", r.field)));
        const std::string_view op = r.op;
        switch (field->family) {
        case RuleFamily::Numeric:
        case RuleFamily::Date: {
            KESTA_TRY(values, bound_values(node));
            RuleProgram::Num t;
            t.col = column(field->column, kCheckNumber);
            if (op == "between" || op == "withinDays") {
                t.op = RuleProgram::NumOp::Range;
                // Counts the bound values, not the ends. An open end binds nothing: for [null, 10]
                // the low end is skipped and the high end takes value 0.
                std::size_t next = 0;
                const json::Array* ends = r.value.as_array();
                // The test for "withinDays" must come first: such a rule has only a low bound, and
                // `ends` may then be null and must not be dereferenced.
                if (op == "withinDays" || !(*ends)[0].is_null()) {
                    t.low = bound_of(values.at(next++));
                    t.has_low = true;
                }
                if (op == "between" && !(*ends)[1].is_null()) {
                    t.high = bound_of(values.at(next++));
                    t.has_high = true;
                }
            } else {
                // The operators differ in how they treat NULL: "isNot" accepts a row without a
                // value, while the other three leave it undetermined.
                t.op = op == "is"      ? RuleProgram::NumOp::Eq
                       : op == "isNot" ? RuleProgram::NumOp::NullOrNe
                       : op == "gt"    ? RuleProgram::NumOp::Gt
                                       : RuleProgram::NumOp::Lt;
                t.low = bound_of(values.at(0));
            }
            return Test(t);
        }
        case RuleFamily::Text: {
            KESTA_TRY(values, bound_values(node));
            RuleProgram::Text t;
            const bool emptiness = op == "isEmpty" || op == "isNotEmpty";
            // Asking whether a text is empty needs no folding, so broken UTF-8 need not decline
            // the program.
            t.col = column(field->column, emptiness ? kCheckText : kCheckFolded);
            t.op = op == "is"            ? RuleProgram::TextOp::Eq
                   : op == "isNot"       ? RuleProgram::TextOp::Ne
                   : op == "contains"    ? RuleProgram::TextOp::Contains
                   : op == "notContains" ? RuleProgram::TextOp::NotContains
                   : op == "isEmpty"     ? RuleProgram::TextOp::Empty
                                         : RuleProgram::TextOp::NotEmpty;
            // The emptiness operators can come without a bound value, so the first one is taken
            // only if it exists.
            if (!values.empty())
                t.value = text_of(values[0]);
            return Test(t);
        }
        case RuleFamily::Name: {
            KESTA_TRY(values, bound_values(node));
            RuleProgram::Name t;
            t.name_col = column("i.name", kCheckFolded);
            t.title_col = column("i.title", kCheckFolded);
            // `exact` selects comparison of the whole text over a search inside it, and `negated`
            // turns the combined result of name and title around.
            t.exact = op == "is" || op == "isNot";
            t.negated = op == "isNot" || op == "notContains";
            t.value = text_of(values.at(0));
            return Test(t);
        }
        case RuleFamily::Ext: {
            KESTA_TRY(values, bound_values(node));
            // With PlainOp::Ne a NULL extension stays undetermined, unlike the label below, where
            // "isNot" accepts NULL. The bytes are compared unfolded.
            return Test(RuleProgram::Plain{column("i.ext", kCheckText),
                                           op == "is" ? RuleProgram::PlainOp::Eq : RuleProgram::PlainOp::Ne,
                                           text_of(values.at(0))});
        }
        case RuleFamily::Label: {
            KESTA_TRY(values, bound_values(node));
            RuleProgram::Plain t;
            t.col = column("i.label", kCheckText);
            t.op = op == "is"        ? RuleProgram::PlainOp::Eq
                   : op == "isNot"   ? RuleProgram::PlainOp::NullOrNe
                   : op == "isEmpty" ? RuleProgram::PlainOp::IsNull
                                     : RuleProgram::PlainOp::NotNull;
            if (!values.empty())
                t.value = text_of(values[0]);
            return Test(t);
        }
        case RuleFamily::Shape: {
            auto shape = parse_shape(r.value);
            if (!shape)
                return fail(CoreError::invalid_argument("shape: unknown shape"));
            return Test(RuleProgram::ShapeTest{column("i.width", kCheckSide), column("i.height", kCheckSide),
                                               *shape, op == "isNot"});
        }
        case RuleFamily::Color: {
            KESTA_TRY(cond, color_rule_value(r.value));
            // No checks here: hue() takes whatever type the cell has and treats anything but text
            // or blob as no colour.
            return Test(RuleProgram::Hue{column("i.palette_json", 0), column("i.primary_rgb", 0),
                                         lab_cond(cond), op == "isNot"});
        }
        case RuleFamily::Tags:
        case RuleFamily::Comment:
        case RuleFamily::Folders:
        case RuleFamily::DorskAlbum:
        case RuleFamily::FinalChanges:
        case RuleFamily::ClientNote: {
            // The connection and tag ids are handed over for building the member query, whose
            // bound values are collected in the same context.
            RuleContext ctx;
            ctx.conn = &conn_;
            ctx.tag_ids = &tags_;
            KESTA_TRY(m, member_select(ctx, *field, r));
            // Select text and values together identify a set. Two rules with the same SQL but
            // different values need different keys, and the \x1f separator keeps the values 1, 23
            // apart from 12, 3.
            std::string key = m.select;
            for (const auto& v : ctx.values)
                std::visit([&](const auto& x) { key += fmt::format("\x1f{}", x); }, v);
            return Test(RuleProgram::Member{add_set(key, m.select, ctx.values), m.exists, m.negated});
        }
        }
        return fail(CoreError::invalid_argument(fmt::format("unknown field {}", r.field)));
    }

    // The ids a sub-query selects, read once however many rules of the tree ask the same. A
    // failing query, or an id that is no integer (which SQL would compare by its own affinity
    // rules), declines the program.
    std::size_t add_set(const std::string& key, const std::string& select, std::span<const SqlValue> values) {
        if (auto it = set_at_.find(key); it != set_at_.end())
            return it->second;
        RuleProgram::MemberSet out;
        // The lambda gives the error macros something to return from, so a failure ends up in
        // `ids` and not in the caller's result.
        auto ids = [&]() -> Result<std::vector<std::int64_t>, CoreError> {
            KESTA_TRY(st, conn_.prepare_cached(select));
            KESTA_CHECK(bind_values(st, values));
            std::vector<std::int64_t> ids;
            for (;;) {
                KESTA_TRY(row, st.step());
                if (!row)
                    return ids;
                const int t = sqlite3_column_type(st.get(), 0);
                if (t == SQLITE_INTEGER)
                    ids.push_back(sqlite3_column_int64(st.get(), 0));
                else if (t == SQLITE_NULL)
                    out.has_null = true;
                else
                    return fail(CoreError::sqlite("not an item id"));
            }
        }();
        if (ids)
            out.ids = IdSet(std::move(*ids));
        else
            p_.declined_ = true;
        // A set is stored even after a failure, so the returned index is valid and the rest of the
        // tree can still be compiled. The program is marked as declined by then.
        p_.sets_.push_back(std::move(out));
        set_at_.emplace(key, p_.sets_.size() - 1);
        return p_.sets_.size() - 1;
    }

    Connection& conn_;
    const TagIds& tags_;
    RowColumns& columns_;
    RuleProgram p_;
    std::vector<std::uint32_t> cost_; // per node
    std::map<std::string, std::size_t, std::less<>> set_at_;
};

// Sub-queries run here, so the program holds the memberships as they were at compile time and does
// not see later changes. The caller's column list grows with what this tree reads, and keeps those
// columns even if the compilation fails midway.
Result<RuleProgram, CoreError> RuleProgram::compile(Connection& conn, const SmartNode& root,
                                                    const TagIds& tags, RowColumns& columns) {
    ProgramBuilder b(conn, tags, columns);
    KESTA_TRY(top, b.node(root));
    return b.take(top);
}

std::int64_t RuleProgram::count(RowBlock& rows) const {
    // One bit per filled row. With 70 rows, word 0 is full and word 1 has its low 6 bits set; the
    // slots after them hold stale cells and must not be judged.
    RowBits all{};
    for (std::size_t i = 0; i < rows.size(); ++i)
        all[i / 64] |= std::uint64_t{1} << (i % 64);
    // Only true rows count. A NULL at the top is left out, as a WHERE clause would do.
    const Masks m = eval(rows, nodes_[root_], all);
    std::int64_t n = 0;
    for (const std::uint64_t w : m.t)
        n += std::popcount(w);
    return n;
}

// Answers for the rows in `active` with two masks: `t` for true and `n` for NULL. An active row in
// neither is false, and rows outside `active` appear in none.
RuleProgram::Masks RuleProgram::eval(RowBlock& rows, const Node& n, const RowBits& active) const {
    if (!n.group)
        return test(rows, n, active);
    Masks out;
    // As node_sql writes it: an empty group is "1", or "0" negated, without COALESCE.
    if (n.count == 0) {
        if (!n.negate)
            out.t = active;
        return out;
    }
    // An "all" group asks each child only about the rows no child has made false yet, an "any"
    // group about the rows no child has made true, as SQL's AND and OR stop.
    RowBits open = active, nulls{};
    // Take an "all" group and rows 0, 1, 2. The first child says true, NULL, false: row 2 is
    // decided, rows 0 and 1 stay open, and row 1 is noted as NULL. The second child says true,
    // false: row 1 is decided as false after all. Only row 0 is left, so it is true. The loop ends
    // early once no row is open.
    for (std::uint32_t k = n.first, end = n.first + n.count; k < end && !none(open); ++k) {
        const Node& kid = nodes_[kids_[k]];
        const Masks m = kid.group ? eval(rows, kid, open) : test(rows, kid, open);
        // A NULL does not decide a row, because a later child can still make an "all" group false
        // or an "any" group true.
        const RowBits decided = n.any ? m.t : and_not(open, either(m.t, m.n));
        open = and_not(open, decided);
        nulls = either(nulls, m.n);
    }
    // The rows still open are undetermined where some child was NULL.
    out.n = both(nulls, open);
    // The meaning of the open rows depends on the mode. In an "any" group, the rows that left were
    // made true; in an "all" group, those that stayed are true unless some child was NULL.
    out.t = n.any ? and_not(active, open) : and_not(open, out.n);
    // "NOT COALESCE(x, 0)": an undetermined group counts as false before it is negated.
    if (n.negate) {
        // Starting from `active` turns both false and NULL rows into true ones, so nothing is
        // undetermined after a negation.
        out.t = and_not(active, out.t);
        out.n = RowBits{};
    }
    return out;
}

// Picks the kind of test once and then runs it over the active rows, writing true and NULL bits. A
// false row leaves no trace in either mask.
RuleProgram::Masks RuleProgram::test(RowBlock& rows, const Node& rule, const RowBits& active) const {
    Masks out;
    const Test& t = tests_[rule.first];
    const auto run = [&](auto&& one) {
        each_row(active, [&](std::size_t i) {
            const Tri v = one(i);
            const std::uint64_t bit = std::uint64_t{1} << (i % 64);
            if (v == Tri::True)
                out.t[i / 64] |= bit;
            else if (v == Tri::Null)
                out.n[i / 64] |= bit;
        });
    };
    // The case numbers are the variant's indices, taken from index() at compile time, so the
    // unchecked get_if pointers are not null.
    switch (rule.kind) {
    case 0:
        run([&, &x = *std::get_if<0>(&t)](std::size_t i) { return num(rows, i, x); });
        break;
    case 1:
        run([&, &x = *std::get_if<1>(&t)](std::size_t i) { return text(rows, i, x); });
        break;
    case 2:
        run([&, &x = *std::get_if<2>(&t)](std::size_t i) { return name(rows, i, x); });
        break;
    case 3:
        run([&, &x = *std::get_if<3>(&t)](std::size_t i) { return plain(rows, i, x); });
        break;
    case 4:
        run([&, &x = *std::get_if<4>(&t)](std::size_t i) { return shape(rows, i, x); });
        break;
    case 5:
        run([&, &x = *std::get_if<5>(&t)](std::size_t i) { return member(rows, i, x); });
        break;
    default:
        run([&, &x = *std::get_if<6>(&t)](std::size_t i) { return hue(rows, i, x); });
    }
    return out;
}

// The NULL case has to come first, because compare() would otherwise read a stale real from the
// slot.
RuleProgram::Tri RuleProgram::num(const RowBlock& rows, std::size_t i, const Num& t) {
    if (rows.type(t.col, i) == SQLITE_NULL)
        return t.op == NumOp::NullOrNe ? Tri::True : Tri::Null;
    switch (t.op) {
    case NumOp::Eq:
        return tri(compare(rows, i, t.col, t.low) == 0);
    case NumOp::NullOrNe:
        return tri(compare(rows, i, t.col, t.low) != 0);
    case NumOp::Gt:
        return tri(compare(rows, i, t.col, t.low) > 0);
    case NumOp::Lt:
        return tri(compare(rows, i, t.col, t.low) < 0);
    case NumOp::Range:
        // Both ends are inclusive, and a missing end does not limit. With low 5 and no high, 5 and
        // 900 match and 4 does not.
        return tri((!t.has_low || compare(rows, i, t.col, t.low) >= 0) &&
                   (!t.has_high || compare(rows, i, t.col, t.high) <= 0));
    }
    return Tri::Null;
}

// Does not yield NULL for these operators: a NULL cell folds to the empty text, so "isNot" and
// "notContains" with a non-empty value are true for it. The emptiness operators check the type
// before the text, whose view may be stale for a NULL.
RuleProgram::Tri RuleProgram::text(RowBlock& rows, std::size_t i, const Text& t) {
    switch (t.op) {
    case TextOp::Empty:
        return tri(rows.type(t.col, i) == SQLITE_NULL || rows.text(t.col, i).empty());
    case TextOp::NotEmpty:
        return tri(rows.type(t.col, i) != SQLITE_NULL && !rows.text(t.col, i).empty());
    case TextOp::Eq:
        return tri(rows.folded(t.col, i) == t.value);
    case TextOp::Ne:
        return tri(rows.folded(t.col, i) != t.value);
    case TextOp::Contains:
        return tri(rows.folded(t.col, i).find(t.value) != std::string::npos);
    case TextOp::NotContains:
        return tri(rows.folded(t.col, i).find(t.value) == std::string::npos);
    }
    return Tri::Null;
}

// The negation covers both columns together, so "notContains" holds only if neither name nor title
// contains the value. A NULL title counts as empty text and leaves the name to decide.
RuleProgram::Tri RuleProgram::name(RowBlock& rows, std::size_t i, const Name& t) {
    const auto hit = [&](int col) {
        const std::string& f = rows.folded(col, i);
        return t.exact ? f == t.value : f.find(t.value) != std::string::npos;
    };
    // The title is folded only when the name does not decide.
    return tri((hit(t.name_col) || hit(t.title_col)) != t.negated);
}

// Compares the stored bytes as they are, so upper and lower case differ. The view is read only for
// cells that are not NULL.
RuleProgram::Tri RuleProgram::plain(const RowBlock& rows, std::size_t i, const Plain& t) {
    const bool null = rows.type(t.col, i) == SQLITE_NULL;
    switch (t.op) {
    case PlainOp::IsNull:
        return tri(null);
    case PlainOp::NotNull:
        return tri(!null);
    case PlainOp::Eq:
        return null ? Tri::Null : tri(rows.text(t.col, i) == t.value);
    case PlainOp::Ne:
        return null ? Tri::Null : tri(rows.text(t.col, i) != t.value);
    case PlainOp::NullOrNe:
        return null ? Tri::True : tri(rows.text(t.col, i) != t.value);
    }
    return Tri::Null;
}

RuleProgram::Tri RuleProgram::shape(const RowBlock& rows, std::size_t i, const ShapeTest& t) {
    const auto side = [&](int col) {
        return rows.type(col, i) == SQLITE_NULL ? std::nullopt
                                                : std::optional<std::int64_t>(rows.i64(col, i));
    };
    // A NULL side becomes an empty optional, so an old integer in the slot is not taken for a
    // size.
    const std::optional<std::int64_t> w = side(t.width_col), h = side(t.height_col);
    // Each comparison is NULL when a side it names is.
    const auto cmp = [](bool known, auto value) { return known ? tri(value()) : Tri::Null; };
    const bool wh = w && h;
    // Stays NULL if the sizes do not settle the shape. The negation at the end turns that into
    // true, so an item without width and height matches "isNot" for any shape here.
    Tri out = Tri::Null;
    switch (t.shape) {
    case Shape::Square:
        // With height 1000, widths from 950 to 1050 are square, both ends included. If the width
        // is NULL and the height is 0, the first comparison is false and so is the result, not
        // NULL.
        out = tri_and(cmp(h.has_value(), [&] { return *h > 0; }),
                      cmp(wh, [&] { return *w * 100 >= *h * 95 && *w * 100 <= *h * 105; }));
        break;
    case Shape::Portrait:
        // With width 1000, heights from 1051 to 1999 are portrait; 2000 already belongs to
        // PanoramaV. Multiplying keeps this in whole numbers, with no division by a zero side.
        out = tri_and(
            tri_and(cmp(w.has_value(), [&] { return *w > 0; }), cmp(wh, [&] { return *h * 100 > *w * 105; })),
            cmp(wh, [&] { return *h < *w * 2; }));
        break;
    case Shape::Landscape:
        out = tri_and(
            tri_and(cmp(h.has_value(), [&] { return *h > 0; }), cmp(wh, [&] { return *w * 100 > *h * 105; })),
            cmp(wh, [&] { return *w < *h * 2; }));
        break;
    case Shape::PanoramaH:
        out = tri_and(cmp(h.has_value(), [&] { return *h > 0; }), cmp(wh, [&] { return *w >= *h * 2; }));
        break;
    case Shape::PanoramaV:
        out = tri_and(cmp(w.has_value(), [&] { return *w > 0; }), cmp(wh, [&] { return *h >= *w * 2; }));
        break;
    }
    // isNot is "NOT COALESCE(shape, 0)".
    if (t.negated)
        return out == Tri::True ? Tri::False : Tri::True;
    return out;
}

RuleProgram::Tri RuleProgram::member(const RowBlock& rows, std::size_t i, const Member& t) const {
    const MemberSet& set = sets_[t.set];
    // An id that was found is a definite answer, and so is an absent one when the set has no NULL.
    // For an EXISTS test a NULL in the set plays no part.
    const bool in = set.ids.contains(rows.id(i));
    if (t.exists || in || !set.has_null)
        return tri(in != t.negated);
    return Tri::Null; // "x [NOT] IN (..., NULL)" for an x not listed
}

RuleProgram::Tri RuleProgram::hue(const RowBlock& rows, std::size_t i, const Hue& t) {
    // As the colour scan reads the documents: text or blob bytes, anything else no colour.
    const auto doc = [&](int col) -> std::optional<std::string_view> {
        const int type = rows.type(col, i);
        if (type != SQLITE_TEXT && type != SQLITE_BLOB)
            return std::nullopt;
        return rows.text(col, i);
    };
    // The match is a plain yes or no, so an item with neither document is no match, and "isNot" is
    // true for it unless colors_match says otherwise for two empty inputs.
    const bool in = colors_match(std::span(&t.target, 1), doc(t.palette_col), doc(t.primary_col));
    return tri(in != t.negated);
}

// Walks the tree with its own stack of pointers into `root` and gathers the keys of the tags named
// in rules. The order of the walk does not matter, as the result is a set.
TagKeys rule_tag_keys(const SmartNode& root) {
    TagKeys keys;
    std::vector<const SmartNode*> todo{&root};
    while (!todo.empty()) {
        const SmartNode* n = todo.back();
        todo.pop_back();
        if (const auto* g = std::get_if<SmartGroup>(n)) {
            for (const auto& c : g->children)
                todo.push_back(&c);
            continue;
        }
        const auto& r = std::get<SmartRule>(*n);
        // Other operators and values that are not strings are passed over without an error.
        if (r.field == "tags" && (r.op == "is" || r.op == "isNot"))
            if (const std::string* text = r.value.as_string())
                keys.insert(tag_key(*text));
    }
    return keys;
}

namespace {

constexpr std::string_view kSetAsideSql = "SELECT id FROM items WHERE trashed_at_ms IS NOT NULL\n"
                                          "UNION ALL SELECT id FROM items WHERE companion_of IS NOT NULL";

// One id range (or the whole library) of a pass.
Result<void, CoreError> count_range(Connection& conn, const std::string& sql,
                                    std::optional<std::pair<std::int64_t, std::int64_t>> range,
                                    std::span<const RuleProgram> programs, const RowColumns& columns,
                                    const IdSet& skipped, PassCounts& out) {
    // The suffix extends the WHERE clause that the caller's SQL ends with. BETWEEN includes both
    // ends, so ranges that shared an id would count that item twice.
    KESTA_TRY(st, conn.prepare_cached(range ? sql + " AND i.id BETWEEN ? AND ?" : sql));
    if (range) {
        KESTA_CHECK(st.bind(1, range->first));
        KESTA_CHECK(st.bind(2, range->second));
    }
    // A block holds a few hundred kilobytes: on the heap.
    auto rows = std::make_unique<RowBlock>(st.get(), columns);
    // Programs still being counted. When the last one is declined, the loop stops and the
    // remaining rows are not read.
    std::size_t live = 0;
    for (std::size_t k = 0; k < programs.size(); ++k)
        live += out.declined[k] ? 0 : 1;
    while (live > 0) {
        KESTA_TRY(more, rows->fill(st, skipped));
        if (!more)
            break;
        for (std::size_t k = 0; k < programs.size(); ++k) {
            if (out.declined[k])
                continue;
            // Checked before counting, since a test may rely on the types the checks promise.
            // Other programs go on with the same block if they do not read the bad column.
            if (programs[k].columns() & rows->bad_columns()) {
                // Counts from earlier blocks stay in `counts[k]`, so that number is partial and
                // must be ignored once this flag is set.
                out.declined[k] = true;
                --live;
                continue;
            }
            out.counts[k] += programs[k].count(*rows);
        }
    }
    return {};
}

} // namespace

// Counts all programs over the same rows, on the given connection or split by id ranges over other
// readers. `columns` must be the list the programs were compiled with, since they refer to its
// places.
Result<PassCounts, CoreError> count_pass(Connection& conn, const OtherReader* others,
                                         std::span<const RuleProgram> programs, const RowColumns& columns,
                                         LockView locks) {
    PassCounts total;
    total.counts.assign(programs.size(), 0);
    total.declined.resize(programs.size());
    for (std::size_t k = 0; k < programs.size(); ++k)
        total.declined[k] = programs[k].declined();
    // Also true for an empty list of programs; either way there is nothing to scan for.
    if (std::all_of(total.declined.begin(), total.declined.end(), [](bool d) { return d; }))
        return total;
    // Items in the Trash, companions and the items of closed locks, from their own indexes: the
    // pass then reads no column past the ones the rules test.
    KESTA_TRY(left_out, items_set_aside(conn, {}));
    KESTA_TRY(any_locked, any_vfolder_locked(conn, locks));
    if (any_locked) {
        KESTA_TRY(closed, closed_item_ids(conn, locks));
        left_out.insert(left_out.end(), closed.begin(), closed.end());
    }
    // Built once and then only read, so the parallel ranges can share it.
    const IdSet skipped(std::move(left_out));
    // The unary plus keeps SQLite from using an index on `missing` for this condition, which
    // leaves the scan to go by id. The id must be selected first, as the block expects it at place
    // 0.
    const std::string sql = "SELECT " + columns.select_list() + " FROM items i WHERE +i.missing=0";
    KESTA_TRY(ranges, split_id_ranges(conn, others));
    // No ranges means no split: the whole table is counted on the caller's connection, straight
    // into `total`.
    if (ranges.empty()) {
        KESTA_CHECK(count_range(conn, sql, std::nullopt, programs, columns, skipped, total));
        return total;
    }
    // Each range starts from a copy of `total`, with zero counts and the programs declined so far,
    // so it does not evaluate those again.
    std::vector<PassCounts> parts(ranges.size(), total);
    // Filled with a failure up front, so a slot that was not written could not pass for a counted
    // range.
    std::vector<Result<std::vector<std::int64_t>, CoreError>> results(ranges.size(),
                                                                      fail(CoreError::sqlite("not counted")));
    tbb::parallel_for(std::size_t{0}, ranges.size(), [&](std::size_t p) {
        // Each task writes to its own `results[p]` and `parts[p]`, so no lock is needed. The
        // counts travel through `parts`; the empty vector only satisfies the reader's return type.
        results[p] = (*others)([&](Connection& c) -> Result<std::vector<std::int64_t>, CoreError> {
            KESTA_CHECK(count_range(c, sql, ranges[p], programs, columns, skipped, parts[p]));
            return std::vector<std::int64_t>{};
        });
    });
    // Merged after the parallel part, on one thread. One failed range fails the whole pass,
    // because the sum would lack its items.
    for (std::size_t p = 0; p < ranges.size(); ++p) {
        if (!results[p])
            return fail(std::move(results[p]).error());
        // A program declined in a single range is declined overall: its counts from the other
        // ranges cover just part of the library.
        for (std::size_t k = 0; k < programs.size(); ++k) {
            total.counts[k] += parts[p].counts[k];
            if (parts[p].declined[k])
                total.declined[k] = true;
        }
    }
    return total;
}

} // namespace kesta::core
