// Sending finished photos for review against the loopback fake: chunks and their progress, the
// encoder threads, registration, uploads with an expiring ticket, the confirmation's verdicts, the
// round and what the library records, with the library refusing that record once or always.
#include "dorsk_final_support.hpp"

#include "dorsk/errors.hpp"
#include "dorsk/final_review.hpp"
#include "dorsk/final_send.hpp"
#include "dorsk/refusals.hpp"

#include "kesta/base/json.hpp"
#include "kesta/dorsk/store.hpp"

#include <pthread.h>

#include <chrono>
#include <mutex>
#include <set>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;
namespace fs = std::filesystem;

namespace final_send_test {

using fakes::Answer;

// Joins every progress payload recorded so far into one string, each closed by ";", so a single
// comparison checks content, order and number of events. The sink is not cleared between sends, so
// a second send in the same rig adds to the end. An empty string means no progress was reported.
std::string progress_events(FinalRig& rig) {
    std::string out;
    for (const auto& e : rig.dorsk.road.sink->events())
        if (e.name == "dorsk://final-progress")
            out += json::to_json(e.payload).value() + ";";
    return out;
}

// Counts logged requests by exact method and path suffix, which lets callers leave out the album
// id. Each match adds 1 through the bool. "/final/photos" and "/final/send" end differently, so
// registrations and rounds are counted apart.
std::size_t requests(FinalRig& rig, std::string_view method, std::string_view path_end) {
    std::size_t n = 0;
    for (const auto& r : rig.fake().log())
        n += r.method == method && r.path.ends_with(path_end);
    return n;
}

// Keys in byte order, as the expected texts are written.
std::string outcome_json(const dorsk::FinalSendOutcome& o) {
    return json::to_json(json::to_value(o).value()).value();
}

// A small fixed encode in place of the real one, so that scripted slots can name its variant.
dorsk::Encoded fixed_made(const std::string& path, const std::optional<decode::Watermark>&) {
    // The name alone decides the failure, not the bytes on disk, so a test can write a valid JPEG
    // called bad.jpg and still have it fail here.
    if (path.ends_with("bad.jpg"))
        return fail(std::string("không phải JPEG"));
    // The single variant is grid/jpeg, the same pair slots_reply names. The two have to change
    // together, or a scripted slot would ask for a variant this encode never made.
    dorsk::Made made;
    made.thumbhash = "th";
    made.variants.push_back(dorsk::MadeVariant{{1, 2, 3}, "grid", "jpeg", 4, 3});
    return made;
}

// Replaces the encoder only; the other seams keep their defaults.
dorsk::FinalSendSeams fixed_seams() {
    dorsk::FinalSendSeams seams;
    seams.encode = fixed_made;
    return seams;
}

// A FinalSlots reply: each item with its photo id, and a grid upload whose ticket has long expired
// where asked.
struct SlotSpec {
    // Written out as kestaItemId, the link between a slot and the local file it belongs to.
    std::int64_t item;
    std::string photo;
    // False gives an upload already "stored", so nothing is sent for it; true gives a "needed" one
    // whose ticket can no longer be used.
    bool expired = false;
};

std::string slots_reply(FinalRig& rig, const std::vector<SlotSpec>& specs) {
    std::string photos;
    for (const auto& s : specs) {
        // The expired branch passes through fmt::format, so its braces are doubled; the stored
        // branch is used as it stands and has single ones. Moving text from one to the other needs
        // the braces adjusted.
        const std::string uploads =
            s.expired ? fmt::format(
                            R"([{{"kind":"grid","format":"jpeg","state":"needed","upload":{{"method":"PUT",)"
                            R"("url":"{}/api/v1/studio/uploads/x","expiresAt":1000}}}}])",
                            rig.fake().base())
                      : R"([{"kind":"grid","format":"jpeg","state":"stored"}])";
        // The first placeholder is the separator: empty for the first photo, a comma for the later
        // ones, so an empty spec list still yields a valid empty array.
        photos += fmt::format(R"({}{{"kestaItemId":{},"photoId":"{}","status":"pending","uploads":{},)"
                              R"("version":1,"state":"none"}})",
                              photos.empty() ? "" : ",", s.item, s.photo, uploads);
    }
    return "{\"photos\":[" + photos + "]}";
}

// Scripts one registration answer. Calling it twice queues two answers, used in the order they
// were scripted.
void script_upsert(FinalRig& rig, const std::string& body) {
    rig.fake().script("PUT", "/studio/albums/" + rig.remote + "/final/photos", Answer::json(200, body));
}
// Takes the photo objects separated by commas but without the array's brackets, which are added
// here.
void script_confirm(FinalRig& rig, const std::string& photos) {
    rig.fake().script("POST", "/studio/albums/" + rig.remote + "/final/confirm",
                      Answer::json(200, "{\"photos\":[" + photos + "]}"));
}

// With default seams the real encoder runs; tests that need only the exchange with the service
// pass fixed_seams().
Result<dorsk::FinalSendOutcome, Failure> send(FinalRig& rig, const dorsk::FinalSendSeams& seams = {}) {
    return dorsk::send_final(rig.dorsk.feature(), rig.lib(), rig.album, seams);
}

// Linux limits a thread name to 15 characters and a terminating null, hence 16 bytes. The buffer
// starts zeroed, so a failed lookup reads as an empty name. "dorsk-final-0" has 13 characters and
// fits.
std::string thread_name_now() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Stands in for thread creation and fails each time, which drives encode_chunk onto its path
// without worker threads.
Result<pthread_t, std::string> refuse_start(std::size_t, bool, void* (*)(void*), void*) {
    return fail(std::string("refused"));
}

// ---- Encoder count and threads ----------------------------------------------------------------

TEST(FinalEncoderCount, FromProcessorsAndChunk) {
    struct Case {
        std::optional<long> processors;
        std::size_t chunk, threads;
    };
    // The expected values fit processors less two, held between 1 and 6, then capped by the chunk
    // size. Five processors give 3, sixteen give 14 held to 6, and sixteen with a chunk of 3 give
    // 3. An unknown or zero count gives 2 before the cap, so a chunk of one still gets 1.
    for (const auto& c : std::vector<Case>{{std::nullopt, 25, 2},
                                           {0, 25, 2},
                                           {1, 25, 1},
                                           {3, 25, 1},
                                           {4, 25, 2},
                                           {5, 25, 3},
                                           {8, 25, 6},
                                           {16, 25, 6},
                                           {16, 3, 3},
                                           {std::nullopt, 1, 1}})
        EXPECT_EQ(dorsk::final_encoder_count(c.processors, c.chunk), c.threads)
            << c.processors.value_or(-1) << " processors, chunk " << c.chunk;
}

TEST(FinalEncoderCount, NamedThreadsOrTheJobThreadGiveTheSameResults) {
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        // Widths of 40, 48 and 56 make the pictures differ, so a result stored at another path's
        // position in one run would not match the other run.
        paths.push_back((dir.path() / fmt::format("f{}.jpg", i)).string());
        write_jpeg(paths.back(), 40 + 8 * i, 30);
    }
    // The encode seam may be called from several encoder threads at once, and they all write to
    // the one set of names.
    std::mutex mu;
    std::set<std::string> names;
    dorsk::FinalSendSeams seams;
    seams.encode = [&](const std::string& path, const std::optional<decode::Watermark>& mark) {
        {
            std::lock_guard lock(mu);
            names.insert(thread_name_now());
        }
        // The flag stays false for the whole run. Being static, it needs no capture and outlives
        // each call.
        static const std::atomic<bool> never{false};
        constexpr decode::web::VariantKind kinds[] = {decode::web::VariantKind::grid,
                                                      decode::web::VariantKind::view};
        return dorsk::encode_variants(path, kinds, mark, never);
    };

