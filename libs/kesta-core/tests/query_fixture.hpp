/*
 * Opens a fresh library in a temporary directory, writes rows straight into its tables, and reads
 * them back through the library's own listing and counting. Inserts run on the library's writer
 * and mostly return row ids that later calls take as foreign keys, so a test builds from the
 * parent down: folder, item, then tags or comments. Items, tags and comments also get their
 * full-text entry refreshed, because raw SQL bypasses the library's edit calls. One running
 * counter supplies default paths, times and keys. Failures are recorded as test failures, and a
 * helper with a return value still returns one.
 */
#pragma once
// A small library filled by SQL for the query, colour, smart-rule and lock tests: items with every
// column a condition reads, tags, virtual folder trees, comments of both sources, Dorsk rows and
// smart folders. Queries are written as JSON, as the interface sends them.
#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/new_library.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::core::testing {

struct QItem {
    std::string name = "img.jpg";
    std::optional<std::string> rel_path{}; // default: "{n}/{name}"
    std::int64_t folder_id = 0;            // 0: the fixture's first folder
    std::int64_t size = 1000;
    std::int64_t mtime_ms = 0;
    std::optional<std::int64_t> added_at_ms{}; // default: the item's number, so newer items are later
    std::optional<std::int64_t> created_ms{};
    std::optional<std::int64_t> viewed_at_ms{};
    std::optional<std::int64_t> width{};
    std::optional<std::int64_t> height{};
    std::optional<std::int64_t> duration_ms{};
    std::int64_t rating = 0;
    std::optional<std::string> label{};
    std::optional<std::string> title{};
    std::string note{};
    std::string url{};
    std::optional<std::string> camera{};
    std::optional<std::string> lens{};
    std::optional<double> focal_mm{};
    std::optional<std::int64_t> iso{};
    std::optional<std::string> palette_json{};
    std::optional<std::string> primary_rgb{};
    std::optional<std::int64_t> trashed_at_ms{};
    std::optional<std::int64_t> companion_of{};
    bool missing = false;
};

