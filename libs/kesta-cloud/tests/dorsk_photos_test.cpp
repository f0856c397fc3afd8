// Announcing photos, the batch offer and confirmation against the loopback fake.
#include "dorsk_client_support.hpp"

#include <fmt/format.h>

namespace kesta::cloud::dorsk_test::photos {
namespace {

using fakes::Answer;

std::string made_album(ClientRig& rig) {
    AlbumInput in;
    in.title = "Ảnh";
    in.selection_rule = SelectionRule{"any", std::nullopt, std::nullopt};
    in.package = Package{std::nullopt, 0, "VND", {}, std::nullopt};
    in.permissions = Permissions{true, {}, false, false, false, "off"};
    in.theme = "gray";
    auto made = rig.client->create_album(in);
    EXPECT_TRUE(made) << error_text(made);
    return made ? made->id : std::string();
}

PhotoInput photo(std::int64_t item) {
    PhotoInput p;
    p.kesta_item_id = item;
    p.quick_hash = fmt::format("qh{}", item);
    p.file_name = fmt::format("IMG_{:04}.jpg", item);
    p.sort_order = item;
    p.thumbhash = "th";
    p.variants = {VariantInput{"web", "avif", 2048, 1365, 1000, std::string(64, 'a')}};
    return p;
}

std::vector<PhotoInput> photos(std::size_t n) {
    std::vector<PhotoInput> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(photo(static_cast<std::int64_t>(i + 1)));
    return out;
}

std::string slots_reply(std::string_view batch) {
    return fmt::format(R"({{"photos":[],"uploadBatch":{}}})", batch);
}

std::string offer(std::string_view method, std::string_view url, std::uint64_t tickets, std::uint64_t bytes) {
    return fmt::format(R"({{"method":"{}","url":"{}","maxTickets":{},"maxBytes":{}}})", method, url, tickets,
                       bytes);
}

TEST(DorskPhotos, UpsertSendsAtMost100PhotosAndAnswersTheServicesSlots) {
    ClientRig rig;
    const std::string id = made_album(rig);
    auto list = photos(100);
    list[1].scene = "Lễ";
    list[1].group_key = "g1";
    list[2].variants.clear();
    auto slots = rig.client->upsert_photos(id, list);
    ASSERT_TRUE(slots) << error_text(slots);
    ASSERT_EQ(slots->size(), 100u);
    EXPECT_EQ((*slots)[0].kesta_item_id, 1);
    EXPECT_EQ((*slots)[0].uploads.size(), 1u);
    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, "PUT");
    EXPECT_EQ(log[1].path, "/api/v1/studio/albums/" + id + "/photos");
    EXPECT_EQ(log[1].rejected, "");
    auto body = json::parse_value(log[1].body);
    ASSERT_TRUE(body);
    const auto& sent = *body->find("photos")->as_array();
    ASSERT_EQ(sent.size(), 100u);
    EXPECT_EQ(sent[0].find("scene"), nullptr);
    EXPECT_EQ(sent[0].find("groupKey"), nullptr);
    EXPECT_EQ(*sent[1].find("groupKey")->as_string(), "g1");
    EXPECT_EQ(json::write_value(*sent[2].find("variants")), "[]");
    EXPECT_EQ(*sent[99].find("kestaItemId")->as_u64(), 100u);

    auto refused = rig.client->upsert_photos(id, photos(101));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CloudError(CloudError::InvalidData{"tối đa 100 ảnh mỗi lần"}));
    EXPECT_EQ(rig.fake.log().size(), 2u);

    ASSERT_TRUE(rig.client->upsert_photos(id, {}));
    EXPECT_EQ(rig.fake.log().back().body, R"({"photos":[]})");
}