    // Three processors and three paths give one encoder, so exactly one thread name is expected.
    // The calling thread's name must be absent: it does not encode when a worker has started.
    auto threaded =
        dorsk::encode_chunk(paths, std::nullopt, dorsk::final_encoder_count(3, paths.size()), seams);
    EXPECT_EQ(names, std::set<std::string>{"dorsk-final-0"});

    // Without this the worker's name from the first run would still be in the set and the next
    // comparison would fail.
    names.clear();
    seams.start = refuse_start;
    // Asks for three encoders although each start is refused, so all three paths have to be
    // finished by the caller.
    auto alone = dorsk::encode_chunk(paths, std::nullopt, 3, seams);
    EXPECT_EQ(names, std::set<std::string>{thread_name_now()}) << "the job thread encodes alone";

    ASSERT_EQ(threaded.size(), 3u);
    ASSERT_EQ(alone.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Both results must hold a value before they are dereferenced below; ASSERT leaves the
        // test at once, where EXPECT would carry on into the dereference.
        ASSERT_TRUE(threaded[i] && alone[i]) << i;
        EXPECT_EQ(threaded[i]->thumbhash, alone[i]->thumbhash);
        // The inner loop indexes both lists by the length of one, so equal sizes have to be
        // settled first.
        ASSERT_EQ(threaded[i]->variants.size(), alone[i]->variants.size());
        for (std::size_t v = 0; v < alone[i]->variants.size(); ++v) {
            EXPECT_EQ(threaded[i]->variants[v].bytes, alone[i]->variants[v].bytes);
            EXPECT_EQ(threaded[i]->variants[v].width, alone[i]->variants[v].width);
        }
    }
}

