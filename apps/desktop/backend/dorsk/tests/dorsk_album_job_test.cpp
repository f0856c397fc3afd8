// The album job: its preparations (event date, scenes, similar-group keys) and whole jobs against
// the fake service — published with cover and stars, every variant stored, each early stop,
// failures, an empty album, a cancel, a service error and the zoom pass alone.
#include "dorsk_job_rig.hpp"

#include "dorsk/state.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/dorsk/store.hpp"

#include <cstdio>
#include <fstream>
#include <map>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::dorsk;
using namespace kesta::app::testing;
using core::dorsk::DorskPhoto;

namespace dorsk_album_job_test {

// Every case pins one rule. In the first, each day has three photos and the earlier day wins
// although the later one comes first in the list. In the second, two photos against one beat the
// earlier date. The third has no usable day at all (zeros, a date cut short, an empty string,
// letters), so the result is empty. The fourth skips the zero date and accepts the dashed form
// with a "T".
TEST(AlbumJob, EventDateIsTheCommonestDayEarliestOnATie) {
    struct Case {
        std::vector<std::string> taken;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases{
        {{"2024:05:18 09:00:00", "2024:05:17 10:00:00", "2024:05:18 09:00:01", "2024:05:17 10:00:01",
          "2024:05:18 09:00:02", "2024:05:17 10:00:02"},
         "2024-05-17"},
        {{"2024:05:18 09:00:00", "2024:05:18 10:00:00", "2024:05:17 10:00:00"}, "2024-05-18"},
        {{"0000:00:00 00:00:00", "2024:05", "", "abcd:ef:gh", "0000:00:00 00:00:00"}, std::nullopt},
        {{"0000:00:00 00:00:00", "2023-12-31T23:59:59"}, "2023-12-31"},
    };
    // The failure message names a case by its first entry; front() on an empty vector would be
    // undefined, hence the check.
    for (const auto& c : cases)
        EXPECT_EQ(event_date(c.taken), c.want) << (c.taken.empty() ? "" : c.taken.front());
}

// One number serves as both row id and item id, so the expected maps below can be keyed by it.
DorskPhoto at(std::int64_t item, std::string path) {
    DorskPhoto p;
    p.id = item;
    p.item_id = item;
    p.path = std::move(path);
    return p;
}

TEST(AlbumJob, ScenesBelowTheSharedFolders) {
    // Both paths share /Shoot, so the first photo keeps "Ceremony". The second has
    // Party/Dance/Slow left, of which just the last two folders form the scene.
    const std::vector<DorskPhoto> two{at(1, "/Shoot/Ceremony/a.jpg"), at(2, "/Shoot/Party/Dance/Slow/b.jpg")};
    EXPECT_EQ(scenes(two), (std::map<std::int64_t, std::string>{{1, "Ceremony"}, {2, "Dance / Slow"}}));
    // When all photos sit in one folder, the shared part is the whole folder path and nothing
    // remains to name a scene.
    const std::vector<DorskPhoto> one_folder{at(1, "/Shoot/Day/a.jpg"), at(2, "/Shoot/Day/b.jpg")};
    EXPECT_TRUE(scenes(one_folder).empty());
    // A photo without an item id also gets no entry of its own: three photos go in, two scenes
    // come out.
    auto gone = at(3, "/Else/x.jpg");
    gone.item_id.reset();
    const std::vector<DorskPhoto> with_gone{at(1, "/S/A/a.jpg"), at(2, "/S/B/b.jpg"), gone};
    EXPECT_EQ(scenes(with_gone).size(), 2u) << "photos without an item do not shorten the shared part";
    // A scene name is cut to 60 characters: the 70 letters of this folder come back as 60.
    const std::string long_name(70, 'x');
    const std::vector<DorskPhoto> long_one{at(1, "/S/" + long_name + "/a.jpg"), at(2, "/S/b.jpg")};
    EXPECT_EQ(scenes(long_one).at(1), std::string(60, 'x'));
}

TEST(AlbumJob, GroupKeysOnlyForAlbumMembers) {
    // Of {17, 12, 30} the album holds 12 and 17, and both get a key made from the smaller id,
    // "s12". {40, 41} has one member in the album and {50} has one member altogether; a group
    // needs two photos in the album to get a key.
    const std::vector<std::vector<std::int64_t>> groups{{17, 12, 30}, {40, 41}, {50}};
    const std::vector<std::int64_t> album{12, 17, 40, 50};
    EXPECT_EQ(group_keys(groups, album), (std::map<std::int64_t, std::string>{{12, "s12"}, {17, "s12"}}));
}

// Returns an empty string both for an album the library cannot find and for one that has no remote
// id yet, so it is useful only after a run that created the remote album.
std::string remote_of(JobRig& rig, std::int64_t album) {
    auto row = kesta::core::dorsk::dorsk_album(rig.lib(), album);
    return row && row->remote_id ? *row->remote_id : std::string();
}

// The job's first report is "encoding", then exactly one done report.
void expect_one_done(JobRig& rig) {
    // The lock is released on return. Call this before a test takes sink.mu for its own reads, as
    // the tests below do.
    std::lock_guard lock(rig.sink.mu);
    // A failed ASSERT leaves this helper but not the calling test. Callers therefore read the
    // report with at(0), which throws when there is none instead of reading past the end.
    ASSERT_FALSE(rig.sink.order.empty());
    EXPECT_EQ(rig.sink.dones.size(), 1u);
}

TEST(AlbumJob, PublishesWithEventDateScenesGroupsCoverAndStars) {
    JobRig rig;
    std::vector<std::int64_t> ids{
        rig.item("Shoot/Ceremony/a1.jpg", 7, 48, 32, "2024:05:17 10:00:00"),
        // The same picture a little brighter: a near duplicate of the first.
        rig.item("Shoot/Ceremony/a2.jpg", 7, 48, 32, "2024:05:17 10:00:01", 3),
        rig.item("Shoot/Ceremony/a3.jpg", 8, 48, 32, "2024:05:17 10:00:02"),
        rig.item("Shoot/Party/Dance/Slow/b1.jpg", 9, 48, 32, "2024:05:18 09:00:00"),
        rig.item("Shoot/Party/Dance/Slow/b2.jpg", 10, 48, 32, "2024:05:18 09:00:00"),
        rig.item("Shoot/Party/Dance/Slow/b3.jpg", 11, 48, 32, "2024:05:18 09:00:00"),
    };
    // The rating is written straight into the library before the run, so the stars checked later
    // can only come from the job reading the item's row.
    rig.store().exec("UPDATE items SET rating=4 WHERE id=" + std::to_string(ids[3]));
    auto req = JobRig::request();
    // The cover is chosen by local item id; the job has to translate it into the photo's id at the
    // service, which the PATCH check below compares.
    req.cover_item_id = ids[4];
    const auto album = rig.album(ids, req);
    rig.run(album);

    expect_one_done(rig);
    const auto done = rig.sink.dones.at(0);
    EXPECT_TRUE(done.published);
    EXPECT_EQ(done.error, std::nullopt);
    EXPECT_EQ(done.ready, 6u);
    EXPECT_EQ(done.total, 6u);
    EXPECT_TRUE(done.failed.empty());
    EXPECT_EQ(done.title, "Cưới Lan & Minh");
    const std::string remote = remote_of(rig, album);
    ASSERT_FALSE(remote.empty());
    auto row = kesta::core::dorsk::dorsk_album(rig.lib(), album);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->status, "published");
    EXPECT_EQ(done.url, row->url);

    const auto created = rig.requests("POST", "/studio/albums");
    ASSERT_EQ(created.size(), 1u);
    // Three photos were taken on the 17th and three on the 18th, so this also shows the tie rule
    // reaching the request that creates the album.
    EXPECT_EQ(*json::parse_value(created[0].body)->find("eventDate")->as_string(), "2024-05-17");
    std::map<std::int64_t, std::string> scenes;
    for (std::size_t i = 0; i < ids.size(); ++i)
        scenes[ids[i]] = i < 3 ? "Ceremony" : "Dance / Slow";
    EXPECT_EQ(rig.announced("scene"), scenes);
    // Only the first two pictures are near duplicates. The exact map comparison also proves that
    // the other four were announced without a group key.
    const std::string key = "s" + std::to_string(std::min(ids[0], ids[1]));
    EXPECT_EQ(rig.announced("groupKey"), (std::map<std::int64_t, std::string>{{ids[0], key}, {ids[1], key}}));

    const auto cover = rig.requests("PATCH", "/studio/albums/" + remote);
    ASSERT_EQ(cover.size(), 1u);
    // ids[4] is the fifth item of the album, so its row is expected at index 4: this relies on the
    // photos being returned in album order.
    const auto photos = kesta::core::dorsk::dorsk_photos(rig.lib(), album).value();
    EXPECT_EQ(cover[0].body, R"({"coverPhotoId":")" + photos.at(4).remote_id.value_or("") + R"("})");
    EXPECT_EQ(rig.net.fake.stars(remote, ids[3]), 4);
    EXPECT_EQ(rig.requests("POST", "/publish").size(), 1u);

    // Pictures this small have no zoom: the second pass finishes them without the service.
    EXPECT_EQ(rig.states(album), std::vector<std::string>(6, "done"));
    std::lock_guard lock(rig.sink.mu);
    EXPECT_EQ(rig.sink.order.front(), "progress encoding");
    // Counting starts at the done report, so a "changed" sent earlier would not be included.
    // Without any done report the range is empty and the count is 0, which fails the check.
    const auto at_done = std::ranges::find(rig.sink.order, "done");
    EXPECT_EQ(std::count(at_done, rig.sink.order.end(), "changed"), 2)
        << "after the report and after the zoom pass";
    EXPECT_EQ(rig.sink.reports.back().phase, "done");
}

// Reads the library through the sqlite3 command line tool, a separate process, so it sees what is
// committed to the file and not what one connection still holds. The tool must be on the PATH. The
// query is placed in double quotes for the shell, so it must not contain double quotes, dollar
// signs or backticks, and the path must not contain a single quote. Columns come back joined by
// "|".
std::vector<std::string> sqlite3(const std::filesystem::path& file, const std::string& sql) {
    const std::string cmd = "sqlite3 '" + file.string() + "' \"" + sql + "\"";
    std::vector<std::string> rows;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << cmd;
        return rows;
    }
    char line[512];
    // fgets takes at most 511 characters at a time, so a longer row would arrive as several
    // entries.
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        rows.push_back(text);
    }
    // popen succeeds as soon as the shell starts; a tool that is not installed or a failing query
    // shows up only in this exit status.
    EXPECT_EQ(pclose(pipe), 0) << cmd;
    return rows;
}

