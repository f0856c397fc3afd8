/*
 * Sends requests to the "kplugin" scheme through a router and checks status, body and headers
 * against plugin files in a temporary folder. A request carries a window label as well as an
 * address, and the scheme compares the two: a plugin's files go to windows labelled for that
 * plugin. Each test builds its own PluginWorld, so disabling, revoking or breaking a plugin in one
 * test does not reach the next. Sizes are probed on both sides of the limits, where an off-by-one
 * would show.
 */
#include "scheme_test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace kesta::app;
using namespace kesta::app::testing;

namespace {

// Sets the length without writing any bytes, so a file of 50 MiB costs next to nothing where the
// file system supports holes. The function returns void because ASSERT macros need that; a failed
// ASSERT leaves this helper but not the calling test.
void sparse_file(const std::filesystem::path& p, std::uint64_t size) {
    kesta::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
}

// Order matters in the constructor: the files and manifests are on disk before the registry is
// opened, and the registry is handed to the app before the first fetch. `folder` can use `dir` in
// its initializer because the base class is built first.
struct PluginWorld : SchemeWorld {
    std::shared_ptr<PluginRegistry> registry;
    std::filesystem::path folder = dir / "plugins" / "demo.frames";

    PluginWorld() {
        write_file(folder / "index.html", "<p>hi</p>");
        // The upper-case extension checks that the content type is found without regard to case.
        write_file(folder / "app.JS", "1;");
        write_file(folder / "img" / "a.png", "PNG");
        write_file(folder / "LICENSE", "text");
        write_file(dir / "secret.txt", "secret");
        // The link's target exists, so a refusal of link.txt comes from the link itself and not
        // from a missing file.
        std::filesystem::create_symlink(dir / "secret.txt", folder / "link.txt");
        write_file(folder / "other" / "b.txt", "b");
        install_plugin(dir.path(), "demo.frames", {Permission::ItemsRead});
        install_plugin(dir.path(), "other.one", {Permission::ItemsRead});
        registry = open_plugins(dir.path(), {"demo.frames", "other.one"});
        app.manage(registry);
    }
    // The default label is the plugin id "demo.frames" with its dot written as an underscore, so
    // callers name a label only when they test another window.
    Response fetch(std::string uri, std::string label = "plugin:demo_frames", std::string method = "GET") {
        return call(router, "kplugin", label, Request{std::move(method), std::move(uri), {}});
    }
};

} // namespace

// The plugin id may stand as the host or as the first path segment after "localhost", and the http
// form with the host "kplugin.localhost" works like the latter. An empty path serves index.html,
// "%61" is decoded to "a", and a name without an extension gets the generic binary type.
TEST(Scheme, KpluginAddressForms) {
    PluginWorld w;
    struct Case {
        const char* uri;
        int status;
        const char* body;
        const char* type;
    } cases[] = {
        {"kplugin://localhost/demo.frames", 200, "<p>hi</p>", "text/html; charset=utf-8"},
        {"kplugin://localhost/demo.frames/", 200, "<p>hi</p>", "text/html; charset=utf-8"},
        {"kplugin://demo.frames/", 200, "<p>hi</p>", "text/html; charset=utf-8"},
        {"kplugin://demo.frames/img/a.png", 200, "PNG", "image/png"},
        {"kplugin://localhost/demo.frames/img/a.png", 200, "PNG", "image/png"},
        {"http://kplugin.localhost/demo.frames/img/%61.png", 200, "PNG", "image/png"},
        {"kplugin://demo.frames/app.JS", 200, "1;", "text/javascript; charset=utf-8"},
        {"kplugin://demo.frames/LICENSE", 200, "text", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        Response r = w.fetch(c.uri);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text(), c.body);
        EXPECT_EQ(r.header("Content-Type"), c.type);
    }
    // The inspector label belongs to the same plugin and is let in too; HEAD is accepted next to
    // GET.
    Response r = w.fetch("kplugin://demo.frames/", "plugin-insp:demo_frames", "HEAD");
    ASSERT_EQ(r.status, 200);
    // Stops the test before headers[1] is read from a shorter list, and makes a header added or
    // dropped later fail here.
    ASSERT_EQ(r.headers.size(), 5u);
    EXPECT_EQ(r.headers[1].first, "Content-Security-Policy");
    EXPECT_NE(r.headers[1].second.find("img-src 'self' data: blob: thumb: preview:"), std::string::npos);
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("X-DNS-Prefetch-Control"), "off");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
}