// An exception that leaves a thread's function ends the process, so encode_chunk has to catch it
// and turn it into that path's error. The neighbours keep their own results, in the order of the
// input.
TEST(FinalEncoderCount, AThrowingEncoderBecomesItsPositionsError) {
    const std::vector<std::string> paths{"a", "boom", "c", "d"};
    dorsk::FinalSendSeams seams;
    seams.encode = [](const std::string& path, const std::optional<decode::Watermark>&) -> dorsk::Encoded {
        if (path == "boom")
            throw std::runtime_error("hỏng giữa chừng");
        dorsk::Made made;
        // Carries the path through to the result, so the checks below can tell which input filled
        // which position.
        made.thumbhash = path;
        return made;
    };
    auto out = dorsk::encode_chunk(paths, std::nullopt, 4, seams);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]->thumbhash, "a");
    EXPECT_EQ(out[1].error(), dorsk::EncodeError("hỏng giữa chừng")) << "a throw has no kind";
    EXPECT_EQ(out[2]->thumbhash, "c");
    EXPECT_EQ(out[3]->thumbhash, "d");
}

// ---- Records and errors -----------------------------------------------------------------------

TEST(FinalSendRecords, InputOfAFileAndItsMade) {
    core::dorsk_final::FinalFile file;
    file.item_id = 7;
    file.name = "IMG_7.jpg";
    file.rel_dir = "a/b";
    file.source_item_id = 3;
    file.hash = "qh7";
    dorsk::Made made;
    made.thumbhash = "th";
    made.variants.push_back(dorsk::MadeVariant{{'a', 'b', 'c'}, "view", "avif", 30, 20});

    // The 12 is the position given by the caller and comes out as sortOrder; it is not read from
    // the file record.
    auto in = dorsk::final_input(file, 12, made);
    ASSERT_TRUE(in);
    // "bytes" is the size of the variant, 3 here, not its content. The sha256 is the well-known
    // digest of "abc", so the check also proves that the hash is taken over the variant's own
    // bytes.
    EXPECT_EQ(
        json::to_json(json::to_value(*in).value()).value(),
        R"({"fileName":"IMG_7.jpg","kestaItemId":7,"note":"","quickHash":"qh7","relDir":"a/b",)"
        R"("sortOrder":12,"sourceKestaItemId":3,"thumbhash":"th","variants":[{"bytes":3,"format":"avif",)"
        R"("height":20,"kind":"view","sha256":)"
        R"("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","width":30}]})");

    // A missing hash and an empty one are treated alike: no input is built, so no registration can
    // go out with a blank quickHash.
    file.hash.reset();
    EXPECT_FALSE(dorsk::final_input(file, 12, made));
    file.hash = "";
    EXPECT_FALSE(dorsk::final_input(file, 12, made));
}

