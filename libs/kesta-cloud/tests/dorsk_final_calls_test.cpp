// The final review's calls against the loopback fake: local limits that send nothing, the request
// each call makes, its retry form, and how its reply is read and checked.
#include "dorsk_client_support.hpp"

#include <fmt/format.h>

namespace kesta::cloud::dorsk_test::final_calls {
namespace {

using fakes::Answer;

// The path is written the way the fake's scripts take it, without the /api/v1 that logged request
// targets carry in front.
constexpr std::string_view kAlbum = "/studio/albums/a";
// The start of the text for a reply that does not match its expected shape. It ends at the open
// bracket because the detail after it differs from case to case.
constexpr std::string_view kContract = "dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng (";
constexpr std::string_view kEvidenceOf = "/studio/albums/a/final/photos/p1/versions/2/evidence";
// The largest evidence picture that is still accepted, 4194304 bytes. One byte more is refused.
constexpr std::size_t kFourMiB = 4 * 1024 * 1024;
constexpr std::string_view kSlug = "Ab3_d-Ef6hIj9kLm2nOp4q";

std::string route(std::string_view rest) {
    return std::string(kAlbum) + std::string(rest);
}

// The InvalidData text of a failure, else what the result was.
template <class T>
std::string invalid_text(const Result<T, CloudError>& r) {
    if (r)
        return "(no error)";
    // The keyword `template` is needed because the type of r depends on T; without it the < would
    // be read as a comparison. An error of another kind gives its display text, so a failed
    // comparison shows what really came back.
    const auto* invalid = r.error().template get<CloudError::InvalidData>();
    return invalid ? invalid->text : r.error().display_text();
}

// Counts pieces, not bytes. With "ệ" the result has far more bytes than characters, which shows
// whether a length limit is counted in characters.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

// Builds the varying fields from the item number, so photos in one batch differ from each other:
// item 7 has the hash qh7, the file IMG_7.jpg and sort order 7.
FinalPhotoInput finished(std::int64_t item, std::string note = {}) {
    FinalPhotoInput in;
    in.kesta_item_id = item;
    in.quick_hash = fmt::format("qh{}", item);
    in.file_name = fmt::format("IMG_{}.jpg", item);
    in.sort_order = item;
    in.thumbhash = "th";
    in.rel_dir = "Final";
    in.note = std::move(note);
    return in;
}

// The ids count from p0, so the number in an id is its index in the list. The chunk test relies on
// this to see where each request begins.
std::vector<std::string> ids(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(fmt::format("p{}", i));
    return out;
}

// Doubled braces are fmt's way to write a single one; only the innermost pair is replaced by the
// link. The reply has no notReady key.
std::string sent_reply(std::string_view url) {
    return fmt::format(R"({{"round":1,"sent":0,"phase":"final","url":"{}"}})", url);
}

// Creates a real album on the fake through the client, for tests that need stored state and not
// scripted replies. It costs one request, so in those tests the request under test is not the
// first in the log. A failure returns an empty id after the failed expectation.
std::string made_album(ClientRig& rig) {
    AlbumInput in;
    in.title = "Cưới";
    in.selection_rule = SelectionRule{"any", std::nullopt, std::nullopt};
    in.package = Package{std::nullopt, 0, "VND", {}, std::nullopt};
    in.permissions = Permissions{true, {}, false, false, false, "off"};
    in.theme = "gray";
    auto made = rig.client->create_album(in);
    EXPECT_TRUE(made) << error_text(made);
    return made ? made->id : std::string();
}

// Takes one album through the whole final review on the fake's own behaviour, with nothing
// scripted, and then checks the requests that were sent on the way.
TEST(DorskFinalCalls, SendDeliverReopenAndReadTheLogOnTheFake) {
    ClientRig rig;
    const std::string id = made_album(rig);
    auto sent = rig.client->final_send(id, std::nullopt, std::string(" Ảnh đã sửa "));
    ASSERT_TRUE(sent) << error_text(sent);
    EXPECT_EQ(sent->round, 1);
    EXPECT_EQ(sent->phase, "final");
    EXPECT_TRUE(sent->not_ready.empty());

    // The host is partly in capitals and the default https port is written out. Both are accepted,
    // and the link is sent and returned exactly as typed, not in a normalised form.
    const std::string link = "https://DRIVE.google.com:443/drive/folders/x?usp=1";
    auto delivered = rig.client->set_delivery(id, link, "final+originals", 3, 4096);
    ASSERT_TRUE(delivered) << error_text(delivered);
    EXPECT_EQ(delivered->url, link);
    EXPECT_EQ(delivered->files, 3);

    // Approval is set directly on the fake, so it adds no request to the log checked below.
    ASSERT_TRUE(rig.fake.approve(id));
    auto state = rig.client->final_get(id);
    ASSERT_TRUE(state) << error_text(state);
    EXPECT_EQ(state->round, 1);
    EXPECT_TRUE(state->approved_at.has_value());
    ASSERT_TRUE(state->delivery.has_value());
    EXPECT_EQ(state->delivery->scope, "final+originals");

    // A message of nothing but spaces counts as no message, which is why the body of this request
    // is expected to be {}. The reply gives the approval time that was read before reopening.
    auto reopened = rig.client->final_reopen(id, std::string("   "));
    ASSERT_TRUE(reopened) << error_text(reopened);
    EXPECT_EQ(reopened->approved_at, state->approved_at);

    // A negative position is raised to 0 before it is sent, as the request target below shows.
    auto log = rig.client->final_log(id, -5);
    ASSERT_TRUE(log) << error_text(log);
    // Three events are listed, from the delivery to the reopening. The first send is not the first
    // item here.
    ASSERT_EQ(log->items.size(), 3u);
    EXPECT_EQ(log->items[0].kind, "final.delivered");
    EXPECT_EQ(log->items[2].kind, "final.reopened");

    auto requests = rig.fake.log();
    // In order: create, send, delivery, read, reopen, log. The indices below follow from this.
    ASSERT_EQ(requests.size(), 6u);
    const std::string base = "/api/v1/studio/albums/" + id;
    EXPECT_EQ(requests[1].body, R"({"message":"Ảnh đã sửa"})");
    EXPECT_EQ(requests[2].body,
              R"({"bytes":4096,"files":3,"scope":"final+originals","url":")" + link + "\"}");
    EXPECT_EQ(requests[2].target, base + "/delivery");
    // Even with nothing to say, the reopening sends an empty JSON object with its content type,
    // not an empty body.
    EXPECT_EQ(requests[4].body, "{}");
    EXPECT_EQ(requests[4].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[5].target, base + "/final/log?after=0");
    for (const auto& entry : requests)
        EXPECT_EQ(entry.rejected, "") << entry.target;
}

// Limits are checked on the client before anything is sent, so the fake's log has to stay empty
// throughout.
TEST(DorskFinalCalls, UpsertLimitsSendNothing) {
    ClientRig rig;
    std::vector<FinalPhotoInput> many;
    // 101 photos are one more than a single call may carry.
    for (int i = 1; i <= 101; ++i)
        many.push_back(finished(i));
    EXPECT_EQ(invalid_text(rig.client->final_upsert("a", many)), "tối đa 100 ảnh mỗi lần");

    std::vector<FinalPhotoInput> fifty;
    // Only item 30 has a note that is too long, by one character. That is enough to refuse the
    // whole batch: the 49 good photos are not sent either.
    for (int i = 1; i <= 50; ++i)
        fifty.push_back(finished(i, i == 30 ? repeat("ệ", 501) : "ok"));
    EXPECT_EQ(invalid_text(rig.client->final_upsert("a", fifty)), "ghi chú cho khách tối đa 500 ký tự");
    // The list limit is tested before the notes.
    many[0].note = repeat("x", 501);
    EXPECT_EQ(invalid_text(rig.client->final_upsert("a", many)), "tối đa 100 ảnh mỗi lần");
    EXPECT_TRUE(rig.fake.log().empty());

    // Without a pairing the same text comes back, not a NotPaired error, so the limits are tested
    // before the pairing is looked at.
    ClientRig unpaired(false);
    EXPECT_EQ(invalid_text(unpaired.client->final_upsert("a", fifty)), "ghi chú cho khách tối đa 500 ký tự");
}

// Every reply that can be read replaces the client's batch offer, also by none when it names no
// offer. The test alternates between replies and offers set by hand to see each change.
TEST(DorskFinalCalls, UpsertSendsTheBodyAndReplacesTheBatchOffer) {
    ClientRig rig;
    const std::string path = route("/final/photos");
    const std::string offer = fmt::format(R"({{"method":"PUT","url":"{}/api/v1/studio/uploads/batch",)"
                                          R"("maxTickets":4,"maxBytes":1000}})",
                                          rig.fake.base());
    // Scripted answers for one path are used up in order: first one with an offer, then two
    // without an offer, and last one that lacks the required photos.
    rig.fake.script("PUT", path,
                    Answer::json(200, R"({"photos":[{"kestaItemId":7,"photoId":"f7","status":"new",)"
                                      R"("uploads":[],"version":1,"state":"none"}],"uploadBatch":)" +
                                          offer + "}"));
    rig.fake.script("PUT", path, Answer::json(200, R"({"photos":[]})"), 2);
    rig.fake.script("PUT", path, Answer::json(200, R"({"uploadBatch":null})"));

    // Exactly at both limits: 100 photos, and a note of 500 characters that is much longer in
    // bytes. Both must pass.
    std::vector<FinalPhotoInput> hundred;
    for (int i = 1; i <= 100; ++i)
        hundred.push_back(finished(i, i == 1 ? repeat("ệ", 500) : ""));
    // Only the second photo gets a source item, so the same body shows the key both with 42 and as
    // null.
    hundred[1].source_kesta_item_id = 42;
    auto slots = rig.client->final_upsert("a", hundred);
    ASSERT_TRUE(slots) << error_text(slots);
    ASSERT_EQ(slots->size(), 1u);
    EXPECT_EQ((*slots)[0].photo_id, "f7");
    ASSERT_TRUE(rig.client->batch_offer().has_value());

    // An empty list is still sent, as {"photos":[]}, unlike in final_confirm. Its reply names no
    // offer and so clears the one just received.
    auto none = rig.client->final_upsert("a", {});
    ASSERT_TRUE(none) << error_text(none);
    EXPECT_EQ(rig.client->batch_offer(), std::nullopt);

    // Puts an offer back, so that its removal by the next reply can be seen at all.
    rig.client->accept_batch_offer(
        UploadBatch{"PUT", rig.fake.base() + "/api/v1/studio/uploads/batch", {4}, 10});
    ASSERT_TRUE(rig.client->batch_offer().has_value());
    std::vector<FinalPhotoInput> one{finished(9)};
    ASSERT_TRUE(rig.client->final_upsert("a", one));
    EXPECT_EQ(rig.client->batch_offer(), std::nullopt);

    // Set once more, this time to show that it survives. The reply to come has a null offer, but
    // it fails to read before that could take effect.
    rig.client->accept_batch_offer(
        UploadBatch{"PUT", rig.fake.base() + "/api/v1/studio/uploads/batch", {4}, 10});
    auto broken = rig.client->final_upsert("a", one);
    EXPECT_TRUE(error_text(broken).starts_with(kContract)) << error_text(broken);
    EXPECT_NE(error_text(broken).find("photos"), std::string::npos) << error_text(broken);
    // A reply that could not be read leaves the offer as it was.
    EXPECT_TRUE(rig.client->batch_offer().has_value());

    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "PUT");
    EXPECT_EQ(log[0].target, "/api/v1" + path);
    EXPECT_NE(log[0].body.find(R"("note":")" + repeat("ệ", 500) + "\""), std::string::npos);
    EXPECT_NE(log[0].body.find(R"("sourceKestaItemId":42)"), std::string::npos);
    EXPECT_NE(log[0].body.find(R"("sourceKestaItemId":null)"), std::string::npos);
    EXPECT_EQ(log[1].body, R"({"photos":[]})");
}

