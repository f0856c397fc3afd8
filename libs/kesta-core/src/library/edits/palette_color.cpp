// The colour facts of an item: its palette (derived from the picture, no event) and its primary
// colour (the user's pick, an edit with an event row).
#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/library/edits.hpp"

namespace kesta::core {

// One UPDATE under the writer lock. Its row count doubles as the existence test, so an unknown id
// gives the not-found error without a SELECT first. The text is built before the lock is taken,
// which keeps the serialising out of the locked stretch.
Result<void, CoreError> EditOps::set_palette(std::int64_t id, std::span<const json::PaletteColor> palette) {
    const std::string text = json::write_palette(palette);
    auto conn = lock_writer();
    KESTA_TRY(changed, conn->execute("UPDATE items SET palette_json=? WHERE id=?", text, id));
    if (changed == 0)
        return fail(item_not_found(id));
    return {};
}

Result<void, CoreError> EditOps::set_primary_color(std::int64_t id, std::optional<json::Rgb> rgb) {
    return edit_transaction(core(), [&](Connection& conn) -> Result<void, CoreError> {
        // Existence is settled here, so the UPDATE below does not look at its row count.
        KESTA_TRY(exists, item_exists(conn, id));
        if (!exists)
            return fail(item_not_found(id));
        std::optional<std::string> stored;
        json::Value components(nullptr);
        if (rgb) {
            // The row gets the text form and the event a JSON array of plain numbers: 255, 0, 16
            // is logged as [255,0,16]. Without a colour the event carries a JSON null.
            stored = json::write_rgb(*rgb);
            components = json::Array{json::Value(unsigned{(*rgb)[0]}), json::Value(unsigned{(*rgb)[1]}),
                                     json::Value(unsigned{(*rgb)[2]})};
        }
        KESTA_CHECK(conn.execute("UPDATE items SET primary_rgb=? WHERE id=?", stored, id));
        json::Object payload;
        payload.emplace("rgb", std::move(components));
        return log_event(conn, id, "primary_color", json::Value(std::move(payload)), now_ms());
    });
}

} // namespace kesta::core
