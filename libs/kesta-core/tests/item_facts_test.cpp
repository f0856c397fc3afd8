/*
 * Checks the setters that store probed facts on an item and the work lists that say which items
 * still need a probe. Each test opens a new library in a temporary directory, inserts folders and
 * items through the writer, calls the public setters or lists, and compares the raw columns or the
 * returned ids. Setters and lists meet in the exif_checked and media_checked columns: setting a
 * flag takes the item off the matching list.
 */
#include "core_support.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/items.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/new_library.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <functional>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// Gives each test its own library, with helpers that insert rows directly and read columns back as
// text, so the expectations do not depend on the item reader.
class ItemFacts : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can use lib without a null
    // check.
    void SetUp() override {
        auto opened = kesta::core::testing::open_new_library(dir / "library.sqlite");
        ASSERT_TRUE(opened.has_value()) << opened.error().text();
        lib = std::move(*opened);
    }
    // The writer is held just for this call. In add({.folder_id = folder("/f")}) the folder's
    // writer is therefore given back before add asks for its own.
    std::int64_t folder(const std::string& path, const std::string& volume_kind = "local") {
        auto w = LibraryTesting::writer(*lib);
        return insert_folder(*w, {.path = path, .volume_kind = volume_kind});
    }
    std::int64_t add(ItemRow row) {
        auto w = LibraryTesting::writer(*lib);
        return insert_item(*w, row);
    }
    // One item's columns as "a|b|c" text, NULL as "-".
    std::string row(std::int64_t id, const std::string& columns) {
        // An id without a row gives an empty text, which differs from the "-" of a NULL column.
        auto w = LibraryTesting::writer(*lib);
        auto texts = query_texts(*w, "SELECT " + columns + " FROM items WHERE id=" + std::to_string(id));
        return texts.empty() ? "" : texts.front();
    }
    // Builds the SQL that row() selects. For width and height it gives (COALESCE(width, '-') ||
    // '') || '|' || (COALESCE(height, '-') || ''). Appending '' turns numbers into text, and
    // COALESCE is needed because one NULL would make the whole joined value NULL.
    static std::string cols(std::initializer_list<const char*> names) {
        std::string out;
        for (const char* n : names)
            out += std::string(out.empty() ? "" : " || '|' || ") + "(COALESCE(" + n + ", '-') || '')";
        return out;
    }
    // Drops the path of each entry and keeps the list order, since order is part of what the tests
    // compare.
    static std::vector<std::int64_t> ids(const std::vector<WorkItem>& list) {
        std::vector<std::int64_t> out;
        for (const auto& w : list)
            out.push_back(w.first);
        return out;
    }

    // Members are destroyed in reverse order, so the library handle is released before the
    // directory that holds its database file. Swapping the two lines would turn that round.
    kesta::TempDir dir;
    std::shared_ptr<Library> lib;
};

} // namespace

TEST_F(ItemFacts, SetDimensionsStoresThePixelSize) {
    const auto id = add({.folder_id = folder("/f")});
    ASSERT_TRUE(lib->items().set_dimensions(id, 6000, 4000).has_value());
    EXPECT_EQ(row(id, cols({"width", "height"})), "6000|4000");
    // The whole unsigned range fits.
    ASSERT_TRUE(lib->items().set_dimensions(id, UINT32_MAX, 1).has_value());
    // A signed 32-bit value on the way to the column would show up as -1 here.
    EXPECT_EQ(row(id, cols({"width"})), "4294967295");
}

TEST_F(ItemFacts, MediaMetaKeepsWhatTheProbeDidNotDeliver) {
    const auto id = add({.folder_id = folder("/f"), .width = 1920, .height = 1080, .camera = "GoPro"});
    // Only the duration is given, so size and camera must survive from the insert, while
    // media_checked is set along with it.
    ASSERT_TRUE(lib->items().set_media_meta(id, {.duration_ms = 61000}).has_value());
    EXPECT_EQ(row(id, cols({"width", "height", "duration_ms", "camera", "media_checked"})),
              "1920|1080|61000|GoPro|1");

    // Values that are present replace the stored ones, and the camera is trimmed first. The
    // duration is absent this time, so 61000 stays from the call before.
    ASSERT_TRUE(lib->items()
                    .set_media_meta(id, {.camera = "  Sony FX3 ", .width = 3840, .height = 2160})
                    .has_value());
    EXPECT_EQ(row(id, cols({"width", "height", "duration_ms", "camera"})), "3840|2160|61000|Sony FX3");

    // A blank camera counts as absent and keeps the stored one.
    ASSERT_TRUE(lib->items().set_media_meta(id, {.camera = " \t\u3000"}).has_value());
    // The blank text mixes a space, a tab and U+3000, so trimming has to know Unicode spaces and
    // not just ASCII ones.
    EXPECT_EQ(row(id, cols({"camera"})), "Sony FX3");
}