// Long lists are confirmed in several requests one after another, and their results are joined in
// order into one list.
TEST(DorskFinalCalls, ConfirmGoesInChunksOf200AndStopsAtTheFirstFailure) {
    ClientRig rig;
    // With nothing to confirm the call succeeds without a request, and for that reason without a
    // pairing too.
    auto nothing = rig.client->final_confirm("a", {});
    ASSERT_TRUE(nothing) << error_text(nothing);
    EXPECT_TRUE(nothing->empty());
    EXPECT_TRUE(rig.fake.log().empty());
    ClientRig unpaired(false);
    EXPECT_TRUE(unpaired.client->final_confirm("a", {}));

    const std::string path = route("/final/confirm");
    auto ready = [](std::string_view id) {
        return fmt::format(R"({{"photos":[{{"photoId":"{}","version":1,"status":"ready","missing":[]}}]}})",
                           id);
    };
    // Each chunk's reply names a different photo, so the joined result shows both that all three
    // replies were used and in which order.
    for (std::string_view id : {"r1", "r2", "r3"})
        rig.fake.script("POST", path, Answer::json(200, ready(id)));
    // 450 ids make chunks of 200, 200 and 50.
    const auto all = ids(450);
    auto got = rig.client->final_confirm("a", all);
    ASSERT_TRUE(got) << error_text(got);
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0].photo_id, "r1");
    EXPECT_EQ((*got)[2].photo_id, "r3");
    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 3u);
    const std::size_t sizes[] = {200, 200, 50};
    for (std::size_t i = 0; i < 3; ++i) {
        auto body = json::parse_value(log[i].body);
        ASSERT_TRUE(body);
        const auto* list = body->find("photoIds")->as_array();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->size(), sizes[i]);
        // Chunk i has to begin at index i * 200, so the first ids are p0, p200 and p400. A gap or
        // an overlap between chunks would show here.
        EXPECT_EQ(*list->front().as_string(), all[i * 200]);
    }

    // Starts the log over. The device is then added again, because the client still holds its
    // pairing and will use the same token.
    rig.fake.reset();
    rig.fake.add_device(std::string(kStoredToken), "dev-1");
    rig.fake.script("POST", path, Answer::json(200, ready("r1")));
    // The second of three chunks fails. The call returns only the error, not the photo r1 already
    // confirmed, and the third chunk is never sent: the log holds two requests.
    rig.fake.script("POST", path, Answer::error(400, "bad_request"));
    auto failed = rig.client->final_confirm("a", all);
    ASSERT_FALSE(failed);
    const auto* service = failed.error().get<CloudError::Service>();
    ASSERT_NE(service, nullptr) << error_text(failed);
    EXPECT_EQ(service->status, 400);
    EXPECT_EQ(rig.fake.log().size(), 2u);
}

