// One upload batch: the inputs built from encoded photos, a batch whose items are all gone, the
// service's faults (expired tickets, missing slots, targets and variants, a refused registration)
// and the variant record a confirmed photo stores.
#include "dorsk_job_rig.hpp"

#include "dorsk/upload_passes.hpp"

#include "kesta/base/json.hpp"

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::dorsk;
using namespace kesta::app::testing;
using core::dorsk::DorskPhoto;

namespace dorsk_upload_batch_test {

// Derives each field from the id, so a test can tell the photos apart: id 2 gives IMG_2.jpg and
// sort order 20. An empty item_id stands for a photo whose library item is gone.
WorkItem item(std::int64_t id, std::optional<std::int64_t> item_id) {
    DorskPhoto p;
    p.id = id;
    p.item_id = item_id;
    p.quick_hash = "qh" + std::to_string(id);
    p.file_name = "IMG_" + std::to_string(id) + ".jpg";
    p.sort_order = id * 10;
    Made m;
    m.thumbhash = "th";
    m.variants.push_back({{'a', 'b', 'c'}, "grid", "avif", 40, 30});
    m.variants.push_back({{}, "view", "jpeg", 80, 60});
    return {p, m};
}

// Without a library item photo_input gives no value at all, so its result has to be checked before
// it is read.
TEST(UploadBatch, PhotoInputCarriesHashesAndNothingWithoutItem) {
    EXPECT_FALSE(photo_input(item(1, std::nullopt)));
    auto in = photo_input(item(2, 502));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->kesta_item_id, 502);
    EXPECT_EQ(in->file_name, "IMG_2.jpg");
    EXPECT_EQ(in->sort_order, 20);
    EXPECT_EQ(in->thumbhash, "th");
    ASSERT_EQ(in->variants.size(), 2u);
    // The size is the length of the encoded data, three for a, b and c, and has nothing to do with
    // the 40 by 30 pixels.
    EXPECT_EQ(in->variants[0].bytes, 3u);
    // The SHA-256 of the three bytes abc, in lower-case hex.
    EXPECT_EQ(in->variants[0].sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(in->variants[1].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // photo_input knows no groups; the scene is added later, from the map given to upload_batch.
    EXPECT_EQ(in->scene, std::nullopt);
}

// Photos that cannot be sent are no error of the batch: the call itself succeeds and lists them
// under failed, in batch order.
TEST(UploadBatch, AllItemsGoneRegistersNothing) {
    DorskRoad road(true);
    std::vector<WorkItem> batch{item(1, std::nullopt), item(2, std::nullopt)};
    PassCounters counters;
    std::atomic<bool> cancel{false};
    auto outcome = upload_batch(road.client(), "alb-1", batch, {}, counters, {}, cancel);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ready.empty());
    ASSERT_EQ(outcome->failed.size(), 2u);
    EXPECT_EQ(outcome->failed[0].message, "ảnh không còn trong kho ảnh");
    EXPECT_EQ(outcome->failed[1].photo.id, 2);
    // Registration and confirmation paths both contain /photos, so this one search rules out
    // either request.
    for (const auto& r : road.fake.log())
        EXPECT_EQ(r.path.find("/photos"), std::string::npos) << r.path;
}

// An entry is replaced only when kind and format both match. The stored view/avif goes, while
// view/jpeg stays although its kind is the same. Replacements are not put in the old place: the
// fresh entries follow the kept ones, in their own order.
TEST(UploadBatch, MergedRecordReplacesSameKindAndFormat) {
    const std::string stored =
        R"([{"bytes":1,"format":"avif","height":1,"kind":"grid","sha256":"g","uploaded":true,"width":1},)"
        R"({"bytes":2,"format":"avif","height":2,"kind":"view","sha256":"v","uploaded":true,"width":2},)"
        R"({"bytes":3,"format":"jpeg","height":3,"kind":"view","sha256":"vj","uploaded":true,"width":3}])";
    // The numbers are width, height and bytes, in that order, as the compact text expected further
    // down shows for zoom: 9, 8 and 7.
    const std::vector<cloud::VariantInput> fresh{{"zoom", "avif", 9, 8, 7, "z"},
                                                 {"view", "avif", 5, 4, 6, "v2"}};
    const auto merged = json::parse_value(merged_variants(stored, fresh));
    ASSERT_TRUE(merged);
    // The hash is part of the compared text because it alone tells the stored view/avif (v) from
    // the fresh one (v2).
    std::vector<std::string> order;
    for (const auto& e : *merged->as_array())
        order.push_back(*e.as_object()->at("kind").as_string() + "/" +
                        *e.as_object()->at("format").as_string() + "/" +
                        *e.as_object()->at("sha256").as_string());
    EXPECT_EQ(order,
              (std::vector<std::string>{"grid/avif/g", "view/jpeg/vj", "zoom/avif/z", "view/avif/v2"}));
    // Compact with sorted keys.
    EXPECT_EQ(
        merged_variants(std::nullopt, std::span(fresh).first(1)),
        R"([{"bytes":7,"format":"avif","height":8,"kind":"zoom","sha256":"z","uploaded":true,"width":9}])");
    // Text that does not parse and valid JSON that is no array both count as no record, so a
    // damaged record costs the old entries but never blocks the fresh ones.
    for (const char* unreadable : {"not json", "{}", "42"})
        EXPECT_EQ(merged_variants(std::string(unreadable), std::span(fresh).first(1)),
                  merged_variants(std::nullopt, std::span(fresh).first(1)))
            << unreadable;
}

// Two encoded photos whose bytes the fake can check, and an album on the fake to send them to.
struct BatchRig {
    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow. If the album cannot be made, remote stays empty and the test goes on to fail later.
    BatchRig() {
        auto made = net.client().create_album(JobRig::request().album);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().display_text());
        if (made)
            remote = made->id;
        for (std::int64_t id : {1, 2}) {
            auto w = item(id, 500 + id);
            // The id is the last byte of each variant, so no two variants in the batch share their
            // content or hash. Each photo has 2 + 3 bytes, which makes 10 for the whole batch.
            w.second.variants = {{{'g', static_cast<std::uint8_t>(id)}, "grid", "avif", 40, 30},
                                 {{'v', 'j', static_cast<std::uint8_t>(id)}, "view", "jpeg", 80, 60}};
            batch.push_back(std::move(w));
        }
    }
    // The counters, the cancel flag and byte_reports belong to the rig and are not reset here, so
    // a second call on the same rig would add to the first one's numbers.
    Result<UploadOutcome, cloud::CloudError> upload(const GroupMap& groups = {}) {
        return upload_batch(
            net.client(), remote, batch, groups, counters, [this] { ++byte_reports; }, cancel);
    }
    // The slots the fake gives now for the batch, as its reply text after `edit`.
    std::string slots_reply(const std::function<void(std::vector<cloud::PhotoSlots>&)>& edit) {
        std::vector<cloud::PhotoInput> inputs;
        for (const auto& w : batch)
            inputs.push_back(*photo_input(w));
        auto slots = net.client().upsert_photos(remote, inputs);
        EXPECT_TRUE(slots.has_value());
        auto list = slots.value_or(std::vector<cloud::PhotoSlots>{});
        edit(list);
        return json::to_json(cloud::PhotoSlotsList{list, std::nullopt}).value();
    }
    // Replaces the fake's own answer for the given number of registrations; after those the fake
    // answers by itself again, which is how a retry can receive good tickets.
    void script_upsert(std::string body, int times = 1) {
        net.fake.script("PUT", "/studio/albums/" + remote + "/photos",
                        fakes::Answer::json(200, std::move(body)), times);
    }
    // Counts matching requests from index `since` on, so a mark taken from the log's size leaves
    // out whatever the setup sent.
    std::size_t logged(std::string_view method, std::string_view path_end, std::size_t since = 0) {
        auto log = net.fake.log();
        std::size_t n = 0;
        for (std::size_t i = since; i < log.size(); ++i)
            n += log[i].method == method && log[i].path.ends_with(path_end);
        return n;
    }
    // Keyed by photo id, so the tests do not depend on the order in which the failures were
    // collected.
    std::map<std::int64_t, std::string> failures(const UploadOutcome& o) {
        std::map<std::int64_t, std::string> out;
        for (const auto& f : o.failed)
            out[f.photo.id] = f.message;
        return out;
    }
    // Each failure's code; "-" for none.
    std::map<std::int64_t, std::string> codes(const UploadOutcome& o) {
        std::map<std::int64_t, std::string> out;
        for (const auto& f : o.failed)
            out[f.photo.id] = f.code ? std::string(f.code->name()) : "-";
        return out;
    }

