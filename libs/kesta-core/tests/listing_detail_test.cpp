// The inspector's detail of one item: every column it reads, the order of tags and folders, and
// how unreadable stored documents are met.
#include "kesta/base/log.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/listing.hpp"
#include "query_fixture.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace kesta::core {
namespace {

using testing::QItem;
using testing::QueryLibrary;

// The result has two layers: an error, or a success that may hold no item. Both are recorded as
// failures here, and an empty detail is returned so that the caller can go on comparing without
// dereferencing nothing.
ItemDetail detail_of(QueryLibrary& t, std::int64_t id) {
    auto d = t->listing().item_detail(id);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().text());
    EXPECT_TRUE(d && d->has_value()) << "no detail for " << id;
    return d && *d ? **d : ItemDetail{};
}

TEST(ItemDetail, ReadsEveryColumnAndOrdersTagsAndFolders) {
    QueryLibrary t;
    // The palette text mixes two forms, an object with rgb and ratio and a plain pair of colour
    // and ratio. Both have to be read into the same type.
    const auto id = t.item({.name = "a.jpg",
                            .created_ms = 111,
                            .viewed_at_ms = 222,
                            .note = "first dance",
                            .url = "https://example.test/a",
                            .camera = "Canon EOS R5",
                            .lens = "RF 50mm",
                            .focal_mm = 50.0,
                            .iso = 400,
                            .palette_json = R"([{"rgb":[10,20,30],"ratio":0.75},[[1,2,3],0.25]])",
                            .primary_rgb = "[10,20,30]"});
    t.exec("UPDATE items SET aperture=1.8, shutter='1/200', taken_at='2024:06:01 14:03:00' WHERE id=" +
           std::to_string(id));
    // Added out of order, so the sorted result can't come from the order of insertion.
    for (const char* tag : {"beta", "Alpha", "gamma"})
        t.tag(id, tag);
    // Two folders share a name to show the tie-break: the lower id comes first, although the item
    // is filed into same2 before same1. "child" comes before "Same", so names are sorted without
    // regard to case; by bytes the capital would lead.
    const auto same1 = t.vfolder("Same");
    const auto parent = t.vfolder("alpha");
    const auto child = t.vfolder("child", parent);
    const auto same2 = t.vfolder("Same");
    t.file(same2, id);
    t.file(same1, id);
    t.file(child, id);

    const ItemDetail d = detail_of(t, id);
    EXPECT_EQ(d.item.id, id);
    EXPECT_EQ(d.item.name, "a.jpg");
    EXPECT_EQ(d.note, "first dance");
    EXPECT_EQ(d.url, "https://example.test/a");
    EXPECT_EQ(d.tags, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    // Only direct membership: the parent shows the item through its child but does not hold it.
    EXPECT_EQ(d.vfolders, (std::vector<VFolderRef>{{child, "child"}, {same1, "Same"}, {same2, "Same"}}));
    // 0.75 and 0.25 have exact binary forms, so comparing floats for equality works here. A ratio
    // such as 0.1 would need matching types on both sides.
    EXPECT_EQ(d.palette, (std::vector<json::PaletteColor>{{{10, 20, 30}, 0.75f}, {{1, 2, 3}, 0.25f}}));
    EXPECT_EQ(d.created_ms, 111);
    EXPECT_EQ(d.viewed_at_ms, 222);
    EXPECT_EQ(d.exif,
              (ExifSummary{"Canon EOS R5", "RF 50mm", 50.0, 1.8, "1/200", 400, "2024:06:01 14:03:00"}));
    EXPECT_EQ(d.primary, (json::Rgb{10, 20, 30}));
}

TEST(ItemDetail, UnknownIdIsNoneAndHiddenItemsStillHaveADetail) {
    QueryLibrary t;
    // An unknown id is not an error: the call succeeds and the inner optional is empty. That is
    // why this doesn't go through detail_of, which would record a failure.
    auto none = t->listing().item_detail(4242);
    ASSERT_TRUE(none.has_value()) << none.error().text();
    EXPECT_FALSE(none->has_value());

    const auto trashed = t.item({.trashed_at_ms = 5});
    const auto missing = t.item({.missing = true});
    // A companion refers to its main item by id, and here that item is in the trash. The detail
    // still reports the link.
    const auto companion = t.item({.name = "a.mov", .companion_of = trashed});
    const auto locked = t.item();
    const auto folder = t.vfolder("private");
    t.file(folder, locked);
    t.lock(folder);

    EXPECT_TRUE(detail_of(t, trashed).item.trashed);
    EXPECT_TRUE(detail_of(t, missing).item.missing);
    EXPECT_EQ(detail_of(t, companion).item.companion_of, trashed);
    // Hiding items of locked folders is the caller's check (item_locked), not the detail's.
    EXPECT_EQ(detail_of(t, locked).item.id, locked);
}

// Columns without a value arrive in two ways: note and url as empty text, the colour and the times
// as empty optionals. The exif part is present with nothing set, so a caller can read its fields
// without a check.
TEST(ItemDetail, EmptyItemHasEmptyListsAndAnExifWithNothingInIt) {
    QueryLibrary t;
    const auto id = t.item();
    const ItemDetail d = detail_of(t, id);
    EXPECT_EQ(d.note, "");
    EXPECT_EQ(d.url, "");
    EXPECT_TRUE(d.tags.empty());
    EXPECT_TRUE(d.vfolders.empty());
    EXPECT_TRUE(d.palette.empty());
    EXPECT_EQ(d.exif, ExifSummary{});
    EXPECT_FALSE(d.primary.has_value());
    EXPECT_FALSE(d.created_ms.has_value());
    EXPECT_FALSE(d.viewed_at_ms.has_value());
}

TEST(ItemDetail, UnreadableDocumentsGiveNothingAndOnlyTheBadPaletteWarns) {
    QueryLibrary t;
    // Has to exist before the details are read, because the messages are checked from what it has
    // captured.
    log::testing::LogCapture log;
    const auto bad_palette = t.item({.palette_json = "not json"});
    const auto bad_primary = t.item({.primary_rgb = "[1,2,300]"});
    const auto short_primary = t.item({.primary_rgb = "[1,2]"});

    EXPECT_TRUE(detail_of(t, bad_palette).palette.empty());
    const auto warnings = log.messages(log::Level::Warn, "kesta_core::query");
    // Fatal on purpose: the next line reads warnings[0], which must not happen on an empty list.
    ASSERT_EQ(warnings.size(), 1u);
    // Just the prefix with the item's id is compared, which leaves the parser's own wording after
    // it free to change.
    EXPECT_TRUE(warnings[0].starts_with("item " + std::to_string(bad_palette) + ": bad palette_json: "))
        << warnings[0];
    // The stored text is left alone.
    EXPECT_EQ(LibraryTesting::with_reader(*t,
                                          [&](Connection& c) {
                                              // Reads the column itself, since the detail shows an
                                              // empty palette whether or not the stored text was
                                              // touched.
                                              return c.query_i64(
                                                  "SELECT count(*) FROM items WHERE palette_json='not json'");
                                          })
                  .value_or(-1),
              1);

    // 300 does not fit a colour channel, and the other value has two channels instead of three.
    // Both come back as no colour instead of a clamped or padded one.
    EXPECT_FALSE(detail_of(t, bad_primary).primary.has_value());
    EXPECT_FALSE(detail_of(t, short_primary).primary.has_value());
    // Counted over every log target this time. The one warning is the palette's from above, so the
    // two bad colours added none.
    EXPECT_EQ(log.messages(log::Level::Warn).size(), 1u);
}

TEST(ItemDetail, FloatColumnsTakeIntegersAndRefuseText) {
    QueryLibrary t;
    const auto whole = t.item();
    const auto texty = t.item();
    t.exec("UPDATE items SET focal_mm=35, aperture=2 WHERE id=" + std::to_string(whole));
    // SQLite accepts text in a numeric column when it can't be converted, so the trouble surfaces
    // when the row is read, not at this update.
    t.exec("UPDATE items SET focal_mm='wide' WHERE id=" + std::to_string(texty));

    const ItemDetail d = detail_of(t, whole);
    EXPECT_EQ(d.exif.focal_mm, 35.0);
    EXPECT_EQ(d.exif.aperture, 2.0);

    // Unlike a bad palette, a wrong column type fails the whole detail instead of leaving the
    // field empty.
    auto bad = t->listing().item_detail(texty);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), CoreError::Kind::Sqlite);
    // The failed read must hand its connection back, otherwise repeated failures would use up the
    // readers. At least one has to be idle again.
    EXPECT_GE(LibraryTesting::idle_readers(*t), 1u);
}

} // namespace
} // namespace kesta::core
