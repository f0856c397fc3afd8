// The serve-mode gate: Host, label token and Origin, and the labels a session can have.
#include "app_main.hpp"
#include "serve/serve.hpp"
#include "serve_test_support.hpp"

#include <gtest/gtest.h>

namespace app = kesta::app;
namespace json = kesta::json;
using namespace kesta::app::testing;

TEST(ServeGate, TokenTargets) {
    struct Case {
        std::string_view target;
        bool ok;
        std::string_view token;
        std::optional<std::string_view> rest;
        std::string_view query;
    } cases[] = {
        {"/s/abc/ipc/list", true, "abc", "ipc/list", ""},
        {"/s/abc/", true, "abc", "", ""},
        {"/s/abc", true, "abc", std::nullopt, ""},
        {"/s/abc?x=1", true, "abc", std::nullopt, "x=1"},
        {"/s/abc/scheme/thumb/5?v=2&s=1", true, "abc", "scheme/thumb/5", "v=2&s=1"},
        {"/s/", true, "", std::nullopt, ""},
        {"/m/abc/x", false, "", std::nullopt, ""},
        {"/s", false, "", std::nullopt, ""},
        {"/x?/s/abc/", false, "", std::nullopt, ""}, // the prefix is looked for before the query only
    };
    for (const auto& c : cases) {
        auto t = app::split_token_target(c.target, "/s/");
        ASSERT_EQ(t.has_value(), c.ok) << c.target;
        if (!t)
            continue;
        EXPECT_EQ(t->token, c.token) << c.target;
        EXPECT_EQ(t->rest, c.rest) << c.target;
        EXPECT_EQ(t->query, c.query) << c.target;
    }
}

