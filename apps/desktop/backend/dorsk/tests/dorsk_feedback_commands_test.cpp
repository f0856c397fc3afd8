// The Dorsk feedback and note commands through the road, over rounds fetched from the loopback
// fake by dorsk_update: the requests with their done and seen state, and the client notes and
// regions of items, locked items answering as unknown ones.
#include "dorsk_commands_support.hpp"
#include "dorsk_support.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace dorsk_feedback_commands_test {

// Compares raw text, so the expected parts must match the answer exactly, with no spaces and with
// object keys in the order the answer writes them.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A paired road with one published album holding photos "p1" and "p2", and a round fetched into the
// library: p1 hearted with a note and a region, p2 only hearted, "p9" (not held locally) with a
// note, "p3" neither.
struct FeedbackRig : DorskRoad {
    FeedbackRig() : DorskRoad(true) {
        // Also fetches the rig's feature, which has to be there before the first command goes over
        // the road.
        expect_dorsk_registered(*this, {"dorsk_feedback", "dorsk_update"});
        cloud::AlbumInput in;
        in.title = "Cưới";
        in.selection_rule = cloud::SelectionRule{"max", std::nullopt, 30};
        in.package = cloud::Package{std::nullopt, 0, "VND", {}, std::nullopt};
        in.permissions = cloud::Permissions{true, {}, false, false, true, "off"};
        in.theme = "gray";
        auto made = client().create_album(in);
        EXPECT_TRUE(made.has_value());
        // The checks in this constructor are EXPECT, because ASSERT returns from the function and
        // cannot be used here. The fallback id keeps the statements below well formed after a
        // failed creation.
        remote = made ? made->id : "none";
        EXPECT_TRUE(client().publish(remote, true).has_value());
        auto& lib = road.library.core_lib;
        // The local record is written by hand instead of through a publish job. It carries the
        // remote id and the server's base address, which tie it to the album on the fake. The
        // doubled braces come out as an empty JSON object.
        lib.exec(fmt::format("INSERT INTO dorsk_albums(remote_id, server_url, title, settings_json, status, "
                             "created_ms) VALUES('{}', '{}', 'Cưới', '{{}}', 'published', 0)",
                             remote, fake.base()));
        album = lib.query_int("SELECT max(id) FROM dorsk_albums");
        item = road.library.add_item();
        // The remote ids p1 and p2 link the round's photos to local items. The stored names p1.jpg
        // and p2.jpg differ from the names in the round, so a test can see which of the two an
        // answer uses.
        lib.exec(
            fmt::format("INSERT INTO dorsk_photos(album_id, item_id, remote_id, quick_hash, file_name, "
                        "sort_order, state, updated_ms) VALUES({}, {}, 'p1', 'h1', 'p1.jpg', 1, 'done', 0)",
                        album, item));
        hearted = road.library.add_item();
        lib.exec(
            fmt::format("INSERT INTO dorsk_photos(album_id, item_id, remote_id, quick_hash, file_name, "
                        "sort_order, state, updated_ms) VALUES({}, {}, 'p2', 'h2', 'p2.jpg', 2, 'done', 0)",
                        album, hearted));
        // The photos come in the reverse of the order expected later, with the unknown p9 first,
        // so a right order in the answer cannot simply be the order of the round.
        EXPECT_TRUE(fake.submit_round(
            remote, R"({"generalNote":"Cảm ơn","photos":[)"
                    R"({"photoId":"p9","fileName":"x.jpg","note":"Ảnh lạ"},)"
                    R"({"photoId":"p3","fileName":"c.jpg"},)"
                    R"({"photoId":"p2","fileName":"b.jpg","heart":true},)"
                    R"({"photoId":"p1","fileName":"a.jpg","heart":true,"note":"Sửa da","regions":[)"
                    R"({"id":"r1","x":0.25,"y":0.5,"w":0.1,"h":0.2,"shape":"rect","note":"Làm mịn"}]}]})"));
        // The update fetches the round and stores it. Without appliedSeq 1 here, each test built
        // on this rig would be looking at an album without feedback.
        const std::string updated =
            road.answer("dorsk_update", road.with_lib(fmt::format(R"("albumId":{})", album)));
        EXPECT_TRUE(has(updated, R"("appliedSeq":1)")) << updated;
    }
    std::string feedback() {
        return road.answer("dorsk_feedback", fmt::format(R"({{"albumId":{}}})", album));
    }

    std::string remote;
    std::int64_t album = 0;
    std::int64_t item = 0;
    std::int64_t hearted = 0;
};

