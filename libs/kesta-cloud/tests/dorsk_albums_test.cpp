// The album calls and publishing against the loopback fake: what goes on the wire, which failures
// each call repeats, and the client-link check of every answer.
#include "dorsk_client_support.hpp"

#include <fmt/format.h>

namespace kesta::cloud::dorsk_test::albums {
namespace {

using fakes::Answer;

constexpr std::string_view kSlug = "AbCdEfGhIjKlMnOpQrStUv";
const CloudError kForeign = CloudError::ForeignAddress{"link khách không thuộc máy chủ đã ghép đôi"};

// A valid input that leaves the event date, print limit, kind, welcome, access code and expiry
// unset. The create test depends on those gaps, so setting one of them here changes the body it
// expects.
AlbumInput plain_input() {
    AlbumInput in;
    in.title = "Lan & Minh";
    in.selection_rule = SelectionRule{"max", std::nullopt, 30};
    in.package = Package{std::nullopt, 0, "VND", {}, std::nullopt};
    in.permissions = Permissions{true, {}, false, false, true, "off"};
    in.theme = "gray";
    in.watermarked = true;
    return in;
}

// An album with only its fourteen required members.
std::string album_text(std::string_view url, std::string_view slug = kSlug) {
    // Doubled braces come out as single ones after formatting. The text names the slug before the
    // url, so the arguments are passed in that order, the reverse of the function's own
    // parameters.
    return fmt::format(
        R"({{"id":"alb-9","slug":"{}","url":"{}","title":"T","status":"draft","hasAccessCode":false,)"
        R"("selectionRule":{{"kind":"any"}},"package":{{"extraPrice":0,"currency":"VND"}},)"
        R"("permissions":{{"rating":true,"tags":[],"regions":false,"photoNotes":false,"generalNote":false,)"
        R"("download":"off"}},"theme":"gray","watermarked":false,"showFileNames":false,"createdAt":1,"updatedAt":2}})",
        slug, url);
}

json::Object body_of(const fakes::LoggedRequest& request) {
    auto value = json::parse_value(request.body);
    EXPECT_TRUE(value && value->is_object()) << request.body;
    // EXPECT records a failure but doesn't stop the test, so a body that is no JSON object becomes
    // an empty one here and the caller's own checks fail without a null being dereferenced.
    return value && value->as_object() ? *value->as_object() : json::Object{};
}

// Makes an album through the client and returns its id, or an empty string after noting the
// failure. It costs one logged request, which the callers include in their counts: the call under
// test is then log[1].
std::string made_album(ClientRig& rig) {
    auto made = rig.client->create_album(plain_input());
    EXPECT_TRUE(made) << error_text(made);
    return made ? made->id : std::string();
}

TEST(DorskAlbumCalls, CreateSendsTheInputAndAnswersTheCheckedAlbum) {
    ClientRig rig;
    auto made = rig.client->create_album(plain_input());
    ASSERT_TRUE(made) << error_text(made);
    EXPECT_EQ(made->id, "alb-1");
    // The link is built from the slug of the same answer, so this holds whichever slug the fake
    // picks.
    EXPECT_EQ(made->url, rig.fake.base() + "/g/" + made->slug);

    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/api/v1/studio/albums");
    EXPECT_EQ(log[0].rejected, "");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer dkd_");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    auto body = body_of(log[0]);
    // The four members the input lacks are left out; the two without a value go as null.
    for (const char* absent : {"eventDate", "printLimit", "kind", "welcome"})
        EXPECT_FALSE(body.contains(absent)) << absent;
    ASSERT_TRUE(body.contains("accessCode") && body.contains("expiresAt"));
    EXPECT_TRUE(body.at("accessCode").is_null());
    EXPECT_TRUE(body.at("expiresAt").is_null());
    // The exact count catches an extra member that the checks by name would let through.
    EXPECT_EQ(body.size(), 9u);
}

// Creating is not repeatable at will: after a cut connection or a 500 the album may already exist,
// and a second POST could make another. Only answers that say the request was turned away for now
// lead to a second try.
TEST(DorskAlbumCalls, CreateIsRepeatedOnlyAfterA429OrAnOrdinary503) {
    struct Case {
        Answer first;
        std::size_t requests;
        bool ok;
    };
    // Status 503 is split by its code: "maintenance" is final after one request, while
    // "unavailable" is tried again like a 429.
    const std::vector<Case> cases{
        {Answer::cut(), 1, false},
        {Answer::error(500, "internal"), 1, false},
        {Answer::error(502, "bad_gateway"), 1, false},
        {Answer::error(503, "maintenance", "bảo trì"), 1, false},
        {Answer::error(503, "unavailable"), 2, true},
        {Answer::error(429, "slow_down"), 2, true},
    };
    for (const auto& c : cases) {
        // Each case gets its own fake, so its log starts empty and the count belongs to this case
        // alone.
        ClientRig rig;
        // The scripted answer is used for one request, after which the fake answers normally; that
        // is why a repeated create succeeds. The route is written without the /api/v1 prefix that
        // shows up in the logged path.
        rig.fake.script("POST", "/studio/albums", c.first);
        auto made = rig.client->create_album(plain_input());
        EXPECT_EQ(made.has_value(), c.ok) << c.first.status << " " << error_text(made);
        EXPECT_EQ(rig.fake.log().size(), c.requests) << c.first.status;
        // For the cut connection the kind of error matters too: it must arrive as a network
        // failure, not as an answer of the service.
        if (c.first.reset) {
            EXPECT_TRUE(!made && made.error().is<CloudError::Network>()) << error_text(made);
        }
    }
}

TEST(DorskAlbumCalls, UpdateSendsOnlyTheMembersThatAreSet) {
    struct Case {
        AlbumPatch patch;
        std::string body;
    };
    AlbumPatch limit;
    limit.print_limit = 20;
    AlbumPatch cleared;
    // The patch tells "leave alone" from "clear". Assigning an empty inner optional makes the
    // outer one set, so the member goes out as null; assigning std::nullopt would unset the outer
    // one and drop the member from the body.
    cleared.access_code = std::optional<std::string>();
    AlbumPatch both;
    both.title = "Mới";
    both.welcome = std::optional<std::string>("Chào");
    const std::vector<Case> cases{
        {limit, R"({"printLimit":20})"},
        {cleared, R"({"accessCode":null})"},
        {AlbumPatch{}, "{}"},
        {both, R"({"title":"Mới","welcome":"Chào"})"},
    };
    for (const auto& c : cases) {
        ClientRig rig;
        const std::string id = made_album(rig);
        auto changed = rig.client->update_album(id, c.patch);
        ASSERT_TRUE(changed) << error_text(changed);
        auto log = rig.fake.log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].method, "PATCH");
        EXPECT_EQ(log[1].path, "/api/v1/studio/albums/" + id);
        // The body is compared as text, so an untouched member sent as null would fail. The empty
        // patch is still sent, as "{}".
        EXPECT_EQ(log[1].body, c.body);
        EXPECT_EQ(log[1].rejected, "");
        if (c.patch.print_limit) {
            EXPECT_EQ(changed->print_limit, 20);
        }
    }
}

