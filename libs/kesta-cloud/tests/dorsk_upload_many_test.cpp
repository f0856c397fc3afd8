// Upload lists against the loopback fake: ticket keys, the groups they make under a batch offer,
// the batch outcomes and the fall-back to single uploads.
#include "dorsk_client_support.hpp"

#include "kesta/base/base64.hpp"
#include "kesta/cloud/links.hpp"

#include <fmt/format.h>

namespace kesta::cloud::dorsk_test::upload_many {
namespace {

using fakes::Answer;

// Builds the first segment of a ticket: JSON in base64url, which ticket_key() decodes to find the
// grouping key.
std::string claims(std::string_view json) {
    return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// Tickets the fake does not know, keyed by the claims given; their answers come from the script.
struct Scripted {
    // The two lists run in parallel: bodies[i] is the content for uploads[i].
    std::vector<Upload> uploads;
    std::vector<std::vector<std::uint8_t>> bodies;
    // The tasks point into uploads, so this object must outlive them and its list must not grow
    // while they are in use.
    std::vector<UploadTask> tasks() const {
        std::vector<UploadTask> out;
        for (std::size_t i = 0; i < uploads.size(); ++i)
            out.push_back({&uploads[i], bodies[i]});
        return out;
    }
};

Scripted scripted(ClientRig& rig, std::size_t n, std::string_view key_json = R"({"p":"ph-1","v":1})",
                  std::size_t size = 100) {
    Scripted s;
    for (std::size_t i = 0; i < n; ++i) {
        // The ".r0", ".r1" suffixes make every address distinct, so each can have its own scripted
        // answer, while the claims segment and thus the key stay equal.
        s.uploads.push_back(
            Upload{"PUT",
                   fmt::format("{}/api/v1/studio/uploads/{}.r{}", rig.fake.base(), claims(key_json), i),
                   {{"Content-Type", "image/avif"}},
                   0});
        s.bodies.emplace_back(size, static_cast<std::uint8_t>(i));
    }
    return s;
}

// Cuts the scheme, host and leading path away, leaving the part by which a scripted answer is
// matched.
std::string route_of(const Upload& u) {
    return u.url.substr(u.url.find("/studio/uploads/"));
}

// The default byte cap is 64 MiB, far above these small bodies, so the ticket count decides the
// groups unless a test passes a lower cap.
void offer(ClientRig& rig, std::uint64_t tickets = 16, std::uint64_t bytes = 67'108'864) {
    rig.client->accept_batch_offer(
        UploadBatch{"PUT", rig.fake.base() + "/api/v1/studio/uploads/batch", Usize{tickets}, bytes});
    ASSERT_TRUE(rig.client->batch_offer());
}

std::vector<std::size_t> batch_sizes(const ClientRig& rig) {
    std::vector<std::size_t> out;
    for (const auto& e : rig.fake.log())
        if (e.path.ends_with("/studio/uploads/batch")) {
            // A batch names its tickets in one comma-separated header, so two commas mean three
            // tickets. A missing or empty header counts as 0 rather than 1.
            const std::string tickets = e.header("X-Upload-Tickets").value_or("");
            out.push_back(tickets.empty() ? 0 : 1 + std::count(tickets.begin(), tickets.end(), ','));
        }
    return out;
}

std::size_t single_puts(const ClientRig& rig) {
    std::size_t n = 0;
    for (const auto& e : rig.fake.log())
        n += e.path.find("/studio/uploads/") != std::string::npos && !e.path.ends_with("/batch");
    return n;
}

TEST(DorskBatch, TicketKeys) {
    const auto url = [](std::string_view segment) {
        return "http://h/api/v1/studio/uploads/" + std::string(segment);
    };
    struct Case {
        std::string url;
        std::optional<TicketKey> key;
    };
    // Only the segment before the first dot is read. The "p" member must be a string, or there is
    // no key. A "v" of 1.5, or one too large for a signed 64-bit integer, counts as absent and
    // leaves the key usable. Padding with "=" and characters outside the base64url alphabet give
    // no key.
    const std::vector<Case> cases{
        {url(claims(R"({"p":"a","v":1})") + ".x.y"), TicketKey{"a", 1}},
        {url(claims(R"({"p":"a"})")), TicketKey{"a", std::nullopt}},
        {url(claims(R"({"v":-3,"p":"b"})") + ".z"), TicketKey{"b", -3}},
        {url(claims(R"({"p":"a","v":1.5})")), TicketKey{"a", std::nullopt}},
        {url(claims(R"({"p":"a","v":18446744073709551615})")), TicketKey{"a", std::nullopt}},
        {url(claims(R"({"p":7})")), std::nullopt},
        {url(claims("[1]")), std::nullopt},
        {url(claims("not json")), std::nullopt},
        {url("eyJwIjoiYSJ9="), std::nullopt},
        {url("e*yJ"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ticket_key(c.url), c.key) << c.url;
    // A missing version is not a wildcard: these two must not share a batch.
    EXPECT_NE(TicketKey("a", 1), TicketKey("a", std::nullopt));
}

TEST(DorskBatch, EqualKeysGoTogetherUpToTheOffersCaps) {
    ClientRig rig;
    offer(rig, 16);
    // Forty equal keys under a cap of 16 tickets make groups of 16, 16 and 8, hence three answers.
    rig.fake.script("PUT", "/studio/uploads/batch", Answer::json(200, "{}"), 3);
    auto tasks = scripted(rig, 40);
    auto results = rig.client->upload_many(tasks.tasks(), nullptr, nullptr);
    ASSERT_EQ(results.size(), 40u);
    for (const auto& r : results)
        EXPECT_TRUE(r) << error_text(r);
    auto sizes = batch_sizes(rig);
    // Sorted because batches may run side by side and reach the log in any order.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 16, 16}));
    // The tickets stand in for the device token, so no Authorization header is sent with them. The
    // body is a plain run of bytes, not the single image's type.
    for (const auto& e : rig.fake.log()) {
        EXPECT_EQ(e.header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(e.header("Authorization"), std::nullopt);
    }

    ClientRig bytes;
    // Two bodies of 4,000,000 bytes fit under the cap of 10,000,000, but a third would make
    // 12,000,000. It is left in a group of one, which goes as an ordinary PUT to its own address.
    offer(bytes, 16, 10'000'000);
    bytes.fake.script("PUT", "/studio/uploads/batch", Answer::json(200, "{}"));
    auto big = scripted(bytes, 3, R"({"p":"ph-1","v":1})", 4'000'000);
    bytes.fake.script("PUT", route_of(big.uploads[2]), Answer::json(200, "{}"));
    auto done = bytes.client->upload_many(big.tasks(), nullptr, nullptr);
    for (const auto& r : done)
        EXPECT_TRUE(r) << error_text(r);
    EXPECT_EQ(batch_sizes(bytes), std::vector<std::size_t>{2});
    EXPECT_EQ(single_puts(bytes), 1u);
    auto batch = bytes.fake.log();
    // The batch is exactly 2 × 4,000,000 bytes long: the bodies follow each other with no framing
    // between them.
    EXPECT_EQ(std::count_if(batch.begin(), batch.end(),
                            [](const auto& e) { return e.header("Content-Length") == "8000000"; }),
              1);
}

TEST(DorskBatch, DifferentKeysAndNoOfferMeanSingleUploads) {
    ClientRig rig;
    offer(rig);
    auto a1 = scripted(rig, 1, R"({"p":"a","v":1})");
    auto a = scripted(rig, 1, R"({"p":"a"})");
    // One list with the keys {a, 1} and {a, no version}. Each forms a group of one, so no batch is
    // sent although an offer stands.
    Scripted mixed;
    for (const auto* s : {&a1, &a}) {
        mixed.uploads.push_back(s->uploads[0]);
        mixed.bodies.push_back(s->bodies[0]);
    }
    for (const auto& u : mixed.uploads)
        rig.fake.script("PUT", route_of(u), Answer::json(200, "{}"));
    auto results = rig.client->upload_many(mixed.tasks(), nullptr, nullptr);
    EXPECT_TRUE(results[0] && results[1]);
    EXPECT_TRUE(batch_sizes(rig).empty());
    EXPECT_EQ(single_puts(rig), 2u);
    // An empty list gives an empty result list.
    EXPECT_TRUE(rig.client->upload_many({}, nullptr, nullptr).empty());
}

TEST(DorskBatch, AnUnsupportedBatchAddressIsDroppedAndTheTasksGoOneByOne) {
    // With one upload at a time, the 404 to the first group of 16 withdraws the offer before the
    // remaining 4 tasks start. Run side by side, the second group could already be on its way as a
    // batch.
    ClientRig rig(true, [](DorskConfig& c) { c.upload_concurrency = 1; });
    CapturedLog log;
    offer(rig, 16);
    rig.fake.script("PUT", "/studio/uploads/batch", Answer::error(404, "not_found"), 5);
    auto tasks = scripted(rig, 20);
    // Two answers for each address, because the same list is uploaded twice.
    for (const auto& u : tasks.uploads)
        rig.fake.script("PUT", route_of(u), Answer::json(200, "{}"), 2);
    auto results = rig.client->upload_many(tasks.tasks(), nullptr, nullptr);
    for (const auto& r : results)
        EXPECT_TRUE(r) << error_text(r);
    EXPECT_EQ(batch_sizes(rig), std::vector<std::size_t>{16});
    // The 16 tasks of the refused batch and the 4 never batched all go singly.
    EXPECT_EQ(single_puts(rig), 20u);
    EXPECT_EQ(rig.client->batch_offer(), std::nullopt);
    EXPECT_EQ(
        log.messages(log::Level::Info, "kesta_cloud::dorsk"),
        std::vector<std::string>{"dorsk: batch upload not supported by the server, uploading one by one"});

    (void)rig.client->upload_many(tasks.tasks(), nullptr, nullptr);
    // The dropped offer is remembered across calls: no second batch, and 20 more single uploads
    // make 40.
    EXPECT_EQ(batch_sizes(rig).size(), 1u);
    EXPECT_EQ(single_puts(rig), 40u);
}

TEST(DorskBatch, RefusedBatchesFanOutOrFallBack) {
    const std::string service_text = "máy chủ Zelvik Dorsk báo lỗi 500: hỏng";
    struct Case {
        Answer answer;
        int times;
        std::vector<std::string> texts; // per task; "(no error)" for success
        std::size_t singles;
    };
    // An expired ticket gives every task the same error. For 500 and 409 the first task keeps the
    // service's own error, while the others carry its text wrapped as a network error. The replies
    // 413, 415 and 400 refuse the batch form rather than the files, so all three tasks are sent
    // again singly and succeed.
    const std::vector<Case> cases{
        {Answer::error(403, "ticket_expired"), 1, std::vector<std::string>(3, "vé tải lên đã hết hạn"), 0},
        {Answer::error(500, "internal", "hỏng"),
         9,
         {service_text, "lỗi mạng: " + service_text, "lỗi mạng: " + service_text},
         0},
        {Answer::error(409, "conflict", "trùng"),
         1,
         {"máy chủ Zelvik Dorsk báo lỗi 409: trùng", "lỗi mạng: máy chủ Zelvik Dorsk báo lỗi 409: trùng",
          "lỗi mạng: máy chủ Zelvik Dorsk báo lỗi 409: trùng"},
         0},
        {Answer::error(413, "too_large"), 1, std::vector<std::string>(3, "(no error)"), 3},
        {Answer::error(415, "bad_type"), 1, std::vector<std::string>(3, "(no error)"), 3},
        {Answer::error(400, "bad_upload"), 1, std::vector<std::string>(3, "(no error)"), 3},
    };
    for (const auto& c : cases) {
        ClientRig rig;
        offer(rig);
        rig.fake.script("PUT", "/studio/uploads/batch", c.answer, c.times);
        auto tasks = scripted(rig, 3);
        // Single answers are scripted for every case, so a wrong fall-back shows up in the count
        // of single uploads.
        for (const auto& u : tasks.uploads)
            rig.fake.script("PUT", route_of(u), Answer::json(200, "{}"));
        std::uint64_t reported = 0;
        // Progress receives increments, not running totals, so adding them up exposes bytes
        // counted twice.
        const std::function<void(std::uint64_t)> progress = [&](std::uint64_t n) { reported += n; };
        auto results = rig.client->upload_many(tasks.tasks(), &progress, nullptr);
        std::vector<std::string> texts;
        for (const auto& r : results)
            texts.push_back(error_text(r));
        EXPECT_EQ(texts, c.texts) << c.answer.status;
        EXPECT_EQ(single_puts(rig), c.singles) << c.answer.status;
        // Whether sent again in a batch or one by one, each byte counts once.
        EXPECT_EQ(reported, 300u) << c.answer.status;
        if (c.answer.status == 500) {
            EXPECT_TRUE(results[0].error().is<CloudError::Service>());
        }
    }
}

TEST(DorskBatch, ExpiryAndCancelReachEveryTaskOfTheGroup) {
    ClientRig rig;
    offer(rig);
    auto soon = scripted(rig, 3);
    for (auto& u : soon.uploads)
        u.expires_at = rig.clock->wall_ms() + 120'000;
    // One ticket has 50 seconds left and the others 120. The earliest expiry decides for the
    // group: 50 seconds is already too little to start, so all three fail and no request is made.
    soon.uploads[1].expires_at = rig.clock->wall_ms() + 50'000;
    auto expired = rig.client->upload_many(soon.tasks(), nullptr, nullptr);
    for (const auto& r : expired)
        EXPECT_EQ(error_text(r), "vé tải lên đã hết hạn");
    EXPECT_TRUE(rig.fake.log().empty());

    // Cancelled while the first batch waits to try again; the second group then sends nothing.
    ClientRig waits(true, [](DorskConfig& c) { c.upload_concurrency = 1; });
    // A cap of 2 splits the four tasks into two groups.
    offer(waits, 2);
    waits.fake.script("PUT", "/studio/uploads/batch", Answer::error(503, "busy"), 9);
    std::atomic<bool> cancel{false};
    // The fake clock reports each sleep here, so the cancel lands in the middle of the wait before
    // a retry and not during a request.
    waits.clock->on_sleep = [&](http::Duration slept) {
        if (slept >= std::chrono::milliseconds(200))
            cancel = true;
    };
    auto tasks = scripted(waits, 4);
    auto results = waits.client->upload_many(tasks.tasks(), nullptr, &cancel);
    for (const auto& r : results)
        EXPECT_EQ(error_text(r), "đã huỷ");
    // Just the first 503 was provoked: neither the retry nor the second group reached the server.
    EXPECT_EQ(waits.fake.log().size(), 1u);
}

TEST(DorskBatch, TheFakesOwnBatchTakesEveryVariantOfAPhoto) {
    ClientRig rig;
    AlbumInput in;
    in.title = "Gộp";
    in.selection_rule = SelectionRule{"any", std::nullopt, std::nullopt};
    in.package = Package{std::nullopt, 0, "VND", {}, std::nullopt};
    in.permissions = Permissions{true, {}, false, false, false, "off"};
    in.theme = "gray";
    auto album = rig.client->create_album(in);
    ASSERT_TRUE(album) << error_text(album);
    // The fake makes its offer only from here on, and the client picks it up from a later reply:
    // batch_offer() is set after upsert_photos() without accept_batch_offer() being called.
    rig.fake.offer_batch(std::pair<std::uint64_t, std::uint64_t>{16, 64 * 1024 * 1024});
    std::vector<std::vector<std::uint8_t>> bodies;
    PhotoInput photo{1, "qh", "a.jpg", 0, "th", {}, {}, {}};
    for (const char* kind : {"thumb", "web", "zoom"}) {
        // The size is computed before the element is added, so the bodies are 1000, 1010 and 1020
        // bytes long, filled with 1, 2 and 3.
        bodies.emplace_back(1000 + bodies.size() * 10, static_cast<std::uint8_t>(bodies.size() + 1));
        // This reference is good for the current round only, since the next emplace_back may move
        // the vectors.
        const auto& b = bodies.back();
        photo.variants.push_back(
            {kind, "avif", 10, 10, b.size(),
             sha256_hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()))});
    }
    auto slots = rig.client->upsert_photos(album->id, std::span(&photo, 1));
    ASSERT_TRUE(slots) << error_text(slots);
    ASSERT_TRUE(rig.client->batch_offer());
    // Tasks are built after the last body is added, when the list no longer moves.
    std::vector<UploadTask> tasks;
    for (std::size_t i = 0; i < 3; ++i)
        tasks.push_back({&*slots->front().uploads[i].upload, bodies[i]});
    std::atomic<std::uint64_t> reported{0};
    const std::function<void(std::uint64_t)> progress = [&](std::uint64_t n) { reported += n; };
    auto results = rig.client->upload_many(tasks, &progress, nullptr);
    for (const auto& r : results)
        EXPECT_TRUE(r) << error_text(r);
    EXPECT_EQ(batch_sizes(rig), std::vector<std::size_t>{3});
    EXPECT_EQ(rig.fake.log().back().rejected, "");
    EXPECT_EQ(reported.load(), 1000u + 1010u + 1020u);
    // The photo turns "ready" on confirm, which shows that the fake split the joined body back
    // into all three variants.
    auto ready = rig.client->confirm(album->id, std::vector<std::string>{slots->front().photo_id});
    ASSERT_TRUE(ready) << error_text(ready);
    EXPECT_EQ(ready->front().status, "ready");
}

} // namespace
} // namespace kesta::cloud::dorsk_test::upload_many
