// One upload batch: the inputs built from encoded photos, a batch whose items are all gone, and
// the variant record a confirmed photo stores.
#include "dorsk_support.hpp"

#include "dorsk/upload_passes.hpp"

#include "kesta/base/json.hpp"

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::dorsk;
using namespace kesta::app::testing;
using core::dorsk::DorskPhoto;

namespace dorsk_upload_batch_test {

// Builds an encoded photo whose fields follow from its id, for example id 2 gives "IMG_2.jpg" and
// sort order 20. Passing no item_id makes a photo that has left the library.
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

TEST(UploadBatch, PhotoInputCarriesHashesAndNothingWithoutItem) {
    EXPECT_FALSE(photo_input(item(1, std::nullopt)));
    auto in = photo_input(item(2, 502));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->kesta_item_id, 502);
    EXPECT_EQ(in->file_name, "IMG_2.jpg");
    EXPECT_EQ(in->sort_order, 20);
    EXPECT_EQ(in->thumbhash, "th");
    ASSERT_EQ(in->variants.size(), 2u);
    EXPECT_EQ(in->variants[0].bytes, 3u);
    // The SHA-256 digest of the three bytes "abc", in lower-case hex.
    EXPECT_EQ(in->variants[0].sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(in->variants[1].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(in->scene, std::nullopt);
}

TEST(UploadBatch, AllItemsGoneRegistersNothing) {
    DorskRoad road(true);
    std::vector<WorkItem> batch{item(1, std::nullopt), item(2, std::nullopt)};
    PassCounters counters;
    std::atomic<bool> cancel{false};
    auto outcome = upload_batch(road.client(), "alb-1", batch, {}, counters, {}, cancel);
    // Missing items do not fail the batch as a whole: the call succeeds and lists each photo under
    // failed with its own message.
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ready.empty());
    ASSERT_EQ(outcome->failed.size(), 2u);
    EXPECT_EQ(outcome->failed[0].message, "ảnh không còn trong kho ảnh");
    EXPECT_EQ(outcome->failed[1].photo.id, 2);
    // Checks the requests themselves, since an empty ready list alone would not show that nothing
    // was sent to a photos path.
    for (const auto& r : road.fake.log())
        EXPECT_EQ(r.path.find("/photos"), std::string::npos) << r.path;
}

TEST(UploadBatch, MergedRecordReplacesSameKindAndFormat) {
    const std::string stored =
        R"([{"bytes":1,"format":"avif","height":1,"kind":"grid","sha256":"g","uploaded":true,"width":1},)"
        R"({"bytes":2,"format":"avif","height":2,"kind":"view","sha256":"v","uploaded":true,"width":2},)"
        R"({"bytes":3,"format":"jpeg","height":3,"kind":"view","sha256":"vj","uploaded":true,"width":3}])";
    // The numbers are width, height and bytes in that order, as the JSON expected further down
    // shows: 9, 8 and 7 for the zoom variant.
    const std::vector<cloud::VariantInput> fresh{{"zoom", "avif", 9, 8, 7, "z"},
                                                 {"view", "avif", 5, 4, 6, "v2"}};
    const auto merged = json::parse_value(merged_variants(stored, fresh));
    ASSERT_TRUE(merged);
    std::vector<std::string> order;
    for (const auto& e : *merged->as_array())
        order.push_back(*e.as_object()->at("kind").as_string() + "/" +
                        *e.as_object()->at("format").as_string() + "/" +
                        *e.as_object()->at("sha256").as_string());
    // Kind and format together identify a variant. The new view/avif displaces the stored one with
    // hash "v", while view/jpeg stays because its format differs. Kept entries come first in their
    // stored order, then the new ones in theirs, so the replaced kind moves to the end.
    EXPECT_EQ(order,
              (std::vector<std::string>{"grid/avif/g", "view/jpeg/vj", "zoom/avif/z", "view/avif/v2"}));
    // Compact with sorted keys.
    EXPECT_EQ(
        merged_variants(std::nullopt, std::span(fresh).first(1)),
        R"([{"bytes":7,"format":"avif","height":8,"kind":"zoom","sha256":"z","uploaded":true,"width":9}])");
    // A stored record that does not parse, or parses to something other than an array, counts as
    // no record, so the new variants are still written.
    for (const char* unreadable : {"not json", "{}", "42"})
        EXPECT_EQ(merged_variants(std::string(unreadable), std::span(fresh).first(1)),
                  merged_variants(std::nullopt, std::span(fresh).first(1)))
            << unreadable;
}

} // namespace dorsk_upload_batch_test