// "kind/format/sha256" of each entry of a stored variant record.
std::set<std::string> record_entries(const std::optional<std::string>& record) {
    // No record, text that does not parse and JSON that is not an array all give an empty set. As
    // a set, the result ignores order and repeated entries.
    std::set<std::string> out;
    auto parsed = json::parse_value(record.value_or("[]"));
    if (parsed && parsed->is_array())
        for (const auto& e : *parsed->as_array())
            out.insert(*e.find("kind")->as_string() + "/" + *e.find("format")->as_string() + "/" +
                       *e.find("sha256")->as_string());
    return out;
}

// A watermarked album whose stored watermark is null (the request had none) goes out.
TEST(AlbumJob, PublishedAlbumHoldsEveryVariant) {
    JobRig rig;
    // These pictures are large enough to get a zoom version, unlike the 48 by 32 ones of the test
    // above, so both passes have something to upload.
    std::vector<std::int64_t> ids{rig.item("Shoot/big1.jpg", 21, 2600, 1700),
                                  rig.item("Shoot/big2.jpg", 22, 2600, 1700)};
    auto req = JobRig::request();
    req.album.watermarked = true;
    const auto album = rig.album(ids, req);
    rig.run(album);
    expect_one_done(rig);
    EXPECT_TRUE(rig.sink.dones.at(0).published) << rig.sink.dones.at(0).error.value_or("");

    const auto file = rig.store().file();
    // Grouping by state makes one row "done|2" prove two things: both photos are finished and no
    // other state is present.
    EXPECT_EQ(sqlite3(file, "SELECT state, count(*) FROM dorsk_photos GROUP BY state"),
              std::vector<std::string>{"done|2"});
    EXPECT_EQ(sqlite3(file, "SELECT status, remote_id IS NOT NULL FROM dorsk_albums"),
              std::vector<std::string>{"published|1"});

    const auto held = rig.net.fake.stored_variants(remote_of(rig, album));
    const auto photos = kesta::core::dorsk::dorsk_photos(rig.lib(), album).value();
    ASSERT_EQ(photos.size(), 2u);
    for (const auto& photo : photos) {
        // The service's variants are looked up by item id; this stops the test before at() would
        // throw for an absent one.
        ASSERT_TRUE(held.contains(*photo.item_id)) << *photo.item_id;
        const auto& list = held.at(*photo.item_id);
        const std::set<std::string> at_service(list.begin(), list.end());
        // Equality works both ways: nothing is recorded that the service lacks, and the service
        // holds nothing unrecorded. Including the hash ties each entry to its content, not just to
        // its name.
        EXPECT_EQ(record_entries(photo.variants_json), at_service) << *photo.item_id;
        std::set<std::string> kinds;
        // Keeps the text before the first slash, so several formats of one kind collapse into one
        // entry.
        for (const auto& entry : at_service)
            kinds.insert(entry.substr(0, entry.find('/')));
        EXPECT_EQ(kinds, (std::set<std::string>{"grid", "view", "zoom"}));
    }
}