TEST(DorskAlbumCalls, GetAndUpdateRepeatAServerError) {
    ClientRig rig;
    const std::string id = made_album(rig);
    rig.fake.script("GET", "/studio/albums/" + id, Answer::error(500, "internal"));
    // Unlike a create, a patch is repeated after a cut connection: setting the same values twice
    // leaves the album the same as setting them once.
    rig.fake.script("PATCH", "/studio/albums/" + id, Answer::cut());
    auto got = rig.client->get_album(id);
    ASSERT_TRUE(got) << error_text(got);
    EXPECT_EQ(got->id, id);
    AlbumPatch patch;
    patch.theme = "dark";
    auto changed = rig.client->update_album(id, patch);
    ASSERT_TRUE(changed) << error_text(changed);
    EXPECT_EQ(changed->theme, "dark");
    // One create, two reads and two patches: each scripted failure costs exactly one extra
    // request.
    EXPECT_EQ(rig.fake.log().size(), 5u);
}

TEST(DorskAlbumCalls, DeleteTakesAnyJsonAndLeavesA404ToTheCaller) {
    ClientRig rig;
    const std::string id = made_album(rig);
    auto gone = rig.client->delete_album(id);
    EXPECT_TRUE(gone) << error_text(gone);
    // The second delete finds nothing, and the client passes the 404 on as a service error. A
    // caller that counts "already gone" as success has to look at the status itself.
    auto again = rig.client->delete_album(id);
    ASSERT_FALSE(again);
    const auto* service = again.error().get<CloudError::Service>();
    ASSERT_NE(service, nullptr) << error_text(again);
    EXPECT_EQ(service->status, 404);
    EXPECT_EQ(service->code, "not_found");

    // The content of a delete's reply doesn't matter, but there must be some: an empty 204 is
    // refused as invalid data even though its status means success.
    rig.fake.script("DELETE", "/studio/albums/" + id, Answer::json(204, ""));
    auto empty = rig.client->delete_album(id);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), CloudError(CloudError::InvalidData{"máy chủ Dorsk trả phản hồi rỗng",
                                                                CloudError::InvalidData::About::Reply}));
}

