// pinterest_open over a real library: the first 20 ids, the list's order and keys, the window
// brought forward when it exists, and the texts a new window is made with.
#include "pinterest/entries.hpp"
#include "pinterest/feature.hpp"

#include "library_commands_support.hpp"

#include "kesta/app/windows.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::ids_json;
using kesta::app::testing::kSwitched;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

// Stands in for the window host and records what the command asks of it. The mutex guards the
// records, so a test holds it while it reads them; an empty `refuse` means that opening succeeds.
class PinterestHost final : public WindowHost {
public:
    Result<void, std::string> open_window(const WindowSpec&) override { return fail(std::string("no")); }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    void evaluate(std::string_view label, std::string script) override {
        std::lock_guard lk(mu);
        evaluated.emplace_back(std::string(label), std::move(script));
    }
    Result<void, std::string> open_pinterest_window(const std::string& title,
                                                    const WebLabels& labels) override {
        std::lock_guard lk(mu);
        // Recorded before the refusal is tested, so a refused opening is listed too.
        opened.emplace_back(title, labels);
        if (!refuse.empty())
            return fail(refuse);
        return {};
    }

    std::mutex mu;
    std::string refuse;
    std::vector<std::pair<std::string, std::string>> evaluated;
    std::vector<std::pair<std::string, WebLabels>> opened;
};

constexpr const char* kPinterestLabels =
    R"("labels":{"title":"   ","save":"Lưu\u0001","saving":"s","savedShort":"s","saved":"s","duplicate":"d",)"
    R"("failed":"f","busy":"b","open":"o"})";

// The Pinterest feature over the road, declared on its router.
struct PinterestRoad : Road {
    PinterestRoad() {
        // A constructor cannot use ASSERT, which returns a value-less failure, so a failed
        // declaration is reported and the test runs on.
        auto r = feature.declare(router);
        EXPECT_TRUE(r) << r.error();
    }
    // Copies the list while the temporary lock is held, so the tests compare a snapshot.
    std::vector<PinterestEntry> entries() { return *state->entries.lock(); }
    Reply open(const std::vector<std::int64_t>& ids) {
        return call("pinterest_open", with_lib("\"ids\":" + ids_json(ids) + "," + kPinterestLabels));
    }
    RecordingServices& services() { return dynamic_cast<RecordingServices&>(app.services()); }

    std::shared_ptr<Pinterest> state = std::make_shared<Pinterest>();
    std::shared_ptr<PinterestHost> host = std::make_shared<PinterestHost>();
    // `state` and `host` must be declared above this member, because its initialiser reads them.
    // `Road::state` is the base's own member, which the `state` of this struct hides.
    pinterest::PinterestFeature feature{app, state, Road::state, [h = host] { return h; }};
};

} // namespace

TEST(PinterestOpen, KeepsTheFirstTwentyAndMovesARepeatedPictureToTheEnd) {
    PinterestRoad road;
    auto ids = road.library.add_items(25);
    Reply r = road.open(ids);
    ASSERT_TRUE(r.ok) << error_of(r);
    auto list = road.entries();
    // Of 25 ids the last five are left out, and the keys run from 1 to 20.
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front().key, 1u);
    EXPECT_EQ(list.back().key, 20u);
    // The title of spaces gives "Pinterest"; the labels lose their control characters.
    {
        std::lock_guard lk(road.host->mu);
        ASSERT_EQ(road.host->opened.size(), 1u);
        EXPECT_EQ(road.host->opened[0].first, "Pinterest");
        EXPECT_EQ(road.host->opened[0].second.save, "Lưu");
    }

    // The window exists now: it is brought forward and its side panel reloads.
    road.services().add_window("pinterest");
    // The first mention replaces the entry with key 1 by one with key 21, and the second replaces
    // that by key 22. The list stays at 20 entries, with key 2 now in front.
    r = road.open({ids[0], ids[0]});
    ASSERT_TRUE(r.ok) << error_of(r);
    list = road.entries();
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(
        list.back().path,
        road.library.source /
            road.library.core_lib.query_texts("SELECT rel_path FROM items WHERE id=" + std::to_string(ids[0]))
                .front());
    EXPECT_EQ(list.back().key, 22u);
    EXPECT_EQ(std::ranges::count_if(list, [&](const auto& e) { return e.key == 21u || e.key == 1u; }), 0);
    EXPECT_EQ(list.front().key, 2u);
    std::lock_guard lk(road.host->mu);
    // Still the one opening of the first call: an existing window is not made again.
    EXPECT_EQ(road.host->opened.size(), 1u);
    EXPECT_EQ(road.host->evaluated,
              (std::vector<std::pair<std::string, std::string>>{
                  {"pinterest-side", "window.__zvPinterestReload&&window.__zvPinterestReload()"}}));
    std::vector<std::string> ops;
    for (const auto& c : road.services().calls("window_op"))
        ops.push_back(*c.find("op")->as_string());
    // The order counts here: a minimised window is restored, then shown, then given the focus.
    EXPECT_EQ(ops, (std::vector<std::string>{"unminimize", "show", "focus"}));
}

TEST(PinterestOpen, SkipsWhatIsGoneAndRefusesAStaleLibrary) {
    PinterestRoad road;
    auto ids = road.library.add_items(2);
    const fs::path gone =
        road.library.source /
        road.library.core_lib.query_texts("SELECT rel_path FROM items WHERE id=" + std::to_string(ids[0]))
            .front();
    // The file goes but its row stays, so the id is still known to the library.
    fs::remove(gone);
    road.library.core_lib.exec("UPDATE items SET width=6000, height=-1 WHERE id=" + std::to_string(ids[1]));
    // The stale library name is refused before any picture is listed, as the empty list below
    // shows.
    EXPECT_EQ(error_of(road.call("pinterest_open",
                                 std::string(R"({"lib":"old","ids":[1],)") + kPinterestLabels + "}")),
              kSwitched);
    EXPECT_TRUE(road.entries().empty());
    road.host->refuse = "no window";
    // Three ids give one entry: the first has no file, 999 has no row, and only the second is
    // listed.
    EXPECT_EQ(error_of(road.open({ids[0], ids[1], 999})), "no window");
    // A window that could not be made keeps the pictures just added.
    auto list = road.entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].width, 6000u);
    // The height of -1 in the row is listed as 0, as the field is unsigned.
    EXPECT_EQ(list[0].height, 0u);
}
