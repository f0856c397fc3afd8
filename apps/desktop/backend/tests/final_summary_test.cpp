// The summary's suggested delivery folder, from the folders of an album's photos.
#include "dorsk/final_summary.hpp"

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

} // namespace final_summary_test
