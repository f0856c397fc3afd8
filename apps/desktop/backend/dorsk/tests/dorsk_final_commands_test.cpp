// The message and finished-photo review commands through the router, against the in-process fake
// service: what each asks the service, what it answers, what it refuses before any request, and
// the one send at a time.
#include "dorsk_commands_support.hpp"
#include "dorsk_final_support.hpp"

#include "dorsk/changes.hpp"
#include "dorsk/final_review.hpp"
#include "dorsk/refusals.hpp"

#include "kesta/base/json.hpp"
#include "kesta/dorsk/store.hpp"

#include <future>
#include <latch>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace dorsk_final_commands_test {

using fakes::Answer;

// The finished-photo rig with the command families registered on its road.
struct CommandRig : FinalRig {
    // The base constructor has run by now, so the album already exists at the service and in the
    // library when the commands are registered. The work sits in a static function so that a
    // DorskRoad without this rig, such as the unpaired one below, can be registered the same way.
    CommandRig() { register_families(dorsk); }
    static void register_families(DorskRoad& road) {
        expect_dorsk_registered(road, {"dorsk_messages", "dorsk_final_news", "dorsk_final_evidence",
                                       "dorsk_final_send", "dorsk_final_album"});
    }
};

// Compared as a whole string, so a change of wording in the command has to be made here too. The
// lower bound applies after trimming: a text of blanks alone gets this refusal.
const std::string kLengthRefused = "tin nhắn từ 1 đến 2.000 ký tự";

// A count of zero or less gives an empty string. The count is of copies, not bytes: 2000 copies of
// a three-byte character make 6000 bytes.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// `rest` is the inside of a JSON object without its braces, such as "albumId":1, and with_lib adds
// the current library key. A test that needs a wrong key has to write the whole object itself and
// call the road directly.
Reply call(FinalRig& rig, std::string_view name, std::string_view rest) {
    return rig.dorsk.road.call(name, rig.dorsk.road.with_lib(rest));
}