    DorskRoad net{true};
    std::string remote;
    std::vector<WorkItem> batch;
    PassCounters counters;
    std::atomic<bool> cancel{false};
    int byte_reports = 0;
};

// With one stale registration the batch registers again and goes through. With two it gives up
// after the second: the photos fail one by one, while the call still returns an outcome and no
// error.
TEST(UploadBatch, ExpiredTicketsAreRetriedOnce) {
    // How many registrations in a row hand out tickets that have already run out.
    for (int expired : {0, 1, 2}) {
        BatchRig rig;
        std::uint64_t sum = 0;
        for (const auto& w : rig.batch)
            for (const auto& v : w.second.variants)
                sum += v.bytes.size();
        if (expired > 0)
            rig.script_upsert(rig.slots_reply([](auto& list) {
                for (auto& p : list)
                    for (auto& slot : p.uploads)
                        if (slot.upload)
                            slot.upload->expires_at = 1;
            }),
                              expired);
        // Taken after slots_reply, whose own registration would otherwise be counted as one of the
        // upload's.
        const std::size_t mark = rig.net.fake.log().size();
        auto outcome = rig.upload({{501, {"Ceremony", "s501"}}});
        ASSERT_TRUE(outcome) << outcome.error().display_text();
        EXPECT_EQ(rig.logged("PUT", "/photos", mark), expired == 0 ? 1u : 2u) << expired;
        if (expired < 2) {
            EXPECT_EQ(outcome->ready.size(), 2u) << expired;
            EXPECT_TRUE(outcome->failed.empty()) << expired;
            // Nothing is sent on a stale ticket, so the sent bytes stay at 10 even when the batch
            // was registered twice.
            EXPECT_EQ(rig.counters.bytes_sent.load(), sum) << expired;
            // The bytes to send are added anew at each registration. One retry therefore gives 20
            // in total against 10 sent.
            EXPECT_EQ(rig.counters.bytes_total.load(), expired == 0 ? sum : 2 * sum) << expired;
            EXPECT_GT(rig.byte_reports, 0);
            // The retry happens before the confirmation, so both photos are still confirmed in a
            // single request.
            EXPECT_EQ(rig.logged("POST", "/photos/confirm", mark), 1u);
        } else {
            EXPECT_TRUE(outcome->ready.empty());
            EXPECT_EQ(rig.failures(*outcome),
                      (std::map<std::int64_t, std::string>{{1, "vé tải lên đã hết hạn"},
                                                           {2, "vé tải lên đã hết hạn"}}));
            EXPECT_EQ(rig.counters.bytes_sent.load(), 0u);
            EXPECT_EQ(rig.logged("POST", "/photos/confirm", mark), 0u)
                << "nothing uploaded, nothing confirmed";
        }
    }
}