TEST(DorskFeedbackCommands, RequestsWithDoneAndSeen) {
    FeedbackRig rig;
    // An album without rounds: null, and nothing to mark seen.
    rig.road.library.core_lib.exec("INSERT INTO dorsk_albums(server_url, title, settings_json, created_ms) "
                                   "VALUES('x', 'Nháp', '{}', 0)");
    // The newest row has the highest id, so this is the draft album just inserted and not the
    // rig's own.
    const auto empty = rig.road.library.core_lib.query_int("SELECT max(id) FROM dorsk_albums");
    EXPECT_EQ(rig.road.answer("dorsk_feedback", fmt::format(R"({{"albumId":{}}})", empty)), "null");
    EXPECT_EQ(rig.road.answer("dorsk_feedback_seen", fmt::format(R"({{"albumId":{}}})", empty)), "null");

    const std::string first = rig.feedback();
    EXPECT_TRUE(has(first, R"("generalNote":"Cảm ơn")") && has(first, R"("generalNew":true)")) << first;
    // p3 has no heart, note or region, so it is left out altogether.
    EXPECT_FALSE(has(first, "c.jpg")) << first;
    // The held photo first with its note then its region; the photo the album lacks last.
    const auto held = first.find(fmt::format(R"("itemId":{})", rig.item)),
               stray = first.find(R"("itemId":null)");
    ASSERT_NE(held, std::string::npos) << first;
    ASSERT_NE(stray, std::string::npos) << first;
    EXPECT_LT(held, stray) << first;
    // The region comes back with its keys in alphabetical order, not in the order the client sent
    // them.
    EXPECT_TRUE(has(first, R"("region":{"h":0.2,"shape":"rect","w":0.1,"x":0.25,"y":0.5})")) << first;
    // Nothing has been marked seen yet, so no request may already count as old.
    EXPECT_FALSE(has(first, R"("new":false)")) << first;
    // A heart without a note or region is a photo with no requests.
    EXPECT_TRUE(has(first, fmt::format(R"({{"fileName":"b.jpg","hearted":true,"itemId":{},"requests":[]}})",
                                       rig.hearted)))
        << first;

    // The key of the photo's note, as the library names it.
    auto value = json::from_json<json::Value>(first);
    ASSERT_TRUE(value.has_value());
    // The lookups give null for an absent member or a wrong type. Each is asserted before it is
    // used, so a changed answer ends the test with its text shown and not with a crash.
    const auto* photos = value->find("photos") ? value->find("photos")->as_array() : nullptr;
    ASSERT_TRUE(photos && !photos->empty()) << first;
    // The first photo is p1 and its first request is the note, as requests list the note ahead of
    // the region.
    const auto* requests =
        photos->front().find("requests") ? photos->front().find("requests")->as_array() : nullptr;
    ASSERT_TRUE(requests && !requests->empty()) << first;
    const json::Value* key = requests->front().find("key");
    ASSERT_TRUE(key && key->as_string()) << first;
    // Writes the key back as JSON, so it is quoted and escaped whatever characters it holds.
    auto mark = [&](bool done) {
        return rig.road.answer("dorsk_feedback_done",
                               fmt::format(R"({{"albumId":{},"key":{},"done":{}}})", rig.album,
                                           json::to_json(*key).value(), done));
    };
    EXPECT_EQ(mark(true), "null");
    EXPECT_TRUE(has(rig.feedback(), R"("done":true)"));
    EXPECT_EQ(mark(false), "null");
    // Clearing a mark that is already gone succeeds as well, so a repeated call does no harm.
    EXPECT_EQ(mark(false), "null");
    EXPECT_FALSE(has(rig.feedback(), R"("done":true)"));
    // Any key is taken; a done mark for an album without a record fails on the foreign key.
    EXPECT_EQ(rig.road.answer("dorsk_feedback_done", R"({"albumId":777,"key":"k","done":true})"),
              "error: sqlite: FOREIGN KEY constraint failed");
    // Clearing only deletes, and with no row to delete the foreign key is never checked.
    EXPECT_EQ(rig.road.answer("dorsk_feedback_done", R"({"albumId":777,"key":"k","done":false})"), "null");

    // One call clears both kinds of news: the flag of the general note and the flag of each photo
    // request.
    EXPECT_EQ(rig.road.answer("dorsk_feedback_seen", fmt::format(R"({{"albumId":{}}})", rig.album)), "null");
    const std::string seen = rig.feedback();
    EXPECT_TRUE(has(seen, R"("generalNew":false)")) << seen;
    EXPECT_FALSE(has(seen, R"("new":true)")) << seen;
}