// Polls `pred` for at most 20 s (a guard against a hang, not a timing).
template <class Pred>
bool soon(Pred pred) {
    // The predicate is tested before each sleep, so one that already holds costs no wait.
    for (int i = 0; i < 2000 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked once more after the loop, so a condition that came true during the last sleep still
    // counts. The predicate must therefore bear being called again after it has returned true.
    return pred();
}

// A member as JSON text, "<none>" when absent.
std::string member(const json::Value& v, std::string_view key) {
    // The result is JSON text, so a number compares as "2" and a boolean as "false", while a
    // string would keep its quotes. Use text_of for strings.
    const json::Value* m = v.find(key);
    return m ? json::write_value(*m) : std::string("<none>");
}

std::string text_of(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->as_string() ? *m->as_string() : std::string("<none>");
}

// `photos` is spliced in raw between the brackets: an empty string gives an empty list, and
// several objects need their own commas. The counts stay zero whatever photos are passed, so a
// test cannot draw conclusions from them.
std::string final_reply(std::string_view remote, std::string_view phase, std::int64_t round,
                        std::string_view photos) {
    return fmt::format(R"({{"albumId":"{}","phase":"{}","round":{},"counts":{{"total":0,"ok":0,"changes":0,)"
                       R"("updated":0,"none":0}},"unread":0,"photos":[{}]}})",
                       remote, phase, round, photos);
}

// ---- Messages

TEST(DorskMessageCommands, PostTrimsAndCountsCharactersNotBytes) {
    struct Case {
        std::string text;
        std::optional<std::string> stored; // none: refused before any request
    };
    // The first two cases sit on either side of the limit. "ế" as one code point takes three UTF-8
    // bytes, so the accepted text is 6000 bytes long and a limit in bytes would refuse it; one
    // more character is refused. The last case loses its outer blanks and newline but keeps the
    // spaces between the words.
    const std::vector<Case> cases{
        {repeat("ế", 2000), repeat("ế", 2000)},
        {repeat("ế", 2001), std::nullopt},
        {" \t \n ", std::nullopt},
        {"  Ảnh 3 sáng hơn \n", "Ảnh 3 sáng hơn"},
    };
    CommandRig rig;
    const std::string route = "/studio/albums/" + rig.remote + "/messages";
    for (const auto& c : cases) {
        // The fake's log keeps growing through the loop, so each case is judged by the difference
        // from this count: none for a refusal, exactly one for a post.
        const std::size_t before = rig.requests_to(route).size();
        // Built from values, not spliced into text as call() does, because the cases hold raw tabs
        // and newlines, which are not valid inside a JSON string literal.
        json::Object args{{"lib", json::Value(rig.dorsk.road.ctx->key)},
                          {"albumId", json::Value(rig.album)},
                          {"text", json::Value(c.text)},
                          {"photoId", json::Value()}};
        Reply r = rig.dorsk.road.call_value("dorsk_post_message", json::Value(std::move(args)));
        const auto sent = rig.requests_to(route);
        if (!c.stored) {
            EXPECT_EQ(error_of(r), kLengthRefused) << c.text.size() << " bytes";
            EXPECT_EQ(sent.size(), before) << "nothing is sent";
            continue;
        }
        ASSERT_TRUE(r.ok) << error_of(r);
        EXPECT_EQ(text_of(r.body, "text"), *c.stored);
        ASSERT_EQ(sent.size(), before + 1);
        // The request body is checked as well as the answer, so trimming has to happen before the
        // text leaves, not just in what the page gets back.
        auto body = json::parse_value(sent.back().body).value();
        EXPECT_EQ(text_of(body, "text"), *c.stored);
        // The key must be there and hold null; leaving it out fails here. The assert comes first
        // because the next line dereferences the result.
        ASSERT_NE(body.find("photoId"), nullptr) << "a message about the whole album names no photo";
        EXPECT_TRUE(body.find("photoId")->is_null());
        // The stored message as the service wrote it, every key present.
        for (std::string_view key :
             {"id", "photoId", "author", "by", "text", "at", "kind", "clientId", "deviceId", "reviewId"})
            EXPECT_NE(r.body.find(key), nullptr) << key;
    }
    EXPECT_EQ(rig.dorsk.count("library-changed"), 0u);
}

TEST(DorskMessageCommands, TheFirstListThenMarkReadUpToTheNewest) {
    CommandRig rig;
    ASSERT_TRUE(rig.fake().client_message(rig.remote, "Chị ơi"));
    ASSERT_TRUE(rig.fake().client_message(rig.remote, "Ảnh 5 tối quá"));
    Reply first = call(rig, "dorsk_messages", fmt::format(R"("albumId":{})", rig.album));
    ASSERT_TRUE(first.ok) << error_of(first);
    const auto* list = first.body.find("messages")->as_array();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(text_of((*list)[1], "text"), "Ảnh 5 tối quá");
    EXPECT_EQ(member(first.body, "more"), "false");
    EXPECT_EQ(member(first.body, "unread"), "2");
    // Taken before the second listing below, which would add a request to the same path and spoil
    // the count of one.
    const auto asked = rig.requests_to("/messages");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].query.find("after"), std::string::npos) << "read from the start";

    // The list runs from oldest to newest, so its last element carries the newest id. Marking up
    // to that id covers both messages, which is why unread drops from 2 to 0 and not to 1.
    const std::string newest = text_of((*list)[1], "id");
    Reply read = call(rig, "dorsk_mark_read", fmt::format(R"("albumId":{},"upTo":"{}")", rig.album, newest));
    ASSERT_TRUE(read.ok) << error_of(read);
    EXPECT_TRUE(read.body.is_null());
    Reply again = call(rig, "dorsk_messages", fmt::format(R"("albumId":{})", rig.album));
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(member(again.body, "unread"), "0");
    EXPECT_EQ(rig.dorsk.count("library-changed"), 0u);
}

// ---- What every command of the service checks first

