// Star ratings and colour labels of items.
#include "kesta/base/clock.hpp"
#include "kesta/base/debug_text.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/labels.hpp"
#include "kesta/core/library/edits.hpp"

#include <fmt/core.h>

namespace kesta::core {

namespace {

// Each SELECT answers the old value that its UPDATE is about to replace; the single and the list
// setters share these texts so that both work on the same column.
constexpr std::string_view kSelectRating = "SELECT rating FROM items WHERE id=?";
constexpr std::string_view kUpdateRating = "UPDATE items SET rating=? WHERE id=?";
constexpr std::string_view kSelectLabel = "SELECT label FROM items WHERE id=?";
constexpr std::string_view kUpdateLabel = "UPDATE items SET label=? WHERE id=?";

// The type is unsigned, so only the upper bound needs a test: 0 and 5 pass, 6 is refused.
Result<void, CoreError> check_rating(std::uint8_t rating) {
    if (rating > 5)
        return fail(CoreError::invalid_argument(fmt::format("rating {} not in 0..=5", rating)));
    return {};
}

// An absent label passes, because it is how a caller clears the label. Only a given name has to be
// a known one.
Result<void, CoreError> check_label(const std::optional<std::string>& label) {
    if (label && !is_label_name(*label))
        return fail(CoreError::invalid_argument("unknown label " + debug_quoted(*label)));
    return {};
}

// Used for labels: no label becomes a JSON null, which keeps it distinct from any string in the
// event.
json::Value rating_text(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value(nullptr);
}

// Builds the event payload, so going from 2 to 4 stars is logged as {"from":2,"to":4}.
json::Value rating_change(json::Value from, json::Value to) {
    json::Object o;
    o.emplace("from", std::move(from));
    o.emplace("to", std::move(to));
    return o;
}

} // namespace

namespace {

// One transaction over a list: each listed item whose value differs gets the new value and one
// event row; unknown ids are skipped. Answers the number of changed items.
template <class V, class Read, class Payload>
Result<std::uint64_t, CoreError>
set_column_many(LibraryCore& lib, std::span<const std::int64_t> ids, std::string_view select,
                std::string_view update, std::string_view kind, const V& to, Read read, Payload payload) {
    return edit_transaction(lib, [&](Connection& conn) -> Result<std::uint64_t, CoreError> {
        // Time and actor are taken once, so all events of one call carry the same values.
        const std::int64_t at = now_ms();
        const std::string actor = current_actor();
        KESTA_TRY(sel, conn.prepare_cached(select));
        KESTA_TRY(upd, conn.prepare_cached(update));
        std::uint64_t changed = 0;
        for (std::int64_t id : ids) {
            // Also needed after an unknown id: that path leaves the loop body early, with the
            // statement stepped but not yet reset.
            sel.reset();
            KESTA_CHECK(sel.bind(1, id));
            KESTA_TRY(found, sel.step());
            if (!found)
                continue;
            KESTA_TRY(old, read(sel));
            // The old value has to be read before this reset, since the row is gone after it.
            // Resetting now also ends the read before the same table is updated.
            sel.reset();
            // This also covers repeated ids. With ids 7 and 7 going from 2 to 4, the second pass
            // reads 4 and skips, so there is one event and the answer is 1.
            if (old == to)
                continue;
            upd.reset();
            KESTA_CHECK(upd.bind_all(to, id));
            KESTA_CHECK(upd.run());
            KESTA_CHECK(record_event(conn, id, kind, payload(old), at, actor));
            ++changed;
        }
        return changed;
    });
}

} // namespace

// Differs from the list form in two ways: an unknown id is an error, and old and new are not
// compared, so setting the same rating again still runs the UPDATE and calls log_event.
Result<void, CoreError> EditOps::set_rating(std::int64_t id, std::uint8_t rating) {
    KESTA_CHECK(check_rating(rating));
    return edit_transaction(core(), [&](Connection& conn) -> Result<void, CoreError> {
        KESTA_TRY(sel, conn.prepare(kSelectRating));
        KESTA_CHECK(sel.bind(1, id));
        KESTA_TRY(found, sel.step());
        if (!found)
            return fail(item_not_found(id));
        // Read before the UPDATE, because the event needs the value that is about to be
        // overwritten.
        KESTA_TRY(old, sel.get_i64(0));
        sel.reset();
        KESTA_TRY(upd, conn.prepare(kUpdateRating));
        KESTA_CHECK(upd.bind_all(static_cast<std::int64_t>(rating), id));
        KESTA_CHECK(upd.run());
        return log_event(conn, id, "rating", rating_change(old, static_cast<std::int64_t>(rating)), now_ms());
    });
}

Result<std::uint64_t, CoreError> EditOps::set_rating_many(std::span<const std::int64_t> ids,
                                                          std::uint8_t rating) {
    KESTA_CHECK(check_rating(rating));
    // Widened once to the type that get_i64 yields, so the comparison, the binding and the payload
    // all work on the same type.
    const auto to = static_cast<std::int64_t>(rating);
    return set_column_many(
        core(), ids, kSelectRating, kUpdateRating, "rating", to,
        [](Statement& sel) { return sel.get_i64(0); },
        [&](std::int64_t old) { return rating_change(old, to); });
}

// Follows the same steps as set_rating, but the old value may be absent, so it is read as an
// optional and turned into JSON by rating_text.
Result<void, CoreError> EditOps::set_label(std::int64_t id, const std::optional<std::string>& label) {
    KESTA_CHECK(check_label(label));
    return edit_transaction(core(), [&](Connection& conn) -> Result<void, CoreError> {
        KESTA_TRY(sel, conn.prepare(kSelectLabel));
        KESTA_CHECK(sel.bind(1, id));
        KESTA_TRY(found, sel.step());
        if (!found)
            return fail(item_not_found(id));
        KESTA_TRY(old, sel.get_opt_text(0));
        sel.reset();
        KESTA_TRY(upd, conn.prepare(kUpdateLabel));
        KESTA_CHECK(upd.bind_all(label, id));
        KESTA_CHECK(upd.run());
        return log_event(conn, id, "label", rating_change(rating_text(old), rating_text(label)), now_ms());
    });
}

Result<std::uint64_t, CoreError> EditOps::set_label_many(std::span<const std::int64_t> ids,
                                                         const std::optional<std::string>& label) {
    KESTA_CHECK(check_label(label));
    // Old and new are compared as optionals, and two absent ones are equal. Clearing the label of
    // an item that has none therefore writes nothing and is not counted.
    return set_column_many(
        core(), ids, kSelectLabel, kUpdateLabel, "label", label,
        [](Statement& sel) { return sel.get_opt_text(0); },
        [&](const std::optional<std::string>& old) {
            return rating_change(rating_text(old), rating_text(label));
        });
}

} // namespace kesta::core
