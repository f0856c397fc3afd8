// An item's history, read back from the event rows its edits wrote.
#include "kesta/base/try.hpp"
#include "kesta/core/library/edits.hpp"

#include <algorithm>

namespace kesta::core {

namespace {

Result<ItemEvent, CoreError> item_event_rows(const Statement& row) {
    KESTA_TRY(kind, row.get_text(0));
    KESTA_TRY(payload_text, row.get_text(1));
    KESTA_TRY(at, row.get_i64(2));
    KESTA_TRY(actor, row.get_text(3));
    // A payload that does not parse is shown as null rather than hiding the whole entry.
    auto payload = json::parse_value(payload_text);
    return ItemEvent{std::move(kind), payload ? std::move(*payload) : json::Value(nullptr), at,
                     std::move(actor)};
}

} // namespace

Result<std::vector<ItemEvent>, CoreError> EditOps::item_events(std::int64_t id, std::int64_t limit) {
    return with_reader([&](Connection& conn) -> Result<std::vector<ItemEvent>, CoreError> {
        KESTA_TRY(st,
                  conn.prepare_cached("SELECT kind, payload_json, at_ms, actor FROM events WHERE item_id=? "
                                      "ORDER BY at_ms DESC, id DESC LIMIT ?"));
        KESTA_CHECK(st.bind_all(id, std::max<std::int64_t>(limit, 0)));
        return collect_rows(st, item_event_rows);
    });
}

} // namespace kesta::core