TEST(Scheme, KpluginRefusals) {
    PluginWorld w;
    // "a%6" is a cut-off escape and "a%ff" decodes to a byte that is not UTF-8, so both fail as
    // addresses. "%2e%2e" is decoded before the path check: the message shows "..", and the path
    // is refused although it would end inside the plugin folder.
    struct Case {
        std::string uri;
        std::string label;
        std::string method;
        int status;
        std::string body;
    } cases[] = {
        {"kplugin://demo.frames/", "plugin:demo_frames", "POST", 405, "method not allowed"},
        {"kplugin://localhost/Demo.frames/", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://localhost/localhost/", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://localhost/demo.frames/a%6", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://localhost/demo.frames/a%ff", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin:/demo.frames/index.html", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://demo.frames/", "plugin:other_one", "GET", 403,
         "plugin files are served to that plugin's own window only"},
        {"kplugin://demo.frames/", "main", "GET", 403,
         "plugin files are served to that plugin's own window only"},
        {"kplugin://demo.frames/missing.js", "plugin:demo_frames", "GET", 404, "not found"},
        {"kplugin://demo.frames/img", "plugin:demo_frames", "GET", 404, "not found"},
        {"kplugin://demo.frames/link.txt", "plugin:demo_frames", "GET", 404,
         R"(invalid: symlink in path "link.txt")"},
        {"kplugin://demo.frames/img/../../../secret.txt", "plugin:demo_frames", "GET", 404,
         R"(invalid: unsafe path "img/../../../secret.txt")"},
        {"kplugin://demo.frames/img/%2e%2e/index.html", "plugin:demo_frames", "GET", 404,
         R"(invalid: unsafe path "img/../index.html")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri + " " + c.label);
        Response r = w.fetch(c.uri, c.label, c.method);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text(), c.body);
        // Compares the whole list, order included, so a refusal carries neither the content
        // security policy nor the Cache-Control header of a served file.
        EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/plain; charset=utf-8"},
                                      {"X-Content-Type-Options", "nosniff"},
                                      {"X-DNS-Prefetch-Control", "off"}}));
    }

    // Disabled, then not granted, then a manifest that no longer loads.
    ASSERT_TRUE(w.registry->set_enabled("demo.frames", false));
    EXPECT_EQ(w.fetch("kplugin://demo.frames/").text(), "plugin not enabled");
    ASSERT_TRUE(w.registry->set_granted("demo.frames", true));
    ASSERT_TRUE(w.registry->set_granted("demo.frames", false));
    EXPECT_EQ(w.fetch("kplugin://demo.frames/").text(), "plugin not enabled");
    // Granted again first, so that a missing grant cannot be the reason for the next refusal.
    ASSERT_TRUE(w.registry->set_granted("demo.frames", true));
    // A lone brace is not complete JSON. The reload has to follow the write so that the registry
    // meets the broken manifest.
    write_file(w.folder / "zelvik-plugin.json", "{");
    w.registry->reload();
    EXPECT_EQ(w.fetch("kplugin://demo.frames/").text(), "plugin not enabled");

    // A world without a managed registry answers 503: the service is absent, which differs from a
    // plugin that is refused.
    SchemeWorld bare;
    Response r =
        call(bare.router, "kplugin", "plugin:demo_frames", Request{"GET", "kplugin://demo.frames/", {}});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.text(), "plugins unavailable");
}

TEST(Scheme, KpluginSizeLimitAndLabels) {
    PluginWorld w;
    // 52,428,800 is 50 * 1024 * 1024. The limit is inclusive: exactly that size is served, one
    // byte more gives 413.
    sparse_file(w.folder / "exact.bin", 52'428'800);
    sparse_file(w.folder / "over.bin", 52'428'801);
    Response r = w.fetch("kplugin://demo.frames/exact.bin");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body_size(), 52'428'800u);
    r = w.fetch("kplugin://demo.frames/over.bin");
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.text(), "file too large");

    // Underscores in the label turn back into dots, so a label that already has a dot is refused.
    // "ab" is too short while "abc" passes, and "_abc" would give an id with a leading dot.
    // "localhost" is refused because the address form uses it as a host, yet "local_host" becomes
    // "local.host" and is fine.
    struct Case {
        const char* label;
        std::optional<std::string> id;
    } labels[] = {{"plugin:demo_frames", "demo.frames"}, {"plugin-svc:abc", "abc"},
                  {"plugin-insp:a_b_c", "a.b.c"},        {"plugin:demo.frames", std::nullopt},
                  {"plugin:ab", std::nullopt},           {"plugin:local_host", "local.host"},
                  {"plugin:localhost", std::nullopt},    {"main", std::nullopt},
                  {"plugin:_abc", std::nullopt}};
    for (const auto& c : labels)
        EXPECT_EQ(id_from_label(c.label), c.id) << c.label;
}

// Files are read by their own size: small ones whole, from 1 MiB on as a span of the file the
// scheme opened, which keeps answering with what was checked even when the path is replaced.
TEST(Scheme, KpluginReadsByFileSize) {
    PluginWorld w;
    // The letters repeat every 26 bytes, which does not divide a power of two: data shifted by
    // 4096 bytes would be 14 letters off and fail the comparison.
    auto patterned = [&](const char* name, std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>('a' + i % 26);
        write_file(w.folder / name, bytes);
        return bytes;
    };
    write_file(w.folder / "empty.txt", "");
    // Exactly 1 MiB, and below it one byte more. The smaller one is compared by content; the
    // larger must also arrive as a FileSpan.
    const std::string small = patterned("small.txt", 1'048'576);
    const std::string big = patterned("big.txt", 1'048'577);

    Response r = w.fetch("kplugin://demo.frames/empty.txt");
    EXPECT_EQ(r.status, 200);
    // An empty file is a valid answer with no body, not a 404.
    EXPECT_EQ(r.body_size(), 0u);
    r = w.fetch("kplugin://demo.frames/small.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.text(), small);

    r = w.fetch("kplugin://demo.frames/big.txt");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Security-Policy").has_value(), true);
    const auto* span = std::get_if<FileSpan>(&r.body);
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->offset, 0u);
    EXPECT_EQ(span->length, big.size());
    // Checks both the pointer and the descriptor it holds, since pread below uses them.
    ASSERT_TRUE(span->file && *span->file);
    write_file(w.folder / "swap.txt", "other");
    // The rename puts a new file under the name, while the open descriptor still refers to the old
    // one. Writing into big.txt in place would change the very file the descriptor reads and prove
    // nothing.
    std::filesystem::rename(w.folder / "swap.txt", w.folder / "big.txt");
    std::string got(big.size(), '\0');
    // Reads through the descriptor that the response still holds; `r` must not be reassigned
    // before this.
    EXPECT_EQ(::pread(span->file->get(), got.data(), got.size(), 0), static_cast<ssize_t>(big.size()));
    EXPECT_EQ(got, big);
}
