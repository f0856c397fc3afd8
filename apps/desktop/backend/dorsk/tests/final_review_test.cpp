// The finished-photo review's shared operations: reading the client's verdicts back into the
// library, the answer record, the evidence error, the delivery record, the summary's changed files
// and the claim that keeps to one send at a time.
#include "dorsk_final_support.hpp"

#include "dorsk/errors.hpp"
#include "dorsk/final_review.hpp"
#include "dorsk/refusals.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;
namespace fs = std::filesystem;

namespace final_review_test {

using fakes::Answer;
namespace kf = core::dorsk_final;

// The counts are zero whatever photos are passed, so tests built on this reply can judge the photo
// states only. Doubled braces are fmt's way to write a single one.
std::string final_reply(std::string_view remote, std::string_view phase, std::string_view photos) {
    return fmt::format(R"({{"albumId":"{}","phase":"{}","round":1,"counts":{{"total":0,"ok":0,"changes":0,)"
                       R"("updated":0,"none":0}},"unread":0,"photos":[{}]}})",
                       remote, phase, photos);
}

// The item id is the link back to the library: it has to equal the item_id of a dorsk_finals row
// for the state to land there.
std::string photo(std::int64_t item, std::string_view state) {
    return fmt::format(
        R"({{"photoId":"fp-{0}","kestaItemId":{0},"fileName":"f{0}.jpg","relDir":"","version":1,)"
        R"("state":"{1}","comments":0}})",
        item, state);
}

// An album with two finished photos, each with its row in dorsk_finals. The rows are inserted
// without a client_state, so both start from the column's default, which the tests read as none.
struct SyncRig : FinalRig {
    std::int64_t a = 0, b = 0;
    SyncRig() {
        a = final_bytes("a.jpg", "a");
        b = final_bytes("b.jpg", "b");
        core_lib().exec(fmt::format("INSERT INTO dorsk_finals(album_id, rel_dir, file_key, item_id, version, "
                                    "updated_ms) VALUES({0}, '', 'a', {1}, 1, 0), ({0}, '', 'b', {2}, 1, 0)",
                                    album, a, b));
    }
    void reply(std::string_view phase, std::string_view photos, int times = 1) {
        fake().script("GET", "/studio/albums/" + remote + "/final",
                      Answer::json(200, final_reply(remote, phase, photos)), times);
    }
    Result<dorsk::SyncedFinal, cloud::CloudError> sync() {
        return dorsk::sync_final(lib(), dorsk.client(), album, remote);
    }
    // Throws when the item has no row, so a wrong id ends the test and is not mistaken for an
    // empty state.
    std::string state_of(std::int64_t item) {
        return core_lib()
            .query_texts(fmt::format("SELECT client_state FROM dorsk_finals WHERE item_id={}", item))
            .at(0);
    }
    // Searches the whole library by the folder's name, so a second folder made by a repeated sync
    // would show up as 2.
    std::int64_t fix_folders() {
        return core_lib().query_int("SELECT count(*) FROM smart_folders WHERE name='Cần chỉnh'");
    }
};

// The same reply is served twice. The first sync stores a state and makes the folder; the second
// finds both in place and must report no change, even though the reply still carries the unknown
// state of the second photo.
TEST(SyncFinal, PhaseFinalCopiesKnownStatesAndMakesTheFolderOnce) {
    SyncRig rig;
    rig.reply("final", photo(rig.a, "changes") + "," + photo(rig.b, "pending"), 2);
    auto first = rig.sync();
    ASSERT_TRUE(first) << first.error().display_text();
    EXPECT_TRUE(first->changed);
    EXPECT_EQ(first->final.photos.size(), 2u);
    EXPECT_EQ(rig.state_of(rig.a), "changes");
    EXPECT_EQ(rig.state_of(rig.b), "none") << "an unknown state is not passed on";
    EXPECT_EQ(rig.fix_folders(), 1);

    auto again = rig.sync();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->changed);
    EXPECT_EQ(rig.fix_folders(), 1);
}