TEST(DorskFinalCommands, PairingThenTheAlbumBeforeAnyRequest) {
    const std::vector<std::pair<std::string, std::string>> commands{
        {"dorsk_messages", ""},
        {"dorsk_post_message", R"(,"text":"Chào","photoId":null)"},
        {"dorsk_mark_read", R"(,"upTo":"m1")"},
        {"dorsk_final_evidence", R"(,"photoId":"fp-1","version":1)"},
        {"dorsk_final_get", ""},
        {"dorsk_final_reopen", ""},
        {"dorsk_final_log", ""},
        {"dorsk_final_send", ""},
    };
    CommandRig rig;
    // add_album stores the status 'published' for this row as well, so the missing remote id alone
    // is what earns "dorsk-not-created" below.
    const std::int64_t draft = rig.add_album(R"({"kesta":{}})", std::nullopt);
    for (const auto& [name, rest] : commands) {
        // The whole log is counted, not one route, so a request to any address of the service
        // would show. The rig's constructor has already made requests, hence a difference and not
        // zero.
        const std::size_t before = rig.fake().log().size();
        EXPECT_EQ(error_of(call(rig, name, fmt::format(R"("albumId":999{})", rest))),
                  "not found: dorsk album 999")
            << name;
        EXPECT_EQ(error_of(call(rig, name, fmt::format(R"("albumId":{}{})", draft, rest))),
                  "dorsk-not-created")
            << name;
        EXPECT_EQ(rig.fake().log().size(), before) << name << " asked the service";
    }
    // Unpaired, pairing is the first refusal, even for an album never created.
    DorskRoad unpaired;
    // A default DorskRoad is not paired, unlike the DorskRoad{true} inside FinalRig.
    CommandRig::register_families(unpaired);
    {
        // The block ends the writer's life before the commands run. Album 1 is published with a
        // remote id and album 2 is a draft without one. On a paired road the second would answer
        // "dorsk-not-created", so the same "dorsk-not-paired" for both shows that pairing is
        // looked at first.
        auto w = core::LibraryTesting::writer(*unpaired.road.library.core_lib.lib);
        ASSERT_TRUE(
            w->execute("INSERT INTO dorsk_albums(id, server_url, title, settings_json, status, remote_id, "
                       "created_ms) VALUES(1, 'http://127.0.0.1:9', 'A', '{}', 'published', 'alb-1', 1), "
                       "(2, 'http://127.0.0.1:9', 'B', '{}', 'draft', NULL, 1)"));
    }
    for (const auto& [name, rest] : commands)
        for (int album : {1, 2})
            EXPECT_EQ(error_of(unpaired.road.call(
                          name, unpaired.road.with_lib(fmt::format(R"("albumId":{}{})", album, rest)))),
                      "dorsk-not-paired")
                << name << " " << album;
}

TEST(DorskFinalCommands, MalformedArgumentsAreRefusedBeforeAnything) {
    // The two long numbers lie one step outside the signed 64-bit range, whose ends are
    // 9223372036854775807 and -9223372036854775808; they must be refused, not wrapped or rounded.
    // The other rows give a fraction, a text, a boolean or a null where another type is required.
    const std::vector<std::pair<std::string, std::string>> calls{
        {"dorsk_messages", R"("albumId":1.5)"},
        {"dorsk_messages", R"("albumId":"1")"},
        {"dorsk_final_get", R"("albumId":9223372036854775808)"},
        {"dorsk_final_log", R"("albumId":-9223372036854775809)"},
        {"dorsk_final_send", R"("albumId":true)"},
        {"dorsk_final_evidence", R"("albumId":1,"photoId":"p","version":2.5)"},
        {"dorsk_final_evidence", R"("albumId":1,"photoId":null,"version":1)"},
        {"dorsk_post_message", R"("albumId":1,"text":5,"photoId":null)"},
        {"dorsk_post_message", R"("albumId":1,"text":"a","photoId":7)"},
        {"dorsk_mark_read", R"("albumId":1,"upTo":5)"},
        {"dorsk_final_album", R"("path":5)"},
        {"dorsk_final_summary", R"("albumId":"x")"},
    };
    CommandRig rig;
    const std::size_t before = rig.fake().log().size();
    for (const auto& [name, rest] : calls) {
        Reply r = call(rig, name, rest);
        EXPECT_FALSE(r.ok) << name << " " << rest;
        // A "dorsk-busy" here would mean that the bad call got as far as the sending flag instead
        // of stopping at its arguments.
        EXPECT_NE(error_of(r), "dorsk-busy") << name;
    }
    EXPECT_EQ(rig.fake().log().size(), before);
    // A send refused by the frame leaves the send free.
    EXPECT_FALSE(rig.dorsk.state->sending.load());
}

// ---- The review