// The camera rule is the reverse of set_media_meta: there a new camera replaces the stored one,
// here the stored one wins. The lens has no such protection, so "Old" is overwritten.
TEST_F(ItemFacts, ExifReplacesItsFactsButNeverAStoredCamera) {
    const auto f = folder("/f");
    const auto with_camera =
        add({.folder_id = f, .rel_path = "a.jpg", .camera = "From probe", .lens = "Old"});
    const auto without = add({.folder_id = f, .rel_path = "b.jpg"});
    ExifFacts exif{.camera = "Canon EOS R5",
                   .lens = " RF 85mm F1.2 ",
                   .focal_mm = 85.0,
                   .aperture = 1.2,
                   .shutter = "1/250",
                   .iso = 400,
                   .taken_at = "2024:05:01 10:00:00"};
    ASSERT_TRUE(lib->items().set_exif(with_camera, exif).has_value());
    ASSERT_TRUE(lib->items().set_exif(without, exif).has_value());
    // The order of these names is the order of the fields in the three expected texts below. The
    // float columns come back as SQLite writes them, hence 85.0.
    const auto all =
        cols({"camera", "lens", "focal_mm", "aperture", "shutter", "iso", "taken_at", "exif_checked"});
    EXPECT_EQ(row(with_camera, all), "From probe|RF 85mm F1.2|85.0|1.2|1/250|400|2024:05:01 10:00:00|1");
    EXPECT_EQ(row(without, all), "Canon EOS R5|RF 85mm F1.2|85.0|1.2|1/250|400|2024:05:01 10:00:00|1");

    // A second reading overwrites every fact, absent and blank ones with NULL.
    ASSERT_TRUE(lib->items().set_exif(without, {.camera = "Other", .lens = "   ", .iso = 100}).has_value());
    // "Other" loses to the camera that the first reading stored, the blank lens becomes NULL, and
    // iso goes from 400 to 100. Facts left out of the second reading do not keep their old values.
    EXPECT_EQ(row(without, all), "Canon EOS R5|-|-|-|-|100|-|1");
}

TEST_F(ItemFacts, SettersOnAnUnknownIdFailAndWriteNothing) {
    const auto id = add({.folder_id = folder("/f")});
    // Wrapping the setters in one function type lets a single loop hold them all to the same
    // error. The arguments are valid, so the unknown id is the sole reason to fail.
    const std::vector<std::pair<const char*, std::function<kesta::Result<void, CoreError>(std::int64_t)>>>
        setters = {
            {"set_dimensions", [&](std::int64_t i) { return lib->items().set_dimensions(i, 1, 1); }},
            {"set_media_meta",
             [&](std::int64_t i) { return lib->items().set_media_meta(i, {.duration_ms = 1}); }},
            {"set_exif", [&](std::int64_t i) { return lib->items().set_exif(i, {.camera = "c"}); }},
            {"mark_exif_checked", [&](std::int64_t i) { return lib->items().mark_exif_checked(i); }},
            {"mark_media_checked", [&](std::int64_t i) { return lib->items().mark_media_checked(i); }},
        };
    for (const auto& [name, set] : setters) {
        SCOPED_TRACE(name);
        // The library holds one item, so an id 100 higher cannot exist.
        auto r = set(id + 100);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), CoreError::not_found(fmt::format("item {}", id + 100)));
        EXPECT_EQ(r.error().text(), fmt::format("not found: item {}", id + 100));
    }
    // The one real row still has its insert defaults, so no setter wrote to a row other than the
    // one asked for.
    EXPECT_EQ(row(id, cols({"width", "camera", "exif_checked", "media_checked"})), "-|-|0|0");
    // The lock is released after a failure: a later write goes through.
    EXPECT_TRUE(lib->items().mark_exif_checked(id).has_value());
}