// The frame's argument errors come before any job; a `lib` is not read by these commands, so one of
// another library (or not even a text) changes nothing.
TEST(DorskFeedbackCommands, ArgumentErrorsAndAnIgnoredLib) {
    FeedbackRig rig;
    // Each row spoils one argument and names the key that must be blamed. Among them are a number
    // in quotes, fractions, null and an absent key. 9223372036854775808 is one above the largest
    // signed 64-bit value and -9223372036854775809 one below the smallest, so both must be refused
    // rather than wrapped round.
    struct Bad {
        const char* command;
        const char* args;
        const char* key;
    } bad[] = {
        {"dorsk_feedback", R"({"albumId":"1"})", "albumId"},
        {"dorsk_feedback_seen", R"({"albumId":1.5})", "albumId"},
        {"dorsk_feedback_seen", R"({})", "albumId"},
        {"dorsk_feedback_done", R"({"albumId":9223372036854775808,"key":"k","done":true})", "albumId"},
        {"dorsk_feedback_done", R"({"albumId":1,"key":5,"done":true})", "key"},
        {"dorsk_feedback_done", R"({"albumId":1,"key":"k","done":"true"})", "done"},
        {"dorsk_feedback_done", R"({"albumId":1,"key":"k","done":1})", "done"},
        {"dorsk_item_notes", R"({"itemId":null})", "itemId"},
        {"dorsk_item_notes", R"({"itemId":"1"})", "itemId"},
        {"dorsk_regions", R"({"itemId":-9223372036854775809})", "itemId"},
        {"dorsk_regions", R"({"itemId":2.5})", "itemId"},
    };
    // Counted before and after the loop, so a refused dorsk_feedback_done that still wrote a mark
    // would show.
    const auto marks = rig.road.library.core_lib.query_int("SELECT count(*) FROM dorsk_done");
    for (const auto& b : bad) {
        const std::string answer = rig.road.answer(b.command, b.args);
        // Only the start of the message is fixed, up to the colon; the reason after it may read
        // differently for each kind of bad value.
        EXPECT_TRUE(
            answer.starts_with(fmt::format("error: invalid args `{}` for command `{}`: ", b.key, b.command)))
            << b.command << " " << b.args << ": " << answer;
    }
    EXPECT_EQ(rig.road.library.core_lib.query_int("SELECT count(*) FROM dorsk_done"), marks);

    // Kept without the outer braces, so that a lib member can be added to the same arguments
    // further down.
    const std::string album = fmt::format(R"("albumId":{})", rig.album),
                      item = fmt::format(R"("itemId":{})", rig.item);
    // Repeating any of these gives the same answer: the three reads of notes and regions and the
    // feedback list change nothing, and clearing a mark or marking as seen leaves the same state
    // the second time. The comparison below relies on that.
    struct Same {
        const char* command;
        std::string args;
    } same[] = {
        {"dorsk_feedback", album},      {"dorsk_feedback_done", album + R"(,"key":"k","done":false)"},
        {"dorsk_feedback_seen", album}, {"dorsk_noted_items", ""},
        {"dorsk_item_notes", item},     {"dorsk_regions", item},
    };
    for (const auto& s : same) {
        const std::string plain = rig.road.answer(s.command, "{" + s.args + "}");
        EXPECT_FALSE(plain.starts_with("error: ")) << s.command << ": " << plain;
        // Without other arguments the comma must go too, or the object would begin with one and
        // not parse.
        const std::string sep = s.args.empty() ? "" : ",";
        // One lib is a well-formed text for another library, the other a number. Both must give
        // the plain answer, which shows the value is not even checked for its type.
        for (const char* lib : {R"("lib":"0000000000000000")", R"("lib":5)"})
            EXPECT_EQ(rig.road.answer(s.command, "{" + s.args + sep + lib + "}"), plain)
                << s.command << " " << lib;
    }
}

TEST(DorskNoteCommands, NotesAndRegionsOfAnItemAndLockedOnesHidden) {
    FeedbackRig rig;
    const std::string args = fmt::format(R"({{"itemId":{}}})", rig.item);
    // Only p1 is listed. p2 has a heart but no note, and the note on p9 belongs to no local item.
    EXPECT_EQ(rig.road.answer("dorsk_noted_items", "{}"), fmt::format("[{}]", rig.item));
    const std::string notes = rig.road.answer("dorsk_item_notes", args);
    EXPECT_TRUE(has(notes, R"("notes":["Sửa da"])")) << notes;
    EXPECT_TRUE(has(notes, R"("remoteId":"r1")")) << notes;
    EXPECT_TRUE(has(notes, R"("note":"Làm mịn")")) << notes;
    const std::string regions = rig.road.answer("dorsk_regions", args);
    EXPECT_TRUE(regions.starts_with("[{") && has(regions, R"("shape":"rect")")) << regions;

    // An unknown item gives empty lists and not an error; this is the answer that a locked item
    // has to match.
    EXPECT_EQ(rig.road.answer("dorsk_item_notes", R"({"itemId":999})"),
              Road::J(R"({"notes":[],"regions":[]})"));
    EXPECT_EQ(rig.road.answer("dorsk_regions", R"({"itemId":999})"), "[]");
    // The same arguments gave a note and a region before the lock. Afterwards they must answer
    // just as id 999 does, so the answer does not reveal that a locked item exists.
    rig.road.library.lock_in_vfolder({rig.item});
    EXPECT_EQ(rig.road.answer("dorsk_item_notes", args), Road::J(R"({"notes":[],"regions":[]})"));
    EXPECT_EQ(rig.road.answer("dorsk_regions", args), "[]");
}

} // namespace dorsk_feedback_commands_test