// The phase is compared exactly: neither a capital letter nor a longer word starting with final
// makes the folder. The states are copied in whatever phase the album is.
TEST(SyncFinal, OtherPhasesMakeNoFolderAndAStateChangeAloneCounts) {
    for (std::string_view phase : {"Final", "finalized", "select"}) {
        SyncRig rig;
        rig.reply(phase, "");
        auto empty = rig.sync();
        ASSERT_TRUE(empty) << phase;
        // No photos and no folder leave nothing to write, so any change reported next comes from
        // the state alone.
        EXPECT_FALSE(empty->changed) << phase;
        rig.reply(phase, photo(rig.b, "ok"));
        auto changed = rig.sync();
        ASSERT_TRUE(changed) << phase;
        EXPECT_TRUE(changed->changed) << phase;
        EXPECT_EQ(rig.fix_folders(), 0) << phase;
    }
}

// The two failures are treated differently. Without the service's answer there is nothing to work
// with and the error is returned; when the library refuses the states, the fetched answer is still
// good, so the sync returns it and only logs the trouble.
TEST(SyncFinal, FailuresOfTheServiceAndOfTheLibrary) {
    SyncRig rig;
    rig.fake().script("GET", "/studio/albums/" + rig.remote + "/final",
                      Answer::error(404, "not_found", "gone"));
    auto failed = rig.sync();
    ASSERT_FALSE(failed);
    ASSERT_NE(failed.error().get<cloud::CloudError::Service>(), nullptr);
    EXPECT_EQ(rig.fix_folders(), 0) << "a failed fetch touches nothing";

    // The library refuses the states: logged, and the sync still answers (the folder is made).
    rig.refuse_recording(-1);
    rig.reply("final", photo(rig.a, "ok"));
    LogLines logs;
    auto refused = rig.sync();
    ASSERT_TRUE(refused) << refused.error().display_text();
    // The change reported here is the new folder, as the photo's state was not stored.
    EXPECT_TRUE(refused->changed);
    EXPECT_EQ(rig.state_of(rig.a), "none");
    const auto warns = logs.messages(log::Level::Warn, dorsk::kFinalTarget);
    ASSERT_EQ(warns.size(), 1u);
    // Only the start and the end are compared, because the text between them is the library's own
    // error.
    EXPECT_TRUE(warns[0].starts_with("dorsk: trạng thái ảnh hoàn thiện: ")) << warns[0];
    EXPECT_TRUE(warns[0].ends_with(fmt::format(" album={}", rig.album))) << warns[0];
}

// The result carries the library's album id, 12, in place of the service's alb-remote. The quick
// hash is left out and the client is cut down to a display name. Fields absent from the second
// photo, such as its source item and latest review, appear as explicit nulls.
TEST(FinalDto, EveryFieldWithTheLocalAlbumId) {
    auto final = json::from_json<cloud::StudioFinal>(
        R"({"albumId":"alb-remote","phase":"final","round":2,"approvedAt":1700,"approvalDigest":"dg",)"
        R"("delivery":{"url":"https://drive.google.com/drive/folders/x","scope":"final","files":3,"bytes":99,"at":5},)"
        R"("counts":{"total":2,"ok":1,"changes":1,"updated":0,"none":0},"unread":4,"photos":[)"
        R"({"photoId":"p1","kestaItemId":7,"sourceKestaItemId":3,"fileName":"a.jpg","relDir":"x","version":2,)"
        R"("quickHash":"qh","state":"changes","comments":2,"latestReview":{"reviewId":"r1","version":2,)"
        R"("verdict":"changes","note":"sáng hơn","regions":[{"x":0.5,"y":0.25,"w":0.1,"h":0.1,"shape":"rect",)"
        R"("note":"mắt"}],"via":"gallery","client":{"id":"c1","displayName":"Lan"},"at":1600}},)"
        R"({"photoId":"p2","kestaItemId":8,"fileName":"b.jpg","relDir":"","version":1,"state":"ok","comments":0}]})");
    ASSERT_TRUE(final) << final.error().text();
    // Keys in the order the interface receives them.
    EXPECT_EQ(
        json::to_json(dorsk::final_dto(12, *final)).value(),
        R"({"albumId":12,"phase":"final","round":2,"approvedAt":1700,"approvalDigest":"dg","delivery":{)"
        R"("url":"https://drive.google.com/drive/folders/x","scope":"final","files":3,"bytes":99,"at":5},)"
        R"("counts":{"total":2,"ok":1,"changes":1,"updated":0,"none":0},"unread":4,"photos":[{"photoId":"p1",)"
        R"("kestaItemId":7,"sourceKestaItemId":3,"fileName":"a.jpg","relDir":"x","version":2,"state":"changes",)"
        R"("latestReview":{"reviewId":"r1","version":2,"verdict":"changes","note":"sáng hơn","regions":[{"x":0.5,)"
        R"("y":0.25,"w":0.1,"h":0.1,"shape":"rect","note":"mắt"}],"via":"gallery","clientName":"Lan","at":1600},)"
        R"("comments":2},{"photoId":"p2","kestaItemId":8,"sourceKestaItemId":null,"fileName":"b.jpg","relDir":"",)"
        R"("version":1,"state":"ok","latestReview":null,"comments":0}]})");
}