TEST(DorskPhotos, TheBatchOfferIsKeptCappedAndReplacedByEveryReply) {
    ClientRig rig;
    const std::string id = made_album(rig);
    rig.fake.offer_batch(std::pair<std::uint64_t, std::uint64_t>{50, 209'715'200});
    ASSERT_TRUE(rig.client->upsert_photos(id, photos(1)));
    const UploadBatch capped{"PUT", rig.fake.base() + "/api/v1/studio/uploads/batch", Usize{16}, 67'108'864};
    EXPECT_EQ(rig.client->batch_offer(), capped);

    // A failure before the reply is read keeps the offer.
    rig.fake.script("PUT", "/studio/albums/" + id + "/photos", Answer::error(409, "conflict"));
    EXPECT_FALSE(rig.client->upsert_photos(id, photos(1)));
    EXPECT_EQ(rig.client->batch_offer(), capped);
    for (const std::string& reply : {slots_reply("null"), std::string(R"({"photos":[]})")}) {
        rig.client->accept_batch_offer(capped);
        rig.fake.script("PUT", "/studio/albums/" + id + "/photos", Answer::json(200, reply));
        ASSERT_TRUE(rig.client->upsert_photos(id, photos(1))) << reply;
        EXPECT_EQ(rig.client->batch_offer(), std::nullopt) << reply;
    }
}

TEST(DorskPhotos, OffersOffTheBatchAddressAreDroppedSilently) {
    ClientRig rig;
    const std::string uploads = rig.fake.base() + "/api/v1/studio/uploads/";
    const std::string other_port =
        fmt::format("http://127.0.0.1:{}/api/v1/studio/uploads/batch", rig.fake.port() + 1);
    struct Case {
        std::string offer;
        bool kept;
    };
    const std::vector<Case> cases{
        {offer("put", uploads + "batch", 4, 1000), true},
        {offer("POST", uploads + "batch", 4, 1000), false},
        {offer("PUTS", uploads + "batch", 4, 1000), false},
        {offer("PUT", uploads + "batch", 1, 1000), false},
        {offer("PUT", uploads + "batch", 4, 0), false},
        {offer("PUT", other_port, 4, 1000), false},
        {offer("PUT", uploads + "batch?x=1", 4, 1000), false},
        {offer("PUT", uploads + "Batch", 4, 1000), false},
        {offer("PUT", uploads + "batch/", 4, 1000), false},
        {offer("PUT", rig.fake.base() + "/api/v1/studio/batch", 4, 1000), false},
    };
    for (const auto& c : cases) {
        rig.client->accept_batch_offer(UploadBatch{"PUT", uploads + "batch", Usize{2}, 10});
        rig.fake.script("PUT", "/studio/albums/a/photos", Answer::json(200, slots_reply(c.offer)));
        auto r = rig.client->upsert_photos("a", photos(1));
        ASSERT_TRUE(r) << c.offer << " " << error_text(r);
        EXPECT_EQ(rig.client->batch_offer().has_value(), c.kept) << c.offer;
    }
    ClientRig unpaired(false);
    unpaired.client->accept_batch_offer(UploadBatch{"PUT", uploads + "batch", Usize{4}, 1000});
    EXPECT_EQ(unpaired.client->batch_offer(), std::nullopt);
}

TEST(DorskPhotos, ConfirmSendsChunksOf200AndAnswersEveryPhotoInOrder) {
    ClientRig rig;
    const std::string id = made_album(rig);
    auto none = rig.client->confirm(id, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(rig.fake.log().size(), 1u);

    std::vector<std::string> ids;
    for (int i = 0; i < 201; ++i)
        ids.push_back(fmt::format("ph-{}", i));
    auto ready = rig.client->confirm(id, ids);
    ASSERT_TRUE(ready) << error_text(ready);
    ASSERT_EQ(ready->size(), 201u);
    EXPECT_EQ(ready->front().photo_id, "ph-0");
    EXPECT_EQ(ready->back().photo_id, "ph-200");
    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].path, "/api/v1/studio/albums/" + id + "/photos/confirm");
    EXPECT_TRUE(log[1].body.starts_with(R"({"photoIds":["ph-0","ph-1",)")) << log[1].body;
    EXPECT_EQ(log[2].body, R"({"photoIds":["ph-200"]})");
    EXPECT_EQ(log[2].rejected, "");

    rig.fake.script("POST", "/studio/albums/a/photos/confirm", Answer::json(200, R"({"photos":[]})"));
    rig.fake.script("POST", "/studio/albums/a/photos/confirm", Answer::error(404, "not_found", "mất"));
    auto failed = rig.client->confirm("a", ids);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), CloudError(CloudError::Service{"not_found", "mất", 404}));
}

} // namespace
} // namespace kesta::cloud::dorsk_test::photos
