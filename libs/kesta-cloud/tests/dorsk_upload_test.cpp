// Single uploads to their tickets against the loopback fake: the ticket's rules, the retry
// outcomes, the slots that bound uploads in flight, cancel and progress.
#include "dorsk_client_support.hpp"

#include "kesta/cloud/links.hpp"

#include <fmt/format.h>

#include <numeric>
#include <thread>

namespace kesta::cloud::dorsk_test::upload {
namespace {

using fakes::Answer;

// The fake's script, peak and running calls take the route without the /api/v1 prefix, while a
// ticket's url includes it. Both are built from this constant so that they stay matched.
constexpr std::string_view kRoute = "/studio/uploads/t1";

// Fills the body with a repeatable pattern. As 31 is odd, the low byte runs through all 256 values
// before it repeats: index 0 gives 7, index 1 gives 38 and index 9 gives 286 - 256 = 30.
std::vector<std::uint8_t> bytes_of(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return out;
}

// A ticket the fake does not know: its answers come from the script.
Upload scripted_ticket(ClientRig& rig, std::int64_t expires_at = 0) {
    // The default expiry of 0 sets no time limit, so tests that aren't about expiry needn't
    // consider the clock.
    return Upload{"PUT",
                  rig.fake.base() + "/api/v1" + std::string(kRoute),
                  {{"Content-Type", "image/jpeg"}},
                  expires_at};
}

// A real ticket of the fake for a variant of these bytes.
Upload issued_ticket(ClientRig& rig, const std::vector<std::uint8_t>& body) {
    // An upload ticket comes from registering a photo, and a photo needs an album, so both calls
    // are made first. They also leave requests in the fake's log, which callers have to allow for.
    AlbumInput in;
    in.title = "Tải";
    in.selection_rule = SelectionRule{"any", std::nullopt, std::nullopt};
    in.package = Package{std::nullopt, 0, "VND", {}, std::nullopt};
    in.permissions = Permissions{true, {}, false, false, false, "off"};
    in.theme = "gray";
    auto album = rig.client->create_album(in);
    EXPECT_TRUE(album) << error_text(album);
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // The variant declares the exact size and hash of the body, so the ticket belongs to these
    // bytes and the caller must upload the same ones.
    PhotoInput photo{1,  "qh", "a.jpg", 0, "th", {{"web", "jpeg", 10, 10, body.size(), sha256_hex(text)}},
                     {}, {}};
    auto slots = rig.client->upsert_photos(album ? album->id : "", std::span(&photo, 1));
    // A fatal ASSERT needs a void function, so this helper records the failure with EXPECT and
    // carries on.
    EXPECT_TRUE(slots && !slots->empty() && !slots->front().uploads.empty() &&
                slots->front().uploads[0].upload)
        << error_text(slots);
    // The conditions are tested again because execution continues after a failed EXPECT; without
    // them the dereference could hit an empty result. On failure the caller gets an empty ticket.
    return slots && !slots->empty() && !slots->front().uploads.empty() && slots->front().uploads[0].upload
               ? *slots->front().uploads[0].upload
               : Upload{};
}

TEST(DorskUpload, TheBodyGoesToItsTicketWithoutTheToken) {
    ClientRig rig;
    // 8 x 1024 x 1024 bytes, the largest body that is accepted; the last part of the test goes one
    // byte over.
    const auto body = bytes_of(8'388'608);
    const Upload ticket = issued_ticket(rig, body);
    // Creating the album and the photo has already been logged, so the upload is measured as one
    // request more than this.
    const std::size_t before = rig.fake.log().size();
    auto sent = rig.client->upload(ticket, body, nullptr, nullptr);
    ASSERT_TRUE(sent) << error_text(sent);
    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), before + 1);
    const auto& put = log.back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_TRUE(put.path.starts_with("/api/v1/studio/uploads/")) << put.path;
    EXPECT_EQ(put.rejected, "");
    EXPECT_EQ(put.header("Authorization"), std::nullopt);
    EXPECT_EQ(put.header("Accept"), std::nullopt);
    EXPECT_EQ(put.header("Content-Type"), ticket.headers.at("Content-Type"));
    EXPECT_EQ(put.header("Content-Length"), "8388608");
    // The slot taken for the upload must be back once the call returns, or later uploads would run
    // short of slots.
    EXPECT_EQ(rig.client->upload_slots().free_count(), rig.client->upload_slots().count());

    // One byte over the limit fails locally: the error is InvalidData and the log does not grow.
    auto over = rig.client->upload(ticket, bytes_of(8'388'609), nullptr, nullptr);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), CloudError(CloudError::InvalidData{"biến thể quá 8 MB"}));
    EXPECT_EQ(rig.fake.log().size(), before + 1);
}

