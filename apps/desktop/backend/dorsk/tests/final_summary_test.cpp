// The finished-photo summary: its counts, the edited files, and the suggested delivery folder from
// the folders of an album's photos.
#include "dorsk_final_support.hpp"

#include "dorsk/final_review.hpp"
#include "dorsk/final_summary.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace final_summary_test {

TEST(SuggestedFolder, SharedFolderOrTheFirstPhotosFolder) {
    struct Case {
        std::vector<std::string> folders;
        std::optional<std::string> suggested;
    };
    // The deepest folder shared by all is used: "Ngày 1", "Ngày 2" and "Ngày 1/b" meet at "Cưới".
    // If they share only the root or a mount place such as /media/lan, the first folder is taken
    // whole, so the order of the input matters. Two folders on one card still meet at the card,
    // and an empty list gives no suggestion.
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{"/home/lan/Cưới/Ngày 1"}, "/home/lan/Cưới/Ngày 1/Hoàn thiện"},
        {{"/home/lan/Cưới/Ngày 1", "/home/lan/Cưới/Ngày 2", "/home/lan/Cưới/Ngày 1/b"},
         "/home/lan/Cưới/Hoàn thiện"},
        // Components, not characters: "/a/bc" and "/a/bd" share "/a".
        {{"/srv/a/bc", "/srv/a/bd"}, "/srv/a/Hoàn thiện"},
        // Two folders that share only the root, or only the place cards are mounted at.
        {{"/home/x", "/srv/y"}, "/home/x/Hoàn thiện"},
        {{"/media/lan/CARD_A/DCIM", "/media/lan/CARD_B/DCIM"}, "/media/lan/CARD_A/DCIM/Hoàn thiện"},
        {{"/run/media/lan/A/x", "/run/media/lan/B/y"}, "/run/media/lan/A/x/Hoàn thiện"},
        {{"/media/lan/CARD/a", "/media/lan/CARD/b"}, "/media/lan/CARD/Hoàn thiện"},
        // Bytes that are not UTF-8 are replaced in the text.
        {{"/home/l\xff"}, "/home/l\xef\xbf\xbd/Hoàn thiện"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kesta::app::dorsk::suggested_folder(c.folders, "Hoàn thiện"), c.suggested)
            << (c.folders.empty() ? "(none)" : c.folders.front());
}

TEST(FinalSummary, CountsEditedFilesAndTheSuggestedFolder) {
    using namespace kesta;
    using namespace kesta::app::testing;
    FinalRig rig;
    // With no finished file yet, roots is empty and a folder is suggested. The time is passed in,
    // so the test does not depend on the clock.
    auto empty = app::dorsk::final_summary(rig.lib(), rig.album, kFinalsAt + 10'000'000);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_TRUE(empty->roots.empty());
    EXPECT_EQ(empty->total, 0u);
    EXPECT_FALSE(empty->has_code);
    EXPECT_EQ(empty->suggested, (rig.top() / "Wedding" / "Hoàn thiện").string());

    const auto edited = rig.final_jpeg("IMG_0001-edit.jpg", 20, 20);
    rig.final_jpeg("other.jpg", 21, 20);
    rig.final_jpeg("B/IMG_0001.jpg", 22, 20);
    // Its time equals the summary's "now", so it is still settling: it is counted in settlingCount
    // but left out of the total.
    rig.final_jpeg("late.jpg", 23, 20, kFinalsAt + 10'000'000);
    // Scanning and marking come before the rewrite below. That order leaves newCount at 0 and
    // makes the rewritten file the one changed entry.
    auto scan = kesta::core::dorsk::dorsk_final_scan(rig.lib(), rig.album, app::dorsk::kFinalDir,
                                                     kFinalsAt + 10'000'000);
    ASSERT_TRUE(scan);
    ASSERT_TRUE(kesta::core::dorsk::dorsk_final_mark_sent(rig.lib(), rig.album, scan->files));
    rig.rewrite_final(edited, "IMG_0001-edit.jpg", 30, 20);
    // The flag sits beside "kesta" at the top level of the settings; the doubled braces are for
    // fmt::format.
    rig.core_lib().exec(fmt::format(
        R"(UPDATE dorsk_albums SET settings_json='{{"kesta":{{}},"hasAccessCode":true}}' WHERE id={})",
        rig.album));

    auto s = app::dorsk::final_summary(rig.lib(), rig.album, kFinalsAt + 10'000'000);
    ASSERT_TRUE(s) << s.error().message;
    // The total of 3 is the two files at the top and one in B. Only other.jpg has no source photo
    // with a matching name, hence one unmatched. Once a finished folder exists it appears in
    // roots, and suggested becomes null.
    EXPECT_EQ(
        json::to_json(*s).value(),
        fmt::format(R"({{"albumId":{},"albumTitle":"Cưới","hasCode":true,"total":3,"unmatched":1,)"
                    R"("newCount":0,"changedCount":1,"settlingCount":1,"byDir":[{{"dir":"","count":2}},)"
                    R"({{"dir":"B","count":1}}],"changed":[{{"itemId":{},"fileName":"IMG_0001-edit.jpg",)"
                    R"("relDir":"","mtimeMs":{}}}],"roots":["{}"],"suggested":null}})",
                    rig.album, edited, kFinalsAt + 5000, (rig.top() / "Wedding" / "Hoàn thiện").string()));

    // The text "true" is not the boolean true, so the album counts as having no code.
    rig.core_lib().exec(fmt::format(
        R"(UPDATE dorsk_albums SET settings_json='{{"hasAccessCode":"true"}}' WHERE id={})", rig.album));
    EXPECT_FALSE(app::dorsk::final_summary(rig.lib(), rig.album, kFinalsAt + 10'000'000)->has_code);
    EXPECT_EQ(app::dorsk::final_summary(rig.lib(), 777, 0).error(),
              app::Failure(app::RefusalCode::not_found, "not found: dorsk album 777"));
}

} // namespace final_summary_test
