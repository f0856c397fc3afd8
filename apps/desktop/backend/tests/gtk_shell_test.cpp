#include "gtk/file_drag.hpp"
#include "gtk/shell.hpp"
#include "road/menu_commands.hpp"
#include "serve_test_support.hpp"
#include "web-host/csp.hpp"

#include "kesta/base/json_value.hpp"

#include <gtest/gtest.h>

#include <set>

namespace app = kesta::app;
namespace gtk = kesta::app::gtk;
namespace json = kesta::json;

TEST(GtkShell, NavigationStaysOnTheAppOrigin) {
    struct Case {
        std::string_view uri;
        bool main_frame, allowed;
    } cases[] = {
        {"zelvik://app/index.html", true, true},
        {"zelvik://app/", true, true},
        {"zelvik://apps/index.html", true, false},
        {"zelvik://evil/index.html", true, false},
        {"https://example.com/", true, false},
        {"file:///etc/passwd", true, false},
        {"about:blank", true, false},
        // Frames follow the page's policy, files never load.
        {"https://www.youtube-nocookie.com/embed/x", false, true},
        {"HTTP://127.0.0.1:41625/embed/a", false, true},
        {"about:blank", false, true},
        {"file:///etc/passwd", false, false},
        {"thumb://localhost/1", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gtk::navigation_allowed(c.uri, c.main_frame), c.allowed) << c.uri << " " << c.main_frame;
}

TEST(GtkShell, PolicyAdmitsTheMediaListener) {
    std::string base = kesta::app::content_security_policy(kesta::app::Transport::AppScheme, "N0NCE");
    std::string p = gtk::with_media_origin(base, "http://127.0.0.1:4242");
    EXPECT_NE(p.find("img-src 'self' data: blob:"), std::string::npos);
    EXPECT_NE(p.find("http://media.localhost http://127.0.0.1:4242; media-src"), std::string::npos);
    EXPECT_NE(p.find("media-src 'self' blob: media: http://media.localhost http://127.0.0.1:4242;"),
              std::string::npos);
    EXPECT_NE(p.find("font-src 'self' media: http://media.localhost http://127.0.0.1:4242;"),
              std::string::npos);
    // Nothing else changes: the sources stay where they were, and the strict directives remain.
    EXPECT_EQ(p.size(), base.size() + 3 * std::string(" http://127.0.0.1:4242").size());
    EXPECT_NE(p.find("script-src 'self';"), std::string::npos);
    EXPECT_TRUE(p.ends_with("object-src 'none'; base-uri 'none'; form-action 'none'"));
    EXPECT_NE(p.find("'nonce-N0NCE'"), std::string::npos);
}

TEST(GtkShell, BridgeScriptCarriesTheLabelsAsJson) {
    std::string s = gtk::bridge_script("item-3", "abc", "http://127.0.0.1:9/m/t/", {"left", 136, 37});
    ASSERT_TRUE(s.starts_with("window.__KESTA__ = "));
    ASSERT_TRUE(s.ends_with(";"));
    auto v = json::parse_value(std::string_view(s).substr(19, s.size() - 20));
    ASSERT_TRUE(v) << s;
    EXPECT_EQ(*v->find("label")->as_string(), "item-3");
    EXPECT_EQ(*v->find("webviewLabel")->as_string(), "item-3");
    EXPECT_EQ(*v->find("platform")->as_string(), "linux");
    EXPECT_EQ(*v->find("secret")->as_string(), "abc");
    EXPECT_EQ(*v->find("mediaBase")->as_string(), "http://127.0.0.1:9/m/t/");
    EXPECT_EQ(*v->find("windowButtons")->as_string(), "left");
    EXPECT_EQ(json::write_value(*v->find("windowButtonsWidth")), "136");
    EXPECT_EQ(json::write_value(*v->find("windowButtonsHeight")), "37");
    EXPECT_EQ(*v->find("supportLink")->as_string(), app::kSupportLink);
    // A label can not break out of the string it is written into.
    std::string odd = gtk::bridge_script("x\";alert(1);//</script>", "s", "", {"right", 0, 0});
    auto w = json::parse_value(std::string_view(odd).substr(19, odd.size() - 20));
    ASSERT_TRUE(w);
    EXPECT_EQ(*w->find("label")->as_string(), "x\";alert(1);//</script>");
    EXPECT_EQ(w->find("mediaBase"), nullptr);
}

TEST(GtkShell, ButtonSideFollowsTheDecorationLayout) {
    struct Case {
        std::string_view layout, side;
    } cases[] = {
        {"menu:minimize,maximize,close", "right"}, // GNOME's default
        {"close,minimize,maximize:", "left"},
        {"close:", "left"},
        {"icon,close:menu", "left"},
        {":close", "right"},
        {"menu:", "right"}, // no close button at all: the page keeps the usual right
        {"", "right"},
        {"closed:", "right"}, // names are whole words
    };
    for (const auto& c : cases)
        EXPECT_EQ(gtk::button_side(c.layout), c.side) << c.layout;
}

TEST(GtkShell, AppSchemeServesAssetsAndThePageForEveryOtherPath) {
    kesta::app::testing::TestAssets assets;
    assets
        .add("/index.html",
             R"(<html><head><style nonce="__KESTA_STYLE_NONCE__">b{}</style></head><body></body></html>)")
        .add("/assets/app.js", "export {};");
    auto store = assets.store();
    auto body = [](const kesta::app::Response& r) {
        const auto& b = std::get<std::vector<std::uint8_t>>(r.body);
        return std::string(b.begin(), b.end());
    };

    auto js = gtk::app_page_answer(store, "/assets/app.js", "http://127.0.0.1:7");
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(body(js), "export {};");
    EXPECT_EQ(js.header("Cache-Control"), "no-cache");
    EXPECT_FALSE(js.header("Content-Security-Policy"));

    // The root, routes of the page and missing assets all get the page.
    std::set<std::string> nonces;
    for (std::string_view path : {"", "/", "/item/3", "/assets/gone.js"}) {
        auto page = gtk::app_page_answer(store, path, "http://127.0.0.1:7");
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8") << path;
        EXPECT_EQ(page.header("Cache-Control"), "no-store") << path;
        std::string policy(page.header("Content-Security-Policy").value_or(""));
        EXPECT_NE(policy.find("media-src 'self' blob: media: http://media.localhost http://127.0.0.1:7;"),
                  std::string::npos);
        std::string html = body(page);
        // The style's nonce is the policy's, and the policy also rides in the page's head.
        auto at = html.find("<style nonce=\"");
        ASSERT_NE(at, std::string::npos) << html;
        std::string nonce = html.substr(at + 14, html.find('"', at + 14) - at - 14);
        EXPECT_EQ(nonce.size(), 24u);
        EXPECT_NE(policy.find("'nonce-" + nonce + "'"), std::string::npos);
        EXPECT_TRUE(html.starts_with("<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                     policy + "\">"));
        nonces.insert(nonce);
    }
    EXPECT_EQ(nonces.size(), 4u); // fresh for every answer

    EXPECT_EQ(gtk::app_page_answer(kesta::app::AssetStore({}), "/", "").status, 404);
}

namespace {
using DragEvents = std::vector<gtk::FileDragEvent>;
gtk::FileDragEvent drag_event(app::FileDragType type, std::vector<std::string> paths, std::int64_t x,
                              std::int64_t y) {
    return {type, std::move(paths), x, y};
}
} // namespace

TEST(GtkShell, FileDragFollowsTheToolkitsSignals) {
    using T = app::FileDragType;
    int files = 0, other = 0;
    const void* a = &files;
    const void* b = &other;
    gtk::FileDragTracker d;

    // Files from the file manager: "enter" waits for the paths the web engine's request brings.
    EXPECT_EQ(d.motion(a, true, 10, 20), DragEvents{});
    EXPECT_EQ(d.data(a, std::nullopt), DragEvents{}); // data of another kind
    EXPECT_EQ(d.data(a, std::vector<std::string>{"/p/x.jpg", "/p/d"}),
              DragEvents{drag_event(T::Enter, {"/p/x.jpg", "/p/d"}, 10, 20)});
    EXPECT_EQ(d.data(a, std::vector<std::string>{"/p/x.jpg"}), DragEvents{}); // asked again
    EXPECT_EQ(d.motion(a, true, 11, 21), DragEvents{drag_event(T::Over, {}, 11, 21)});
    // The toolkit's leave right before the drop is no leave; the drop carries the paths.
    d.leave(a);
    EXPECT_EQ(d.drop(a, 12, 22), DragEvents{drag_event(T::Drop, {"/p/x.jpg", "/p/d"}, 12, 22)});
    EXPECT_EQ(d.flush_leave(), DragEvents{});

    // A drag that leaves.
    d.motion(b, true, 1, 2);
    d.data(b, std::vector<std::string>{"/q"});
    d.leave(b);
    EXPECT_EQ(d.flush_leave(), DragEvents{drag_event(T::Leave, {}, 1, 2)});
    EXPECT_EQ(d.flush_leave(), DragEvents{});
    // ... and comes back before the flush: still the same drag.
    d.motion(a, true, 1, 2);
    d.data(a, std::vector<std::string>{"/q"});
    d.leave(a);
    EXPECT_EQ(d.motion(a, true, 3, 4), DragEvents{drag_event(T::Over, {}, 3, 4)});
    EXPECT_EQ(d.flush_leave(), DragEvents{});
    // A new drag while the old one's leave is unflushed: the old one leaves first.
    d.leave(a);
    EXPECT_EQ(d.motion(b, false, 5, 6),
              (DragEvents{drag_event(T::Leave, {}, 3, 4), drag_event(T::Enter, {}, 5, 6)}));
    // A drag that offers no uri-list (one started in the page) enters at once, without paths.
    EXPECT_EQ(d.drop(b, 7, 8), DragEvents{drag_event(T::Drop, {}, 7, 8)});

    // A drop before any data: it goes when the data comes.
    d.motion(a, true, 1, 1);
    EXPECT_EQ(d.drop(a, 9, 9), DragEvents{});
    EXPECT_EQ(d.data(a, std::vector<std::string>{"/late"}), DragEvents{drag_event(T::Drop, {"/late"}, 9, 9)});
    // Signals of a drag the tracker does not follow change nothing.
    EXPECT_EQ(d.drop(b, 1, 1), DragEvents{});
    EXPECT_EQ(d.data(b, std::vector<std::string>{"/x"}), DragEvents{});
}

TEST(GtkShell, FileDropPayloadIsWhatThePageReads) {
    EXPECT_EQ(json::write_value(app::file_drop_payload(app::FileDragType::Enter, {"/a", "/b c"}, 3, -4)),
              R"({"paths":["/a","/b c"],"position":{"x":3,"y":-4},"type":"enter"})");
    for (auto t : {app::FileDragType::Enter, app::FileDragType::Over, app::FileDragType::Drop,
                   app::FileDragType::Leave})
        EXPECT_EQ(app::file_drag_type(app::file_drag_type_name(t)), t);
    EXPECT_EQ(app::file_drag_type("Enter"), std::nullopt);
}
