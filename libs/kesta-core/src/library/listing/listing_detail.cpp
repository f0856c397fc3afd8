/*
 * Gathers what is shown about one item into a single ItemDetail. item_detail fetches the item
 * through the item library, then opens a reader and fills in note, colours, camera data, tags and
 * virtual folders. These are two separate reads, so the row can go in between: row_of turns that
 * into an error, while an item that was absent from the start gives an empty optional. Colour text
 * that does not parse costs only its own field, not the call.
 */
#include "kesta/base/log.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/listing.hpp"
#include "kesta/core/rows.hpp"

namespace kesta::core {

namespace {

constexpr std::string_view kListingDetailLog = "kesta_core::query";

// A statement that must find the item's row; none means it went after the item was read.
Result<Statement, CoreError> row_of(Connection& conn, std::string_view sql, std::int64_t id) {
    KESTA_TRY(st, conn.prepare_cached(sql));
    KESTA_CHECK(st.bind(1, id));
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(CoreError::sqlite("query returned no rows"));
    // The statement goes back standing on its row, so callers read columns at once; another step
    // would move past it.
    return st;
}

// The getter indexes follow the order of the SELECT, so a column put in the middle shifts each one
// after it. All seven fields are optional, and an item without camera data still gives a summary.
Result<ExifSummary, CoreError> exif_of(Connection& conn, std::int64_t id) {
    KESTA_TRY(st, row_of(conn,
                         "SELECT camera, lens, focal_mm, aperture, shutter, iso, taken_at FROM items "
                         "WHERE id=?",
                         id));
    ExifSummary exif;
    KESTA_TRY(camera, st.get_opt_text(0));
    KESTA_TRY(lens, st.get_opt_text(1));
    KESTA_TRY(focal, st.get_opt_f64(2));
    KESTA_TRY(aperture, st.get_opt_f64(3));
    KESTA_TRY(shutter, st.get_opt_text(4));
    KESTA_TRY(iso, st.get_opt_i64(5));
    KESTA_TRY(taken, st.get_opt_text(6));
    exif.camera = std::move(camera);
    exif.lens = std::move(lens);
    exif.focal_mm = focal;
    exif.aperture = aperture;
    exif.shutter = std::move(shutter);
    exif.iso = iso;
    exif.taken_at = std::move(taken);
    return exif;
}

// Row reader for collect_rows; it needs the id in column 0 and the name in column 1.
Result<VFolderRef, CoreError> vfolder_ref_rows(const Statement& row) {
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(name, row.get_text(1));
    return VFolderRef{id, std::move(name)};
}

} // namespace

Result<std::optional<ItemDetail>, CoreError> ListingOps::item_detail(std::int64_t id) {
    KESTA_TRY(found, library().items().item(id));
    if (!found)
        return std::optional<ItemDetail>{};
    // The body moves the item out of found, so it is good for one run: a second would start from a
    // moved-from item.
    return with_reader([&](Connection& conn) -> Result<std::optional<ItemDetail>, CoreError> {
        ItemDetail d;
        d.item = std::move(*found);
        // Declared outside the block because the text is parsed only after the other reads.
        std::optional<std::string> palette_json;
        {
            KESTA_TRY(st, row_of(conn,
                                 "SELECT note, url, palette_json, created_ms, viewed_at_ms, primary_rgb "
                                 "FROM items WHERE id=?",
                                 id));
            KESTA_TRY(note, st.get_text(0));
            KESTA_TRY(url, st.get_text(1));
            KESTA_TRY(palette, st.get_opt_text(2));
            KESTA_TRY(created, st.get_opt_i64(3));
            KESTA_TRY(viewed, st.get_opt_i64(4));
            KESTA_TRY(primary, st.get_opt_text(5));
            d.note = std::move(note);
            d.url = std::move(url);
            palette_json = std::move(palette);
            d.created_ms = created;
            d.viewed_at_ms = viewed;
            // An unreadable colour is no colour, quietly: the analysis writes it again.
            if (primary)
                if (auto rgb = json::parse_rgb(*primary))
                    d.primary = *rgb;
        }
        KESTA_TRY(exif, exif_of(conn, id));
        d.exif = std::move(exif);
        {
            // No tags is a normal answer and gives an empty list, so this does not go through
            // row_of. NOCASE puts "apple" before "Zoo", where byte order would put the capital
            // first.
            KESTA_TRY(st,
                      conn.prepare_cached("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id\n"
                                          "WHERE it.item_id=? ORDER BY t.name COLLATE NOCASE"));
            KESTA_CHECK(st.bind(1, id));
            KESTA_TRY(tags, collect_rows(st, text_rows));
            d.tags = std::move(tags);
        }
        {
            // The id settles ties between names that differ only in case, so the order is the same
            // on each call.
            KESTA_TRY(st,
                      conn.prepare_cached(
                          "SELECT v.id, v.name FROM vfolder_items vi JOIN vfolders v ON v.id=vi.vfolder_id\n"
                          "WHERE vi.item_id=? ORDER BY v.name COLLATE NOCASE, v.id"));
            KESTA_CHECK(st.bind(1, id));
            KESTA_TRY(refs, collect_rows(st, vfolder_ref_rows));
            d.vfolders = std::move(refs);
        }
        if (palette_json) {
            // The stored text stays as it is; the inspector shows no palette until it is rewritten.
            if (auto palette = json::parse_palette(*palette_json))
                d.palette = std::move(*palette);
            else
                log::warn(kListingDetailLog, "item {}: bad palette_json: {}", id, palette.error().text());
        }
        return std::optional<ItemDetail>{std::move(d)};
    });
}

} // namespace kesta::core
