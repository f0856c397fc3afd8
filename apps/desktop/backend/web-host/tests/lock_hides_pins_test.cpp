// A folder lock that closes hides its pictures from the windows that show one picture each: the
// pin windows and item windows of its items close, pin_info, item_window_info and the pin scheme
// know them no more, and the Pinterest side panel drops their entries and is told to reload.
// Pictures outside the folder stay, and so does an item window of another library.
#include "background/window_events.hpp"
#include "library/item_windows.hpp"
#include "pin/feature.hpp"
#include "pinterest/feature.hpp"
#include "road/commands_table.hpp"
#include "road/router.hpp"
#include "scheme_test_support.hpp"
#include "web-host/families.hpp"
#include "web-host/features.hpp"

#include "kesta/app/windows.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_testing.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace kesta::app;
using namespace kesta::app::testing;
namespace json = kesta::json;

namespace {

// Records the scripts evaluated in the views; opens nothing.
class EvalRecordingHost final : public WindowHost {
public:
    kesta::Result<void, std::string> open_window(const WindowSpec&) override { return {}; }
    void float_on_all_spaces(std::string_view) override {}
    void set_window_opacity(std::string_view, double) override {}
    std::optional<std::string> focused_single_view_window() override { return std::nullopt; }
    void evaluate(std::string_view label, std::string script) override {
        std::lock_guard lk(mu);
        evaluated.emplace_back(std::string(label) + ": " + script);
    }
    std::mutex mu;
    std::vector<std::string> evaluated;
};

struct LockWorld {
    SchemeWorld w;
    CommandRouter router{w.app, w.blocking};
    // The composed pin and Pinterest features' states, and the pin scheme as a transport serves it.
    Pins* pins = nullptr;
    Pinterest* pinterest = nullptr;
    std::unique_ptr<SchemeRouter> schemes;
    std::shared_ptr<EvalRecordingHost> host = std::make_shared<EvalRecordingHost>();
    std::int64_t hidden = 0;
    std::int64_t open = 0;

    LockWorld() {
        w.open();
        w.app.manage<WindowHost>(host);
        auto composed = register_command_families(router, w.app);
        EXPECT_TRUE(composed);
        FeatureSet& features = **composed;
        pins = &features.pin->pins();
        pinterest = &features.pinterest->state();
        schemes = std::make_unique<SchemeRouter>(w.app, w.blocking, scheme_options(features));
        hidden = w.item("private.jpg");
        open = w.item("open.jpg");
        auto writer = kesta::core::LibraryTesting::writer(*w.lib);
        EXPECT_TRUE(writer->execute("INSERT INTO vfolders(id, name, created_ms) VALUES(50, 'Riêng', 0)"));
        EXPECT_TRUE(writer->execute("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(50, ?)", hidden));
        auto& services = dynamic_cast<RecordingServices&>(w.app.services());
        for (auto [label, id] : {std::pair{"pin-1", hidden}, std::pair{"pin-2", open}}) {
            Pin p{Pin::WholeFile{"image/jpeg"}, w.photos / (id == hidden ? "private.jpg" : "open.jpg"), "p"};
            p.item_id = id;
            pins->insert(label, p);
            services.add_window(label);
        }
        // Item windows as open_item_window leaves them; item-3 shows an item of another library
        // whose id is the same.
        const std::string key = w.ctx->key;
        for (auto [label, id, lib] : {std::tuple{"item-1", hidden, key}, std::tuple{"item-2", open, key},
                                      std::tuple{"item-3", hidden, std::string("other")}}) {
            item_windows(w.app)->put(label, ItemWindowInfo{id, lib, "p", "jpg", std::nullopt, std::nullopt});
            services.add_window(label);
        }
        pinterest->entries.lock()->push_back({w.photos / "private.jpg", "private.jpg", 1, 0, 0, hidden});
        pinterest->entries.lock()->push_back({w.photos / "open.jpg", "open.jpg", 2, 0, 0, open});
    }

    // A call from the view of that label, the loop drained until it answers.
    Reply call(std::string label, std::string_view name, std::string args) {
        std::promise<Reply> answered;
        auto fut = answered.get_future();
        router.call(CallContext{label, label, true}, name, json::parse_value(args).value(),
                    Responder([&answered](Reply r) { answered.set_value(std::move(r)); }));
        auto& loop = dynamic_cast<QueueLoop&>(w.app.loop());
        for (int i = 0; i < 6000 && fut.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
             ++i)
            loop.drain();
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
        return fut.get();
    }
    std::vector<std::uint32_t> side_keys() {
        std::vector<std::uint32_t> out;
        for (const auto& e : *pinterest->entries.lock())
            out.push_back(e.key);
        return out;
    }
};

std::string hidden_pin_error(const Reply& r) {
    return !r.ok && r.body.as_string() ? *r.body.as_string() : std::string("<ok>");
}

std::vector<std::string> labels_of(LockWorld& l, std::string_view kind) {
    auto labels = dynamic_cast<RecordingServices&>(l.w.app.services()).window_labels();
    std::erase_if(labels, [&](const std::string& label) { return !label.starts_with(kind); });
    return labels;
}

} // namespace