TEST(DorskFinalCommands, GetIsNullBeforeTheReviewThenTheLocalAlbumsReview) {
    CommandRig rig;
    const std::string route = "/studio/albums/" + rig.remote + "/final";
    const std::string args = fmt::format(R"("albumId":{})", rig.album);
    Reply before = call(rig, "dorsk_final_get", args);
    ASSERT_TRUE(before.ok) << error_of(before);
    // Nothing is scripted yet, so this is the fake's own answer for an album whose review has not
    // begun: a success with a null body, not an error.
    EXPECT_TRUE(before.body.is_null()) << json::write_value(before.body);

    // Any one of phase "final", a round or a photo makes a review.
    const std::vector<std::string> begun{
        final_reply(rig.remote, "select", 1, ""),
        final_reply(rig.remote, "select", 0,
                    R"({"photoId":"fp-9","kestaItemId":9,"fileName":"a.jpg","relDir":"","version":1,)"
                    R"("state":"none","comments":0})"),
    };
    // Both replies stay in phase "select", so the phase cannot be what makes them a review: the
    // first counts through its round of 1, the second, at round 0, through its single photo. Phase
    // "final" follows further down.
    for (const auto& reply : begun) {
        rig.fake().script("GET", route, Answer::json(200, reply));
        Reply r = call(rig, "dorsk_final_get", args);
        ASSERT_TRUE(r.ok) << error_of(r);
        EXPECT_FALSE(r.body.is_null()) << reply;
    }
    EXPECT_EQ(rig.dorsk.count("library-changed"), 0u);

    // The item id goes both into the dorsk_finals row and into the reply's kestaItemId, so the
    // photo the service names is one the library knows as a final already sent at version 1.
    const std::int64_t item = rig.final_bytes("a.jpg", "a");
    rig.core_lib().exec(fmt::format("INSERT INTO dorsk_finals(album_id, rel_dir, file_key, item_id, version, "
                                    "updated_ms) VALUES({}, '', 'a', {}, 1, 0)",
                                    rig.album, item));
    rig.fake().script(
        "GET", route,
        Answer::json(200, final_reply(rig.remote, "final", 1,
                                      fmt::format(R"({{"photoId":"fp-a","kestaItemId":{},)"
                                                  R"("fileName":"a.jpg","relDir":"","version":1,)"
                                                  R"("state":"changes","comments":0}})",
                                                  item))));
    Reply r = call(rig, "dorsk_final_get", args);
    ASSERT_TRUE(r.ok) << error_of(r);
    // The scripted reply carries the remote id in this same member, so the command has to replace
    // it before it answers.
    EXPECT_EQ(member(r.body, "albumId"), std::to_string(rig.album)) << "the local id, not the service's";
    EXPECT_EQ(text_of(r.body, "phase"), "final");
    // The reads in phase "select" left this count at 0. The first read in phase "final" creates
    // the folder checked on the next line, and that change to the library is what gets announced.
    EXPECT_EQ(rig.dorsk.count("library-changed"), 1u);
    EXPECT_EQ(rig.core_lib().query_int("SELECT count(*) FROM smart_folders WHERE name='Cần chỉnh'"), 1);

    rig.fake().script("GET", route, Answer::error(404, "not_found", "gone"));
    Reply failed = call(rig, "dorsk_final_get", args);
    EXPECT_FALSE(failed.ok);
    // Still 1: a failed read announces nothing.
    EXPECT_EQ(rig.dorsk.count("library-changed"), 1u);
}

TEST(DorskFinalCommands, ReopenRefusalsAndARefreshThatFails) {
    CommandRig rig;
    // requests_to matches by the end of the path, so `base` finds the reads of the review but not
    // the posts to base + "/reopen". The checks for a refresh below rely on this.
    const std::string base = "/studio/albums/" + rig.remote + "/final";
    const std::string args = fmt::format(R"("albumId":{})", rig.album);

    // The service's own answer for a review that is not approved, unscripted.
    Reply unapproved = call(rig, "dorsk_final_reopen", args);
    EXPECT_EQ(error_of(unapproved), "dorsk-final-not-approved");
    EXPECT_EQ(unapproved.code, dorsk_codes::final_not_approved);

    // The same refusal, now from a scripted reply, so the kind and text of the service's error are
    // fixed by the test and not left to the fake.
    rig.fake().script("POST", base + "/reopen", Answer::error(409, "conflict", "not approved"));
    Reply refused = call(rig, "dorsk_final_reopen", args);
    EXPECT_EQ(error_of(refused), "dorsk-final-not-approved");
    EXPECT_EQ(refused.code, dorsk_codes::final_not_approved);
    EXPECT_TRUE(rig.requests_to(base).empty()) << "no refresh after a refused reopen";

    // Another 409 is the service's own text, with the code of its kind.
    rig.fake().script("POST", base + "/reopen", Answer::error(409, "locked", "bị khoá"));
    Reply other = call(rig, "dorsk_final_reopen", args);
    EXPECT_FALSE(other.ok);
    // Same status 409 as above but kind "locked" in place of "conflict". The translation to
    // "dorsk-final-not-approved" therefore hangs on the kind of error, not on the status alone.
    EXPECT_EQ(error_of(other), "máy chủ Zelvik Dorsk báo lỗi 409: bị khoá");
    EXPECT_EQ(other.code, dorsk_codes::service_refused);

    rig.fake().script("POST", base + "/reopen", Answer::json(200, R"({"approvedAt":5,"reopenedAt":9})"));
    rig.fake().script("GET", base, Answer::error(404, "not_found", "gone"));
    Reply reopened = call(rig, "dorsk_final_reopen", args);
    // The service has already reopened the review when the refresh fails, so the command reports
    // success; an error would tell the page that nothing had happened.
    ASSERT_TRUE(reopened.ok) << error_of(reopened);
    EXPECT_TRUE(reopened.body.is_null());
    EXPECT_EQ(rig.requests_to(base).size(), 1u) << "the refresh was tried";

    // A refresh that makes the folder of photos to fix tells the windows.
    rig.fake().script("POST", base + "/reopen", Answer::json(200, R"({"approvedAt":5,"reopenedAt":9})"));
    rig.fake().script("GET", base, Answer::json(200, final_reply(rig.remote, "final", 1, "")));
    ASSERT_TRUE(call(rig, "dorsk_final_reopen", args).ok);
    // Exactly 1 over the whole test: the refused reopens and the one whose refresh failed added
    // nothing.
    EXPECT_EQ(rig.dorsk.count("library-changed"), 1u);
}