// The share's item is inserted first and has the lowest id, yet must come last, which shows that
// the kind of volume sorts before the id. A removable card counts with the local disks.
TEST_F(ItemFacts, WorkListsHoldPendingItemsLocalBeforeNetwork) {
    const auto share = folder("/net", "network");
    const auto disk = folder("/disk");
    const auto card = folder("/card", "removable");
    const auto on_share = add({.folder_id = share, .rel_path = "s.jpg"});
    const auto on_disk = add({.folder_id = disk, .rel_path = "d.jpg"});
    const auto on_card = add({.folder_id = card, .rel_path = "sub/c.jpg"});
    // Both flags are set, so this item belongs on neither list. The missing and the trashed item
    // below are left out for their state, though their flags are still unset.
    const auto done =
        add({.folder_id = disk, .rel_path = "done.jpg", .exif_checked = true, .media_checked = true});
    add({.folder_id = disk, .rel_path = "gone.jpg", .missing = true});
    const auto trashed = add({.folder_id = disk, .rel_path = "t.jpg", .trashed_at_ms = 1});
    // A companion file is listed like other items, unlike in the normal listings.
    const auto companion = add({.folder_id = disk, .rel_path = "d.xmp", .companion_of = on_disk});
    (void)done;

    auto exif = lib->items().items_needing_exif(100);
    ASSERT_TRUE(exif.has_value()) << exif.error().text();
    EXPECT_EQ(ids(*exif), (std::vector<std::int64_t>{on_disk, on_card, companion, on_share}));
    EXPECT_EQ((*exif)[1].second, std::filesystem::path("/card/sub/c.jpg"));
    // The limit cuts the sorted list, so the network item is the first to drop out. Zero and
    // negative limits give an empty list, not an error or an unlimited one.
    EXPECT_EQ(ids(lib->items().items_needing_exif(2).value()), (std::vector<std::int64_t>{on_disk, on_card}));
    EXPECT_TRUE(lib->items().items_needing_exif(0).value().empty());
    EXPECT_TRUE(lib->items().items_needing_exif(-5).value().empty());

    // The two lists follow their own flags.
    ASSERT_TRUE(lib->items().mark_exif_checked(on_disk).has_value());
    // An empty result stores no facts but still marks the item as checked. Without that, a file
    // whose probe finds nothing would be listed again and again.
    ASSERT_TRUE(lib->items().set_media_meta(on_card, {}).has_value());
    EXPECT_EQ(ids(lib->items().items_needing_exif(100).value()),
              (std::vector<std::int64_t>{on_card, companion, on_share}));
    EXPECT_EQ(ids(lib->items().items_needing_media_meta(100).value()),
              (std::vector<std::int64_t>{on_disk, companion, on_share}));

    // Back from the trash, an item waits again.
    {
        // The block ends the writer's life before the next list call needs the library.
        auto w = LibraryTesting::writer(*lib);
        exec(*w, "UPDATE items SET trashed_at_ms=NULL WHERE id=" + std::to_string(trashed));
    }
    // The restored item takes its place by id, after on_card and before companion, and not at the
    // end.
    EXPECT_EQ(ids(lib->items().items_needing_exif(100).value()),
              (std::vector<std::int64_t>{on_card, trashed, companion, on_share}));
}

TEST_F(ItemFacts, WorkListsLeaveOfflineFoldersForLater) {
    const auto a = folder("/a");
    const auto b = folder("/b");
    const auto c = folder("/c");
    const auto in_a = add({.folder_id = a});
    const auto in_b = add({.folder_id = b});
    const auto in_c = add({.folder_id = c});

    // The offline folders lie on both sides of b, so a filter that handled just the first or last
    // one would show.
    lib->folders().set_folder_online(a, false);
    lib->folders().set_folder_online(c, false);
    // Marking a folder online that was never offline must change nothing.
    lib->folders().set_folder_online(b, true);
    EXPECT_EQ(ids(lib->items().items_needing_exif(100).value()), (std::vector<std::int64_t>{in_b}));
    EXPECT_EQ(ids(lib->items().items_needing_media_meta(100).value()), (std::vector<std::int64_t>{in_b}));

    lib->folders().set_folder_online(a, true);
    lib->folders().set_folder_online(c, true);
    EXPECT_EQ(ids(lib->items().items_needing_exif(100).value()),
              (std::vector<std::int64_t>{in_a, in_b, in_c}));

    // More offline folders than SQLite takes parameters.
    {
        auto w = LibraryTesting::writer(*lib);
        // One recursive statement adds 40000 folders, well above SQLite's default limit of 32766
        // bound parameters.
        exec(*w, "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<40000) "
                 "INSERT INTO folders(path, name, added_at_ms) SELECT '/off/' || x, 'off', 0 FROM n");
    }
    const auto all = lib->folders().folders().value();
    // Leaves b as the one folder online. The new folders and a and c, 40002 in all, are offline,
    // so a list query that bound one parameter per offline folder would fail here.
    for (const auto& f : all)
        lib->folders().set_folder_online(f.id, f.id == b);
    EXPECT_EQ(ids(lib->items().items_needing_exif(100).value()), (std::vector<std::int64_t>{in_b}));
}