TEST(DorskFinalCalls, SendBodies) {
    struct Case {
        std::optional<std::vector<std::string>> ids;
        std::optional<std::string> message;
        std::string body;
    };
    // An empty id list is sent as an empty array, while no list at all leaves the key out.
    // Messages are trimmed, the wide space U+3000 included, and one that is blank is left out. The
    // ids keep the caller's order, b before a.
    const Case cases[] = {
        {std::vector<std::string>{}, std::nullopt, R"({"photoIds":[]})"},
        {std::nullopt, std::string("  "), "{}"},
        {std::nullopt, std::nullopt, "{}"},
        {std::nullopt, std::string(" hello "), R"({"message":"hello"})"},
        {std::vector<std::string>{"b", "a"}, std::string("\u3000xin chào\n"),
         R"({"message":"xin chào","photoIds":["b","a"]})"},
    };
    ClientRig rig;
    for (const Case& c : cases) {
        rig.fake.script("POST", route("/final/send"),
                        Answer::json(200, sent_reply(rig.fake.base() + "/g/" + std::string(kSlug))));
        // The span only refers to the strings in the case, which stays alive for the whole loop
        // pass, so nothing is copied.
        std::optional<std::span<const std::string>> list;
        if (c.ids)
            list = std::span<const std::string>(*c.ids);
        auto r = rig.client->final_send("a", list, c.message);
        ASSERT_TRUE(r) << error_text(r) << " for " << c.body;
        EXPECT_EQ(rig.fake.log().back().body, c.body);
    }
}