TEST(DorskFinalCommands, LogPagesAndTheWrittenEntry) {
    const std::vector<LogPagesCase> cases{
        {endless_log_pages(5), 10, 50, "ten requests at most"},
        {{final_log_page(1, 3, true), final_log_page(3, 1, true), final_log_page(4, 1, false)},
         2,
         4,
         "a repeated last id"},
    };
    // First case: twelve pages of five are on offer, reading stops after ten requests, and 10 × 5
    // = 50 entries are kept. Second case: page one ends at id 3 and page two holds only id 3
    // again, so the last id has not moved. Reading stops there despite "more":true, with 3 + 1 = 4
    // entries, the repeated one included, and the third page is not requested.
    for (const auto& c : cases) {
        // A new rig for each case, because the first leaves two scripted pages unread that would
        // otherwise answer the second, and because the request count has to start at zero.
        CommandRig rig;
        rig.script_log(c.pages);
        Reply r = call(rig, "dorsk_final_log", fmt::format(R"("albumId":{})", rig.album));
        ASSERT_TRUE(r.ok) << c.why << ": " << error_of(r);
        EXPECT_EQ(rig.requests_to(rig.log_route()).size(), c.requests) << c.why;
        ASSERT_NE(r.body.as_array(), nullptr);
        EXPECT_EQ(r.body.as_array()->size(), c.entries) << c.why;
    }

    CommandRig rig;
    const std::string route = rig.log_route();
    rig.fake().script("GET", route,
                      Answer::json(200,
                                   R"({"items":[{"id":4,"at":77,"kind":"final.sent","by":{"type":"studio"}},)"
                                   R"({"id":5,"at":78,"kind":"final.review","photoId":"fp-1","round":2,)"
                                   R"("version":3,"verdict":"changes","note":"sáng hơn","regions":[{"x":0.5,)"
                                   R"("y":0.5,"w":0.1,"h":0.1,"shape":"rect","note":""}],"by":)"
                                   R"({"type":"client","id":"c1","name":"Lan"}}],"more":false})"));
    Reply r = call(rig, "dorsk_final_log", fmt::format(R"("albumId":{})", rig.album));
    ASSERT_TRUE(r.ok) << error_of(r);
    // The absent members of the first are left out, its photo and actor's id and name written null.
    EXPECT_EQ(json::to_json(r.body).value(),
              Road::J(R"([{"id":4,"at":77,"kind":"final.sent","photoId":null,)"
                      R"("by":{"type":"studio","id":null,"name":null}},)"
                      R"({"id":5,"at":78,"kind":"final.review","photoId":"fp-1","round":2,"version":3,)"
                      R"("verdict":"changes","note":"sáng hơn","regions":[{"x":0.5,"y":0.5,"w":0.1,"h":0.1,)"
                      R"("shape":"rect","note":""}],"by":{"type":"client","id":"c1","name":"Lan"}}])"));

    // A failed page fails the whole log.
    rig.script_log({final_log_page(1, 2, true)});
    // The first page says there is more, so a second request goes out and meets this 404. The two
    // entries already read are dropped with it; a partial log would look like a complete one.
    rig.fake().script("GET", route, Answer::error(404, "not_found", "gone"));
    EXPECT_FALSE(call(rig, "dorsk_final_log", fmt::format(R"("albumId":{})", rig.album)).ok);
}

// ---- One send at a time