// The id is one path segment, so its slash must become %2F or it would split the route; the space
// becomes a plus, as in form encoding. The results are dropped because only the request targets
// matter, and the count of two shows that neither call was repeated.
TEST(DorskAlbumCalls, RemoteIdIsFormEncodedInThePath) {
    ClientRig rig;
    (void)rig.client->get_album("a b/c");
    (void)rig.client->publish("a b/c", false);
    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].target, "/api/v1/studio/albums/a+b%2Fc");
    EXPECT_EQ(log[1].target, "/api/v1/studio/albums/a+b%2Fc/publish");
}

TEST(DorskAlbumCalls, AnAlbumMustCarryThePairedServersLinkOfItsOwnSlug) {
    ClientRig rig;
    const std::string base = rig.fake.base();
    const std::string other_port = fmt::format("http://127.0.0.1:{}", rig.fake.port() + 1);
    struct Case {
        std::string url;
        bool ok;
    };
    // Each refused link departs from the good one in a single part: slug, host, port or path. The
    // localhost case shows that the host is compared as written, although it normally names the
    // same machine as 127.0.0.1.
    const std::vector<Case> cases{
        {base + "/g/" + std::string(kSlug), true},
        {base + "/g/ZZCdEfGhIjKlMnOpQrStUv", false},
        {fmt::format("http://localhost:{}/g/{}", rig.fake.port(), kSlug), false},
        {other_port + "/g/" + std::string(kSlug), false},
        {base + "/x/" + std::string(kSlug), false},
    };
    for (const auto& c : cases) {
        // The answer always carries kSlug as its slug, so only the url varies. Each answer is used
        // up by its one read, which lets all cases share a rig.
        rig.fake.script("GET", "/studio/albums/alb-9", Answer::json(200, album_text(c.url)));
        auto got = rig.client->get_album("alb-9");
        EXPECT_EQ(got.has_value(), c.ok) << c.url << " " << error_text(got);
        // The second half of the condition keeps error() from being called on a result that holds
        // an album, after the EXPECT above has already noted that mistake.
        if (!c.ok && !got) {
            EXPECT_EQ(got.error(), kForeign) << c.url;
        }
    }
}

TEST(DorskAlbumCalls, RepliesThatAreNoAlbum) {
    ClientRig rig;
    struct Case {
        Answer answer;
        std::string starts;
    };
    // An empty reply has its own message. Broken JSON and well-formed JSON that lacks required
    // members share another, which goes on with a detail in parentheses, so only the start is
    // compared.
    const std::vector<Case> cases{
        {Answer::json(204, ""), "dữ liệu không hợp lệ: máy chủ Dorsk trả phản hồi rỗng"},
        {Answer::json(200, R"({"id":"alb-9"})"),
         "dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng ("},
        {Answer::json(200, "[1, 2"), "dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng ("},
    };
    for (const auto& c : cases) {
        rig.fake.script("GET", "/studio/albums/alb-9", c.answer);
        auto got = rig.client->get_album("alb-9");
        ASSERT_FALSE(got) << c.answer.body;
        EXPECT_TRUE(got.error().is<CloudError::InvalidData>());
        EXPECT_TRUE(error_text(got).starts_with(c.starts)) << error_text(got);
    }
}

// The pairing is checked before anything goes out: each call returns the same error and the fake's
// log stays empty, so a missing pairing never shows up as a network or service failure.
TEST(DorskAlbumCalls, WithoutAPairingNothingIsSent) {
    ClientRig rig(false);
    const CloudError not_paired = CloudError::NotPaired{};
    EXPECT_EQ(rig.client->create_album(plain_input()).error(), not_paired);
    EXPECT_EQ(rig.client->get_album("alb-1").error(), not_paired);
    EXPECT_EQ(rig.client->delete_album("alb-1").error(), not_paired);
    EXPECT_EQ(rig.client->publish("alb-1", true).error(), not_paired);
    EXPECT_TRUE(rig.fake.log().empty());
}