TEST(AlbumJob, EarlyStopsSendOneReportAndUploadNothing) {
    struct Case {
        std::string name;
        // Prepares the rig for its case and returns the local id of the album to run, which need
        // not exist.
        std::function<std::int64_t(JobRig&, std::span<const std::int64_t>)> album;
        std::string error; // empty: the library's own text
        // Left out, it stays empty, and the comparison below then requires a report without a
        // code.
        std::optional<std::string_view> code{};
    };
    // Starts from settings that are otherwise valid, so each case breaks exactly one entry.
    auto watermarked_settings = [] {
        auto req = JobRig::request();
        req.album.watermarked = true;
        return cloud::album_settings(req);
    };
    const std::vector<Case> cases{
        {"watermark missing",
         [&](JobRig& rig, auto ids) {
             // An absent watermark entry is an error, while a stored null is accepted, as
             // PublishedAlbumHoldsEveryVariant shows.
             auto settings = watermarked_settings();
             settings.as_object()->erase("watermark");
             return rig.album(ids, settings);
         },
         "cài đặt album hỏng"},
        {"watermark unreadable",
         [&](JobRig& rig, auto ids) {
             auto settings = watermarked_settings();
             settings["watermark"] = json::Value("faint");
             return rig.album(ids, settings);
         },
         "cài đặt album hỏng"},
        {"album entry unreadable",
         [&](JobRig& rig, auto ids) {
             auto settings = cloud::album_settings(JobRig::request());
             settings["album"] = json::Value(7);
             return rig.album(ids, settings);
         },
         "cài đặt album hỏng"},
        {"access code missing",
         [&](JobRig& rig, auto ids) {
             auto req = JobRig::request();
             req.album.access_code = "2468";
             return rig.album(ids, req);
         },
         "dorsk-code-missing", "dorsk_code_missing"},
        {"link on another host",
         [&](JobRig& rig, auto ids) {
             // This album already has a remote id and a link, so the job has none to create and
             // must reject the link's host before it sends any photo.
             const auto id = rig.album(ids);
             EXPECT_TRUE(kesta::core::dorsk::dorsk_set_album_remote(rig.lib(), id, "alb-9", "s9",
                                                                    "https://elsewhere.example/g/s9"));
             return id;
         },
         "dorsk-untrusted-url", "dorsk_untrusted_url"},
        {"album quota",
         [&](JobRig& rig, auto ids) {
             // The one case where the service is asked to create the album: the request goes out
             // and is refused. That is why the check at the end of the loop leaves it out.
             rig.net.fake.refuse_next_album("quota_albums");
             return rig.album(ids);
         },
         "dorsk-quota-albums", "dorsk_quota_albums"},
        {"unknown album", [&](JobRig&, auto) { return std::int64_t{987654}; }, "", "not_found"},
    };
    for (const auto& c : cases) {
        // A fresh rig for each case keeps the requests and reports of one from being counted in
        // the next.
        JobRig rig;
        const auto ids = rig.items(2);
        const auto album = c.album(rig, ids);
        rig.run(album);
        expect_one_done(rig);
        // For the unknown album the expected text is taken from the same failing lookup, so the
        // test does not repeat the library's wording. Calling error() is valid there because no
        // such album exists.
        const auto want =
            c.error.empty() ? kesta::core::dorsk::dorsk_album(rig.lib(), album).error().text() : c.error;
        EXPECT_EQ(rig.sink.dones.at(0).error, want) << c.name;
        EXPECT_EQ(rig.sink.dones.at(0).code, c.code) << c.name;
        EXPECT_EQ(rig.sink.count("changed"), 0u) << c.name;
        EXPECT_TRUE(rig.requests("PUT", "/photos").empty()) << c.name;
        EXPECT_EQ(rig.uploads(), 0u) << c.name;
        if (c.name != "album quota") {
            EXPECT_TRUE(rig.requests("POST", "/studio/albums").empty()) << c.name;
        }
    }
}