TEST(FinalSendRecords, SendErrorsAndWatermark) {
    using cloud::CloudError;
    struct Case {
        CloudError error;
        Failure text;
    };
    // An approved review is recognised only when code "conflict", status 409 and a matching
    // message come together, in English or Vietnamese. The rows after it change one part at a
    // time: "approved" with status 400, "busy" with 409, and code "locked" with "approved" all
    // remain service_refused with the service's own text.
    const std::vector<Case> cases{
        {CloudError::Service{"not_ready", "x", 400}, Failure::of(dorsk_codes::final_not_ready)},
        {CloudError::Service{"conflict", "already approved", 409}, Failure::of(dorsk_codes::final_approved)},
        {CloudError::Service{"conflict", "khách đã duyệt", 409}, Failure::of(dorsk_codes::final_approved)},
        {CloudError::Service{"conflict", "approved", 400},
         Failure(dorsk_codes::service_refused,
                 CloudError(CloudError::Service{"conflict", "approved", 400}).display_text())},
        // Another conflict of the service stays its error, with the code of its kind.
        {CloudError::Service{"conflict", "busy", 409},
         Failure(dorsk_codes::service_refused,
                 CloudError(CloudError::Service{"conflict", "busy", 409}).display_text())},
        {CloudError::Service{"locked", "approved", 409},
         Failure(dorsk_codes::service_refused,
                 CloudError(CloudError::Service{"locked", "approved", 409}).display_text())},
        {CloudError::Service{"quota_bytes", "full", 403}, Failure::of(dorsk_codes::quota_bytes)},
        {CloudError::TicketExpired{}, "vé tải lên đã hết hạn"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dorsk::send_err(c.error), c.text) << c.error.display_text();

    // Takes settings as JSON text and parses them first, so the cases below test how the settings
    // are read and not how they are parsed.
    auto mark = [](std::string_view settings) {
        return dorsk::album_watermark(json::from_json<json::Value>(settings).value());
    };
    // Settings of the wrong shape, without a watermark, or with an unknown position all give no
    // watermark rather than an error.
    EXPECT_FALSE(mark("[]"));
    EXPECT_FALSE(mark(R"({"kesta":{}})"));
    EXPECT_FALSE(mark(R"({"watermark":{"pos":"nowhere"}})"));
    auto read = mark(R"({"watermark":{"text":"Sen","pos":"center","opacity":0.5,"scale":0.2,"margin":0.1,)"
                     R"("color":[255,255,255]}})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "Sen");
}

// ---- Whole sends ------------------------------------------------------------------------------

TEST(FinalSend, TwentySixCandidatesInTwoChunksThenTheEditedOneAgain) {
    FinalRig rig;
    std::vector<std::int64_t> items;
    // Builds F01.jpg to F25.jpg, 25 to 49 pixels wide. With bad.jpg that makes 26 candidates, one
    // more than a chunk of 25 holds.
    for (int i = 1; i <= 25; ++i)
        items.push_back(rig.final_jpeg(fmt::format("F{:02}.jpg", i), 24 + i, 16));
    rig.final_bytes("bad.jpg", "not a picture");
    // The real clock is needed because send_final is not given a time; the settling file's age has
    // to be measured against the same present.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Modified one second ago, so it counts as still being written and is left out: the total
    // below is 26, not 27.
    rig.final_jpeg("settling.jpg", 20, 20, now - 1000);

    std::mutex mu;
    std::set<std::string> names;
    dorsk::FinalSendSeams seams;
    // Fixes the processor count so the number of encoder threads does not depend on the machine
    // running the test.
    seams.processors = [] { return std::optional<long>(4); };
    // Uses the real encoder, wrapped to note thread names, because the test also checks the error
    // kind that comes from actual decoding.
    seams.encode = [&](const std::string& path, const std::optional<decode::Watermark>& mark) {
        {
            std::lock_guard lock(mu);
            names.insert(thread_name_now());
        }
        static const std::atomic<bool> never{false};
        constexpr decode::web::VariantKind kinds[] = {decode::web::VariantKind::grid,
                                                      decode::web::VariantKind::view};
        return dorsk::encode_variants(path, kinds, mark, never);
    };

    auto first = send(rig, seams);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->sent, 25);
    EXPECT_EQ(first->round, 1);
    ASSERT_EQ(first->failed.size(), 1u);
    EXPECT_EQ(first->failed[0].file_name, "bad.jpg");
    EXPECT_TRUE(first->failed[0].error.starts_with("không đọc được ảnh: ")) << first->failed[0].error;
    EXPECT_EQ(first->failed[0].kind, FileErrorKind::Corrupt) << "the decoder's kind travels beside its text";
    // One event follows each chunk, with a running count. The unreadable file counts as done too,
    // so the last event reaches 26 of 26 although only 25 photos were sent.
    EXPECT_EQ(progress_events(rig), fmt::format(R"({{"albumId":{0},"done":25,"total":26}};)"
                                                R"({{"albumId":{0},"done":26,"total":26}};)",
                                                rig.album));
    // Four processors give two encoders.
    EXPECT_TRUE(names.contains("dorsk-final-0"));
    // Which encoder takes which photo depends on scheduling, so dorsk-final-1 is allowed but not
    // required; a third name would mean too many threads.
    for (const auto& n : names)
        EXPECT_TRUE(n == "dorsk-final-0" || n == "dorsk-final-1") << n;
    EXPECT_EQ(requests(rig, "PUT", "/final/photos"), 2u) << "one registration per chunk";
    EXPECT_EQ(requests(rig, "POST", "/final/send"), 1u);
    // Each entry ends in "=" and the recorded version. There are 25 because the unreadable file
    // gets no record.
    auto versions = rig.versions();
    ASSERT_EQ(versions.size(), 25u);
    for (const auto& v : versions)
        EXPECT_TRUE(v.ends_with("=1")) << v;

    // The bad file and the edited one are what the next scan offers; the settling file is still
    // being written (its time on disk ahead of its item's).
    rig.set_time(FinalRig::final_rel("settling.jpg"), now + 3'600'000);
    // items[4] is F05.jpg, since the list starts at F01. Its new size of 90 by 60 makes it a
    // changed file that already has version 1.
    rig.rewrite_final(items[4], "F05.jpg", 90, 60);
    auto second = send(rig, seams);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->sent, 1);
    EXPECT_EQ(second->round, 2);
    // The edited file's record moves to version 2, while the other 24 must stay at version 1: a
    // send records only what it sent.
    EXPECT_EQ(rig.core_lib().query_int(fmt::format(
                  "SELECT version FROM dorsk_finals WHERE album_id={} AND item_id={}", rig.album, items[4])),
              2);
    EXPECT_EQ(rig.core_lib().query_int(fmt::format(
                  "SELECT count(*) FROM dorsk_finals WHERE album_id={} AND version=1", rig.album)),
              24);
    // Only the end is compared because the first send's events are still in the sink. The total is
    // 2: bad.jpg, tried again, and the edited F05.jpg.
    EXPECT_TRUE(
        progress_events(rig).ends_with(fmt::format(R"({{"albumId":{0},"done":2,"total":2}};)", rig.album)))
        << progress_events(rig);
}

