/*
 * Tests the SQLite storage of dorsk albums and photos. The fixture's helpers insert rows with raw
 * SQL, the kc::dorsk functions then run on the same library, and the tests compare the returned
 * records or the stored columns. The setter tests make their calls in a fixed order, so later
 * expectations rest on what earlier calls left in the row. The last test goes below those
 * functions and runs the row readers straight on their queries, to show how NULLs, wrong types and
 * short rows come out.
 */
#include "core_support.hpp"
#include "kesta/dorsk/dorsk.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;
using kc::testing::ItemSpec;
using kc::testing::TestLibrary;

namespace {

class DorskStore : public ::testing::Test {
protected:
    std::int64_t album(const std::string& settings = "{}", const std::string& status = "draft",
                       std::int64_t created_ms = 1000) {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO dorsk_albums(server_url, title, settings_json, status, created_ms) "
                            "VALUES('https://d.example', 'Cưới', ?, ?, ?)",
                            settings, status, created_ms);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        // SQLite keeps the last rowid per connection, so it must be read from the same writer that
        // ran the insert.
        return w->last_insert_rowid();
    }

    // A nullopt item is stored as NULL. updated_ms starts at 0, so PhotoStates can tell from a
    // larger value that a setter stamped the row.
    std::int64_t photo(std::int64_t album_id, std::optional<std::int64_t> item, std::int64_t order,
                       const std::string& state = "queued", std::optional<std::string> error = {}) {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO dorsk_photos(album_id, item_id, quick_hash, file_name, sort_order, "
                            "state, error, updated_ms) VALUES(?, ?, 'qh', 'f.cr3', ?, ?, ?, 0)",
                            album_id, item, order, state, error);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return w->last_insert_rowid();
    }

    void twin(std::int64_t photo_id, std::int64_t item) {
        lib.exec(
            fmt::format("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES({}, {})", photo_id, item));
    }

    // On failure the test is marked failed and an empty album is returned, so the checks that
    // follow do not dereference an error.
    kd::DorskAlbum read(std::int64_t id) {
        auto a = kc::dorsk::dorsk_album(*lib, id);
        EXPECT_TRUE(a.has_value()) << (a ? "" : a.error().text());
        return a ? std::move(*a) : kd::DorskAlbum{};
    }

    // GoogleTest builds a new fixture for each test, so ids start afresh; expected paths such as
    // /photos/1/IMG_1.CR3 depend on that.
    TestLibrary lib;
};

using Ids = std::vector<std::int64_t>;

} // namespace

class DorskAlbum : public DorskStore {};
class DorskPhotos : public DorskStore {};
class DorskQueue : public DorskStore {};
class DorskSetters : public DorskStore {};
class DorskRows : public DorskStore {};

TEST_F(DorskAlbum, CountsAndRecord) {
    const auto empty = album();
    auto a = read(empty);
    EXPECT_EQ(a.id, empty);
    EXPECT_EQ(a.server_url, "https://d.example");
    EXPECT_EQ(a.title, "Cưới");
    EXPECT_EQ(a.status, "draft");
    EXPECT_EQ(a.created_ms, 1000);
    EXPECT_FALSE(a.remote_id || a.slug || a.url || a.last_sync_ms || a.published_ms);
    EXPECT_EQ(a.photo_count + a.ready_count + a.failed_count + a.zoom_done_count + a.zoom_failed_count, 0);
    EXPECT_TRUE(a.cover_ids.empty());
    EXPECT_TRUE(a.settings.as_object());
    EXPECT_EQ(read(album(R"({"coverItemId":12})")).cover_ids, Ids{12});

    const auto id = album();
    const auto gone = lib.add_item();
    // Worked counts for the seven rows: ready_count is 5 from rows 1, 2, 3, 4 and 6, since done
    // and zoom_queued count as ready too. failed_count is row 5 and zoom_done_count is row 3.
    // zoom_failed_count is rows 2 and 6, which are ready but carry a zoom error; the timeout of
    // row 5 is not counted there.
    photo(id, lib.add_item(), 1, "ready");
    photo(id, lib.add_item(), 2, "ready", "zoom: 500");
    photo(id, lib.add_item(), 3, "done");
    photo(id, lib.add_item(), 4, "zoom_queued");
    photo(id, lib.add_item(), 5, "failed", "timeout");
    photo(id, gone, 6, "ready", "zoom: 500");
    photo(id, lib.add_item(), 7, "queued");
    // Deleting the item leaves its photo row in the album, so row 6 still counts in the totals.
    lib.exec(fmt::format("DELETE FROM items WHERE id={}", gone));
    a = read(id);
    EXPECT_EQ(a.photo_count, 7);
    EXPECT_EQ(a.ready_count, 5);
    EXPECT_EQ(a.failed_count, 1);
    EXPECT_EQ(a.zoom_done_count, 1);
    EXPECT_EQ(a.zoom_failed_count, 2);
}