TEST(DorskUpload, TicketsRefusedBeforeSending) {
    ClientRig rig;
    const auto body = bytes_of(100);
    const std::int64_t now = rig.clock->wall_ms();
    // With 59 seconds left, even a first attempt is refused. The time comes from the rig's clock,
    // so the result doesn't depend on the machine's.
    Upload soon = scripted_ticket(rig, now + 59'000);
    EXPECT_EQ(rig.client->upload(soon, body, nullptr, nullptr).error(),
              CloudError(CloudError::TicketExpired{}));
    Upload elsewhere = scripted_ticket(rig);
    // Host and path are the same and just the port differs, which is enough for the address to
    // count as foreign.
    elsewhere.url = fmt::format("http://127.0.0.1:{}/api/v1/studio/uploads/t1", rig.fake.port() + 1);
    EXPECT_TRUE(
        rig.client->upload(elsewhere, body, nullptr, nullptr).error().is<CloudError::ForeignAddress>());
    // The address is right this time, but a ticket that brings its own Authorization header is
    // refused with the same error kind.
    Upload extra_header = scripted_ticket(rig);
    extra_header.headers["Authorization"] = "Bearer x";
    EXPECT_TRUE(
        rig.client->upload(extra_header, body, nullptr, nullptr).error().is<CloudError::ForeignAddress>());
    // The flag is set before the call, so the upload has to notice it before it sends anything.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(rig.client->upload(scripted_ticket(rig), body, nullptr, &cancel).error(),
              CloudError(CloudError::Cancelled{}));
    // Covers the four refusals above together: none of them reached the fake.
    EXPECT_TRUE(rig.fake.log().empty());

    // A rig built with false has no pairing, and an otherwise usable ticket then fails with
    // NotPaired.
    ClientRig unpaired(false);
    EXPECT_EQ(unpaired.client->upload(scripted_ticket(unpaired), body, nullptr, nullptr).error(),
              CloudError(CloudError::NotPaired{}));
}

TEST(DorskUpload, ARetryInsideTheTicketsLast30SecondsIsRefused) {
    // With 90 s left the first attempt goes out. After a 32 s wait 58 s remain, so the second goes
    // out too; after another 32 s just 26 s remain, less than 30, and the third is refused, which
    // leaves two requests. Zero and negative expiries set no limit, so the third attempt gets the
    // 200.
    for (const std::int64_t expires : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{90'000}}) {
        ClientRig rig;
        const std::int64_t at = expires > 0 ? rig.clock->wall_ms() + expires : expires;
        // Each 429 asks for two minutes, which the loop cuts to its longest wait of 32 s.
        rig.fake.script("PUT", std::string(kRoute),
                        Answer::error(429, "slow_down").header("Retry-After", "120"), 2);
        rig.fake.script("PUT", std::string(kRoute), Answer::json(200, "{}"));
        auto r = rig.client->upload(scripted_ticket(rig, at), bytes_of(10), nullptr, nullptr);
        if (expires > 0) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), CloudError(CloudError::TicketExpired{}));
            EXPECT_EQ(rig.fake.log().size(), 2u);
        } else {
            EXPECT_TRUE(r) << error_text(r);
            EXPECT_EQ(rig.fake.log().size(), 3u);
        }
        // The slot must come back after a refusal between attempts as well as after a success.
        EXPECT_EQ(rig.client->upload_slots().free_count(), rig.client->upload_slots().count());
    }
}

// Each row scripts a first answer followed by a 200. One request means the failure was final; two
// mean it was repeated and the second answer ended the upload.
TEST(DorskUpload, WhichOutcomesAreRepeated) {
    struct Case {
        Answer first;
        std::size_t requests;
        std::string error; // the display text; empty: success
    };
    // The 5xx answers, the 429 and the cut connection are repeated, while 400, 403 and 404 are
    // not. A 403 with ticket_expired is shown as an expired ticket and not as a server error.
    const std::vector<Case> cases{
        {Answer::error(403, "ticket_expired"), 1, "vé tải lên đã hết hạn"},
        {Answer::error(503, "maintenance", "bảo trì"), 2, ""},
        {Answer::error(500, "internal"), 2, ""},
        {Answer::error(429, "slow_down"), 2, ""},
        {Answer::cut(), 2, ""},
        {Answer::error(404, "not_found", "không có"), 1, "máy chủ Zelvik Dorsk báo lỗi 404: không có"},
        {Answer::error(400, "bad_upload", "sai"), 1, "máy chủ Zelvik Dorsk báo lỗi 400: sai"},
    };
    for (const auto& c : cases) {
        ClientRig rig;
        rig.fake.script("PUT", std::string(kRoute), c.first);
        rig.fake.script("PUT", std::string(kRoute), Answer::json(200, "{}"));
        auto r = rig.client->upload(scripted_ticket(rig), bytes_of(10), nullptr, nullptr);
        EXPECT_EQ(error_text(r), c.error.empty() ? "(no error)" : c.error) << c.first.status;
        EXPECT_EQ(rig.fake.log().size(), c.requests) << c.first.status;
    }
}