TEST(FinalSend, EndsBeforeAnyWorkWhenThereIsNothingToDo) {
    {
        FinalRig rig;
        // Without a remote id the album exists only in the library, which is refused differently
        // from an id the library does not know.
        const auto local = rig.add_album("{}", std::nullopt);
        // Measured after the set-up, so requests made while building the rig do not count against
        // the send.
        const auto before = rig.fake().log().size();
        EXPECT_EQ(dorsk::send_final(rig.dorsk.feature(), rig.lib(), local).error(),
                  Failure::of(dorsk_codes::not_created));
        EXPECT_EQ(rig.fake().log().size(), before) << "no request for an album the service lacks";
        EXPECT_EQ(dorsk::send_final(rig.dorsk.feature(), rig.lib(), 999).error(),
                  Failure(RefusalCode::not_found, "not found: dorsk album 999"));
    }
    {
        FinalRig rig;
        // An album with no finished files ends with its own refusal and no progress event, not
        // with an empty success.
        EXPECT_EQ(send(rig).error(), Failure::of(dorsk_codes::final_nothing));
        EXPECT_EQ(progress_events(rig), "");
    }
    {
        FinalRig rig;
        rig.final_jpeg("A.jpg", 20, 20);
        // The approval is in place before the send, which has to notice it from the review and
        // stop before registering anything.
        ASSERT_TRUE(rig.fake().approve(rig.remote));
        EXPECT_EQ(send(rig, fixed_seams()).error(), Failure::of(dorsk_codes::final_approved));
        EXPECT_EQ(requests(rig, "PUT", "/final/photos"), 0u);
    }
    {
        // A review that cannot be read lets the send go on.
        FinalRig rig;
        rig.final_jpeg("A.jpg", 20, 20);
        // Only the review's own route is scripted to fail; registration and the round have longer
        // paths and are answered as usual.
        rig.fake().script("GET", "/studio/albums/" + rig.remote + "/final", Answer::error(404, "not_found"));
        auto r = send(rig, fixed_seams());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->round, 1);
    }
    {
        // Pairing is off here, and the send ends with not_paired for an album id this block never
        // adds.
        DorskRoad unpaired(false);
        EXPECT_EQ(dorsk::send_final(unpaired.feature(), *unpaired.road.library.core_lib.lib, 1).error(),
                  Failure::of(dorsk_codes::not_paired));
    }
}