TEST(LockHidesPins, ClosingALockClosesItsPinsAndItemWindowsAndDropsItsSideEntries) {
    constexpr std::string_view kHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
    struct Case {
        const char* name;
        std::function<void(LockWorld&)> close;
    } cases[] = {
        // An open lock locked again from the sidebar.
        {"vfolder_lock_now",
         [&](LockWorld& l) {
             ASSERT_TRUE(l.w.lib->locks().set_vfolder_lock(50, std::string(kHash), ""));
             ASSERT_TRUE(l.w.lib->locks().set_vfolder_unlocked(50, true));
             auto r = l.call("main", "vfolder_lock_now", R"({"id":50})");
             ASSERT_TRUE(r.ok) << json::write_value(r.body);
         }},
        // A folder locked for the first time.
        {"vfolder_lock_set",
         [](LockWorld& l) {
             auto r = l.call("main", "vfolder_lock_set", R"({"id":50,"password":"khoá","hint":""})");
             ASSERT_TRUE(r.ok) << json::write_value(r.body);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockWorld l;
        // Both pins answer while the folder is open.
        ASSERT_TRUE(l.call("pin-1", command_names::pin_info, "{}").ok);
        EXPECT_EQ(get(*l.schemes, "pin", "pin-1", "pin://localhost/img").status, 200);
        ASSERT_TRUE(l.call("item-1", "item_window_info", "{}").ok);

        c.close(l);

        EXPECT_EQ(hidden_pin_error(l.call("pin-1", command_names::pin_info, "{}")), "not a pin window");
        EXPECT_EQ(get(*l.schemes, "pin", "pin-1", "pin://localhost/img").status, 404);
        EXPECT_TRUE(l.call("pin-2", command_names::pin_info, "{}").ok);
        EXPECT_EQ(get(*l.schemes, "pin", "pin-2", "pin://localhost/img").status, 200);
        EXPECT_EQ(labels_of(l, "pin-"), std::vector<std::string>{"pin-2"});
        // Its item window closes, and its page, reloaded before the window is gone, has no item.
        EXPECT_EQ(hidden_pin_error(l.call("item-1", "item_window_info", "{}")), "Cửa sổ không có ảnh");
        EXPECT_TRUE(l.call("item-2", "item_window_info", "{}").ok);
        EXPECT_TRUE(l.call("item-3", "item_window_info", "{}").ok);
        EXPECT_EQ(labels_of(l, "item-"), (std::vector<std::string>{"item-2", "item-3"}));

        EXPECT_EQ(l.side_keys(), std::vector<std::uint32_t>{2});
        std::lock_guard lk(l.host->mu);
        EXPECT_EQ(l.host->evaluated,
                  std::vector<std::string>{
                      "pinterest-side: window.__zvPinterestReload&&window.__zvPinterestReload()"});
    }
}

TEST(LockHidesPins, OpeningOrRemovingALockClosesNothing) {
    LockWorld l;
    const std::string hash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
    ASSERT_TRUE(l.w.lib->locks().set_vfolder_lock(50, hash, ""));
    ASSERT_TRUE(l.w.lib->locks().set_vfolder_unlocked(50, true));
    // Another folder locked now: nothing of its is pinned, so the windows stay.
    ASSERT_TRUE(kesta::core::LibraryTesting::writer(*l.w.lib)->execute(
        "INSERT INTO vfolders(id, name, created_ms) VALUES(51, 'Khác', 0)"));
    ASSERT_TRUE(l.call("main", "vfolder_lock_now", R"({"id":51})").ok);
    EXPECT_TRUE(l.call("pin-1", command_names::pin_info, "{}").ok);
    EXPECT_TRUE(l.call("item-1", "item_window_info", "{}").ok);
    EXPECT_EQ(labels_of(l, "item-").size(), 3u);
    EXPECT_EQ(l.side_keys(), (std::vector<std::uint32_t>{1, 2}));
    std::lock_guard lk(l.host->mu);
    EXPECT_TRUE(l.host->evaluated.empty());
}

// The composed pin and Pinterest features hear of their windows' end from the window events.
TEST(WindowGone, APinOrPinterestWindowThatGoesTakesItsRecord) {
    LockWorld l;
    on_window_event(l.w.app, "pin-1", {WindowEventKind::Destroyed});
    EXPECT_FALSE(l.pins->get("pin-1"));
    EXPECT_TRUE(l.pins->get("pin-2"));
    EXPECT_EQ(l.side_keys(), (std::vector<std::uint32_t>{1, 2}));
    on_window_event(l.w.app, "pinterest", {WindowEventKind::Destroyed});
    EXPECT_TRUE(l.side_keys().empty());
    EXPECT_TRUE(l.pins->get("pin-2"));
}
