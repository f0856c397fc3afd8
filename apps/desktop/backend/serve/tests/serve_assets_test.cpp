// The embedded interface: Brotli streams back to their bytes, the page with its style nonce and
// the policy of the HTTP transport.
#include "road/menu_commands.hpp"
#include "serve_test_support.hpp"
#include "web-host/csp.hpp"
#include "web-host/http_body.hpp"

#include <gtest/gtest.h>

namespace app = kesta::app;
namespace json = kesta::json;
using namespace kesta::app::testing;

namespace {
// Checks the interface's files from storage to browser: lookup and unpacking, content policy,
// nonce insertion and the choice between compressed and plain answers. Tests add plain files to
// TestAssets and take an AssetStore from it, which they query directly or hand to a ServeWorld and
// read back over HTTP. The page below carries the nonce placeholder that must be gone from every
// served copy, and the root div by which tests recognise the page.
constexpr std::string_view kPage =
    R"(<!doctype html><html><head><style nonce="__KESTA_STYLE_NONCE__">body{margin:0}</style>)"
    R"(<script type="module" src="./assets/index-abc.js"></script></head><body><div id="root"></div></body></html>)";
}

TEST(AssetStore, RoundTrip) {
    std::string big;
    // The largest product, 199,999 * 7919 = 1,583,792,081, still fits a 32-bit int. The letters
    // start a, p, e and repeat every 26, so the text packs well.
    for (int i = 0; i < 200'000; ++i)
        big.push_back(static_cast<char>('a' + (i * 7919) % 26));
    TestAssets t;
    // The empty file is an edge case: loading it must succeed with no bytes, not count as a
    // failure.
    t.add("/index.html", kPage).add("/assets/index-abc.js", big).add("/assets/empty.css", "");
    app::AssetStore store = t.store();

    ASSERT_NE(store.find("/assets/index-abc.js"), nullptr);
    auto bytes = app::AssetStore::load(*store.find("/assets/index-abc.js"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), big);
    EXPECT_TRUE(app::AssetStore::load(*store.find("/assets/empty.css"))->empty());
    // Keys match exactly: a missing extension or a missing leading slash finds nothing.
    EXPECT_EQ(store.find("/assets/index-abc"), nullptr);
    EXPECT_EQ(store.find("assets/index-abc.js"), nullptr);

    // A damaged stream, or one whose recorded size is wrong, fails instead of serving garbage.
    app::AssetEntry wrong = *store.find("/assets/index-abc.js");
    // `wrong` is a copy, so the store's entry is unchanged. The stream is intact here, and only
    // the mismatch with the recorded size can make the load fail.
    wrong.plain_size -= 1;
    EXPECT_FALSE(app::AssetStore::load(wrong));
    app::AssetEntry cut = *store.find("/assets/index-abc.js");
    // The opposite case: the recorded size is right, but half of the compressed stream is gone.
    cut.size /= 2;
    EXPECT_FALSE(app::AssetStore::load(cut));

    EXPECT_EQ(app::asset_content_type("/assets/x.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(app::asset_content_type("/assets/m.woff2"), "font/woff2");
    // A name without an extension falls back to the generic binary type.
    EXPECT_EQ(app::asset_content_type("/assets/blob"), "application/octet-stream");
}

TEST(AssetStore, BuiltInIsSortedAndWhole) {
    auto store = app::AssetStore::builtin();
    auto entries = store.entries();
    // Starting at 1 lets a store with no or one entry pass without reading out of range. The
    // strict comparison also rules out duplicate keys.
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_LT(entries[i - 1].key, entries[i].key);
    for (const auto& e : entries) {
        EXPECT_TRUE(e.key.starts_with("/")) << e.key;
        auto bytes = app::AssetStore::load(e);
        ASSERT_TRUE(bytes) << e.key;
        EXPECT_EQ(bytes->size(), e.plain_size);
    }
    // A web build always has its page.
    if (!store.empty()) {
        EXPECT_NE(store.find("/index.html"), nullptr);
    }
}

TEST(ServeAssets, PoliciesPerTransport) {
    std::string app_policy = app::content_security_policy(app::Transport::AppScheme);
    // The exact length catches changes in parts of the policy the checks below do not name, so an
    // intended edit of the policy must update this number too.
    EXPECT_EQ(app_policy.size(), 791u);
    EXPECT_TRUE(app_policy.starts_with(
        "default-src 'self'; img-src 'self' data: blob: thumb: preview: pin: media: "));
    EXPECT_NE(app_policy.find("connect-src 'self' ipc: http://ipc.localhost; frame-src "), std::string::npos);
    EXPECT_TRUE(app_policy.ends_with("http://127.0.0.1:41629/embed/; object-src 'none'; base-uri 'none'; "
                                     "form-action 'none'"));

    // The caller's nonce lands in style-src only. The app's own schemes, checked below, must be
    // absent over HTTP.
    std::string http = app::content_security_policy(app::Transport::Http, "N0nce==");
    EXPECT_NE(
        http.find("style-src 'self' 'unsafe-inline' 'nonce-N0nce=='; script-src 'self'; connect-src 'self';"),
        std::string::npos);
    EXPECT_EQ(http.find("thumb:"), std::string::npos);
    EXPECT_EQ(http.find("ipc:"), std::string::npos);

    auto a = app::new_style_nonce().value();
    auto b = app::new_style_nonce().value();
    // PagesOverHttp cuts exactly 24 characters out of the page, so it depends on this length.
    EXPECT_EQ(a.size(), 24u);
    EXPECT_NE(a, b);
    // Each occurrence of the placeholder is replaced, not just the first.
    EXPECT_EQ(app::with_style_nonce("x __KESTA_STYLE_NONCE__ y __KESTA_STYLE_NONCE__", "N"), "x N y N");
}

TEST(ServeAssets, PagesOverHttp) {
    TestAssets t;
    t.add("/index.html", kPage).add("/assets/index-abc.js", "console.log(1)");
    ServeWorld s(t.store());
    auto c = s.client();

    auto page = c.Get(s.main_base());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const std::string open = "<style nonce=\"";
    std::size_t at = page->body.find(open);
    ASSERT_NE(at, std::string::npos);
    std::string nonce = page->body.substr(at + open.size(), 24);
    // The closing quote right after 24 characters proves that the whole nonce was cut out, neither
    // part of it nor more.
    EXPECT_EQ(page->body.substr(at + open.size() + 24, 2), "\">");
    std::string policy = page->get_header_value("Content-Security-Policy");
    // Header and page must agree: browsers that support nonces ignore 'unsafe-inline' once one is
    // listed, so a style block with a different nonce would be blocked.
    EXPECT_NE(policy.find("'nonce-" + nonce + "'"), std::string::npos);
    EXPECT_EQ(page->body.find("__KESTA_STYLE_NONCE__"), std::string::npos);
    // Every answer of the page has a nonce of its own.
    auto again = c.Get(s.main_base());
    EXPECT_EQ(again->body.find(nonce), std::string::npos);

    auto js = c.Get(s.main_base() + "assets/index-abc.js");
    EXPECT_EQ(js->status, 200);
    EXPECT_EQ(js->body, "console.log(1)");
    EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // A path that names no asset is the page.
    auto other = c.Get(s.main_base() + "settings/general");
    EXPECT_EQ(other->status, 200);
    EXPECT_NE(other->body.find("<div id=\"root\">"), std::string::npos);
    // Plug-in pages never get the interface.
    std::string plugin = s.open_label("plugin:demo_one");
    // The Host header addresses the plug-in's own origin, where the underscore of demo_one is
    // written as a hyphen.
    EXPECT_EQ(c.Get(s.base(plugin), {{"Host", fmt::format("demo-one.localhost:{}", s.port)}})->status, 404);
}

TEST(ServeAssets, EmptyStoreServesNotFound) {
    // Without a store argument the world has no page, so the fallback that answers unknown paths
    // has nothing to give and both requests end in 404.
    ServeWorld s;
    auto c = s.client();
    EXPECT_EQ(c.Get(s.main_base())->status, 404);
    EXPECT_EQ(c.Get(s.main_base() + "assets/index.js")->status, 404);
    // The rest of the server works without pages.
    auto session = c.Get(s.main_base() + "session");
    ASSERT_EQ(session->status, 200);
    // The session carries the support chat's address the Help menu opens.
    auto v = json::parse_value(session->body);
    ASSERT_TRUE(v) << session->body;
    // ASSERT stops the test here, since the next line dereferences the result.
    ASSERT_NE(v->find("supportLink"), nullptr);
    EXPECT_EQ(*v->find("supportLink")->as_string(), app::kSupportLink);
}

// The server never compresses an answer itself: a browser gets the interface's stored Brotli
// stream byte for byte, a client without Brotli the plain file, and the other answers go out as
// they were made, whatever the request accepts.
TEST(ServeAssets, StoredStreamsGoOutAsTheyAre) {
    std::string script;
    // Lines run from "let v0 = 0;" on; names repeat after 97 lines while the numbers keep growing.
    for (int i = 0; i < 50'000; ++i)
        script += fmt::format("let v{} = {};\n", i % 97, i);
    TestAssets t;
    t.add("/index.html", kPage).add("/assets/index-abc.js", script);
    app::AssetStore store = t.store();
    // Refers into the local `store`, which has to live until the stored bytes are compared below.
    const app::AssetEntry& entry = *store.find("/assets/index-abc.js");
    ServeWorld s(store);
    auto c = s.client();
    // By default the client would unpack a compressed body itself; switched off, `body` holds what
    // was actually sent.
    c.set_decompress(false);
    const std::string js = s.main_base() + "assets/index-abc.js";

    auto br = c.Get(js, {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
    ASSERT_TRUE(br);
    EXPECT_EQ(br->status, 200);
    EXPECT_EQ(br->get_header_value("Content-Encoding"), "br");
    // Tells caches to keep the compressed and the plain form apart, since one URL yields either.
    EXPECT_EQ(br->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_EQ(br->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // Built with an explicit length because a compressed stream may contain NUL bytes.
    EXPECT_EQ(br->body, std::string(entry.data, entry.size));

    // Three ways of not accepting Brotli: leaving it out, refusing it with q=0, and an empty
    // header.
    for (const char* accept : {"gzip, deflate", "br;q=0, gzip", ""}) {
        SCOPED_TRACE(accept);
        auto plain = c.Get(js, {{"Accept-Encoding", accept}});
        ASSERT_TRUE(plain);
        EXPECT_FALSE(plain->has_header("Content-Encoding"));
        EXPECT_EQ(plain->body, script);
    }

    const httplib::Headers any{{"Accept-Encoding", "gzip, deflate, br"}};
    // The page gets a new nonce in each answer, so its stored stream cannot be sent as it is, even
    // to a client that takes Brotli.
    auto page = c.Get(s.main_base(), any);
    EXPECT_FALSE(page->has_header("Content-Encoding"));
    EXPECT_NE(page->body.find("<div id=\"root\">"), std::string::npos);
    auto session = c.Get(s.main_base() + "session", any);
    EXPECT_FALSE(session->has_header("Content-Encoding"));
    EXPECT_TRUE(json::parse_value(session->body)) << session->body;
    auto denied = c.Get("/s/00000000000000000000000000000000/session", any);
    EXPECT_EQ(denied->status, 401);
    EXPECT_EQ(denied->body, "unauthorized");
}

TEST(ServeAssets, AcceptEncodingTakesBrotli) {
    // Case and surrounding blanks do not matter, and a zero weight refuses in any spelling: "q=0",
    // "q=0.0" or "q=0.000". The name must match as a whole, so "brotli" fails, and "*" alone does
    // not count as accepting; such clients get the plain file.
    const std::pair<std::string_view, bool> cases[] = {
        {"br", true},
        {"gzip, deflate, br, zstd", true},
        {" BR ;q=0.5", true},
        {"gzip;q=1.0, br;q=1", true},
        {"br;q=0", false},
        {"br; q=0.000", false},
        {"gzip, br;q=0.0", false},
        {"gzip, deflate", false},
        {"brotli", false},
        {"*", false},
        {"", false},
    };
    for (const auto& [value, takes] : cases)
        EXPECT_EQ(app::accepts_brotli(value), takes) << '"' << value << '"';
}