TEST(FinalSend, EveryCandidateFailingEndsWithTheFirstFailure) {
    FinalRig rig;
    rig.final_bytes("bad.jpg", "junk");
    // The same file name in a subfolder gives a second failure, so the test can tell the first
    // error from the last.
    rig.final_bytes("sub/bad.jpg", "junk too");
    auto r = send(rig, fixed_seams());
    ASSERT_FALSE(r);
    // The text is built from the file name, the general reading error and the encoder's own
    // message. With no photo left to send, the call itself fails instead of returning an outcome
    // with a list of failures.
    EXPECT_EQ(r.error(), Failure("bad.jpg: không đọc được ảnh: không phải JPEG"));
    EXPECT_EQ(requests(rig, "PUT", "/final/photos"), 0u) << "a chunk that encoded nothing registers nothing";
    EXPECT_EQ(progress_events(rig), fmt::format(R"({{"albumId":{},"done":2,"total":2}};)", rig.album));
}

TEST(FinalSend, ATicketExpiredTwiceFailsThatPhotoOnly) {
    FinalRig rig;
    const auto a = rig.final_jpeg("A.jpg", 20, 20);
    const auto b = rig.final_jpeg("B.jpg", 22, 20);
    // The first registration gives A an expired ticket and B nothing to upload. The second answer,
    // for A alone, is expired again, which uses up A's one renewal while B goes on to the
    // confirmation.
    script_upsert(rig, slots_reply(rig, {{a, "fp-a", true}, {b, "fp-b"}}));
    script_upsert(rig, slots_reply(rig, {{a, "fp-a", true}}));
    script_confirm(rig, R"({"photoId":"fp-b","version":1,"status":"ready"})");

    auto r = send(rig, fixed_seams());
    ASSERT_TRUE(r) << r.error().message;
    // "sent" is 0 although B is recorded below, so this number is not a count of recorded files.
    // The failed entry has no "kind" key, because an expired ticket is not a file error with a
    // kind.
    EXPECT_EQ(
        outcome_json(*r),
        R"({"failed":[{"error":"vé tải lên đã hết hạn","fileName":"A.jpg","relDir":""}],"round":1,"sent":0})");
    // One registration for the chunk and one to renew A's ticket; a third would mean the renewal
    // repeats without limit.
    EXPECT_EQ(requests(rig, "PUT", "/final/photos"), 2u);
    EXPECT_EQ(rig.versions(), std::vector<std::string>{"b=1"});
}

TEST(FinalSend, TheConfirmationDecidesEachPhoto) {
    FinalRig rig;
    std::map<std::string, std::int64_t> item;
    for (const char* name : {"A", "B", "C", "D", "E"})
        item[name] = rig.final_jpeg(std::string(name) + ".jpg", 20, 20);
    // B has no slot; no photo needs an upload.
    script_upsert(
        rig, slots_reply(
                 rig, {{item["A"], "fp-a"}, {item["C"], "fp-c"}, {item["D"], "fp-d"}, {item["E"], "fp-e"}}));
    // E is left out of the reply on purpose: it has a slot but gets no verdict. D's status is
    // "unknown" and comes without a list of missing variants.
    script_confirm(rig, R"({"photoId":"fp-a","version":1,"status":"ready"},)"
                        R"({"photoId":"fp-c","version":1,"status":"incomplete",)"
                        R"("missing":[{"kind":"grid","format":"avif"},{"kind":"view","format":"jpeg"}]},)"
                        R"({"photoId":"fp-d","version":1,"status":"unknown"})");
    auto r = send(rig, fixed_seams());
    ASSERT_TRUE(r) << r.error().message;
    // Each way of failing has its own text. B had no slot, C lists the missing variants as "kind
    // format" pairs, D falls into the same text with an empty list after the colon, and E was not
    // mentioned by the confirmation.
    EXPECT_EQ(outcome_json(*r),
              R"({"failed":[)"
              R"({"error":"máy chủ không nhận ảnh","fileName":"B.jpg","relDir":""},)"
              R"({"error":"máy chủ thiếu biến thể: grid avif, view jpeg","fileName":"C.jpg","relDir":""},)"
              R"({"error":"máy chủ thiếu biến thể: ","fileName":"D.jpg","relDir":""},)"
              R"({"error":"máy chủ không xác nhận ảnh","fileName":"E.jpg","relDir":""}],)"
              R"("round":1,"sent":0})");
    EXPECT_EQ(requests(rig, "PUT", "/studio/uploads/x"), 0u);
    // Only A was "ready". The four others stay unrecorded, so a later scan can offer them again.
    EXPECT_EQ(rig.versions(), std::vector<std::string>{"a=1"});
}