// A send is repeated only for a reply that says busy or rate limited. After a cut connection, an
// internal error, maintenance or a conflict it fails after its single request.
TEST(DorskFinalCalls, SendIsLimitedAndItsLinkMustBeThePairedServers) {
    struct Case {
        std::vector<Answer> answers;
        std::size_t requests;
        bool ok;
    };
    // The @ stands in for the review link, because each case has its own fake and the base address
    // is known only once that exists.
    const auto good = [] { return Answer::json(200, R"({"round":2,"sent":1,"phase":"final","url":"@"})"); };
    const Case cases[] = {
        {{Answer::cut()}, 1, false},
        {{Answer::error(500, "internal")}, 1, false},
        {{Answer::error(503, "maintenance")}, 1, false},
        {{Answer::error(409, "conflict")}, 1, false},
        {{Answer::error(503, "busy"), good()}, 2, true},
        {{Answer::error(429, "rate_limited"), good()}, 2, true},
    };
    // A fresh rig for each case keeps unused answers and logged requests from running into the
    // next count.
    for (const Case& c : cases) {
        ClientRig rig;
        // Taken by value, because the body is changed below while the cases are const.
        for (Answer a : c.answers) {
            if (const auto at = a.body.find('@'); at != std::string::npos)
                a.body.replace(at, 1, rig.fake.base() + "/g/" + std::string(kSlug));
            rig.fake.script("POST", route("/final/send"), a);
        }
        auto r = rig.client->final_send("a", std::nullopt, std::nullopt);
        EXPECT_EQ(bool(r), c.ok) << error_text(r);
        EXPECT_EQ(rig.fake.log().size(), c.requests) << c.answers.front().status;
    }

    // The reply is a 200 and well formed, but its link points to another host than the paired
    // server, so the call must fail and not hand the link on.
    ClientRig rig;
    rig.fake.script("POST", route("/final/send"),
                    Answer::json(200, sent_reply("https://evil.example/g/" + std::string(kSlug))));
    auto foreign = rig.client->final_send("a", std::nullopt, std::nullopt);
    ASSERT_FALSE(foreign);
    EXPECT_TRUE(foreign.error().is<CloudError::ForeignAddress>()) << error_text(foreign);

    // A success status without a body is an error of its own, with its own text.
    rig.fake.script("POST", route("/final/send"), Answer::json(204, ""));
    EXPECT_EQ(invalid_text(rig.client->final_send("a", std::nullopt, std::nullopt)),
              "máy chủ Dorsk trả phản hồi rỗng");
    // A missing notReady reads as an empty list, but a null one breaks the contract. The link "x"
    // would not be accepted either, and the result shows that the shape of the reply is tested
    // first.
    rig.fake.script("POST", route("/final/send"),
                    Answer::json(200, R"({"round":1,"sent":0,"phase":"final","url":"x","notReady":null})"));
    auto null_list = rig.client->final_send("a", std::nullopt, std::nullopt);
    EXPECT_TRUE(error_text(null_list).starts_with(kContract)) << error_text(null_list);
}