TEST_F(DorskAlbum, CoverIds) {
    struct Case {
        std::string settings;
        Ids items;
        Ids covers;
    };
    // A cover list holds up to three ids: a valid coverItemId first, then item ids by sort_order
    // without repeating the chosen one. So 8 with photos 5, 6, 7, 8 gives 8, 5, 6, and -3 is taken
    // although no photo has it. A string, a fraction, a number above the signed 64-bit range, a
    // nested key or broken JSON counts as no choice.
    const std::vector<Case> cases = {
        {R"({"coverItemId":42})", {42, 17, 9, 30}, {42, 17, 9}},
        {"{}", {42, 17, 9, 30}, {42, 17, 9}},
        {"{}", {5, 6, 7, 8}, {5, 6, 7}},
        {R"({"coverItemId":"42"})", {5, 6, 7, 8}, {5, 6, 7}},
        {R"({"coverItemId":1.5})", {5, 6, 7, 8}, {5, 6, 7}},
        {R"({"coverItemId":-3})", {5, 6, 7, 8}, {-3, 5, 6}},
        {R"({"coverItemId":18446744073709551615})", {5}, {5}},
        {R"({"album":{"coverItemId":6}})", {5, 6, 7}, {5, 6, 7}},
        {R"({"coverItemId":6})", {6, 7}, {6, 7}},
        {R"({"coverItemId":8})", {5, 6, 7, 8}, {8, 5, 6}},
        {"{damaged", {5, 6}, {5, 6}},
    };
    const auto folder = lib.add_folder("/covers");
    // The ids are fixed because the expected lists name them. 42, 17, 9 in that order also shows
    // that covers do not follow the id.
    for (std::int64_t id : {42, 17, 9, 30, 5, 6, 7, 8})
        lib.exec(fmt::format("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, "
                             "added_at_ms) VALUES({0}, {1}, '{0}.jpg', '{0}.jpg', 'jpg', 1, 0, 0)",
                             id, folder));
    for (const auto& c : cases) {
        const auto a = album(c.settings);
        std::int64_t order = 0;
        for (std::int64_t id : c.items)
            photo(a, id, order++);
        EXPECT_EQ(read(a).cover_ids, c.covers) << c.settings;
    }
    // A photo without item takes no candidate place.
    const auto a = album();
    photo(a, std::nullopt, 0);
    photo(a, 5, 1);
    EXPECT_EQ(read(a).cover_ids, Ids{5});
    // Settings that do not parse come back as null, and the album itself is still read.
    EXPECT_TRUE(read(album("{damaged")).settings.is_null());
}