TEST(FinalSend, EveryPhotoAlreadySentOpensNoRound) {
    FinalRig rig;
    const auto a = rig.final_jpeg("A.jpg", 20, 20);
    // A valid JPEG on disk, but fixed_made refuses it by name. The scripted replies mention it all
    // the same, to show that a service answer cannot get a file recorded that was not encoded.
    const auto b = rig.final_jpeg("bad.jpg", 20, 20);
    script_upsert(rig, slots_reply(rig, {{a, "fp-a"}, {b, "fp-b"}}));
    script_confirm(
        rig,
        R"({"photoId":"fp-a","version":1,"status":"sent"},{"photoId":"fp-b","version":1,"status":"sent"})");
    auto r = send(rig, fixed_seams());
    ASSERT_TRUE(r) << r.error().message;
    // Round 0 stands for no round opened. It is still a success, and the unreadable file is listed
    // in the outcome instead of ending the send.
    EXPECT_EQ(outcome_json(*r),
              R"({"failed":[{"error":"không đọc được ảnh: không phải JPEG","fileName":"bad.jpg",)"
              R"("relDir":""}],"round":0,"sent":0})");
    EXPECT_EQ(requests(rig, "POST", "/final/send"), 0u);
    // A photo the service reports as "sent" is recorded even without a new round; otherwise each
    // later send would offer it again.
    EXPECT_EQ(rig.versions(), std::vector<std::string>{"a=1"}) << "the unreadable file is never recorded";
}

TEST(FinalSend, NotReadyPhotosStayNew) {
    FinalRig rig;
    rig.final_jpeg("A.jpg", 20, 20);
    rig.final_jpeg("B.jpg", 22, 20);
    // The fake names finished photos "fp-1", "fp-2" in registration order (the scan's).
    rig.fake().script(
        "POST", "/studio/albums/" + rig.remote + "/final/send",
        Answer::json(
            200,
            fmt::format(
                R"({{"round":1,"sent":1,"phase":"final","url":"{}",)"
                R"("notReady":["fp-2"]}})",
                *json::from_json<json::Value>(*rig.fake().album(rig.remote))->find("url")->as_string())));
    auto r = send(rig, fixed_seams());
    ASSERT_TRUE(r) << r.error().message;
    // B was registered and confirmed, but the round's answer lists fp-2 under notReady, so only A
    // may be recorded.
    EXPECT_EQ(rig.versions(), std::vector<std::string>{"a=1"});
    // The scan's time lies 10,000,000 ms, nearly three hours, after the files' time, so none of
    // them is held back as still settling.
    auto scan =
        kesta::core::dorsk::dorsk_final_scan(rig.lib(), rig.album, dorsk::kFinalDir, kFinalsAt + 10'000'000);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->new_count, 1u);
}

