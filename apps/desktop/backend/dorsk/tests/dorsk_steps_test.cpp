// The album job's selection steps and the two news lists, walked lazily.
#include "dorsk/steps.hpp"

#include "kesta/core/library_core.hpp"

#include "core_support.hpp"

#include <gtest/gtest.h>

using namespace kesta;
using namespace kesta::app::dorsk;
using core::dorsk::DorskAlbum;
using core::dorsk::DorskPhoto;

namespace dorsk_steps_test {

// Takes a forwarding reference because a lazy view may have a begin() that is not const, which a
// const parameter could not walk.
template <class Range>
auto collect(Range&& range) {
    std::vector<typename std::remove_cvref_t<Range>::value_type> out;
    for (const auto& v : range)
        out.push_back(v);
    return out;
}

// The limit of 400 counts photos that have an item, not texts found. Photos whose time is null or
// whose item is gone use up a place, so 400 gives 398 texts; the photo without an item does not,
// so the last text is t399 and not t398.
TEST(DorskSteps, CaptureTimesFromTheFirst400PhotosWithItems) {
    core::testing::TestLibrary lib;
    std::vector<DorskPhoto> photos;
    // One transaction spares a commit for each of the many writes below.
    lib.exec("BEGIN");
    for (int i = 0; i < 500; ++i) {
        if (i == 10)
            photos.push_back(DorskPhoto{}); // no item: not counted
        DorskPhoto p;
        p.id = i + 1;
        p.item_id = lib.add_item();
        lib.exec("UPDATE items SET taken_at='t" + std::to_string(i) +
                 "' WHERE id=" + std::to_string(*p.item_id));
        photos.push_back(p);
    }
    lib.exec("COMMIT");
    // Indexes 3 and 5 lie before the photo without an item at index 10, so they still stand for t3
    // and t5.
    lib.exec("UPDATE items SET taken_at=NULL WHERE id=" + std::to_string(*photos[3].item_id));
    lib.exec("DELETE FROM items WHERE id=" + std::to_string(*photos[5].item_id));

    auto texts = collect(taken_at_texts(photos, *lib.lib));
    ASSERT_EQ(texts.size(), 398u) << "400 considered, one without a time, one deleted";
    EXPECT_EQ(texts.front(), "t0");
    EXPECT_EQ(texts.back(), "t399");

    // Lazy: taking the first text reads no further.
    auto range = taken_at_texts(photos, *lib.lib);
    EXPECT_EQ(*range.begin(), "t0");
}

TEST(DorskSteps, FolderLabelsAreCleanedAndEmptiesSkipped) {
    // The first part holds only blanks and control characters, among them U+0085 as two bytes, and
    // is dropped. Controls are removed without leaving a space, so "Cưới\tLan " becomes "CướiLan";
    // an invalid byte becomes U+FFFD. "\xff" is a separate literal because the escape would
    // otherwise take "abc" as more hex digits.
    const std::vector<std::string> parts{" \t\x01\x7f \xc2\x85", "Cưới\tLan ",
                                         "\xff"
                                         "abc",
                                         "  ", "Ngày 2"};
    EXPECT_EQ(collect(folder_labels(parts)), (std::vector<std::string>{"CướiLan", "\uFFFDabc", "Ngày 2"}));
}

DorskAlbum album(std::int64_t id, std::string status, std::optional<std::string> remote,
                 std::int64_t last_seq = 0) {
    DorskAlbum a;
    a.id = id;
    a.status = std::move(status);
    a.remote_id = std::move(remote);
    a.title = "A" + std::to_string(id);
    a.last_seq = last_seq;
    return a;
}

TEST(DorskSteps, NewsListsTakeOnlyPublishedAlbumsOnTheService) {
    const std::vector<DorskAlbum> albums{album(1, "published", "r1", 4), album(2, "closed", "r2", 0),
                                         album(3, "published", std::nullopt, 0),
                                         album(4, "published", "r4", 7), album(5, "published", "r5", 1)};

    ChangeView changes;
    // r2 gets full information too, so only its closed status can keep it out of the list.
    for (const char* id : {"r1", "r2", "r4", "r5"}) {
        cloud::ChangedAlbum c;
        c.id = id;
        c.unread = 2;
        c.last_message_at = 50;
        if (std::string_view(id) != "r5")
            c.final = cloud::ChangedFinal{.changes = 3, .approved_at = 40};
        changes.emplace(id, c);
    }
    auto news = collect(final_news_items(albums, changes));
    ASSERT_EQ(news.size(), 2u) << "r5 has no finished-photo information";
    EXPECT_EQ(news[0], (FinalNews{1, "r1", "A1", 2, 3, 40, 50, std::nullopt}));
    EXPECT_EQ(news[1].album_id, 4);
    EXPECT_EQ(json::to_json(news[0]).value(),
              R"({"albumId":1,"remoteId":"r1","title":"A1","unread":2,"changes":3,"approvedAt":40,)"
              R"("lastMessageAt":50,"lastReviewAt":null})");
    // Without an entry in the changes, a published album gives no news rather than an item of
    // zeros.
    EXPECT_TRUE(collect(final_news_items(albums, ChangeView{})).empty());

    // Only r1 is news, as 5 is above its last_seq of 4. r4 is equal at 7, r5 is behind with 0
    // against 1, and r2 is closed despite its 9.
    const LatestSeqs latest{{"r1", 5}, {"r2", 9}, {"r4", 7}, {"r5", 0}};
    std::vector<std::pair<std::int64_t, std::int64_t>> with_news;
    for (const auto& [a, seq] : albums_with_news_items(albums, latest))
        with_news.emplace_back(a->id, seq);
    EXPECT_EQ(with_news, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 5}}))
        << "closed, without remote id, equal or older sequences are no news";
}

} // namespace dorsk_steps_test