TEST(EvidenceErr, OnlyTheServicesNotFoundIsNoEvidence) {
    using cloud::CloudError;
    // The same kind of service error as not_found, so only its code keeps it from being read as
    // missing evidence.
    const CloudError forbidden = CloudError::Service{"forbidden", "không được xem", 403};
    const CloudError network = CloudError::Network{"timeout"};
    EXPECT_EQ(dorsk::evidence_err(CloudError::Service{"not_found", "x", 404}),
              Failure::of(dorsk_codes::final_no_evidence));
    // Any other failure keeps its text, with the code of its kind.
    EXPECT_EQ(dorsk::evidence_err(forbidden),
              Failure(dorsk_codes::service_refused, forbidden.display_text()));
    EXPECT_EQ(dorsk::evidence_err(network), Failure(dorsk_codes::unreachable, network.display_text()));
}

// delivered() hands nothing back to these calls, so the warnings are the only sign that a link was
// not recorded.
TEST(Delivered, RecordsTheScopeAndLogsEveryFailure) {
    const std::string link = "https://drive.google.com/drive/folders/abc";
    for (bool originals : {true, false}) {
        FinalRig rig;
        dorsk::delivered(rig.dorsk.feature(), rig.lib(), rig.album, link, originals, 12, 3456);
        bool found = false;
        for (const auto& r : rig.fake().log())
            if (r.method == "PUT" && r.path.ends_with("/delivery")) {
                found = true;
                // The body is compared as text, so the sorted keys and the compact form count as
                // well as the values.
                EXPECT_EQ(r.body, fmt::format(R"({{"bytes":3456,"files":12,"scope":"{}","url":"{}"}})",
                                              originals ? "final+originals" : "final", link));
            }
        EXPECT_TRUE(found) << originals;
    }

    FinalRig rig;
    // An album without a service id: the call fails before any request can be addressed.
    const auto local = rig.add_album("{}", std::nullopt);
    LogLines logs;
    dorsk::delivered(rig.dorsk.feature(), rig.lib(), local, link, false, 1, 1);
    rig.fake().script("PUT", "/studio/albums/" + rig.remote + "/delivery",
                      Answer::error(403, "forbidden", "no"));
    dorsk::delivered(rig.dorsk.feature(), rig.lib(), rig.album, link, false, 1, 1);
    // The album passed next does have a service id, so the missing pairing is the only reason left
    // for the third failure.
    DorskRoad unpaired(false);
    dorsk::delivered(unpaired.feature(), rig.lib(), rig.album, link, false, 1, 1);
    const auto warns = logs.messages(log::Level::Warn, dorsk::kFinalTarget);
    // One warning for each failed call, in the order of the calls; a success would add none.
    ASSERT_EQ(warns.size(), 3u);
    EXPECT_EQ(warns[0], fmt::format("dorsk: ghi link giao Drive: dorsk-not-created album={}", local));
    EXPECT_TRUE(warns[1].starts_with("dorsk: ghi link giao Drive: máy chủ")) << warns[1];
    EXPECT_EQ(warns[2], fmt::format("dorsk: ghi link giao Drive: dorsk-not-paired album={}", rig.album));
    const auto requests = rig.fake().log();
    // Of the calls made through this rig, the one for the album without a service id sends nothing
    // and the refused one sends once.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& r) { return r.path.ends_with("/delivery"); }),
              1)
        << "never retried";
}