TEST(DorskFinalCalls, DeliveryLinkAndScopeAreTestedBeforeAnythingElse) {
    const std::string link_error = "link giao file phải là https://drive.google.com/…";
    const std::string scope_error = "phạm vi giao file chỉ nhận final hoặc final+originals";
    struct Case {
        std::string link, scope, error;
    };
    // The host has to match as a whole, so a longer name that merely begins with it fails, and so
    // do a user name, a password, another port or a missing scheme. The scope is compared with its
    // case. The last row breaks both rules and shows that the link is tested first.
    const Case cases[] = {
        {"http://drive.google.com/x", "final", link_error},
        {"https://docs.google.com/x", "final", link_error},
        {"https://drive.google.com.evil.example/x", "final", link_error},
        {"https://me@drive.google.com/x", "final", link_error},
        {"https://:pw@drive.google.com/x", "final", link_error},
        {"https://drive.google.com:8443/x", "final", link_error},
        {"drive.google.com/x", "final", link_error},
        {"https://drive.google.com/x", "Final", scope_error},
        {"https://drive.google.com/x", "originals", scope_error},
        {"http://drive.google.com/x", "Final", link_error},
    };
    // Being unpaired proves the order: a bad link or scope is reported as such, and only the valid
    // call further down gets as far as NotPaired.
    ClientRig unpaired(false);
    for (const Case& c : cases)
        EXPECT_EQ(invalid_text(unpaired.client->set_delivery("a", c.link, c.scope, 1, 1)), c.error) << c.link;
    EXPECT_TRUE(unpaired.fake.log().empty());
    auto not_paired = unpaired.client->set_delivery("a", "https://drive.google.com/x", "final", 1, 1);
    ASSERT_FALSE(not_paired);
    EXPECT_TRUE(not_paired.error().is<CloudError::NotPaired>()) << error_text(not_paired);

    // The permitted host comes from the configuration and is also named in the message. With
    // another host set, the usual one is refused.
    ClientRig own_host(true, [](DorskConfig& c) { c.drive_web_host = "files.example"; });
    EXPECT_EQ(invalid_text(own_host.client->set_delivery("a", "https://drive.google.com/x", "final", 1, 1)),
              "link giao file phải là https://files.example/…");
    own_host.fake.script("PUT", route("/delivery"), Answer::json(204, ""));
    // The host is compared without regard to case, but the body keeps the capitals as typed. The
    // empty-reply text shows that the call passed the checks and reached the server; the log holds
    // just this one request.
    EXPECT_EQ(invalid_text(own_host.client->set_delivery("a", "https://FILES.example/x", "final", 1, 1)),
              "máy chủ Dorsk trả phản hồi rỗng");
    ASSERT_EQ(own_host.fake.log().size(), 1u);
    EXPECT_EQ(own_host.fake.log()[0].body,
              R"({"bytes":1,"files":1,"scope":"final","url":"https://FILES.example/x"})");
}

// Evidence is judged by its declared content type and its size, and is handed back byte for byte.
TEST(DorskFinalCalls, EvidenceIsAJpegOfAtMost4MiB) {
    // The picture contains zero bytes, so it is built with explicit lengths and compared as whole
    // strings; anything that stops at a zero would cut it short.
    const std::string jpeg =
        std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF" + std::string(100, '\0') + "\xFF\xD9";
    const auto picture = [](std::string body, std::string type) {
        Answer a = Answer::json(200, std::move(body));
        a.content_type = std::move(type);
        return a;
    };
    struct Case {
        Answer answer;
        std::string error; // empty: the bytes come back whole
    };
    // The type is matched without regard to case or parameters, but it must be complete:
    // image/jpegx and an empty type fail. The case of 4 MiB of plain x passes, so the bytes
    // themselves are not examined.
    const Case cases[] = {
        {picture(jpeg, "image/jpeg"), ""},
        {picture(jpeg, "IMAGE/JPEG; q=1"), ""},
        {picture(std::string(kFourMiB, 'x'), "image/jpeg"), ""},
        {picture(std::string(kFourMiB + 1, 'x'), "image/jpeg"), "ảnh bằng chứng quá lớn"},
        {picture(jpeg, "image/png"), "ảnh bằng chứng không phải JPEG"},
        {picture(jpeg, ""), "ảnh bằng chứng không phải JPEG"},
        {picture(jpeg, "image/jpegx"), "ảnh bằng chứng không phải JPEG"},
    };
    ClientRig rig;
    for (const Case& c : cases) {
        rig.fake.script("GET", std::string(kEvidenceOf), c.answer);
        auto r = rig.client->final_evidence("a", "p1", 2);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << error_text(r) << " for " << c.answer.content_type;
            EXPECT_EQ(std::string(r->begin(), r->end()), c.answer.body);
        } else {
            EXPECT_EQ(invalid_text(r), c.error) << c.answer.content_type << " " << c.answer.body.size();
        }
    }
    // Also holds for the refused pictures: each request asks for image/jpeg and, being a GET
    // without a body, names no content type.
    for (const auto& entry : rig.fake.log()) {
        EXPECT_EQ(entry.header("Accept"), "image/jpeg");
        EXPECT_EQ(entry.header("Content-Type"), std::nullopt);
        EXPECT_EQ(entry.body, "");
    }

    // The same call against evidence stored on the fake, to see how the id and the version end up
    // in the path.
    ClientRig on_fake;
    const std::string id = made_album(on_fake);
    ASSERT_TRUE(on_fake.fake.set_evidence(id, "p 1", 0, jpeg));
    // A negative version is raised to 0, and the space in the photo id is sent as a plus sign, as
    // the logged target shows.
    auto stored = on_fake.client->final_evidence(id, "p 1", -3);
    ASSERT_TRUE(stored) << error_text(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), jpeg);
    EXPECT_EQ(on_fake.fake.log().back().target,
              "/api/v1/studio/albums/" + id + "/final/photos/p+1/versions/0/evidence");
    // No version 5 was stored, so the service's own 404 comes back as a Service error and not as a
    // problem with the picture.
    auto missing = on_fake.client->final_evidence(id, "p 1", 5);
    ASSERT_FALSE(missing);
    const auto* service = missing.error().get<CloudError::Service>();
    ASSERT_NE(service, nullptr) << error_text(missing);
    EXPECT_EQ(service->status, 404);
}

