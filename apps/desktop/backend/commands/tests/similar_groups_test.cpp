// similar_groups through the command road over a real library with generated pictures and the
// application's thumbnail cache: the answer's shape, the stored hashes, the progress events, the
// summary log line, and a library switch in the middle of a scan.
#include "commands/similar.hpp"
#include "similar_scan/similar_scan.hpp"

#include "family_context.hpp"
#include "library_commands_support.hpp"
#include "picture_scenes.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/wire/command_records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::Picture;
using kesta::app::testing::Road;

namespace {

// A command road with a real thumbnail cache. The cache and the application state are shared with
// the fixture, so a test can swap the decoder or the open library while a scan is under way.
struct SimilarRoad : Road {
    SimilarRoad() : Road(false) {
        auto opened = decode::ThumbCache::open(library.core_lib.dir / "thumbs");
        EXPECT_TRUE(opened.has_value());
        thumbs = std::shared_ptr<decode::ThumbCache>(std::move(*opened));
        AppState::Parts parts;
        parts.data_dir = library.core_lib.dir.path();
        // The state and the fixture hold the same cache object; a decoder set through `thumbs` is
        // therefore the one the command uses.
        parts.thumbs = thumbs;
        parts.current = ctx;
        state = std::make_shared<AppState>(std::move(parts));
        app.manage(state);
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(register_similar_commands(router, kesta::app::testing::family_context(*this)));
    }

    std::int64_t pic(const Picture& p) {
        return app::testing::add_picture(library.core_lib, library.folder_id, library.source, p);
    }
    std::int64_t other(const std::string& rel) {
        return app::testing::add_unhashed_kind(library.core_lib, library.folder_id, rel);
    }
    // Picks the scan's own events out of everything the sink received and keeps their order, so
    // front and back are the first and last reports.
    std::vector<json::Value> progress() {
        std::vector<json::Value> out;
        for (const auto& e : sink->events())
            if (e.name == "similar-progress")
                out.push_back(e.payload);
        return out;
    }

    std::shared_ptr<decode::ThumbCache> thumbs;
};

} // namespace

// The expected ids follow from the order of insertion: the fonts take 1 to 11, scene.jpg 12, the
// clip and the song 13 and 14, scene.png 15, and the two other pictures 16 and 17.
TEST(SimilarGroups, AnswersTheGroupsUnderTheirFirstIdAndHashesOnlyPictures) {
    SimilarRoad road;
    for (int i = 1; i <= 11; ++i)
        road.other(fmt::format("fonts/f{}.ttf", i));
    ASSERT_EQ(road.pic({.rel = "scene.jpg", .seed = 5, .w = 80, .h = 60}), 12);
    road.other("clip.mp4");
    road.other("song.mp3");
    // The same seed and size as scene.jpg give the same scene in another format, which makes 12
    // and 15 the one pair to be found.
    ASSERT_EQ(road.pic({.rel = "scene.png", .seed = 5, .w = 80, .h = 60, .quality = 0}), 15);
    road.pic({.rel = "other1.jpg", .seed = 77});
    road.pic({.rel = "other2.jpg", .seed = 88});
    log::testing::LogCapture log;

    EXPECT_EQ(road.answer("similar_groups", R"({"restrict":null,"similarity":0.8})"),
              Road::J(R"([{"hash":"similar-12","itemIds":[12,15]}])"));
    // One stored hash for each of 12, 15, 16 and 17; the eleven fonts, the clip and the song get
    // none.
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM item_phash"), 4);
    auto progress = road.progress();
    // Only the two ends are fixed: a report before the first picture and one with all four done.
    // How many come between is left open.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(json::to_json(progress.front()).value(), Road::J(R"({"done":0,"total":4})"));
    EXPECT_EQ(json::to_json(progress.back()).value(), Road::J(R"({"done":4,"total":4})"));
    {
        const auto lines = log.messages(log::Level::Info, similar_scan::kLogTarget);
        ASSERT_EQ(lines.size(), 1u);
        // A duration may have a fraction, but not one that ends in zero: 12ms and 1.25ms match,
        // 1.50ms does not.
        const std::string unit = R"(\d+(\.\d*[1-9])?(s|ms|µs|ns))";
        EXPECT_TRUE(
            std::regex_match(lines[0], std::regex(R"(similar: hashed 4 item\(s\) \(0 failed\) in )" + unit +
                                                  ", grouped in " + unit + R"(: 1 group\(s\))")))
            << lines[0];
    }

    // An absent scope is the whole library; a scope without two alike has no group; the
    // similarity is required.
    EXPECT_EQ(road.answer("similar_groups", R"({"similarity":0.8})"),
              Road::J(R"([{"hash":"similar-12","itemIds":[12,15]}])"));
    // Item 12 has a partner in the library, but 15 is outside this scope, so it must not be drawn
    // in; 12 and 16 come from different seeds.
    EXPECT_EQ(road.answer("similar_groups", R"({"restrict":[12,16],"similarity":0.8})"), "[]");
    EXPECT_TRUE(road.answer("similar_groups", R"({"restrict":null})").starts_with("error: "));
    // A window still on another library is refused before anything is hashed.
    EXPECT_EQ(road.answer("similar_groups", R"({"lib":"0000000000000000","similarity":0.8})"),
              "error: Kho ảnh vừa đổi, thao tác bị huỷ");
}