TEST(DorskFinalCommands, OneSendAtATimeFreedByItsAnswerWhateverTheOutcome) {
    CommandRig rig;
    const std::string route = "/studio/albums/" + rig.remote + "/final";
    // The send's first request, the review read, is held; nothing is new, so the send then fails.
    Answer held = Answer::json(200, final_reply(rig.remote, "select", 0, ""));
    // The delay is the window in which the calls below must find the send still running. It has to
    // outlast them comfortably on a slow machine.
    held.delay = std::chrono::seconds(2);
    rig.fake().script("GET", route, held);
    std::promise<Reply> first_answer;
    auto first = first_answer.get_future();
    // Goes to the router directly with its own responder, since the test must carry on while this
    // send is unanswered.
    rig.dorsk.road.router.call(
        CallContext{"main", "main", true}, "dorsk_final_send",
        json::parse_value(rig.dorsk.road.with_lib(fmt::format(R"("albumId":{})", rig.album))).value(),
        Responder([&](Reply r) { first_answer.set_value(std::move(r)); }));
    // Without this wait the second send could arrive before the first has started, and take the
    // flag itself.
    ASSERT_TRUE(soon([&] { return rig.fake().running("GET", route) == 1; }));

    // Any album, any library key that is current: refused while the first runs.
    const std::int64_t other = rig.add_album(R"({"kesta":{}})", "alb-other");
    // This names a different album from the running send, so the flag is shared by all albums of
    // the application state and not kept per album.
    Reply busy = call(rig, "dorsk_final_send", fmt::format(R"("albumId":{})", other));
    EXPECT_EQ(error_of(busy), "dorsk-busy");
    EXPECT_EQ(busy.code, dorsk_codes::busy);
    // Refused by the frame: the flag is neither taken nor freed by it.
    Reply stale =
        rig.dorsk.road.call("dorsk_final_send", fmt::format(R"({{"lib":"old","albumId":{}}})", other));
    EXPECT_EQ(error_of(stale), kSwitched);
    // Still set, and by the first send: had the stale call cleared the flag on its way out, a
    // second send could start beside the first.
    EXPECT_TRUE(rig.dorsk.state->sending.load());

    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The rig has written no finished files, so there is nothing to send and the command ends in
    // an error. That is the outcome wanted here, as the flag must be freed on failure too.
    EXPECT_EQ(error_of(first.get()), "dorsk-final-nothing");
    EXPECT_FALSE(rig.dorsk.state->sending.load());
    // Taken again at once after a failed send.
    EXPECT_EQ(error_of(call(rig, "dorsk_final_send", fmt::format(R"("albumId":{})", rig.album))),
              "dorsk-final-nothing");
    EXPECT_EQ(rig.dorsk.count("library-changed"), 0u) << "no event after a failed send";
}

TEST(DorskFinalCommands, ASuccessfulSendAnswersItsReportAndTellsTheWindows) {
    CommandRig rig;
    rig.final_jpeg("a.jpg", 40, 30);
    rig.final_jpeg("B/b.jpg", 30, 40);
    // A file with a .jpg name that does not decode. It is listed as failed while the other two
    // still go out, so one bad file does not stop a send.
    rig.final_bytes("B/bad.jpg", "not a picture");
    Reply r = call(rig, "dorsk_final_send", fmt::format(R"("albumId":{})", rig.album));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(member(r.body, "sent"), "2");
    EXPECT_EQ(member(r.body, "round"), "1");
    const auto* failed = r.body.find("failed")->as_array();
    ASSERT_NE(failed, nullptr);
    ASSERT_EQ(failed->size(), 1u);
    EXPECT_EQ(text_of((*failed)[0], "fileName"), "bad.jpg");
    EXPECT_EQ(text_of((*failed)[0], "relDir"), "B");
    // Only the prefix is compared, as the rest of the text is the decoder's own.
    EXPECT_TRUE(text_of((*failed)[0], "error").starts_with("không đọc được ảnh: "));
    // Beside the text, the decoder's kind, which the page words itself.
    EXPECT_EQ(text_of((*failed)[0], "errorKind"), "corrupt");
    EXPECT_EQ(rig.dorsk.count("library-changed"), 1u);
    EXPECT_FALSE(rig.dorsk.state->sending.load());
}

// ---- Delivery folders