// An upload the service answered with a server error goes again; its bytes count once, so the
// progress never reads more sent than there is to send.
TEST(UploadBatch, AVariantSentTwiceCountsItsBytesOnce) {
    // The batch goes through registration once; only the single upload is repeated, so the total
    // must stay at 10 bytes, unlike a retry for expired tickets.
    BatchRig rig;
    std::uint64_t sum = 0;
    for (const auto& w : rig.batch)
        for (const auto& v : w.second.variants)
            sum += v.bytes.size();
    std::string first_ticket;
    // The reply is replayed without changes, so that the upload uses the very ticket addresses
    // read here and the scripted failure meets one of them.
    rig.script_upsert(rig.slots_reply([&](auto& list) {
        for (auto& p : list)
            for (auto& slot : p.uploads)
                if (slot.upload && first_ticket.empty())
                    first_ticket = slot.upload->url;
    }));
    ASSERT_FALSE(first_ticket.empty());
    // The fake matches paths without the /api/v1 prefix, so the host and the prefix's seven
    // characters are cut off.
    const std::string path = first_ticket.substr(first_ticket.find("/api/v1") + 7);
    // Scripted for one answer only: the second PUT to the same path reaches the fake's normal
    // handling and succeeds.
    rig.net.fake.script("PUT", path, fakes::Answer::error(500, "internal"));
    auto outcome = rig.upload();
    ASSERT_TRUE(outcome) << outcome.error().display_text();
    EXPECT_EQ(outcome->ready.size(), 2u);
    EXPECT_EQ(rig.logged("PUT", path), 2u) << "the failed upload went again";
    EXPECT_EQ(rig.counters.bytes_total.load(), sum);
    // Counting the failed attempt as well would push this above bytes_total.
    EXPECT_EQ(rig.counters.bytes_sent.load(), sum);
}

