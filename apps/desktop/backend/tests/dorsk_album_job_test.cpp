// The album job's preparations: the event date from capture times, scenes from folders and the
// similar-group keys.
#include "library_commands_support.hpp"

#include "dorsk/album_job.hpp"

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::dorsk;
using core::dorsk::DorskPhoto;

namespace dorsk_album_job_test {

TEST(AlbumJob, EventDateIsTheCommonestDayEarliestOnATie) {
    struct Case {
        std::vector<std::string> taken;
        std::optional<std::string> want;
    };
    // In the first case both days occur three times, so the 17th wins although the 18th is listed
    // first. Zeroed, cut short or non-numeric dates are not counted, which leaves no date at all
    // in the third case. The last one shows that dashes and a T are read as well as colons and a
    // space.
    const std::vector<Case> cases{
        {{"2024:05:18 09:00:00", "2024:05:17 10:00:00", "2024:05:18 09:00:01", "2024:05:17 10:00:01",
          "2024:05:18 09:00:02", "2024:05:17 10:00:02"},
         "2024-05-17"},
        {{"2024:05:18 09:00:00", "2024:05:18 10:00:00", "2024:05:17 10:00:00"}, "2024-05-18"},
        {{"0000:00:00 00:00:00", "2024:05", "", "abcd:ef:gh", "0000:00:00 00:00:00"}, std::nullopt},
        {{"0000:00:00 00:00:00", "2023-12-31T23:59:59"}, "2023-12-31"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(event_date(c.taken), c.want) << (c.taken.empty() ? "" : c.taken.front());
}

DorskPhoto at(std::int64_t item, std::string path) {
    DorskPhoto p;
    p.id = item;
    p.item_id = item;
    p.path = std::move(path);
    return p;
}

TEST(AlbumJob, ScenesBelowTheSharedFolders) {
    // Both photos share "/Shoot", and the scene comes from what lies below it. "Party/Dance/Slow"
    // is three levels deep and keeps its last two.
    const std::vector<DorskPhoto> two{at(1, "/Shoot/Ceremony/a.jpg"), at(2, "/Shoot/Party/Dance/Slow/b.jpg")};
    EXPECT_EQ(scenes(two), (std::map<std::int64_t, std::string>{{1, "Ceremony"}, {2, "Dance / Slow"}}));
    const std::vector<DorskPhoto> one_folder{at(1, "/Shoot/Day/a.jpg"), at(2, "/Shoot/Day/b.jpg")};
    // With a single folder nothing is left below the shared part, so no photo gets a scene.
    EXPECT_TRUE(scenes(one_folder).empty());
    auto gone = at(3, "/Else/x.jpg");
    gone.item_id.reset();
    const std::vector<DorskPhoto> with_gone{at(1, "/S/A/a.jpg"), at(2, "/S/B/b.jpg"), gone};
    EXPECT_EQ(scenes(with_gone).size(), 2u) << "photos without an item do not shorten the shared part";
    const std::string long_name(70, 'x');
    // The second photo lies directly in "/S", which makes that the shared folder. The 70-character
    // name below it is cut to 60.
    const std::vector<DorskPhoto> long_one{at(1, "/S/" + long_name + "/a.jpg"), at(2, "/S/b.jpg")};
    EXPECT_EQ(scenes(long_one).at(1), std::string(60, 'x'));
}

TEST(AlbumJob, GroupKeysOnlyForAlbumMembers) {
    const std::vector<std::vector<std::int64_t>> groups{{17, 12, 30}, {40, 41}, {50}};
    const std::vector<std::int64_t> album{12, 17, 40, 50};
    // Dropping 30, which is not in the album, leaves 12 and 17, and the smallest member names the
    // key: "s12". The group {40, 41} keeps only 40 and {50} has one member, so neither gets a key.
    EXPECT_EQ(group_keys(groups, album), (std::map<std::int64_t, std::string>{{12, "s12"}, {17, "s12"}}));
}

} // namespace dorsk_album_job_test