// The second attempt sends the body again from its start; only bytes past the first attempt's
// count, so the caller's sum never goes past the body.
TEST(DorskUpload, ABodySentAgainCountsItsBytesOnce) {
    ClientRig rig;
    rig.fake.script("PUT", std::string(kRoute), Answer::error(502, "bad_gateway"));
    rig.fake.script("PUT", std::string(kRoute), Answer::json(200, "{}"));
    // The lock keeps the list intact if progress is called from a thread other than the test's.
    std::mutex mutex;
    std::vector<std::uint64_t> reports;
    const std::function<void(std::uint64_t)> progress = [&](std::uint64_t n) {
        std::lock_guard lock(mutex);
        reports.push_back(n);
    };
    ASSERT_TRUE(rig.client->upload(scripted_ticket(rig), bytes_of(100'000), &progress, nullptr));
    // Reports are increments, not running totals, so their sum must equal the body. Counting both
    // attempts in full would give 200,000.
    EXPECT_EQ(std::accumulate(reports.begin(), reports.end(), std::uint64_t{0}), 100'000u);
}

TEST(DorskUpload, SlotsBoundTheUploadsInFlight) {
    // A configured concurrency of zero is raised to one slot; with none, an upload could never
    // start.
    ClientRig zero(true, [](DorskConfig& c) { c.upload_concurrency = 0; });
    EXPECT_EQ(zero.client->upload_slots().count(), 1u);

    ClientRig rig(true, [](DorskConfig& c) { c.upload_concurrency = 2; });
    // The delay keeps each request open long enough for the uploads to overlap. The answer is
    // scripted five times, once per thread.
    Answer slow = Answer::json(200, "{}");
    slow.delay = std::chrono::milliseconds(150);
    rig.fake.script("PUT", std::string(kRoute), slow, 5);
    const Upload ticket = scripted_ticket(rig);
    const auto body = bytes_of(1000);
    std::vector<bool> ok(5);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < 5; ++i)
            threads.emplace_back(
                [&, i] { ok[i] = rig.client->upload(ticket, body, nullptr, nullptr).has_value(); });
    }
    EXPECT_EQ(ok, std::vector<bool>(5, true));
    // Equality checks both directions: more than 2 would mean the slots don't limit, and 1 would
    // mean the uploads ran one after another.
    EXPECT_EQ(rig.fake.peak("PUT", std::string(kRoute)), 2);
}

// One upload holds the single slot while three others wait for it. Cancelling must end the waits
// long before the slot comes free.
TEST(DorskUpload, ACancelReachesTheThreadsWaitingForASlot) {
    ClientRig rig(true, [](DorskConfig& c) { c.upload_concurrency = 1; });
    Answer slow = Answer::json(200, "{}");
    slow.delay = std::chrono::milliseconds(3000);
    rig.fake.script("PUT", std::string(kRoute), slow);
    const Upload ticket = scripted_ticket(rig);
    const auto body = bytes_of(1000);
    std::atomic<bool> cancel{false};
    std::vector<std::string> texts(3);
    std::vector<std::chrono::steady_clock::duration> took(3);
    {
        // The holder gets no cancel flag, so it keeps the slot for the whole 3-second answer.
        std::jthread holder([&] { (void)rig.client->upload(ticket, body, nullptr, nullptr); });
        // Waiting until the fake is handling the request ensures that the holder has the slot
        // before any waiter starts. Otherwise a waiter could take it and send.
        while (rig.fake.running("PUT", std::string(kRoute)) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<std::jthread> waiters;
        for (std::size_t i = 0; i < 3; ++i)
            waiters.emplace_back(
                [&, i] { texts[i] = error_text(rig.client->upload(ticket, body, nullptr, &cancel)); });
        // Gives the three threads time to reach their wait, so the flag is set during it and not
        // before the call.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const auto set_at = std::chrono::steady_clock::now();
        cancel = true;
        // Threads are joined in order, so a later time can include the wait for an earlier thread.
        // Each value is therefore an upper bound on how long that thread took to stop.
        for (std::size_t i = 0; i < 3; ++i) {
            waiters[i].join();
            took[i] = std::chrono::steady_clock::now() - set_at;
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(texts[i], "đã huỷ");
        EXPECT_LT(took[i], std::chrono::milliseconds(1000)); // one 100 ms wait, with room for a slow machine
    }
    // The one request is the holder's: the cancelled threads sent nothing.
    EXPECT_EQ(rig.fake.log().size(), 1u);
}

} // namespace
} // namespace kesta::cloud::dorsk_test::upload
