// Companion pairing: a mov video and a HEIF or JPEG still with the same name in one directory are
// one shot, and the video row points at the still. Derived again from the table on every call and
// only changed rows are written.
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/core/text.hpp"

#include <algorithm>
#include <unordered_map>

namespace kesta::core {

namespace {

// companion_of is the link stored now; it is compared with the pairing worked out from the other
// fields.
struct PairRow {
    std::int64_t id = 0;
    std::string rel_path;
    std::string ext;
    bool missing = false;
    std::optional<std::int64_t> companion_of;
};

// An empty still means that the video's link is to be cleared.
struct Change {
    std::int64_t video;
    std::optional<std::int64_t> still;
};

} // namespace

// Cuts the extension and its dot, then folds case, so files of one shot share a key. "A/IMG_1.MOV"
// with ext "mov" loses 4 bytes and "A/IMG_1.heic" with ext "heic" loses 5; both leave the stem
// "A/IMG_1". A path no longer than the cut leaves an empty stem.
std::string companion_key(std::string_view rel_path, std::string_view ext) {
    const std::size_t cut = ext.size() + 1;
    std::string_view stem;
    if (rel_path.size() > cut) {
        const std::size_t end = rel_path.size() - cut;
        // A cut inside a multi-byte character keeps the whole path.
        const bool inside = (static_cast<unsigned char>(rel_path[end]) & 0xC0) == 0x80;
        stem = inside ? rel_path : rel_path.substr(0, end);
    }
    return utf8::to_lower_full(path_key(stem));
}

// Compares the links the folder should have with those it has, in three steps: pick the best still
// per key, look up each video's key, and write the differences. Calling it again with nothing
// changed writes nothing.
Result<void, CoreError> ScanOps::link_companions(std::int64_t folder_id) {
    // Most folders hold no video and no link: then nothing can pair or unpair, and the two indexes
    // tell so without reading the folder's rows. Should the check itself fail, the pass below
    // decides as always.
    auto pairing = with_reader([&](Connection& conn) -> Result<bool, CoreError> {
        // INDEXED BY makes SQLite reject the statement if the index is absent instead of quietly
        // scanning the table; such an error leads on to the full pass. ?1 appears twice but is
        // bound once.
        KESTA_TRY(st,
                  conn.prepare_cached(
                      "SELECT EXISTS(SELECT 1 FROM items INDEXED BY idx_items_ext"
                      " WHERE ext='mov' AND folder_id=?1) OR EXISTS(SELECT 1 FROM items"
                      " INDEXED BY idx_items_companion WHERE companion_of IS NOT NULL AND folder_id=?1)"));
        KESTA_CHECK(st.bind(1, folder_id));
        KESTA_TRY(row, st.step());
        if (!row)
            return false;
        KESTA_TRY(any, st.get_i64(0));
        return any != 0;
    });
    if (pairing && !*pairing)
        return {};
    KESTA_TRY(rows, with_reader([&](Connection& conn) -> Result<std::vector<PairRow>, CoreError> {
                  KESTA_TRY(st, conn.prepare_cached(
                                    "SELECT id, rel_path, ext, missing, companion_of FROM items\n"
                                    "    WHERE folder_id=? AND ext IN ('mov','heic','heif','jpg','jpeg')"));
                  KESTA_CHECK(st.bind(1, folder_id));
                  return collect_rows(st, [](const Statement& row) -> Result<PairRow, CoreError> {
                      PairRow r;
                      KESTA_TRY(id, row.get_i64(0));
                      KESTA_TRY(rel, row.get_bytes(1));
                      KESTA_TRY(ext, row.get_bytes(2));
                      KESTA_TRY(missing, row.get_i64(3));
                      KESTA_TRY(link, row.get_opt_i64(4));
                      r.id = id;
                      r.rel_path = std::move(rel);
                      r.ext = std::move(ext);
                      r.missing = missing != 0;
                      r.companion_of = link;
                      return r;
                  });
              }));

    const bool any_video =
        std::any_of(rows.begin(), rows.end(), [](const PairRow& r) { return r.ext == "mov"; });
    const bool any_link =
        std::any_of(rows.begin(), rows.end(), [](const PairRow& r) { return r.companion_of; });
    if (!any_video && !any_link)
        return {};

    // The smaller (priority, id) pair wins, with HEIF at 0 and JPEG at 1. A JPEG with id 3 loses
    // to a HEIC with id 8, and of two JPEGs with ids 3 and 5 the first wins, so the choice does
    // not depend on the order of the rows.
    struct Still {
        int priority;
        std::int64_t id;
    };
    std::unordered_map<std::string, Still> stills;
    for (const PairRow& r : rows) {
        // A missing still is no candidate, so its video moves to another still with the same key
        // or loses its link.
        if (r.ext == "mov" || r.missing)
            continue;
        const Still candidate{r.ext == "heic" || r.ext == "heif" ? 0 : 1, r.id};
        auto [it, fresh] = stills.try_emplace(companion_key(r.rel_path, r.ext), candidate);
        if (!fresh &&
            std::pair(candidate.priority, candidate.id) < std::pair(it->second.priority, it->second.id))
            it->second = candidate;
    }

    std::vector<Change> changes;
    // Several videos may share a key, and each then points at the same still.
    for (const PairRow& r : rows) {
        if (r.ext != "mov")
            continue;
        // A missing video is never paired, and a link it still has is cleared.
        if (r.missing) {
            if (r.companion_of)
                changes.push_back(Change{r.id, std::nullopt});
            continue;
        }
        auto it = stills.find(companion_key(r.rel_path, r.ext));
        if (it != stills.end()) {
            // An empty optional differs from any id, so a video without a link counts as changed
            // too.
            if (r.companion_of != it->second.id)
                changes.push_back(Change{r.id, it->second.id});
        } else if (r.companion_of) {
            changes.push_back(Change{r.id, std::nullopt});
        }
    }

    // Splits the writes into transactions of at most kScanChunk rows; with a chunk of 500, 1200
    // changes would go in as 500, 500 and 200. If one fails, the chunks before it stay written,
    // and the next call works out what is left.
    for (std::size_t at = 0; at < changes.size(); at += kScanChunk) {
        const std::size_t n = std::min(kScanChunk, changes.size() - at);
        KESTA_CHECK(edit_transaction(core(), [&](Connection& conn) -> Result<void, CoreError> {
            KESTA_TRY(st, conn.prepare_cached("UPDATE items SET companion_of=? WHERE id=?"));
            for (std::size_t i = at; i < at + n; ++i) {
                // The statement is reused for the whole chunk and must be reset before new values
                // can be bound.
                st.reset();
                KESTA_CHECK(st.bind_all(changes[i].still, changes[i].video));
                KESTA_CHECK(st.run());
            }
            return {};
        }));
    }
    return {};
}

} // namespace kesta::core
