#pragma once
// What the merge steps share: one object at a time inside "SAVEPOINT merge_one".
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/merge.hpp"
#include "kesta/core/sqlite.hpp"

#include <type_traits>
#include <utility>

namespace kesta::core::merge {

// Runs `body()` (a Result) inside the savepoint. A failed body is undone ("ROLLBACK TO merge_one;
// RELEASE merge_one", whose own error is ignored); a failed SAVEPOINT or RELEASE is returned as it
// is, without that rollback.
template <class F>
auto in_savepoint(Connection& conn, F&& body) -> std::invoke_result_t<F> {
    if (auto r = conn.execute_batch("SAVEPOINT merge_one"); !r)
        return fail(std::move(r).error());
    auto out = std::forward<F>(body)();
    if (!out) {
        (void)conn.execute_batch("ROLLBACK TO merge_one; RELEASE merge_one");
        return out;
    }
    if (auto r = conn.execute_batch("RELEASE merge_one"); !r)
        return fail(std::move(r).error());
    return out;
}

} // namespace kesta::core::merge

namespace kesta::core::merge {

// One value of any storage class at `col`.
DbValue read_value(const Statement& row, int col);
// Binds a value of any storage class to parameter `index`.
Result<void, CoreError> bind_value(Statement& st, int index, const DbValue& value);

} // namespace kesta::core::merge