TEST(SimilarGroups, ALibrarySwitchStopsTheJobsSilencesProgressAndStillAnswersTheOldLibrary) {
    SimilarRoad road;
    // The seeds repeat 0, 1, 2, giving three scenes of eight pictures each, so a scan cut short
    // can still leave pictures that are alike.
    for (unsigned i = 0; i < 24; ++i)
        road.pic({.rel = fmt::format("p{:02}.jpg", i), .seed = i % 3});
    // Atomic because the decoder may be called from the scan's worker threads while the test's own
    // thread waits for the answer.
    std::atomic<bool> switched{false};
    std::atomic<std::size_t> events_at_switch{0};
    auto lib = road.library.core_lib.lib;
    road.thumbs->set_decoder([&](const std::string& path, std::uint32_t side, decode::PreviewMode mode) {
        // The exchange returns the old value, so exactly one call sees false and makes the switch,
        // even if several pictures are decoded at once.
        if (!switched.exchange(true)) {
            // Counted before the switch, so an event sent because of it has an index of at least
            // this number.
            events_at_switch = road.sink->events().size();
            // The new context has another name and path but wraps the same library object. What
            // counts as a switch is the changed context, and the hashes can still be read through
            // `lib` afterwards.
            road.state->replace_ctx(new_ctx(lib, "Other", road.library.core_lib.dir / "other.sqlite"));
        }
        // Every call still decodes for real, the one that switched included, so that picture can
        // be finished and stored.
        return decode::decode_preview(path, side, mode);
    });

    Reply r = road.call("similar_groups", R"({"restrict":null,"similarity":0.8})");
    ASSERT_TRUE(r.ok) << app::testing::error_of(r);
    const auto stored = road.library.core_lib.query_int("SELECT count(*) FROM item_phash");
    EXPECT_GE(stored, 1);
    // Fewer than 24 proves the switch cut the scan short; with all of them stored the test would
    // show nothing about stopping.
    EXPECT_LT(stored, 24);
    std::vector<core::DuplicateGroup> expected;
    // How many pictures get hashed before the stop depends on timing, so the expected groups are
    // worked out from the hashes actually stored, at the similarity the call used. A group whose
    // first id is 4 is named similar-4.
    for (auto& g : core::group_similar(lib->hashes().phash_entries(std::nullopt).value(), 0.8f))
        expected.push_back({fmt::format("similar-{}", g.front()), g});
    EXPECT_EQ(json::to_json(r.body).value(), json::to_json(json::to_value(expected).value()).value());
    // Only the first report went out, before any picture was made.
    auto events = road.sink->events();
    for (std::size_t i = events_at_switch; i < events.size(); ++i)
        EXPECT_NE(events[i].name, "similar-progress") << i;
    EXPECT_EQ(road.progress().size(), 1u);
}

// The similarity is any JSON number read as a 32-bit float: the page's slider sends 1 at its end.
TEST(SimilarGroupsCmd, AWholeNumberSimilarityIsTakenAsAFloat) {
    Road road;
    ASSERT_TRUE(register_similar_commands(road.router, kesta::app::testing::family_context(road)));
    const auto ids = road.library.add_items(2);
    // A scope of one item can hold no pair, so the answer is an empty list as soon as the number
    // is accepted, and no pictures or thumbnail cache are needed.
    const std::string restrict = R"("restrict":[)" + std::to_string(ids[0]) + "]";
    EXPECT_EQ(road.answer("similar_groups", road.with_lib(restrict + R"(,"similarity":1)")), "[]");
    EXPECT_EQ(road.answer("similar_groups", road.with_lib(restrict + R"(,"similarity":1.0)")), "[]");
    // The same digit as a JSON string is refused, and the message has to name the field at fault.
    const std::string refused =
        road.answer("similar_groups", road.with_lib(restrict + R"(,"similarity":"1")"));
    EXPECT_TRUE(refused.starts_with("error: ")) << refused;
    EXPECT_NE(refused.find("similarity"), std::string::npos) << refused;
}
