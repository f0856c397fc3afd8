// The reading side of client notes and regions: what a client marked on one item, and which
// items carry client comments at all.
#include "dorsk_access.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/dorsk/store.hpp"

namespace kesta::core {

// These reads go through DorskAccess::read and return rows in the order their SQL gives. Regions
// have a shared query, while noted items and photo notes select from the comments table, where
// source='dorsk' marks a client's comment. An item without matches gives an empty list, not an
// error.
Result<std::vector<dorsk::DorskRegionEntry>, CoreError> dorsk::dorsk_regions(Library& lib,
                                                                             std::int64_t item_id) {
    return DorskAccess::read(
        lib, [&](Connection& conn) -> Result<std::vector<dorsk::DorskRegionEntry>, CoreError> {
            KESTA_TRY(st, conn.prepare(dorsk::kRegionQuery));
            KESTA_CHECK(st.bind(1, item_id));
            return collect_rows(st, dorsk::region_rows);
        });
}

// DISTINCT gives an item with several comments once, in ascending id order.
Result<std::vector<std::int64_t>, CoreError> dorsk::dorsk_noted_items(Library& lib) {
    return DorskAccess::read(lib, [&](Connection& conn) -> Result<std::vector<std::int64_t>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(
                          "SELECT DISTINCT item_id FROM comments WHERE source='dorsk' ORDER BY item_id"));
        return collect_rows(st, id_rows);
    });
}

// Comments with an x value are left out, so these are the notes on the photo as a whole. The id
// settles the order of notes made in the same millisecond.
Result<std::vector<std::string>, CoreError> dorsk::dorsk_photo_notes(Library& lib, std::int64_t item_id) {
    return DorskAccess::read(lib, [&](Connection& conn) -> Result<std::vector<std::string>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(
                          "SELECT text FROM comments WHERE item_id=? AND source='dorsk' AND x IS NULL "
                          "ORDER BY created_ms, id"));
        KESTA_CHECK(st.bind(1, item_id));
        return collect_rows(st, text_rows);
    });
}

} // namespace kesta::core