TEST(DorskPublish, SendsTheForceChoiceAndAnswersTheRecordAsSent) {
    for (bool force : {false, true}) {
        ClientRig rig;
        const std::string id = made_album(rig);
        auto published = rig.client->publish(id, force);
        ASSERT_TRUE(published) << error_text(published);
        EXPECT_EQ(published->status, "published");
        auto log = rig.fake.log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].path, "/api/v1/studio/albums/" + id + "/publish");
        // The choice is always written out, so false is sent as a member of its own and not left
        // for the server to assume.
        EXPECT_EQ(log[1].body, force ? R"({"force":true})" : R"({"force":false})");
        EXPECT_EQ(log[1].rejected, "");
        EXPECT_EQ(published->url.substr(0, rig.fake.base().size()), rig.fake.base());
    }
}

TEST(DorskPublish, ReplyForms) {
    ClientRig rig;
    // Any slug: the album's own is checked by the caller that recorded it.
    const std::string link = rig.fake.base() + "/g/" + std::string(kSlug);
    const std::string other_port = fmt::format("http://127.0.0.1:{}/g/{}", rig.fake.port() + 1, kSlug);
    // The record expected from both object forms: a missing publishedAt and a null one both give
    // an empty optional.
    const Published plain{"published", link, std::nullopt, 3, 0};
    struct Case {
        std::string body;
        std::optional<Published> record;
        std::string error; // start of the display text when refused
    };
    // A reply may be an object or an array with the values in the order status, url, publishedAt,
    // readyCount, pendingCount. An unknown object member is ignored, but an array of four is
    // refused. So is 3.0 for a count, which must be written as an integer. A reply that is
    // otherwise well formed is still refused when its link names another port.
    const std::vector<Case> cases{
        {fmt::format(R"({{"status":"published","url":"{}","readyCount":3,"pendingCount":0}})", link), plain,
         ""},
        {fmt::format(
             R"({{"status":"published","url":"{}","publishedAt":null,"readyCount":3,"pendingCount":0,)"
             R"("extra":[1]}})",
             link),
         plain, ""},
        {fmt::format(R"(["pending","{}",7,1,2])", link), Published{"pending", link, 7, 1, 2}, ""},
        {fmt::format(R"(["pending","{}",7,1])", link), std::nullopt,
         "dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng ("},
        {fmt::format(R"({{"status":"published","url":"{}","readyCount":3.0,"pendingCount":0}})", link),
         std::nullopt, "dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng ("},
        {fmt::format(R"({{"status":"published","url":"{}","readyCount":3,"pendingCount":0}})", other_port),
         std::nullopt, "máy chủ Zelvik Dorsk trả địa chỉ lạ, đã từ chối: link khách không thuộc"},
    };
    for (const auto& c : cases) {
        // The fake never made an album alb-9; the scripted answer is served for the route all the
        // same.
        rig.fake.script("POST", "/studio/albums/alb-9/publish", Answer::json(200, c.body));
        auto published = rig.client->publish("alb-9", false);
        if (c.record) {
            ASSERT_TRUE(published) << c.body << " " << error_text(published);
            EXPECT_EQ(*published, *c.record) << c.body;
        } else {
            ASSERT_FALSE(published) << c.body;
            EXPECT_TRUE(error_text(published).starts_with(c.error)) << error_text(published);
        }
    }
}

// Publishing the same album again does no harm, so a cut connection or a 502 is repeated, but
// maintenance ends the call at once and its code and message reach the caller unchanged.
TEST(DorskPublish, RepeatsServerErrorsButNotMaintenance) {
    ClientRig rig;
    rig.fake.script("POST", "/studio/albums/alb-9/publish", Answer::error(503, "maintenance", "bảo trì"));
    auto stopped = rig.client->publish("alb-9", false);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), CloudError(CloudError::Service{"maintenance", "bảo trì", 503}));
    EXPECT_EQ(rig.fake.log().size(), 1u);

    const std::string id = made_album(rig);
    // Scripted answers for one route are used in the order they were added, so this single publish
    // meets the cut, then the 502, then the empty 204. The last is an answer, though an invalid
    // one, and is not tried again.
    rig.fake.script("POST", "/studio/albums/" + id + "/publish", Answer::cut());
    rig.fake.script("POST", "/studio/albums/" + id + "/publish", Answer::error(502, "bad_gateway"));
    rig.fake.script("POST", "/studio/albums/" + id + "/publish", Answer::json(204, ""));
    auto empty = rig.client->publish(id, true);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), CloudError(CloudError::InvalidData{"máy chủ Dorsk trả phản hồi rỗng",
                                                                CloudError::InvalidData::About::Reply}));
    // One request for the maintenance case, one for the create and three for the publish.
    EXPECT_EQ(rig.fake.log().size(), 5u);
}

} // namespace
} // namespace kesta::cloud::dorsk_test::albums