class QueryLibrary {
public:
    // A failed open is recorded and leaves lib null, so no helper may be used after it. EXPECT is
    // used because ASSERT returns from the function with a statement that a constructor does not
    // allow.
    QueryLibrary() {
        auto opened = kesta::core::testing::open_new_library(dir / "library.sqlite");
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().text());
        if (opened)
            lib = std::move(*opened);
    }

    Library* operator->() const { return lib.get(); }
    Library& operator*() const { return *lib; }

    // On failure ASSERT ends just this helper, not the calling test, which goes on with whatever
    // was written.
    void exec(const std::string& sql) {
        auto w = LibraryTesting::writer(*lib);
        auto r = w->execute_batch(sql);
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().text();
    }

    // Binds the values to the placeholders in order. The rowid is read while the same writer is
    // still held, so it belongs to this insert; after a failed insert it is not a new id.
    template <class... A>
    std::int64_t insert(const std::string& sql, const A&... args) {
        auto w = LibraryTesting::writer(*lib);
        auto r = w->execute(sql, args...);
        EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().text());
        return w->last_insert_rowid();
    }

    // The name defaults to the last part of the path: "/photos" has its slash at 0, so the name is
    // "photos". With no slash, npos + 1 wraps to 0 and the whole path is used.
    std::int64_t folder(const std::string& path, std::optional<std::string> name = {}) {
        return insert("INSERT INTO folders(path, name, added_at_ms) VALUES(?, ?, 0)", path,
                      name.value_or(path.substr(path.rfind('/') + 1)));
    }

    std::int64_t item(QItem it = {}) {
        // Raised before use, so the first item gets "1/img.jpg" and added_at_ms 1. final_photo()
        // draws from the same counter, so item numbers can skip but are not reused.
        ++count_;
        // The default folder row is made on first need and then reused, so a test that names a
        // folder for each item gets no extra "/photos" row.
        if (it.folder_id == 0) {
            if (default_folder_ == 0)
                default_folder_ = folder("/photos");
            it.folder_id = default_folder_;
        }
        const std::string rel = it.rel_path.value_or(std::to_string(count_) + "/" + it.name);
        const auto dot = it.name.rfind('.');
        // Taken from the name, not from rel_path, without the dot and with its case kept:
        // "img.jpg" gives "jpg", while "README" and "a." give an empty string.
        const std::string ext = dot == std::string::npos ? "" : it.name.substr(dot + 1);
        // Bound by position: a new column needs its name, its placeholder and its argument at the
        // same place in all three lists.
        const std::int64_t id = insert(
            "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, created_ms, "
            "viewed_at_ms, width, height, duration_ms, rating, label, title, note, url, camera, lens, "
            "focal_mm, "
            "iso, palette_json, primary_rgb, trashed_at_ms, companion_of, missing) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            it.folder_id, rel, it.name, ext, it.size, it.mtime_ms, it.added_at_ms.value_or(count_),
            it.created_ms, it.viewed_at_ms, it.width, it.height, it.duration_ms, it.rating, it.label,
            it.title, it.note, it.url, it.camera, it.lens, it.focal_mm, it.iso, it.palette_json,
            it.primary_rgb, it.trashed_at_ms, it.companion_of, std::int64_t{it.missing});
        refresh(id);
        return id;
    }

    // exec() does not do this, so a test that changes searchable columns through it has to call
    // refresh() with the item's id afterwards.
    void refresh(std::int64_t id) {
        auto w = LibraryTesting::writer(*lib);
        auto r = refresh_fts(*w, id);
        ASSERT_TRUE(r.has_value()) << r.error().text();
    }

    // Finds or creates the tag, links it and refreshes the item, all on one writer instead of
    // through insert(), which would ask for a second. The tag's id comes back in both cases, so
    // two items tagged with one name give the same id twice.
    std::int64_t tag(std::int64_t item_id, const std::string& name) {
        auto w = LibraryTesting::writer(*lib);
        auto found = w->prepare("SELECT id FROM tags WHERE name=?");
        EXPECT_TRUE(found.has_value());
        std::int64_t tag_id = 0;
        (void)found->bind(1, name);
        // Names equal under NOCASE share the stored row; other spellings get their own.
        if (auto row = found->step(); row && *row) {
            tag_id = found->get_i64(0).value_or(0);
        } else {
            auto r = w->execute("INSERT INTO tags(name) VALUES(?)", name);
            EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
            tag_id = w->last_insert_rowid();
        }
        // A SELECT that stopped on a row is still open; dropping the statement ends its read
        // before the next write.
        found = {};
        // OR IGNORE turns a uniqueness conflict into a no-op, so repeating a link does not fail
        // the test.
        auto r = w->execute("INSERT OR IGNORE INTO item_tags(item_id, tag_id) VALUES(?, ?)", item_id, tag_id);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        auto f = refresh_fts(*w, item_id);
        EXPECT_TRUE(f.has_value());
        return tag_id;
    }

    // Without a parent the row gets a NULL parent_id and is the root of a tree; children pass the
    // id returned here.
    std::int64_t vfolder(const std::string& name, std::optional<std::int64_t> parent = {},
                         bool show_sub = true, const std::string& description = "") {
        return insert(
            "INSERT INTO vfolders(parent_id, name, description, created_ms, show_subfolder_content) "
            "VALUES(?, ?, ?, 0, ?)",
            parent, name, description, std::int64_t{show_sub});
    }

    void file(std::int64_t vfolder_id, std::int64_t item_id) {
        insert("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(?, ?)", vfolder_id, item_id);
    }

    // A region comment gets a fixed box, 0.2 wide and high at 0.1, 0.1; a plain one leaves those
    // four columns out of the insert. The refresh comes last so that it runs with the comment in
    // place.
    void comment(std::int64_t item_id, const std::string& text, const std::string& source = "local",
                 bool region = false) {
        if (region)
            insert("INSERT INTO comments(item_id, text, source, x, y, w, h, created_ms) "
                   "VALUES(?, ?, ?, 0.1, 0.1, 0.2, 0.2, 0)",
                   item_id, text, source);
        else
            insert("INSERT INTO comments(item_id, text, source, created_ms) VALUES(?, ?, ?, 0)", item_id,
                   text, source);
        refresh(item_id);
    }

    std::int64_t album(const std::string& status = "published") {
        return insert("INSERT INTO dorsk_albums(server_url, title, settings_json, status, created_ms) "
                      "VALUES('https://dorsk.test', 'a', '{}', ?, 0)",
                      status);
    }
    std::int64_t photo(std::int64_t album_id, std::optional<std::int64_t> item_id) {
        return insert(
            "INSERT INTO dorsk_photos(album_id, item_id, quick_hash, file_name, sort_order, updated_ms) "
            "VALUES(?, ?, 'h', 'f.jpg', 0, 0)",
            album_id, item_id);
    }
    void twin(std::int64_t photo_id, std::int64_t item_id) {
        insert("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES(?, ?)", photo_id, item_id);
    }
    // The file key comes from the shared counter, so keys differ within one fixture: after two
    // items the first one here is "k3". Either item id may be NULL.
    void final_photo(std::int64_t album_id, std::optional<std::int64_t> item_id,
                     std::optional<std::int64_t> source_item_id, const std::string& state) {
        insert(
            "INSERT INTO dorsk_finals(album_id, file_key, item_id, source_item_id, client_state, updated_ms) "
            "VALUES(?, ?, ?, ?, ?, 0)",
            album_id, "k" + std::to_string(++count_), item_id, source_item_id, state);
    }

    std::int64_t smart_folder(std::optional<std::string> rules_json, bool is_group = false) {
        return insert(
            "INSERT INTO smart_folders(name, is_group, rules_json, created_ms) VALUES('s', ?, ?, 0)",
            std::int64_t{is_group}, rules_json);
    }

    std::int64_t lock(std::int64_t vfolder_id, bool unlocked = false) {
        return insert("INSERT INTO vfolder_locks(vfolder_id, hash, unlocked) VALUES(?, '$argon2id$x', ?)",
                      vfolder_id, std::int64_t{unlocked});
    }

    // The ids a query lists, in its order.
    std::vector<std::int64_t> ids(const ItemQuery& q) {
        // A failed query is recorded and then read as an empty list, so the caller's comparison
        // still runs.
        auto items = lib->listing().query_items(q, 0, 100000);
        EXPECT_TRUE(items.has_value()) << (items ? "" : items.error().text());
        std::vector<std::int64_t> out;
        for (const auto& it : items.value_or(std::vector<Item>{}))
            out.push_back(it.id);
        return out;
    }
    std::vector<std::int64_t> ids(std::string_view json) { return ids(query(json)); }

    // Hands the Result back unchecked, so a test can also assert on an error. It counts on a
    // reader with the library's current lock view, while ids() goes through the listing.
    Result<std::int64_t, CoreError> count(const ItemQuery& q) {
        return LibraryTesting::with_reader(
            *lib, [&](Connection& conn) { return count_matching(conn, q, lib->lock_view()); });
    }

    // Text that does not parse is recorded as a failure and replaced by a default query.
    static ItemQuery query(std::string_view json) {
        auto q = json::from_json<ItemQuery>(json);
        EXPECT_TRUE(q.has_value()) << json << ": " << (q ? "" : q.error().message);
        return q.value_or(ItemQuery{});
    }

    // Declared before lib because members are destroyed in reverse order: the fixture lets go of
    // the library before the directory holding its file goes away.
    kesta::TempDir dir;
    std::shared_ptr<Library> lib;

private:
    // 0 means not created yet; SQLite's automatic rowids start at 1 in an empty table.
    std::int64_t default_folder_ = 0;
    std::int64_t count_ = 0;
};

// Ids sorted, for comparisons where the order is not the point.
inline std::vector<std::int64_t> sorted(std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace kesta::core::testing