TEST(ServeGate, HostHeaders) {
    struct Case {
        const char* host;
        app::HostKind kind;
    } cases[] = {
        {"127.0.0.1:4000", app::HostKind::Loopback},
        {"localhost:4000", app::HostKind::Loopback},
        {"LocalHost:4000", app::HostKind::Loopback},
        {"com-example-x.localhost:4000", app::HostKind::PluginHost},
        {"127.0.0.1:4001", app::HostKind::Invalid},
        {"127.0.0.1", app::HostKind::Invalid},
        {"127.0.0.1:04000", app::HostKind::Invalid},
        {"evil.com:4000", app::HostKind::Invalid},
        {"localhost.evil.com:4000", app::HostKind::Invalid},
        {"a.b.localhost:4000", app::HostKind::Invalid},
        {".localhost:4000", app::HostKind::Invalid},
        {"[::1]:4000", app::HostKind::Invalid},
        {"", app::HostKind::Invalid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::check_host(c.host, 4000).kind, c.kind) << c.host;

    EXPECT_TRUE(app::origin_allowed(std::nullopt, "127.0.0.1:4000"));
    EXPECT_TRUE(app::origin_allowed("http://127.0.0.1:4000", "127.0.0.1:4000"));
    EXPECT_FALSE(app::origin_allowed("http://localhost:4000", "127.0.0.1:4000"));
    EXPECT_FALSE(app::origin_allowed("null", "127.0.0.1:4000"));
    EXPECT_FALSE(app::origin_allowed("http://a-b.localhost:4000", "127.0.0.1:4000"));
    EXPECT_FALSE(app::origin_allowed("https://127.0.0.1:4000", "127.0.0.1:4000"));
}

TEST(ServeGate, SessionLabels) {
    app::SessionTable table;
    auto main = table.open_main().value();
    EXPECT_EQ(main.token.size(), 32u);
    EXPECT_EQ(table.open("main")->token, main.token);

    auto side = table.open("pinterest-side").value();
    EXPECT_EQ(side.window_label, "pinterest");
    EXPECT_EQ(side.webview_label, "pinterest-side");
    EXPECT_NE(side.token, main.token);

    auto insp = table.open("plugin-insp:com_example_x").value();
    EXPECT_EQ(insp.window_label, "main");
    EXPECT_EQ(insp.plugin_host, "com-example-x.localhost");
    // The plug-in's own window shares its host.
    EXPECT_EQ(table.open("plugin:com_example_x")->plugin_host, "com-example-x.localhost");
    // Another id that maps to the same host is refused.
    auto clash = table.open("plugin:com-example_x");
    ASSERT_FALSE(clash);
    EXPECT_NE(clash.error().find("com-example-x.localhost"), std::string::npos);

    // A plug-in label without a valid id stays on the loopback origin.
    for (const char* idless : {"plugin:ab", "plugin:localhost"}) {
        auto s = table.open(idless);
        ASSERT_TRUE(s) << idless;
        EXPECT_EQ(s->plugin_host, "") << idless;
        EXPECT_EQ(s->webview_label, idless);
    }

    for (const char* bad : {"item-", "item-1a", "pin-x", "Main", "pinterest-web", "plugin:", "plugin:A_b",
                            "plugin:a.b.c", "random"})
        EXPECT_FALSE(table.open(bad)) << bad;

    EXPECT_EQ(table.find(main.token)->label, "main");
    EXPECT_FALSE(table.find(""));
    EXPECT_FALSE(table.find(main.token.substr(1)));
}

TEST(ServeGate, MainTokenKeptAcrossARestart) {
    const std::string kept = "0123456789abcdef0123456789abcdef";
    app::SessionTable table;
    auto main = table.open_main(kept).value();
    EXPECT_EQ(main.token, kept);
    EXPECT_EQ(main.window_label, "main");
    EXPECT_EQ(table.find(kept)->label, "main");
    EXPECT_EQ(table.open("main")->token, kept) << "the label answers the session it has";
    EXPECT_FALSE(table.open_main(kept)) << "only one main session";

    for (const std::string& bad : std::vector<std::string>{"0123456789ABCDEF0123456789abcdef", "0123",
                                                           kept + "0", std::string(32, 'g')})
        EXPECT_FALSE(app::SessionTable().open_main(bad)) << bad;
}

TEST(ServeGate, TokenHostAndOriginOverHttp) {
    ServeWorld s;
    auto c = s.client();
    const std::string own = fmt::format("http://127.0.0.1:{}", s.port);

    // A wrong token, a token outside the prefix: 401; the bare root is a page without any token.
    EXPECT_EQ(c.Get("/index.html")->status, 401);
    EXPECT_EQ(c.Post("/s/bad/ipc/list_folders", "{}", "application/json")->status, 401);
    EXPECT_EQ(c.Get("/session")->status, 401);
    // A wrong Host comes first: 421 even with a good token.
    EXPECT_EQ(c.Get(s.main_base() + "session", {{"Host", "evil.example:80"}})->status, 421);
    EXPECT_EQ(c.Get(s.main_base() + "session", {{"Host", fmt::format("127.0.0.1:{}", s.port + 1)}})->status,
              421);
    // A plug-in host name passes the Host check but does not open the main label.
    EXPECT_EQ(c.Get(s.main_base() + "session", {{"Host", fmt::format("x-y.localhost:{}", s.port)}})->status,
              401);

    // Origin on POST: absent or our own passes, anything else is 403.
    EXPECT_EQ(
        c.Post(s.main_base() + "ipc/transparency_get", {{"Origin", own}}, "{}", "application/json")->status,
        200);
    EXPECT_EQ(c.Post(s.main_base() + "ipc/transparency_get", {{"Origin", "http://evil.example"}}, "{}",
                     "application/json")
                  ->status,
              403);
    EXPECT_EQ(c.Post(s.main_base() + "ipc/transparency_get", {{"Origin", "null"}}, "{}", "application/json")
                  ->status,
              403);

    // The icon is public: no token, for the bare root's page and the token pages alike.
    for (const char* method : {"GET", "HEAD"}) {
        auto icon = std::string(method) == "GET" ? c.Get("/favicon.ico") : c.Head("/favicon.ico");
        ASSERT_TRUE(icon) << method;
        EXPECT_EQ(icon->status, 200) << method;
        EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml") << method;
    }
    auto icon = c.Get("/favicon.ico");
    EXPECT_TRUE(icon->body.starts_with("<svg")) << icon->body.substr(0, 40);
    EXPECT_EQ(c.Post("/favicon.ico", "{}", "application/json")->status, 401);
    EXPECT_EQ(c.Get("/favicon.ico", {{"Host", "evil.example:80"}})->status, 421) << "Host is still checked";

    // The prefix without its closing slash sends the page to the address it can derive from.
    auto r = c.Get("/s/" + s.server->main_session().token);
    EXPECT_EQ(r->status, 308);
    EXPECT_EQ(r->get_header_value("Location"), s.main_base());

    // A plug-in label lives on its own host only.
    std::string plugin = s.open_label("plugin:com_example_x");
    const std::string plugin_host = fmt::format("com-example-x.localhost:{}", s.port);
    EXPECT_EQ(c.Get(s.base(plugin) + "session")->status, 401);
    auto ps = c.Get(s.base(plugin) + "session", {{"Host", plugin_host}});
    ASSERT_EQ(ps->status, 200);
    EXPECT_EQ(json::parse_value(ps->body)->find("label")->as_string()->c_str(),
              std::string("plugin:com_example_x"));
    // Its POSTs must come from its own origin, not the main window's.
    EXPECT_EQ(c.Post(s.base(plugin) + "ipc/plugin_call", {{"Host", plugin_host}, {"Origin", own}}, "{}",
                     "application/json")
                  ->status,
              403);
}

TEST(ServeGate, CommandLine) {
    auto parse = [](std::vector<std::string> words) {
        std::vector<char*> argv{const_cast<char*>("zelvik-kesta")};
        for (auto& w : words)
            argv.push_back(w.data());
        return app::parse_serve_args(static_cast<int>(argv.size()), argv.data());
    };
    EXPECT_FALSE(parse({})->serve);
    EXPECT_FALSE(parse({"--whatever", "x"})->serve);
    EXPECT_TRUE(parse({"--serve"})->serve);
    EXPECT_EQ(parse({"--serve", "--port", "8123"})->port, 8123);
    EXPECT_EQ(parse({"--port=0", "--serve"})->port, 0);
    EXPECT_EQ(parse({"--serve"})->port, std::nullopt);
    // A port alone asks for nothing.
    EXPECT_FALSE(parse({"--port", "80"})->serve);
    EXPECT_FALSE(parse({"--serve", "--port", "65536"}));
    EXPECT_FALSE(parse({"--serve", "--port", "12ab"}));
    EXPECT_FALSE(parse({"--serve", "--port"}));
}