TEST(UploadBatch, GroupMapReachesTheRegistration) {
    BatchRig rig;
    // The map is keyed by the library item's id, 501 and 502, and not by the photo ids 1 and 2.
    // Both photos share a group key, while only the first has a scene.
    ASSERT_TRUE(rig.upload({{501, {"Ceremony", "s501"}}, {502, {std::nullopt, "s501"}}}));
    auto upserts = rig.net.fake.log();
    // The log also holds the album's creation, the variant uploads and the confirmation; only the
    // registration carries the scene and the group key.
    std::erase_if(upserts, [](const auto& r) { return !(r.method == "PUT" && r.path.ends_with("/photos")); });
    ASSERT_EQ(upserts.size(), 1u);
    auto body = json::parse_value(upserts[0].body);
    ASSERT_TRUE(body);
    const auto& photos = *body->find("photos")->as_array();
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(*photos[0].find("scene")->as_string(), "Ceremony");
    EXPECT_EQ(*photos[0].find("groupKey")->as_string(), "s501");
    // A photo without a scene may leave the key out or send null; either is accepted.
    EXPECT_TRUE(!photos[1].find("scene") || photos[1].find("scene")->is_null());
    EXPECT_EQ(*photos[1].find("groupKey")->as_string(), "s501");
}

// Two faults of one reply, each told per photo: a photo absent from the reply was not taken, and
// one whose needed slots have no target fails with each such variant named by kind and format.
TEST(UploadBatch, MissingSlotTargetAndVariants) {
    BatchRig rig;
    // The service answers for the first photo only, and gives its needed slots no target.
    rig.script_upsert(rig.slots_reply([](auto& list) {
        // Item 502 belongs to photo 2, so the list keeps one entry, and at(0) below is photo 1.
        std::erase_if(list, [](const cloud::PhotoSlots& p) { return p.kesta_item_id == 502; });
        for (auto& slot : list.at(0).uploads)
            slot.upload.reset();
    }));
    const std::size_t mark = rig.net.fake.log().size();
    auto outcome = rig.upload();
    ASSERT_TRUE(outcome) << outcome.error().display_text();
    EXPECT_EQ(rig.failures(*outcome),
              (std::map<std::int64_t, std::string>{{1, "máy chủ thiếu biến thể: grid avif, view jpeg"},
                                                   {2, "máy chủ không nhận ảnh"}}));
    EXPECT_EQ(rig.codes(*outcome), (std::map<std::int64_t, std::string>{{1, "dorsk_service_refused"},
                                                                        {2, "dorsk_service_refused"}}));
    // A missing target does not stop the confirmation, whereas tickets that expired twice leave
    // nothing to confirm.
    EXPECT_EQ(rig.net.fake.log().size() - mark, 2u) << "registration and confirmation, no upload";
}

TEST(UploadBatch, PhotoLeftOutOfTheConfirmationIsNotConfirmed) {
    BatchRig rig;
    // The edit is used only to read the id the fake gave photo 1; the reply text is thrown away.
    // Registering the same batch again in upload() has to yield the same id, or the scripted
    // confirmation would name an unknown photo.
    std::string first;
    (void)rig.slots_reply([&](auto& list) { first = list.at(0).photo_id; });
    // The answer is a plain 200 that names one photo of two. Silence about a photo must count as a
    // failure, or photo 2 would be stored as delivered.
    rig.net.fake.script("POST", "/studio/albums/" + rig.remote + "/photos/confirm",
                        fakes::Answer::json(200, R"({"photos":[{"missing":[],"photoId":")" + first +
                                                     R"(","status":"ready"}]})"));
    auto outcome = rig.upload();
    ASSERT_TRUE(outcome) << outcome.error().display_text();
    ASSERT_EQ(outcome->ready.size(), 1u);
    EXPECT_EQ(outcome->ready[0].remote_id, first);
    EXPECT_EQ(rig.failures(*outcome),
              (std::map<std::int64_t, std::string>{{2, "máy chủ không xác nhận ảnh"}}));
    EXPECT_EQ(rig.codes(*outcome), (std::map<std::int64_t, std::string>{{2, "dorsk_service_refused"}}));
}

// A refused registration is the one fault here that comes back as the call's error, with no
// outcome and no per-photo list.
TEST(UploadBatch, RefusedRegistrationFailsTheWholeBatch) {
    BatchRig rig;
    rig.net.fake.script("PUT", "/studio/albums/" + rig.remote + "/photos",
                        fakes::Answer::error(409, "conflict", "album closed"));
    const std::size_t mark = rig.net.fake.log().size();
    auto outcome = rig.upload();
    ASSERT_FALSE(outcome);
    // The 409 is not tried again, and no upload or confirmation follows it.
    EXPECT_EQ(rig.net.fake.log().size() - mark, 1u);
    // Bytes are announced only once a registration has succeeded, so a refused batch leaves the
    // progress untouched.
    EXPECT_EQ(rig.counters.bytes_total.load(), 0u);
}

} // namespace dorsk_upload_batch_test