TEST(AlbumJob, RemoteAlbumThatCannotBeRecordedIsDeleted) {
    LogLines log;
    JobRig rig;
    const auto album = rig.album(rig.items(2));
    // A TEMP trigger exists only on the connection that created it, so the job's write has to go
    // through this same store to meet it. It fires just for updates that set remote_id; other
    // changes to the album row still work. The remote album is thus created first, and recording
    // its id then fails.
    rig.store().exec("CREATE TEMP TRIGGER keep_local BEFORE UPDATE OF remote_id ON dorsk_albums "
                     "BEGIN SELECT RAISE(ABORT, 'remote id refused'); END");
    rig.run(album);
    expect_one_done(rig);
    EXPECT_NE(rig.sink.dones.at(0).error.value_or("").find("remote id refused"), std::string::npos);
    ASSERT_EQ(rig.requests("POST", "/studio/albums").size(), 1u);
    EXPECT_EQ(rig.net.fake.album("alb-1"), std::nullopt)
        << "the service keeps no album the library does not know";
    // The final "true" is the outcome of the deletion. Comparing the whole list also requires that
    // the job logs no other warning here.
    EXPECT_EQ(log.messages(log::Level::Warn, kLogTarget),
              std::vector<std::string>{"dorsk: orphan remote album alb-1 deleted: true"});
    EXPECT_EQ(rig.uploads(), 0u);
}

