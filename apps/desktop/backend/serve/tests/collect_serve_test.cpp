// The download folder through the whole application: its default name follows the language the
// page sets through the shell's command, and serve mode chooses, shows and clears it.
#include "collect/dirs.hpp"
#include "collect/feature.hpp"
#include "desktop/shell_helpers.hpp"
#include "road/commands_table.hpp"

#include "families_support.hpp"
#include "library_commands_support.hpp"
#include "serve_test_support.hpp"
#include "web-host/features.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
namespace collect = kesta::app::collect;
using kesta::app::testing::Road;
namespace command_names = kesta::app::command_names;

// The composed application with a Pictures folder of its own.
struct LanguageRig {
    // The folder must exist before `media()` is called, because fs::canonical fails on a path that
    // is not there.
    LanguageRig() {
        fs::create_directories(pictures);
        auto registered = kesta::app::register_command_families(road.router, road.app);
        EXPECT_TRUE(registered) << registered.error();
        features = registered ? *registered : nullptr;
        // Points the feature at this rig's own Pictures folder, so the test neither reads nor
        // writes the user's. The path is captured by value.
        feature().dirs().media_dir = [p = pictures] { return kesta::app::media_dir(p, std::nullopt); };
    }

    collect::CollectFeature& feature() { return *features->collect; }
    fs::path media() const { return fs::canonical(pictures) / "Zelvik"; }
    // set_menu_lang runs on the main loop, which the test turns by hand.
    void set_lang(std::string_view lang) {
        std::optional<kesta::app::Reply> got;
        auto args = kesta::json::from_json<kesta::json::Value>("{\"lang\":\"" + std::string(lang) + "\"}");
        // The responder writes to the local `got` by reference, so the answer has to arrive before
        // this method returns; the drain below runs the task that gives it.
        road.router.call(kesta::app::CallContext{"main", "main", true}, "set_menu_lang", std::move(*args),
                         kesta::app::Responder([&got](kesta::app::Reply r) { got = std::move(r); }));
        static_cast<kesta::app::QueueLoop&>(road.app.loop()).drain();
        ASSERT_TRUE(got && got->ok) << lang;
    }

    Road road;
    kesta::app::FeatureSet* features = nullptr;
    // Declared before `pictures`, whose initial value is built from it.
    kesta::TempDir xdg{"collect-lang"};
    fs::path pictures = xdg / "Pictures";
};

TEST(CollectDir, DefaultNameFollowsTheInterfaceLanguage) {
    struct Case {
        const char* lang;
        bool existing;
        const char* want;
    };
    // "en" gives "Downloads" unless a "Tải về" folder is there already, which is then kept in use.
    // "EN" is not taken for "en" and gets the Vietnamese name.
    for (const Case c : {Case{"vi", false, "Tải về"}, Case{"en", false, "Downloads"},
                         Case{"en", true, "Tải về"}, Case{"EN", false, "Tải về"}}) {
        LanguageRig rig;
        // The older folder has to be in place before `default_dir` looks for it.
        if (c.existing)
            fs::create_directories(rig.pictures / "Zelvik" / "Tải về");
        rig.set_lang(c.lang);
        auto d = collect::default_dir(rig.feature());
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(*d, rig.media() / c.want) << c.lang << " " << c.existing;
    }
}

TEST(CollectDir, ServeModeChoosesShowsAndClearsTheFolder) {
    kesta::app::testing::ServeWorld s(kesta::app::AssetStore({}), kesta::app::testing::test_options(), true);
    auto state = s.state;
    const std::string token = s.server->main_session().token;
    const std::string id = std::to_string(s.w.folder);
    auto body = [](const kesta::json::Value& v) { return kesta::json::write_value(v); };

    // No collect server was started, so revoking its tokens answers with this message.
    EXPECT_NE(body(s.ipc(token, command_names::revoke_collect_tokens)).find("collect server not running"),
              std::string::npos);
    EXPECT_NE(body(s.ipc(token, command_names::set_collect_dir, "{\"folderId\":" + id + "}")).find("null"),
              std::string::npos);
    // The status still tells the chosen folder while no server runs: the port is null, but the
    // folder's id and its path on disk are filled in.
    const std::string status = body(s.ipc(token, command_names::collect_status));
    EXPECT_NE(status.find("\"port\":null"), std::string::npos) << status;
    EXPECT_NE(status.find("\"folderId\":" + id), std::string::npos) << status;
    EXPECT_NE(status.find("\"downloadDir\":\"" + s.w.photos.string() + "\""), std::string::npos) << status;
    // The choice is also written to the data folder, under the library's key, so each library can
    // have a folder of its own.
    EXPECT_EQ(collect::load_dirs(state->data_dir),
              (std::map<std::string, std::int64_t>{{s.w.ctx->key, s.w.folder}}));

    // A null id removes the library's entry altogether; the stored map is empty afterwards and
    // holds no null.
    s.ipc(token, command_names::set_collect_dir, "{\"folderId\":null}");
    EXPECT_TRUE(collect::load_dirs(state->data_dir).empty());
}

} // namespace