// The service's code and status decide; an approved review is the one conflict its message names.
TEST(FinalSend, ARefusedRoundRecordsNothing) {
    struct Case {
        Answer answer;
        Failure failure;
    };
    // The last three rows carry an approval wording with a code or status that does not fit, and
    // it must not win: 503 "maintenance" keeps its own refusal, while "bad_request" and "stale"
    // become service_refused with the status and message in the text.
    const std::vector<Case> cases{
        {Answer::error(400, "not_ready", "chưa đủ ảnh"), Failure::of(dorsk_codes::final_not_ready)},
        {Answer::error(409, "conflict", "approved"), Failure::of(dorsk_codes::final_approved)},
        {Answer::error(409, "conflict", "khách đã duyệt"), Failure::of(dorsk_codes::final_approved)},
        {Answer::error(409, "conflict", "review locked"),
         Failure(dorsk_codes::service_refused, "máy chủ Zelvik Dorsk báo lỗi 409: review locked")},
        {Answer::error(503, "maintenance", "approved soon"), Failure::of(dorsk_codes::maintenance)},
        {Answer::error(400, "bad_request", "only approved photos"),
         Failure(dorsk_codes::service_refused, "máy chủ Zelvik Dorsk báo lỗi 400: only approved photos")},
        {Answer::error(409, "stale", "đã duyệt"),
         Failure(dorsk_codes::service_refused, "máy chủ Zelvik Dorsk báo lỗi 409: đã duyệt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure.message);
        // A new rig for each case keeps one case's scripts and records from reaching the next.
        FinalRig rig;
        rig.final_jpeg("A.jpg", 20, 20);
        rig.fake().script("POST", "/studio/albums/" + rig.remote + "/final/send", c.answer);
        auto r = send(rig, fixed_seams());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.failure.message);
        EXPECT_EQ(r.error().code, c.failure.code);
        // Registration and confirmation have already succeeded by now; versions are written only
        // after the round is accepted, so a refusal leaves the files to be offered again.
        EXPECT_TRUE(rig.versions().empty());
    }
}

TEST(FinalSend, ARefusedRecordingStillAnswersTheOpenRound) {
    {
        FinalRig rig;
        rig.final_jpeg("A.jpg", 20, 20);
        // Refuses the first attempt only, which shows that recording is tried again within the
        // same send.
        rig.refuse_recording(1);
        auto r = send(rig, fixed_seams());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->round, 1);
        EXPECT_EQ(r->sent, 1);
        EXPECT_EQ(rig.versions(), std::vector<std::string>{"a=1"}) << "the second try records";
    }
    {
        FinalRig rig;
        rig.final_jpeg("A.jpg", 20, 20);
        // A negative count refuses every attempt.
        rig.refuse_recording(-1);
        // Has to exist before the send, since the warnings are logged while it runs.
        LogLines logs;
        auto r = send(rig, fixed_seams());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->round, 1);
        // The round is already open at the service, so a failure to record it locally must not be
        // reported as a failed send; the outcome keeps the round and count.
        EXPECT_EQ(r->sent, 1);
        EXPECT_TRUE(rig.versions().empty());
        // The number of warnings is left open; only the first one's start and its album id at the
        // end are fixed.
        const auto warns = logs.messages(log::Level::Warn, dorsk::kFinalTarget);
        ASSERT_FALSE(warns.empty());
        EXPECT_TRUE(warns[0].starts_with("dorsk: ghi ảnh hoàn thiện đã gửi: ")) << warns[0];
        EXPECT_TRUE(warns[0].ends_with(fmt::format(" album={}", rig.album))) << warns[0];
        auto scan = kesta::core::dorsk::dorsk_final_scan(rig.lib(), rig.album, dorsk::kFinalDir,
                                                         kFinalsAt + 10'000'000);
        ASSERT_TRUE(scan);
        EXPECT_EQ(scan->new_count, 1u) << "the file is offered again next time";
    }
}

TEST(FinalSend, AFailedReadBackIsOnlyLogged) {
    FinalRig rig;
    rig.final_jpeg("A.jpg", 20, 20);
    const std::string route = "/studio/albums/" + rig.remote + "/final";
    // The route is read twice: before registration and again after the round. The first answer
    // must be a usable review, or the 404 scripted next would be used up by the early read and the
    // read-back would succeed.
    rig.fake().script("GET", route,
                      Answer::json(200, fmt::format(R"({{"albumId":"{}","phase":"select","round":0,)"
                                                    R"("counts":{{"total":0,"ok":0,"changes":0,)"
                                                    R"("updated":0,"none":0}},"unread":0,"photos":[]}})",
                                                    rig.remote)));
    rig.fake().script("GET", route, Answer::error(404, "not_found", "gone"));
    LogLines logs;
    auto r = send(rig, fixed_seams());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->round, 1);
    const auto warns = logs.messages(log::Level::Warn, dorsk::kFinalTarget);
    // Exactly one, so the early read logged nothing and the failed read-back was not repeated with
    // another warning.
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_TRUE(warns[0].starts_with("dorsk: đọc lại phần hoàn thiện sau khi gửi: ")) << warns[0];
    // Recording does not depend on the read-back: the photo is stored as sent although the review
    // could not be read again.
    EXPECT_EQ(rig.versions(), std::vector<std::string>{"a=1"});
}

} // namespace final_send_test
