/*
 * Couples a test library with checks on its results. FolderLibrary creates folders through the
 * library's own calls and unwraps each answer with ok, while memberships, locks and all reading go
 * straight to the tables with SQL. The readers turn rows into short strings, so a test can compare
 * a whole sibling list at once. Folders have to be created first, because memberships and locks
 * are attached to the ids that creation returns.
 */
#pragma once
// Helpers of the smart-folder, virtual-folder and Quick Access tests: a library with shortcuts to
// build trees through the store itself, read tables back as text, and catch log warnings.
#include "core_support.hpp"
#include "kesta/base/log.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/smart_rules.hpp"
#include "kesta/core/vfolders.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace kesta::core::testing::vft {

// Asserts a failure of the given kind and display text.
#define EXPECT_CORE_ERROR(expr, kind_, text_)                                                                \
    do {                                                                                                     \
        auto r_ = (expr);                                                                                    \
        ASSERT_FALSE(r_.has_value()) << "expected " << (text_);                                              \
        EXPECT_EQ(r_.error().kind(), (kind_));                                                               \
        EXPECT_EQ(r_.error().text(), (text_));                                                               \
    } while (0)

// Evaluates the expression once and keeps the result, so a call with side effects is not repeated
// for the message. On failure it returns from the enclosing function, which therefore has to
// return void.
#define ASSERT_OK(expr)                                                                                      \
    do {                                                                                                     \
        auto r_ = (expr);                                                                                    \
        ASSERT_TRUE(r_.has_value()) << r_.error().text();                                                    \
    } while (0)

// Takes the value out of a result. A failure is recorded without ending the test, and a default T
// is then returned where the type has one.
template <class T>
T ok(Result<T, CoreError> r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    if constexpr (std::is_default_constructible_v<T>)
        return r ? std::move(*r) : T{};
    else
        return std::move(*r);
}

// Text that does not parse fails the test and gives an empty group, so the caller still gets a
// usable node.
inline SmartNode rules(std::string_view json) {
    auto node = parse_smart_rules(json);
    EXPECT_TRUE(node.has_value()) << json;
    return node.value_or(SmartNode{SmartGroup{}});
}

// Adds folder shortcuts to the common test library. Folders made here get their trimmed names and
// positions from the store, just as in real use.
class FolderLibrary : public TestLibrary {
public:
    std::int64_t vfolder(const std::string& name, std::optional<std::int64_t> parent = std::nullopt) {
        return ok(lib->vfolders().create_vfolder(parent, name)).id;
    }
    std::int64_t group(const std::string& name, std::optional<std::int64_t> parent = std::nullopt) {
        return ok(lib->vfolders().create_smart_folder(parent, name, true, std::nullopt)).id;
    }
    std::int64_t smart(const std::string& name, std::optional<std::int64_t> parent = std::nullopt,
                       std::optional<SmartNode> r = std::nullopt) {
        return ok(lib->vfolders().create_smart_folder(parent, name, false, r)).id;
    }
    // Writes the row directly, so no rule of the library about adding items to a folder applies.
    void member(std::int64_t vfolder_id, std::int64_t item_id) {
        exec("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(" + std::to_string(vfolder_id) + ", " +
             std::to_string(item_id) + ")");
    }
    // The lock is closed unless unlocked is passed as true, which stores a lock that is present
    // but open.
    void lock(std::int64_t vfolder_id, bool unlocked = false) {
        exec("INSERT INTO vfolder_locks(vfolder_id, hash, unlocked) VALUES(" + std::to_string(vfolder_id) +
             ", '$argon2id$x', " + (unlocked ? "1" : "0") + ")");
    }
    // "id:sort_order" of the children of a parent (NULL: the top level) of a table, in sibling order.
    std::vector<std::string> orders(const std::string& table, std::optional<std::int64_t> parent) {
        // SQLite's IS compares numbers like = and also matches NULL, so one query serves both a
        // parent id and the top level; with = the top level would come back empty.
        return query_texts("SELECT id || ':' || sort_order FROM " + table + " WHERE parent_id IS " +
                           (parent ? std::to_string(*parent) : std::string("NULL")) +
                           " ORDER BY sort_order, id");
    }
    // Uses the same sibling order as orders, with the id deciding between equal positions.
    std::vector<std::string> names(const std::string& table, std::optional<std::int64_t> parent) {
        return query_texts("SELECT name FROM " + table + " WHERE parent_id IS " +
                           (parent ? std::to_string(*parent) : std::string("NULL")) +
                           " ORDER BY sort_order, id");
    }
    // Kind and target id break ties, so entries at the same position still come back in a fixed
    // order.
    std::vector<std::string> quick_rows() {
        return query_texts("SELECT kind || ' ' || target_id || ':' || sort_order FROM quick_access ORDER BY "
                           "sort_order, kind, target_id");
    }
};

// Builds the same "id:position" text that orders reads, for use in expected lists.
inline std::string id_order(std::int64_t id, std::int64_t order) {
    return std::to_string(id) + ":" + std::to_string(order);
}

} // namespace kesta::core::testing::vft