TEST(AlbumJob, FailuresAreListedUpTo200AndNothingIsPublished) {
    JobRig rig;
    const auto album = rig.album(rig.items(250));
    // Marks every item as gone, so all 250 photos fail: 200 are listed and the remaining 50 are
    // only counted in failed_more.
    rig.store().exec("UPDATE items SET missing=1");
    rig.run(album);
    expect_one_done(rig);
    const auto done = rig.sink.dones.at(0);
    EXPECT_EQ(done.failed.size(), 200u);
    EXPECT_EQ(done.failed_more, 50u);
    EXPECT_EQ(done.ready, 0u);
    // Photos that fail one by one are not an error of the job itself; the report shows them in the
    // failed list and leaves error empty.
    EXPECT_EQ(done.error, std::nullopt);
    EXPECT_FALSE(done.published);
    EXPECT_TRUE(rig.requests("POST", "/publish").empty());
    EXPECT_EQ(rig.sink.count("changed"), 1u) << "no zoom pass for an album that is not online";
    EXPECT_EQ(rig.states(album), std::vector<std::string>(250, "failed"));
}

// Each listed failure carries what the page words it by beside its text: a photo whose file is gone
// its code, one whose file does not decode the kind of that failure.
TEST(AlbumJob, ListedFailuresCarryTheirCodeOrKind) {
    JobRig rig;
    const auto ids = rig.items(3);
    const auto album = rig.album(ids);
    rig.store().exec(fmt::format("UPDATE items SET missing=1 WHERE id={}", ids[0]));
    // The item's row is untouched and only the file's content is replaced. The temporary stream
    // closes at the end of this statement, so the bytes are on disk before the job runs.
    std::ofstream(rig.net.road.library.source / "shoot/IMG_1001.jpg", std::ios::binary | std::ios::trunc)
        << "not a picture";
    rig.run(album);
    expect_one_done(rig);
    // Keyed by file name, so the checks do not depend on the order in which the photos fail.
    std::map<std::string, std::string> failed;
    for (const auto& f : rig.sink.dones.at(0).failed)
        failed[f.name] = json::to_json(f).value();
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed["IMG_1000.jpg"],
              R"({"name":"IMG_1000.jpg","error":"file gốc không còn","code":"not_found"})");
    // Only the end is compared, because the text in the middle comes from the decoder. The first
    // failure has a code and no errorKind; this one is told apart by its errorKind.
    EXPECT_TRUE(failed["IMG_1001.jpg"].ends_with(R"(,"errorKind":"corrupt"})")) << failed["IMG_1001.jpg"];
}