TEST(DorskFinalCommands, SummaryOfSixtyEditedFilesAndTheAlbumOfAFolder) {
    CommandRig rig;
    std::vector<std::pair<std::int64_t, std::string>> files;
    // Even numbers go to "B" and odd ones to "a", 30 files in each, named f00 to f59.
    for (int i = 0; i < 60; ++i) {
        const std::string rel = fmt::format("{}/f{:02}.jpg", i % 2 ? "a" : "B", i);
        files.emplace_back(rig.final_bytes(rel, "first"), rel);
    }
    // The time passed here is 10,000,000 ms, or 10,000 seconds, after the files' modification
    // time, so they count as settled and not as still being written.
    auto scan =
        kesta::core::dorsk::dorsk_final_scan(rig.lib(), rig.album, dorsk::kFinalDir, kFinalsAt + 10'000'000);
    ASSERT_TRUE(scan);
    // Records the present state of the files as sent. The edits that follow are measured against
    // it; without this step there would be nothing for them to differ from.
    ASSERT_TRUE(kesta::core::dorsk::dorsk_final_mark_sent(rig.lib(), rig.album, scan->files));
    for (const auto& [item, rel] : files) {
        // The new content is 12 bytes long against 5 for "first", matching the size=12 written
        // below. No rescan runs in this test, so the item's size and time are set by hand to agree
        // with the disk and its old hash is cleared.
        std::ofstream(rig.top() / FinalRig::final_rel(rel), std::ios::binary) << "edited since";
        rig.set_time(FinalRig::final_rel(rel), kFinalsAt + 5000);
        rig.core_lib().exec(fmt::format("UPDATE items SET size=12, mtime_ms={}, quick_hash=NULL WHERE id={}",
                                        kFinalsAt + 5000, item));
    }
    // A text is no boolean.
    rig.core_lib().exec(fmt::format(
        R"(UPDATE dorsk_albums SET settings_json='{{"hasAccessCode":"true"}}' WHERE id={})", rig.album));

    Reply r = call(rig, "dorsk_final_summary", fmt::format(R"("albumId":{})", rig.album));
    ASSERT_TRUE(r.ok) << error_of(r);
    EXPECT_EQ(member(r.body, "changedCount"), "60");
    // The count covers all 60 files while the list stops at 50, so a page must take the total from
    // changedCount and not from the length of the list.
    EXPECT_EQ(r.body.find("changed")->as_array()->size(), 50u);
    EXPECT_EQ(member(r.body, "hasCode"), "false");
    // "B" is byte 0x42 and "a" is 0x61, so "B" comes first; an order that ignores case would turn
    // them round.
    EXPECT_EQ(json::to_json(*r.body.find("byDir")).value(),
              Road::J(R"([{"dir":"B","count":30},{"dir":"a","count":30}])"))
        << "ascending byte order";
    EXPECT_TRUE(r.body.find("suggested")->is_null());

    // An album without photos and without a delivery folder has nowhere to suggest.
    const std::int64_t bare = rig.add_album(R"({"hasAccessCode":true})", "alb-bare");
    Reply none = call(rig, "dorsk_final_summary", fmt::format(R"("albumId":{})", bare));
    ASSERT_TRUE(none.ok) << error_of(none);
    EXPECT_TRUE(none.body.find("suggested")->is_null());
    EXPECT_EQ(member(none.body, "hasCode"), "true");

    // The path is a subfolder of the delivery folder, not the folder itself, and still leads to
    // the album. A path that belongs to no album answers null instead of an error.
    const std::string folder = (rig.top() / "Wedding" / "Hoàn thiện" / "a").string();
    EXPECT_EQ(rig.dorsk.road.answer("dorsk_final_album",
                                    rig.dorsk.road.with_lib(fmt::format(R"("path":"{}")", folder))),
              fmt::format(R"({{"albumId":{},"albumTitle":"Cưới"}})", rig.album));
    EXPECT_EQ(
        rig.dorsk.road.answer("dorsk_final_album", rig.dorsk.road.with_lib(R"("path":"/nowhere/at/all")")),
        "null");
}

// ---- News from the change cache

struct NewsRig : CommandRig {
    // The title is built from the status, so all published rows read "A published" and a test has
    // to tell them apart by album id or remote id.
    std::int64_t album_with(std::string_view status, std::optional<std::string> remote,
                            std::int64_t created) {
        auto w = core::LibraryTesting::writer(lib());
        EXPECT_TRUE(w->execute(
            "INSERT INTO dorsk_albums(server_url, title, settings_json, status, remote_id, "
            "created_ms) VALUES(?, ?, '{}', ?, ?, ?)",
            fake().base(), std::string("A ") + std::string(status), std::string(status), remote, created));
        return w->last_insert_rowid();
    }
    // One poll of the change feed that answers these entries.
    void poll(std::vector<cloud::ChangedAlbum> albums) {
        // Goes through the real poll_changes with a fetch function that returns this page whatever
        // cursor it is given, so the cache is filled by the same code as in the application and
        // the fake service is not asked.
        cloud::Changes page;
        page.cursor = "c1";
        page.albums = std::move(albums);
        auto r = dorsk::poll_changes(dorsk.state->changes, fake().base(),
                                     [&](std::optional<std::string_view>) { return page; });
        ASSERT_TRUE(r);
    }
    // With the `lib` the page adds, which the news do not read.
    std::string news() { return dorsk.road.answer("dorsk_final_news", dorsk.road.with_lib()); }
};

