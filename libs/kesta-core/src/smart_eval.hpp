#pragma once
// The in-memory form of a rule tree, for counts. One pass over the live items reads the columns
// the rules test and judges each row as the SQL condition of node_sql does, NULLs included; each
// rule about other tables is the set of item ids its sub-query selects, read once before the pass.
//
// SQL's answer does not depend on the order in which AND and OR read their terms, but its errors
// do (vfold fails on a blob, say, only where it is reached). So a row holding any value that SQL
// could fail on or judge by rules this form does not follow (text in a number column, a blob, text
// that is not UTF-8, a side too large to multiply exactly), in any column a program reads, makes
// that program decline, as does a sub-query that fails; the caller then counts that tree with SQL
// and the answer, or the error, is the SQL form's own.
#include "id_set.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/colors.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/smart_rules.hpp"
#include "kesta/core/sqlite.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesta::core {

// What a column's values must be for the in-memory form to judge them.
enum ColumnCheck : std::uint8_t {
    kCheckNumber = 1, // NULL, an integer or a real
    kCheckSide = 2,   // NULL or an integer small enough to multiply by 105
    kCheckText = 4,   // NULL or text
    kCheckFolded = 8, // NULL or UTF-8 text
};

// The item columns one pass reads after i.id, each with the checks its rules need.
class RowColumns {
public:
    static constexpr std::size_t kMax = 63;

    // The column's place in the row (i.id is 0).
    int add(std::string_view column, std::uint8_t checks);
    std::string select_list() const;
    std::size_t size() const { return names_.size(); }
    std::uint8_t checks(std::size_t place) const { return checks_[place - 1]; }

private:
    std::vector<std::string> names_;
    std::vector<std::uint8_t> checks_;
};

class RowBlock;

// The rows of a block a pass judges at once, one bit each.
inline constexpr std::size_t kBlockRows = 256;
using RowBits = std::array<std::uint64_t, kBlockRows / 64>;

class RuleProgram {
public:
    // A tree that validate_smart_rules accepts. `tags` holds the tag names of the tree resolved
    // (rule_tag_keys); the sub-queries run on `conn`.
    static Result<RuleProgram, CoreError> compile(Connection& conn, const SmartNode& root, const TagIds& tags,
                                                  RowColumns& columns);

    // Set when a sub-query could not be judged in memory: count this tree with SQL.
    bool declined() const { return declined_; }
    // The row places of the columns it reads, one bit each.
    std::uint64_t columns() const { return columns_; }

    // The rows of the block that pass (a NULL condition does not). The block's values have passed
    // the checks of every column this program reads.
    std::int64_t count(RowBlock& rows) const;

    enum class Tri : std::uint8_t { False, True, Null };

    enum class NumOp { Eq, NullOrNe, Gt, Lt, Range };
    // A bound value: an integer, or a real for fractional rule numbers.
    struct Bound {
        bool real = false;
        std::int64_t i64 = 0;
        double f64 = 0;
    };
    struct Num {
        int col = 0;
        NumOp op = NumOp::Eq;
        Bound low, high; // Range: the present ends
        bool has_low = false, has_high = false;
    };
    enum class TextOp { Eq, Ne, Contains, NotContains, Empty, NotEmpty };
    struct Text {
        int col = 0;
        TextOp op = TextOp::Eq;
        std::string value; // folded
    };
    struct Name {
        int name_col = 0, title_col = 0;
        bool exact = false, negated = false;
        std::string value; // folded
    };
    enum class PlainOp { Eq, Ne, NullOrNe, IsNull, NotNull };
    struct Plain {
        int col = 0;
        PlainOp op = PlainOp::Eq;
        std::string value;
    };
    struct ShapeTest {
        int width_col = 0, height_col = 0;
        Shape shape = Shape::Square;
        bool negated = false;
    };
    struct Member {
        std::size_t set = 0;
        bool exists = false, negated = false;
    };
    // The colour scan's own test on the row: the pass reads only present, untrashed items, so the
    // item is among the scan's ids exactly when its documents match.
    struct Hue {
        int palette_col = 0, primary_col = 0;
        LabCond target{};
        bool negated = false;
    };
    using Test = std::variant<Num, Text, Name, Plain, ShapeTest, Member, Hue>;

    // A group, or a rule whose test is tests_[first], of the variant's alternative `kind`.
    struct Node {
        bool group = false, any = false, negate = false;
        std::uint8_t kind = 0;
        std::uint32_t first = 0, count = 0; // a group's children in kids_
    };

    struct MemberSet {
        IdSet ids;
        bool has_null = false; // "x IN (...)" is then NULL, not false, for ids not in the set
    };

    // Rows true and rows NULL among the rows asked about; the others are false.
    struct Masks {
        RowBits t{}, n{};
    };

private:
    Masks eval(RowBlock& rows, const Node& node, const RowBits& active) const;
    Masks test(RowBlock& rows, const Node& rule, const RowBits& active) const;
    static Tri num(const RowBlock& rows, std::size_t i, const Num& t);
    static Tri text(RowBlock& rows, std::size_t i, const Text& t);
    static Tri name(RowBlock& rows, std::size_t i, const Name& t);
    static Tri plain(const RowBlock& rows, std::size_t i, const Plain& t);
    static Tri shape(const RowBlock& rows, std::size_t i, const ShapeTest& t);
    Tri member(const RowBlock& rows, std::size_t i, const Member& t) const;
    static Tri hue(const RowBlock& rows, std::size_t i, const Hue& t);

    std::vector<Node> nodes_;
    std::vector<std::uint32_t> kids_;
    std::vector<Test> tests_;
    std::vector<MemberSet> sets_;
    std::uint32_t root_ = 0;
    std::uint64_t columns_ = 0;
    bool declined_ = false;

    friend class ProgramBuilder;
};

// The identities of the names that the tree's tag "is" and "isNot" rules hold.
TagKeys rule_tag_keys(const SmartNode& root);

struct PassCounts {
    std::vector<std::int64_t> counts; // per program
    std::vector<bool> declined;       // per program: declined in compilation or on some row
};

// The live items outside closed locks that each program matches, from one pass over the items;
// split into id ranges on other readers when the library is large and `others` is given.
Result<PassCounts, CoreError> count_pass(Connection& conn, const OtherReader* others,
                                         std::span<const RuleProgram> programs, const RowColumns& columns,
                                         LockView locks);

} // namespace kesta::core