// The encoders follow the processors the job is given (two cores leave one encoder beside the job's
// other threads), never more than the encodes, and the job says how many it runs.
TEST(AlbumJob, EncoderThreadsFollowTheProcessorsAndAreLogged) {
    struct Case {
        long processors;
        std::size_t photos, threads;
    };
    // Each photo here takes two encodes. With four photos, which is 8 encodes, 2, 4 and 15
    // processors give 1, 2 and 6 threads. With a single photo, 15 processors still give only 2
    // threads, since there are just 2 encodes.
    for (const Case c : {Case{2, 4, 1}, Case{4, 4, 2}, Case{15, 4, 6}, Case{15, 1, 2}}) {
        JobRig rig;
        rig.processors = c.processors;
        const auto album = rig.album(rig.items(c.photos));
        // Capturing starts after the album is set up, so the exact comparison below covers the
        // lines of the run alone.
        kesta::log::testing::LogCapture logs;
        rig.run(album);
        expect_one_done(rig);
        EXPECT_TRUE(rig.sink.dones.at(0).published) << c.processors;
        const auto lines = logs.messages(log::Level::Info, kLogTarget);
        EXPECT_EQ(lines,
                  std::vector<std::string>{fmt::format("dorsk: album {}: {} encodes, encoder threads: {}",
                                                       album, 2 * c.photos, c.threads)})
            << c.processors << " processors, " << c.photos << " photos";
    }
}

TEST(AlbumJob, EmptyAlbumHasNothingUploaded) {
    JobRig rig;
    const auto album = rig.album(rig.items(1));
    // The album's own row stays, so the job finds the album but no photos in it.
    rig.store().exec("DELETE FROM dorsk_photos");
    rig.run(album);
    expect_one_done(rig);
    // Here the job itself reports an error, unlike an album whose photos all failed, where error
    // stays empty. A "changed" is sent in both cases.
    EXPECT_EQ(rig.sink.dones.at(0).error, "không có ảnh nào tải lên được");
    EXPECT_EQ(rig.sink.dones.at(0).total, 0u);
    EXPECT_EQ(rig.sink.count("changed"), 1u);
}

TEST(AlbumJob, CancelledJobPublishesNothing) {
    JobRig rig;
    const auto album = rig.album(rig.items(3));
    // Set before the run, so the outcome does not depend on how far the job gets before it notices
    // the cancel.
    rig.cancel->store(true);
    rig.run(album);
    expect_one_done(rig);
    EXPECT_TRUE(rig.sink.dones.at(0).cancelled);
    EXPECT_TRUE(rig.requests("POST", "/publish").empty());
    EXPECT_EQ(rig.sink.count("changed"), 0u);
    EXPECT_EQ(rig.states(album), std::vector<std::string>(3, "queued"));
}

TEST(AlbumJob, ServiceErrorStopsTheJob) {
    JobRig rig;
    const auto album = rig.album(rig.items(3));
    // The fake names its first album alb-1, so the answer can be scripted for that path before the
    // album exists.
    rig.net.fake.script("PUT", "/studio/albums/alb-1/photos",
                        fakes::Answer::error(409, "conflict", "album closed"));
    rig.run(album);
    expect_one_done(rig);
    EXPECT_TRUE(rig.sink.dones.at(0).error.has_value());
    EXPECT_FALSE(rig.sink.dones.at(0).cancelled);
    EXPECT_TRUE(rig.requests("POST", "/publish").empty());
    EXPECT_EQ(rig.sink.count("changed"), 0u);
    // A refused upload request is the job's failure and not the photos': they stay queued instead
    // of becoming "failed".
    EXPECT_EQ(rig.states(album), std::vector<std::string>(3, "queued"));
}

// A broken reply stops the job while later photos are still being encoded: every photo the job
// touched goes back to the queue, none is left "encoding" or "uploading".
TEST(AlbumJob, AStoppedJobLeavesNoPhotoHalfWay) {
    JobRig rig;
    const auto album = rig.album(rig.items(60));
    // The status is 200, so it is the unreadable body alone that has to stop the job.
    rig.net.fake.script("PUT", "/studio/albums/alb-1/photos", fakes::Answer::json(200, "<html>oops</html>"));
    rig.run(album);
    expect_one_done(rig);
    ASSERT_TRUE(rig.sink.dones.at(0).error.has_value());
    EXPECT_EQ(rig.sink.dones.at(0).code, std::optional<std::string>("dorsk_bad_reply"));
    EXPECT_EQ(rig.states(album), std::vector<std::string>(60, "queued"));
}