// The status is "published" for each entry, even when the local row under the same id is a draft,
// closed or deleted. An album left out of the news for its status is thus left out because of the
// library's row.
cloud::ChangedAlbum entry(std::string id, std::string phase, std::optional<cloud::ChangedFinal> final = {}) {
    cloud::ChangedAlbum a;
    a.id = std::move(id);
    a.status = "published";
    a.phase = std::move(phase);
    a.unread = 3;
    a.last_message_at = 700;
    a.final = std::move(final);
    return a;
}

TEST(FinalNews, PublishedAlbumsInTheFinalPhaseNewestFirst) {
    NewsRig rig;
    EXPECT_EQ(rig.news(), "[]") << "nothing before any poll";
    // Creation times set the expected order. The two rows at 20 tie and fall back to the id, and
    // the rows at 30 would head the list if the filter let them through.
    const std::int64_t older = rig.album_with("published", "r-old", 10);
    const std::int64_t bare = rig.album_with("published", "r-bare", 20);
    rig.album_with("published", "r-select", 20);
    rig.album_with("draft", "r-draft", 30);
    rig.album_with("closed", "r-closed", 30);
    rig.album_with("deleted", "r-deleted", 30);
    // Published, but without a remote id there is no feed entry it could be matched with.
    rig.album_with("published", std::nullopt, 30);
    const std::int64_t newer = rig.album_with("published", "r-new", 20);
    cloud::ChangedFinal f;
    f.changes = 2;
    f.approved_at = 900;
    std::vector<cloud::ChangedAlbum> feed;
    for (std::string id : {"r-old", "r-new", "r-draft", "r-closed", "r-deleted"})
        feed.push_back(entry(id, "final", f));
    // No review figures at all: the album still appears, with changes 0 and approvedAt null.
    feed.push_back(entry("r-bare", "final"));
    // The reverse case: full review figures but phase "select", so it stays out. The phase
    // decides, not the presence of figures.
    feed.push_back(entry("r-select", "select", f));
    rig.poll(std::move(feed));

    // Equal times: the higher id first.
    EXPECT_EQ(rig.news(),
              Road::J(fmt::format(
                  R"([{{"albumId":{},"remoteId":"r-new","title":"A published","unread":3,"changes":2,)"
                  R"("approvedAt":900,"lastMessageAt":700,"lastReviewAt":null}},)"
                  R"({{"albumId":{},"remoteId":"r-bare","title":"A published","unread":3,"changes":0,)"
                  R"("approvedAt":null,"lastMessageAt":700,"lastReviewAt":null}},)"
                  R"({{"albumId":{},"remoteId":"r-old","title":"A published","unread":3,"changes":2,)"
                  R"("approvedAt":900,"lastMessageAt":700,"lastReviewAt":null}}])",
                  newer, bare, older)));
    EXPECT_TRUE(std::ranges::none_of(rig.fake().log(), [](const auto& r) {
        return r.path.ends_with("/changes");
    })) << "the news ask the service nothing";
}

TEST(FinalNews, AnswerWhileAPollWaitsForTheService) {
    NewsRig rig;
    rig.poll({entry(rig.remote, "final", cloud::ChangedFinal{})});
    // `asked` reports that the second poll is inside its request, and `release` keeps it there
    // until the news have been waited for.
    std::latch asked(1), release(1);
    std::thread poller([&] {
        (void)dorsk::poll_changes(
            rig.dorsk.state->changes, rig.fake().base(),
            [&](std::optional<std::string_view>) -> Result<cloud::Changes, cloud::CloudError> {
                asked.count_down();
                release.wait();
                return cloud::Changes{};
            });
    });
    asked.wait();
    std::promise<Reply> answered;
    auto news = answered.get_future();
    // Were the cache locked for the length of the request, this call would block, so it is made
    // with a responder and a bounded wait.
    rig.dorsk.road.router.call(CallContext{"main", "main", true}, "dorsk_final_news", json::Object{},
                               Responder([&](Reply r) { answered.set_value(std::move(r)); }));
    const bool in_time = news.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The poll is let go and joined before anything is asserted. A failed ASSERT returns from the
    // test, and destroying a std::thread that is still joinable ends the whole process.
    release.count_down();
    poller.join();
    ASSERT_TRUE(in_time) << "the news waited for the poll's request";
    Reply r = news.get();
    ASSERT_TRUE(r.ok) << error_of(r);
    // The entry comes from the first poll: one in flight neither empties nor hides what the last
    // finished one stored.
    ASSERT_EQ(r.body.as_array()->size(), 1u) << "the last snapshot";
}

} // namespace dorsk_final_commands_test