TEST_F(DorskAlbum, ListingAndNotFound) {
    // The newest created_ms comes first, and of the two albums created at 500 the higher id leads,
    // which gives second, first, older. The deleted album is the newest but is left out, though it
    // can still be read by id.
    const auto older = album("{}", "published", 100);
    const auto first = album("{}", "draft", 500);
    const auto second = album("{}", "closed", 500);
    const auto deleted = album("{}", "deleted", 900);
    auto list = kc::dorsk::dorsk_albums(*lib);
    ASSERT_TRUE(list.has_value()) << list.error().text();
    Ids ids;
    for (const auto& a : *list)
        ids.push_back(a.id);
    EXPECT_EQ(ids, (Ids{second, first, older}));
    EXPECT_EQ(read(deleted).status, "deleted");

    auto missing = kc::dorsk::dorsk_album(*lib, 99);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "not found: dorsk album 99");

    // A row that cannot be read ends the listing.
    lib.exec(fmt::format("UPDATE dorsk_albums SET last_seq='x' WHERE id={}", first));
    // SQLite keeps 'x' as text because it is not a number. The album sorted before this one is
    // readable, yet the call returns an error and no partial list.
    EXPECT_FALSE(kc::dorsk::dorsk_albums(*lib));
}

TEST_F(DorskPhotos, PathsMissingAndTwins) {
    const auto a = album();
    const auto raw = lib.add_item({.name = "IMG_1.CR3"});
    const auto jpg_upper = lib.add_item({.name = "IMG_1.JPG"});
    const auto jpg_lower = lib.add_item({.name = "IMG_1.jpeg"});
    const auto p1 = photo(a, raw, 1);
    twin(p1, jpg_lower);
    twin(p1, jpg_upper);

    const auto raw2 = lib.add_item({.name = "IMG_2.CR3"});
    const auto png = lib.add_item({.name = "IMG_2.png"});
    const auto jpg_missing = lib.add_item({.name = "IMG_2.jpg", .missing = true});
    const auto p2 = photo(a, raw2, 2);
    twin(p2, png);
    twin(p2, jpg_missing);

    const auto deleted = lib.add_item({.name = "gone.jpg"});
    const auto p3 = photo(a, deleted, 3);
    lib.exec(fmt::format("DELETE FROM items WHERE id={}", deleted));

    const auto slash = lib.add_folder("/shoot/");
    const auto in_slash = lib.add_item({.name = "a.jpg", .folder_id = slash, .missing = true});
    const auto p4 = photo(a, in_slash, 4);

    const auto orphan_folder = lib.add_folder("/orphans");
    const auto orphan = lib.add_item({.name = "o.jpg", .folder_id = orphan_folder});
    const auto p5 = photo(a, orphan, 5);
    lib.exec(fmt::format("PRAGMA foreign_keys=OFF; DELETE FROM folders WHERE id={}; PRAGMA foreign_keys=ON;",
                         orphan_folder));

    auto photos = kc::dorsk::dorsk_photos(*lib, a);
    ASSERT_TRUE(photos.has_value()) << photos.error().text();
    ASSERT_EQ(photos->size(), 5u);
    const auto& v = *photos;
    EXPECT_EQ(v[0].id, p1);
    // The number in the path counts the items added in this test: IMG_1.CR3 is the first, a.jpg
    // further down the eighth.
    EXPECT_EQ(v[0].path, "/photos/1/IMG_1.CR3");
    EXPECT_FALSE(v[0].missing);
    EXPECT_EQ(v[0].twins, (Ids{jpg_upper, jpg_lower}));
    // The path comes from the first twin in the list that is a JPEG and not missing; the
    // upper-case extension counts.
    EXPECT_EQ(v[0].jpeg_twin_path, "/photos/2/IMG_1.JPG");

    EXPECT_EQ(v[1].id, p2);
    // Twins are ordered by item id: p1 had its twins inserted in reverse, and here IMG_2.jpg would
    // come first by name. Neither gives a path, as one is a PNG and the other is missing.
    EXPECT_EQ(v[1].twins, (Ids{png, jpg_missing}));
    EXPECT_FALSE(v[1].jpeg_twin_path);

    EXPECT_EQ(v[2].id, p3);
    EXPECT_FALSE(v[2].item_id);
    EXPECT_FALSE(v[2].path);
    EXPECT_TRUE(v[2].missing);

    EXPECT_EQ(v[3].id, p4);
    // The folder's trailing slash is not doubled, and a missing item still has a path.
    EXPECT_EQ(v[3].path, "/shoot/8/a.jpg");
    EXPECT_TRUE(v[3].missing);

    EXPECT_EQ(v[4].id, p5);
    EXPECT_EQ(v[4].item_id, orphan);
    EXPECT_FALSE(v[4].path);
    EXPECT_FALSE(v[4].missing); // as stored in the item

    // An unknown album gives an empty list here, whereas dorsk_album reports it as not found.
    auto none = kc::dorsk::dorsk_photos(*lib, 99);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_F(DorskPhotos, JoinsPathsByPathRules) {
    const auto a = album();
    const auto folder = lib.add_folder("/base");
    lib.exec(fmt::format("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                         "VALUES(500, {0}, '/elsewhere/x.jpg', 'x.jpg', 'jpg', 1, 0, 0), "
                         "(501, {0}, CAST(X'61FF2E6A7067' AS TEXT), 'bad', 'jpg', 1, 0, 0)",
                         folder));
    photo(a, 500, 1);
    photo(a, 501, 2);
    auto photos = kc::dorsk::dorsk_photos(*lib, a);
    ASSERT_TRUE(photos.has_value()) << photos.error().text();
    ASSERT_EQ(photos->size(), 2u);
    EXPECT_EQ((*photos)[0].path, "/elsewhere/x.jpg");
    // The CAST stored text that is not valid UTF-8; the bad byte becomes U+FFFD instead of failing
    // the read.
    EXPECT_EQ((*photos)[1].path, "/base/a\uFFFD.jpg");
}

TEST_F(DorskQueue, KeepsUnfinishedInOrder) {
    const auto a = album();
    Ids expected;
    // Finished states are mixed in between the unfinished ones. A failed photo stays in the queue,
    // while ready, zoom_queued and done, the states that ready_count includes, are left out.
    const char* states[] = {"done", "failed", "queued", "zoom_queued", "ready", "encoding", "uploading"};
    std::int64_t order = 0;
    for (const char* s : states) {
        const auto id = photo(a, lib.add_item(), order++, s);
        if (std::string_view(s) == "failed" || std::string_view(s) == "queued" ||
            std::string_view(s) == "encoding" || std::string_view(s) == "uploading")
            expected.push_back(id);
    }
    auto q = kc::dorsk::dorsk_queue(*lib, a);
    ASSERT_TRUE(q.has_value()) << q.error().text();
    Ids ids;
    for (const auto& p : *q)
        ids.push_back(p.id);
    EXPECT_EQ(ids, expected);
    EXPECT_TRUE(kc::dorsk::dorsk_queue(*lib, 99)->empty());
}

TEST_F(DorskSetters, PhotoStates) {
    kc::Library& d = *lib;
    const auto a = album();
    const auto p = photo(a, lib.add_item(), 1);
    // In SQL, joining text with a NULL makes the whole result NULL, so the nullable columns go
    // through COALESCE to stay visible.
    auto row = [&] {
        return lib.query_texts(fmt::format(
            "SELECT state || '|' || COALESCE(error,'<null>') || '|' || attempts || '|' || "
            "COALESCE(remote_id,'<null>') || '|' || COALESCE(variants_json,'<null>') FROM dorsk_photos "
            "WHERE id={}",
            p))[0];
    };
    // Setting failed adds one to attempts, even without an error text.
    ASSERT_TRUE(kc::dorsk::dorsk_set_photo_state(d, p, "failed", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(row(), "failed|<null>|1|<null>|<null>");
    ASSERT_TRUE(kc::dorsk::dorsk_set_photo_state(d, p, "failed", "boom", "r-1", std::nullopt));
    EXPECT_EQ(row(), "failed|boom|2|r-1|<null>");
    // Setting ready clears the stored error, ignores the one passed in and leaves attempts at 2. A
    // nullopt remote id means keep, so r-1 stays.
    ASSERT_TRUE(kc::dorsk::dorsk_set_photo_state(d, p, "ready", "ignored", std::nullopt, R"({"w":1})"));
    EXPECT_EQ(row(), R"(ready|<null>|2|r-1|{"w":1})");
    EXPECT_GT(lib.query_int(fmt::format("SELECT updated_ms FROM dorsk_photos WHERE id={}", p)), 0);

    // A zoom failure changes the error but not the state or attempts, and the album's
    // zoom_failed_count picks it up from there.
    ASSERT_TRUE(kc::dorsk::dorsk_set_zoom_failed(d, p, "zoom: 413"));
    EXPECT_EQ(row(), R"(ready|zoom: 413|2|r-1|{"w":1})");
    EXPECT_EQ(read(a).zoom_failed_count, 1);

    // The state name is checked before the row is looked up, so the unknown id 99 gets the same
    // message as p. Names are case-sensitive.
    for (std::int64_t id : {p, std::int64_t{99}}) {
        auto refused =
            kc::dorsk::dorsk_set_photo_state(d, id, "Queued", std::nullopt, std::nullopt, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), R"(invalid argument: unknown photo state "Queued")");
    }
    // The message escapes the quote mark and the line break; the expected raw string holds those
    // backslashes literally.
    EXPECT_EQ(kc::dorsk::dorsk_set_photo_state(d, p, "a\"b\n", std::nullopt, std::nullopt, std::nullopt)
                  .error()
                  .text(),
              R"(invalid argument: unknown photo state "a\"b\n")");
    EXPECT_EQ(row(), R"(ready|zoom: 413|2|r-1|{"w":1})");
    EXPECT_EQ(kc::dorsk::dorsk_set_photo_state(d, 99, "done", std::nullopt, std::nullopt, std::nullopt)
                  .error()
                  .text(),
              "not found: dorsk photo 99");
    EXPECT_EQ(kc::dorsk::dorsk_set_zoom_failed(d, 99, "x").error().text(), "not found: dorsk photo 99");
}

TEST_F(DorskSetters, AlbumStatusAndRemote) {
    kc::Library& d = *lib;
    const auto a = album();
    auto cols = [&] {
        return lib.query_texts(fmt::format(
            "SELECT status || '|' || COALESCE(remote_id,'-') || '|' || COALESCE(slug,'-') || '|' || "
            "COALESCE(url,'-') || '|' || created_ms FROM dorsk_albums WHERE id={}",
            a))[0];
    };
    // Storing the remote data moves a draft to uploading and leaves created_ms alone.
    ASSERT_TRUE(kc::dorsk::dorsk_set_album_remote(d, a, "R1", "s1", "https://d.example/s1"));
    EXPECT_EQ(cols(), "uploading|R1|s1|https://d.example/s1|1000");

    ASSERT_TRUE(kc::dorsk::dorsk_set_album_status(d, a, "published"));
    const auto first = lib.query_int(fmt::format("SELECT published_ms FROM dorsk_albums WHERE id={}", a));
    EXPECT_GT(first, 0);
    // The marker 7 makes a rewrite visible without waiting for the clock. It survives closing and
    // publishing again, so published_ms keeps the time of the first publication.
    lib.exec(fmt::format("UPDATE dorsk_albums SET published_ms=7 WHERE id={}", a));
    ASSERT_TRUE(kc::dorsk::dorsk_set_album_status(d, a, "closed"));
    ASSERT_TRUE(kc::dorsk::dorsk_set_album_status(d, a, "published"));
    EXPECT_EQ(lib.query_int(fmt::format("SELECT published_ms FROM dorsk_albums WHERE id={}", a)), 7);

    // On a published album the remote fields are replaced but the status is kept.
    ASSERT_TRUE(kc::dorsk::dorsk_set_album_remote(d, a, "R2", "s2", "u2"));
    EXPECT_EQ(cols(), "published|R2|s2|u2|1000");

    ASSERT_TRUE(kc::dorsk::dorsk_set_album_status(d, a, "deleted"));
    EXPECT_GT(lib.query_int(fmt::format("SELECT remote_deleted_ms FROM dorsk_albums WHERE id={}", a)), 0);
    // Unlike published_ms, this time is stamped again on a repeated call, so the marker 5 is
    // replaced.
    lib.exec(fmt::format("UPDATE dorsk_albums SET remote_deleted_ms=5 WHERE id={}", a));
    ASSERT_TRUE(kc::dorsk::dorsk_set_album_status(d, a, "deleted"));
    EXPECT_GT(lib.query_int(fmt::format("SELECT remote_deleted_ms FROM dorsk_albums WHERE id={}", a)), 5);

    EXPECT_EQ(kc::dorsk::dorsk_set_album_status(d, a, "Published").error().text(),
              R"(invalid argument: unknown album status "Published")");
    EXPECT_EQ(kc::dorsk::dorsk_set_album_status(d, 99, "closed").error().text(), "not found: dorsk album 99");
    EXPECT_EQ(kc::dorsk::dorsk_set_album_remote(d, 99, "r", "s", "u").error().text(),
              "not found: dorsk album 99");
    EXPECT_EQ(cols(), "deleted|R2|s2|u2|1000");
}

namespace {

// Runs a query with one integer parameter through a row reader on a read connection. Query and
// reader are passed separately, so a reader can be tried on a query that does not fit it.
template <class Reader>
auto dorsk_collect(TestLibrary& lib, std::string_view sql, std::int64_t param, Reader reader) {
    return kc::LibraryTesting::with_reader(*lib, [&](kc::Connection& conn) {
        // The decltype below does not evaluate *st, so it can name the result type before st has
        // been checked.
        auto st = conn.prepare(sql);
        using Rows = decltype(kc::collect_rows(*st, reader));
        // The lambda's return type is deduced, so the failure has to be wrapped in the same Rows
        // type as the normal result.
        if (!st)
            return Rows(kesta::fail(st.error()));
        (void)st->bind(1, param);
        return kc::collect_rows(*st, reader);
    });
}

} // namespace

TEST_F(DorskRows, ReadersAndTheirQueries) {
    // The prefix goes before each of the seven columns, not just the first, so the list works with
    // a table alias.
    EXPECT_EQ(kd::applied_columns("t."),
              "t.base_rating, t.applied_rating, t.applied_picked, t.applied_label, "
              "t.applied_tags_json, t.note_comment_id, t.applied_note");
    const auto a = album();
    const auto item = lib.add_item();
    const auto twin_item = lib.add_item({.name = "twin.jpg"});
    const auto p = photo(a, item, 1);
    twin(p, twin_item);
    // The photo's tags are a list of strings, the twin's are valid JSON with a number in it.
    // applied_rating stays unset to show that NULL reads as empty.
    lib.exec(fmt::format("UPDATE dorsk_photos SET base_rating=3, applied_picked=1, applied_label='red', "
                         "applied_tags_json='[\"a\",\"b\"]', applied_note='hi', remote_id='r' WHERE id={0}; "
                         "UPDATE dorsk_photo_twins SET applied_tags_json='[1]' WHERE photo_id={0}",
                         p));

    auto photos = dorsk_collect(lib, kd::apply_photo_query(), a, kd::apply_photo_rows);
    ASSERT_TRUE(photos.has_value()) << photos.error().text();
    ASSERT_EQ(photos->size(), 1u);
    const auto& ap = (*photos)[0].applied;
    EXPECT_EQ(ap.base_rating, 3);
    EXPECT_FALSE(ap.applied_rating);
    EXPECT_TRUE(ap.applied_picked);
    EXPECT_EQ(ap.applied_label, "red");
    EXPECT_EQ(ap.applied_tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ap.applied_note, "hi");
    EXPECT_EQ((*photos)[0].remote_id, "r");

    auto twins = dorsk_collect(lib, kd::apply_twin_query(), a, kd::apply_twin_rows);
    ASSERT_TRUE(twins.has_value()) << twins.error().text();
    ASSERT_EQ(twins->size(), 1u);
    EXPECT_EQ((*twins)[0].name, "twin.jpg");
    EXPECT_TRUE((*twins)[0].applied.applied_tags.empty()); // not an array of strings

    // Regions: one in each table, ordered by first_seq then remote id; a deleted comment or a
    // removed region leaves its row out.
    lib.exec(fmt::format(
        "INSERT INTO comments(id, item_id, text, created_ms) VALUES(1, {0}, 'c', 0), (2, {0}, 'd', 0), "
        "(3, {0}, 'e', 0);"
        "INSERT INTO dorsk_regions(remote_id, album_id, item_id, comment_id, x, y, w, h, note, first_seq, "
        "last_seq, updated_ms) VALUES('z', {1}, {0}, 1, 0.5, 1, 2, 3, 'n', 1, 1, 0), "
        "('gone', {1}, {0}, 3, 0, 0, 0, 0, '', 0, 0, 0), "
        "('removed', {1}, {0}, 2, 0, 0, 0, 0, '', 0, 0, 0);"
        "UPDATE dorsk_regions SET removed=1 WHERE remote_id='removed';"
        "INSERT INTO dorsk_twin_regions(remote_id, album_id, item_id, comment_id, x, y, w, h, note, "
        "first_seq, last_seq, updated_ms) VALUES('a', {1}, {0}, 2, 0, 0, 1, 1, '', 1, 1, 0);"
        "DELETE FROM comments WHERE id=3;",
        item, a));
    auto regions = dorsk_collect(lib, kd::kRegionQuery, item, kd::region_rows);
    ASSERT_TRUE(regions.has_value()) << regions.error().text();
    ASSERT_EQ(regions->size(), 2u);
    // Both rows have first_seq 1, so the remote id decides and a comes before z, although they are
    // in different tables. The two rows left out have first_seq 0 and would have come first.
    EXPECT_EQ((*regions)[0].remote_id, "a");
    EXPECT_EQ((*regions)[1].remote_id, "z");
    EXPECT_DOUBLE_EQ((*regions)[1].x, 0.5);
    EXPECT_DOUBLE_EQ((*regions)[1].y, 1.0); // an INTEGER widened

    auto history = dorsk_collect(lib, kd::kHistoryQuery, a, kd::history_rows);
    ASSERT_TRUE(history.has_value());
    EXPECT_TRUE(history->empty());

    lib.exec("INSERT INTO smart_folders(id, name, is_group, created_ms) VALUES(40, 'g', 1, 0);"
             "INSERT INTO smart_folders(parent_id, name, rules_json, created_ms) VALUES(40, 'r', NULL, 0)");
    auto rules = dorsk_collect(lib, kd::kRulesJsonQuery, 40, kd::rules_json_rows);
    ASSERT_TRUE(rules.has_value());
    // The query takes the children of group 40, and a child with NULL rules gives an empty entry
    // instead of being dropped.
    ASSERT_EQ(rules->size(), 1u);
    EXPECT_FALSE((*rules)[0]);

    // A TEXT in an INTEGER column fails the whole query, whatever rows came before it.
    photo(a, lib.add_item(), 2);
    lib.exec(fmt::format("UPDATE dorsk_photos SET attempts='many' WHERE album_id={} AND sort_order=2", a));
    auto bad = dorsk_collect(lib, kd::kPhotoQuery, a, kd::photo_rows);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("invalid column type Text"), std::string::npos) << bad.error().text();
    EXPECT_FALSE(kc::dorsk::dorsk_photos(*lib, a));

    // A reader handed a shorter row than its query's fails instead of reading NULLs.
    auto short_row =
        dorsk_collect(lib, "SELECT id, item_id FROM dorsk_photos WHERE album_id=?", a, kd::photo_ref_rows);
    // The query selects two columns, fewer than photo_ref_rows reads, so the error is about an
    // index outside the row.
    ASSERT_FALSE(short_row);
    EXPECT_NE(short_row.error().text().find("out of range"), std::string::npos) << short_row.error().text();
}