// What a killed job left half way (photos "encoding", "uploading" or "zoom_queued") is put back
// by the next job of the album before anything else, however that one ends.
TEST(AlbumJob, AJobFirstPutsBackWhatAKilledOneLeft) {
    JobRig rig;
    const auto album = rig.album(rig.items(3));
    const std::string of_album = " WHERE album_id=" + std::to_string(album) + " AND sort_order=";
    rig.store().exec("UPDATE dorsk_photos SET state='encoding'" + of_album + "0");
    rig.store().exec("UPDATE dorsk_photos SET state='uploading'" + of_album + "1");
    // This photo has a remote id, so its first upload is over. It goes back to "ready", to wait
    // for the zoom pass, and not to "queued" like the other two.
    rig.store().exec("UPDATE dorsk_photos SET state='zoom_queued', remote_id='ph-9'" + of_album + "2");
    // The cancel keeps the job from working on the photos, so the states checked below come from
    // the putting back alone.
    rig.cancel->store(true);
    rig.run(album);
    expect_one_done(rig);
    EXPECT_TRUE(rig.sink.dones.at(0).cancelled);
    EXPECT_EQ(rig.states(album), (std::vector<std::string>{"queued", "queued", "ready"}));
}

TEST(AlbumJob, ZoomOnlyRunsTheSecondPassWithoutDoneReport) {
    JobRig rig;
    const auto album = rig.album(rig.items(2));
    rig.run(album);
    expect_one_done(rig);
    ASSERT_TRUE(rig.sink.dones.at(0).published);
    // The full run left these small pictures "done"; "ready" gives the zoom pass photos to work on
    // again.
    rig.store().exec("UPDATE dorsk_photos SET state='ready'");
    {
        // The lock has its own block because the next run reports to the same sink; holding it
        // across the run would block those reports.
        std::lock_guard lock(rig.sink.mu);
        rig.sink.order.clear();
        rig.sink.dones.clear();
        rig.sink.reports.clear();
    }
    rig.run(album, true);
    std::lock_guard lock(rig.sink.mu);
    EXPECT_TRUE(rig.sink.dones.empty());
    EXPECT_EQ(rig.sink.order.front(), "progress encoding");
    EXPECT_EQ(std::ranges::count(rig.sink.order, "changed"), 1);
    // The requests of both runs are counted together, so 1 means that only the first run created
    // an album.
    EXPECT_EQ(rig.requests("POST", "/studio/albums").size(), 1u) << "the album is not created again";
    EXPECT_EQ(rig.states(album), std::vector<std::string>(2, "done"));
}

// A cancel during the zoom pass (the studio's, or a library switch's) ends the job with a cancelled
// report, not with the pass's "done", and leaves the zoom versions to send as "ready".
TEST(AlbumJob, ACancelledZoomPassEndsWithACancelledReport) {
    JobRig rig;
    const auto album = rig.album(rig.items(3));
    rig.run(album);
    expect_one_done(rig);
    ASSERT_TRUE(rig.sink.dones.at(0).published);
    rig.store().exec("UPDATE dorsk_photos SET state='ready'");
    {
        std::lock_guard lock(rig.sink.mu);
        rig.sink.order.clear();
        rig.sink.dones.clear();
        rig.sink.reports.clear();
    }
    // Set only after the first run, which must publish the album before its zoom pass can be
    // cancelled.
    rig.cancel->store(true);
    rig.run(album, true);
    std::lock_guard lock(rig.sink.mu);
    // A zoom pass that runs to its end sends no done report, as the test above shows; a cancelled
    // one sends exactly one.
    ASSERT_EQ(rig.sink.dones.size(), 1u);
    const auto& done = rig.sink.dones.at(0);
    EXPECT_TRUE(done.cancelled);
    EXPECT_EQ(done.album_local_id, album);
    EXPECT_EQ(done.title, "Cưới Lan & Minh");
    EXPECT_TRUE(done.published) << "the album stays online";
    EXPECT_EQ(done.total, 3u);
    EXPECT_TRUE(std::ranges::none_of(rig.sink.reports, [](const auto& p) { return p.phase == "done"; }));
    EXPECT_EQ(rig.sink.order.back(), "changed");
    // The photos keep the state a zoom pass starts from, so a later pass can take them up again.
    EXPECT_EQ(rig.states(album), std::vector<std::string>(3, "ready"));
}

} // namespace dorsk_album_job_test