// Each changed file is followed by one that is not, so the limit has to count changed files only:
// cutting the mixed list at fifty would leave 25.
TEST(ChangedEntries, OnlyChangedFilesAtMostFiftyWithTheirTimes) {
    TempDir dir;
    std::vector<kf::FinalFile> files;
    for (int i = 0; i < 80; ++i) {
        kf::FinalFile changed;
        changed.item_id = i;
        changed.name = fmt::format("c{}.jpg", i);
        changed.rel_dir = i % 2 ? "a" : "";
        changed.path = (dir.path() / changed.name).string();
        changed.state = kf::FinalFileState::Changed;
        // File 1 is listed but never written to disk, which stands for one deleted after the files
        // were listed.
        if (i != 1) {
            std::ofstream(changed.path) << "x";
            // The second differs per file and the nanoseconds are cut, not rounded, to
            // milliseconds: 123,456,789 becomes 123.
            const timespec t{1'700'000'000 + i, 123'456'789};
            // utimensat takes the access time first and the modification time second; both are set
            // alike.
            const timespec times[2] = {t, t};
            ASSERT_EQ(::utimensat(AT_FDCWD, changed.path.c_str(), times, 0), 0);
        }
        files.push_back(changed);
        // The copy keeps the path of the changed file, so it exists on disk with the same time and
        // can only be left out for its state.
        kf::FinalFile other = changed;
        other.item_id = 1000 + i;
        other.state = i % 2 ? kf::FinalFileState::New : kf::FinalFileState::Unchanged;
        files.push_back(other);
    }
    std::vector<dorsk::ChangedEntry> out;
    for (const auto& e : dorsk::changed_entries(files))
        out.push_back(e);
    ASSERT_EQ(out.size(), 50u);
    // The ids run from 0 to 49 without a gap: the input's order is kept, and the missing file 1
    // still takes one of the fifty places.
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].item_id, static_cast<std::int64_t>(i));
    EXPECT_EQ(json::to_json(out[0]).value(),
              R"({"itemId":0,"fileName":"c0.jpg","relDir":"","mtimeMs":1700000000123})");
    EXPECT_EQ(json::to_json(out[1]).value(),
              R"({"itemId":1,"fileName":"c1.jpg","relDir":"a","mtimeMs":null})")
        << "a deleted file has no time";
    // File 49 has 1,700,000,000 + 49 seconds, which gives 1700000049 followed by the 123
    // milliseconds.
    EXPECT_EQ(out[49].mtime_ms, 1'700'000'049'123);
}

TEST(FinalSendClaim, OneAtATimeAndFreedWhenDropped) {
    auto state = std::make_shared<Dorsk>();
    auto first = dorsk::SendingClaim::try_claim(state);
    ASSERT_TRUE(first);
    // The failed attempt must leave the flag alone; clearing it would free the claim that `first`
    // still holds.
    EXPECT_FALSE(dorsk::SendingClaim::try_claim(state));
    {
        // Moved into a job that is dropped before it ran: the flag goes with it.
        auto job = std::make_shared<dorsk::SendingClaim>(std::move(*first));
        // Destroys the emptied claim. Only the one now inside the job may clear the flag, so it
        // has to stay set here and fall when the job goes out of scope.
        first.reset();
        EXPECT_TRUE(state->sending.load());
    }
    EXPECT_FALSE(state->sending.load());
    // The new claim is a temporary that ends with this statement, so the flag is already free
    // again on the next line.
    EXPECT_TRUE(dorsk::SendingClaim::try_claim(state));
    EXPECT_FALSE(state->sending.load());
}

TEST(AlbumRemote, TheAlbumAndItsServiceId) {
    FinalRig rig;
    auto found = dorsk::album_remote(rig.lib(), rig.album);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->remote_id, rig.remote);
    EXPECT_EQ(found->album.id, rig.album);
    // An album that exists but has no service id and an album that does not exist give different
    // errors, so a caller can tell one still to be created on the service from a wrong id.
    EXPECT_EQ(dorsk::album_remote(rig.lib(), rig.add_album("{}", std::nullopt)).error(),
              Failure::of(dorsk_codes::not_created));
    EXPECT_EQ(dorsk::album_remote(rig.lib(), 4040).error(),
              Failure(RefusalCode::not_found, "not found: dorsk album 4040"));
}

} // namespace final_review_test
