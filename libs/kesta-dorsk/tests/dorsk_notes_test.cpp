/*
 * Checks how client remarks are read back per item, both regions drawn on a photo and plain text
 * notes. The regions are written through the sync functions, the same item being reached once as a
 * photo's own and once as another photo's twin. The notes are written as client comments within
 * one transaction. What is read back must merge both region sources, keep a fixed order and leave
 * out comments from other origins.
 */
#include "dorsk_apply_support.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <tuple>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;
using kc::testing::dorsk_fx::kNow;
using kc::testing::dorsk_fx::region;

namespace {

class DorskNotes : public kc::testing::dorsk_fx::DorskFixture {
protected:
    // Puts each region on one line: remote id, whether it has a comment, x and h, shape, note,
    // author. The y and w values are not shown, so a change in them would pass unnoticed.
    std::vector<std::string> regions_of(std::int64_t id) {
        auto r = kc::dorsk::dorsk_regions(*lib, id);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        std::vector<std::string> out;
        for (const auto& e : r.value_or(std::vector<kd::DorskRegionEntry>{}))
            out.push_back(fmt::format("{}|{}|{},{}|{}|{}|{}", e.remote_id, e.comment_id.has_value(), e.x, e.h,
                                      e.shape, e.note, e.author.value_or("null")));
        return out;
    }
};

} // namespace

TEST_F(DorskNotes, RegionsOwnAndAsTwinInRoundOrder) {
    const auto a = album();
    const auto id = item();
    // The item is one photo's own and another photo's twin.
    const auto own = photo(a, kc::testing::dorsk_fx::PhotoSpec{.item = id});
    const auto other = photo(a, kc::testing::dorsk_fx::PhotoSpec{.item = item(), .sort_order = 1});
    auto c = ctx(a);
    // Runs one sync in its own transaction with seq as the round. The list is the full state of
    // that round, not an addition to the last one.
    auto sync = [&](std::int64_t seq, bool twin, std::vector<kc::DorskRegion> regions) {
        c.seq = seq;
        kc::DorskChanged changed;
        in_tx([&](kc::Connection& conn) {
            return twin ? kd::sync_twin_regions(conn, c, other, id, regions, changed)
                        : kd::sync_regions(conn, c, own, id, regions, changed);
        });
    };
    sync(2, false, {region("b", 0.5, 0, 0, 0.25, "own", "rect", "Lan"), region("gone", 0, 0, 0, 0)});
    // Round 1 is written after round 2 on purpose: the result must follow the round number, not
    // the order of writing.
    sync(1, true, {region("t", 0, 0, 0, 1, "twin")});
    // "t" comes again and keeps its place from round 1; only "a" is new in round 2.
    sync(2, true, {region("t", 0, 0, 0, 1, "twin"), region("a", 0, 0, 0, 0)});
    // "b" is sent without an author this time, yet it keeps "Lan" and its place from round 2.
    sync(3, false, {region("b", 0.5, 0, 0, 0.25, "own", "rect")}); // "gone" is removed
    // A region whose comment has been deleted drops out of the list, so "a" is not expected below.
    lib.exec("DELETE FROM comments WHERE id=(SELECT comment_id FROM dorsk_twin_regions WHERE remote_id='a')");
    EXPECT_EQ(regions_of(id),
              (std::vector<std::string>{"t|true|0,1|ellipse|twin|null", "b|true|0.5,0.25|rect|own|Lan"}));
    EXPECT_TRUE(regions_of(id + 100).empty());
}

TEST_F(DorskNotes, NotedItemsAndPlainNotes) {
    const auto i1 = item();
    const auto i2 = item();
    const auto i3 = item();
    in_tx([&](kc::Connection& conn) -> kesta::Result<void, kc::CoreError> {
        // The later note is written first, so reading by time must turn the two around.
        for (auto [item_id, text, at] : {std::tuple{i2, "sau", kNow + 1}, std::tuple{i2, "trước", kNow}})
            KESTA_CHECK(kd::insert_client_comment(conn, item_id, text, std::nullopt, at, "dorsk:A"));
        // A comment with a rectangle is a region, so it does not appear among the plain notes.
        KESTA_CHECK(kd::insert_client_comment(conn, i2, "vùng", kd::ClientRect{0, 0, 1, 1}, kNow, "dorsk:A"));
        KESTA_CHECK(kd::insert_client_comment(conn, i1, "x", std::nullopt, kNow, "dorsk:A"));
        return {};
    });
    // This one is added through the library's own edits, not as a client comment, so i3 neither
    // counts as noted nor has client notes.
    ASSERT_TRUE(lib->edits().add_comment(i3, "của studio", std::nullopt).has_value());
    // i2 was written first and has three comments, but the items come in id order and once each.
    EXPECT_EQ(kc::dorsk::dorsk_noted_items(*lib).value(), (std::vector<std::int64_t>{i1, i2}));
    EXPECT_EQ(kc::dorsk::dorsk_photo_notes(*lib, i2).value(), (std::vector<std::string>{"trước", "sau"}));
    EXPECT_TRUE(kc::dorsk::dorsk_photo_notes(*lib, i3).value().empty());
}