// Fetching evidence repeats a maintenance reply, which final_send does not, but it does not go
// along when the server has moved.
TEST(DorskFinalCalls, EvidenceRepeatsMaintenanceAndNeverFollowsAMove) {
    ClientRig rig;
    Answer jpeg = Answer::json(200, "\xFF\xD8\xFF\xD9");
    jpeg.content_type = "image/jpeg";
    rig.fake.script("GET", std::string(kEvidenceOf), Answer::error(503, "maintenance"));
    rig.fake.script("GET", std::string(kEvidenceOf), jpeg);
    ASSERT_TRUE(rig.client->final_evidence("a", "p1", 2));
    EXPECT_EQ(rig.fake.log().size(), 2u);

    // The call must fail with ServerMoved and leave the pairing alone: the stored address is still
    // the old one, and there is no move for the caller to take.
    rig.fake.move_to("https://studio-b.dorsk.test/");
    auto moved = rig.client->final_evidence("a", "p1", 2);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().is<CloudError::ServerMoved>()) << error_text(moved);
    EXPECT_EQ(rig.stored_member("serverUrl"), rig.fake.base());
    EXPECT_EQ(rig.client->take_moved(), std::nullopt);
}

TEST(DorskFinalCalls, ReviewStateReopenAndLogReplies) {
    ClientRig rig;
    // The three replies are used in this order by the three reads below: an object with only the
    // required keys, the same state as an array, and one with a fractional round.
    rig.fake.script("GET", route("/final"),
                    Answer::json(200, R"({"albumId":"a","phase":"final","round":1,"photos":[]})"));
    rig.fake.script("GET", route("/final"), Answer::json(200, R"(["a","final",1,null,null,null,{},0,[]])"));
    rig.fake.script("GET", route("/final"),
                    Answer::json(200, R"({"albumId":"a","phase":"final","round":2.5,"photos":[]})"));
    auto bare = rig.client->final_get("a");
    ASSERT_TRUE(bare) << error_text(bare);
    // Missing keys read as empty optionals, zero counts and nothing unread, not as a broken
    // contract.
    EXPECT_EQ(bare->approved_at, std::nullopt);
    EXPECT_EQ(bare->approval_digest, std::nullopt);
    EXPECT_EQ(bare->delivery, std::nullopt);
    EXPECT_EQ(bare->counts, FinalCounts{});
    EXPECT_EQ(bare->unread, 0);
    auto array_form = rig.client->final_get("a");
    ASSERT_TRUE(array_form) << error_text(array_form);
    // The array lists the members by position, with nulls and an empty object where the first
    // reply had no key, so both have to give the same record.
    EXPECT_EQ(*array_form, *bare);
    // A round of 2.5 is refused and not rounded.
    auto fraction = rig.client->final_get("a");
    EXPECT_TRUE(error_text(fraction).starts_with(kContract)) << error_text(fraction);

    // This answer serves two calls, one without and one with a message. The conflict and the
    // internal error after it are for one call each.
    rig.fake.script("POST", route("/final/reopen"), Answer::json(200, R"({"reopenedAt":5})"), 2);
    rig.fake.script("POST", route("/final/reopen"), Answer::error(409, "conflict", "not approved"));
    rig.fake.script("POST", route("/final/reopen"), Answer::error(500, "internal"));
    ASSERT_TRUE(rig.client->final_reopen("a", std::nullopt));
    ASSERT_TRUE(rig.client->final_reopen("a", std::string(" thêm ảnh ")));
    auto conflict = rig.client->final_reopen("a", std::nullopt);
    ASSERT_FALSE(conflict);
    const auto* service = conflict.error().get<CloudError::Service>();
    ASSERT_NE(service, nullptr) << error_text(conflict);
    EXPECT_EQ(service->status, 409);
    EXPECT_EQ(service->code, "conflict");
    // Any repeat of this failed call would show as an extra request in the count below.
    EXPECT_FALSE(rig.client->final_reopen("a", std::nullopt));

    rig.fake.script("GET", route("/final/log"), Answer::json(200, R"({"items":[],"more":true})"));
    auto page = rig.client->final_log("a", 17);
    ASSERT_TRUE(page) << error_text(page);
    EXPECT_TRUE(page->more);

    auto log = rig.fake.log();
    // Three reads, four reopenings and one log page. The conflict and the internal error each took
    // a single request.
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[3].body, "{}");
    EXPECT_EQ(log[4].body, R"({"message":"thêm ảnh"})");
    // A positive position is sent unchanged.
    EXPECT_EQ(log[7].target, "/api/v1/studio/albums/a/final/log?after=17");
}

} // namespace
} // namespace kesta::cloud::dorsk_test::final_calls
