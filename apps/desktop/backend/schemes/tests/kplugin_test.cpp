/*
 * Sends plug-in page requests through a real SchemeRouter and checks the status, body and headers
 * that come back; the last two tests call the type and label functions directly. A PluginWorld
 * writes plug-in folders to disk, opens a registry over them and puts it in the `plugins` field
 * the router reads, then fetch() makes one request and waits for its answer. Page files may be
 * added once the registry is open, but a rewritten manifest is followed by reload(). Nothing here
 * calls open(), so these answers come without an AppState.
 */
#include "scheme_test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace kesta::app;
using namespace kesta::app::testing;

namespace {

// Sets the length without writing data, so a file as large as the limit is quick to make and reads
// back as zeros. A failed ASSERT returns from this helper alone; the calling test goes on.
void sparse_file(const std::filesystem::path& p, std::uint64_t size) {
    kesta::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
}

// Compared as a whole vector, so the order counts and an extra header fails the test: a refusal
// carries neither the page policy nor "Cache-Control".
const Headers kErrorHeaders{{"Content-Type", "text/plain; charset=utf-8"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"X-DNS-Prefetch-Control", "off"}};

// "demo.frames" reads items, "demo.plain" asks for nothing, "demo.net" may reach one origin.
struct PluginWorld : SchemeWorld {
    // The same object as the inherited `plugins`, kept under its own name so that tests can change
    // grants or reload between requests. Null when opening failed.
    std::shared_ptr<PluginRegistry> registry;
    // The base class is built first, so `dir` already exists when this initializer uses it.
    std::filesystem::path folder = dir / "plugins" / "demo.frames";

    PluginWorld() {
        // Written before install_plugin(), which keeps an index.html it finds.
        write_file(folder / "index.html", "<p>hi</p>");
        write_file(folder / "app.JS", "1;");
        write_file(folder / "style.CSS", "p{}");
        write_file(folder / "README", "readme");
        write_file(folder / ".htaccess", "deny");
        write_file(folder / "img" / "a.png", "PNG");
        write_file(dir / "secret.txt", "secret");
        // Three ways out of the plug-in folder: a file elsewhere in the data folder, a file of the
        // system, and a directory in the middle of a path.
        std::filesystem::create_symlink(dir / "secret.txt", folder / "link.txt");
        std::filesystem::create_symlink("/etc/passwd", folder / "passwd");
        std::filesystem::create_symlink(dir / "photos", folder / "outside");
        install_plugin(dir.path(), "demo.frames", {Permission::ItemsRead});
        install_plugin(dir.path(), "demo.plain");
        install_plugin(dir.path(), "demo.net", {Permission::Network});
        // Replaces the manifest install_plugin() just wrote, which asks for the permission but
        // lists no origins. It has to happen before open_plugins() reads the folder.
        write_file(dir / "plugins" / "demo.net" / "zelvik-plugin.json",
                   R"({"manifestVersion":1,"id":"demo.net","name":"Net","version":"1.0.0",)"
                   R"("permissions":["network"],"network":["https://api.example.com"],)"
                   R"("window":{"entry":"index.html"}})");
        registry = open_plugins(dir.path(), {"demo.frames", "demo.plain", "demo.net"});
        // The router was built with the base class, but its callback reads this field when called,
        // so setting it this late still works.
        plugins = registry;
    }
    // The default label is demo.frames' own window, its id with "_" for "."; a request for another
    // plug-in has to pass that plug-in's label to be served.
    Response fetch(std::string uri, std::string label = "plugin:demo_frames", std::string method = "GET") {
        return call(router, "kplugin", label, Request{std::move(method), std::move(uri), {}});
    }
};

} // namespace

TEST(PluginScheme, ServesTheFilesOfBothAddressForms) {
    PluginWorld w;
    struct Case {
        const char* uri;
        const char* label;
        const char* body;
        const char* type;
    } cases[] = {
        {"kplugin://demo.frames/", "plugin:demo_frames", "<p>hi</p>", "text/html; charset=utf-8"},
        {"kplugin://demo.frames", "plugin:demo_frames", "<p>hi</p>", "text/html; charset=utf-8"},
        {"kplugin://localhost/demo.frames/", "plugin:demo_frames", "<p>hi</p>", "text/html; charset=utf-8"},
        {"kplugin://localhost/demo.frames", "plugin:demo_frames", "<p>hi</p>", "text/html; charset=utf-8"},
        {"kplugin://demo.frames//index.html?x=1#top", "plugin:demo_frames", "<p>hi</p>",
         "text/html; charset=utf-8"},
        {"kplugin://demo.frames/", "plugin-svc:demo_frames", "<p>hi</p>", "text/html; charset=utf-8"},
        {"kplugin://demo.frames/", "plugin-insp:demo_frames", "<p>hi</p>", "text/html; charset=utf-8"},
        {"kplugin://demo.frames/img/a.png", "plugin:demo_frames", "PNG", "image/png"},
        {"http://kplugin.localhost/demo.frames/img/%61.png", "plugin:demo_frames", "PNG", "image/png"},
        {"kplugin://demo.frames/app.JS", "plugin:demo_frames", "1;", "text/javascript; charset=utf-8"},
        {"kplugin://demo.frames/style.CSS", "plugin:demo_frames", "p{}", "text/css; charset=utf-8"},
        {"kplugin://demo.frames/README", "plugin:demo_frames", "readme", "application/octet-stream"},
        {"kplugin://demo.frames/.htaccess", "plugin:demo_frames", "deny", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " " + c.label);
        for (const char* method : {"GET", "HEAD"}) {
            Response r = w.fetch(c.uri, c.label, method);
            EXPECT_EQ(r.status, 200) << method;
            EXPECT_EQ(r.text(), c.body) << method << ": a HEAD request gets the body too";
            EXPECT_EQ(r.header("Content-Type"), c.type);
        }
    }

    // The headers in their order, the page policy from the manifest.
    const std::string policy = csp_for(w.registry->get("demo.frames")->manifest, true);
    Response r = w.fetch("kplugin://demo.frames/");
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/html; charset=utf-8"},
                                  {"Content-Security-Policy", policy},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"Cache-Control", "no-store"},
                                  {"X-DNS-Prefetch-Control", "off"}}));
    // The thumb: and preview: sources come with the right to read items; demo.plain below, without
    // it, gets neither.
    EXPECT_NE(policy.find("img-src 'self' data: blob: thumb: preview:;"), std::string::npos);

    // Returns a copy because header() gives a view into `p`, which ends with the call. A missing
    // header becomes an empty text, so the searches below fail with a message.
    auto policy_of = [&](const char* id, const char* label) {
        Response p = w.fetch(fmt::format("kplugin://{}/", id), label);
        EXPECT_EQ(p.status, 200) << id;
        return std::string(p.header("Content-Security-Policy").value_or(""));
    };
    const std::string plain = policy_of("demo.plain", "plugin:demo_plain");
    EXPECT_NE(plain.find("img-src 'self' data: blob:; media-src 'self' data: blob:;"), std::string::npos)
        << plain;
    // The ";" straight after "ipc:" is the point: it shows that no origin follows.
    EXPECT_NE(plain.find("connect-src ipc:;"), std::string::npos) << plain;
    const std::string net = policy_of("demo.net", "plugin:demo_net");
    EXPECT_NE(net.find("connect-src ipc: https://api.example.com;"), std::string::npos) << net;
}

// The markup the engine parses as a document comes without its frames; other files as they are.
TEST(PluginScheme, HtmlAndSvgComeWithoutFrames) {
    PluginWorld w;
    const std::string frame = R"(<iframe src="http://a.test/"></iframe>)";
    write_file(w.folder / "frames.HTM", "<p>" + frame);
    write_file(w.folder / "pic.svg", "<svg><foreignObject>" + frame + "</foreignObject></svg>");
    write_file(w.folder / "page.js", "'" + frame + "';");
    // Just the "<" of the opening tag is escaped, which is enough for a parser to see text; the
    // closing tag stays. Each frame makes the body three bytes longer than the file.
    const std::string defused = R"(&lt;iframe src="http://a.test/"></iframe>)";
    EXPECT_EQ(w.fetch("kplugin://demo.frames/frames.HTM").text(), "<p>" + defused);
    EXPECT_EQ(w.fetch("kplugin://demo.frames/pic.svg").text(),
              "<svg><foreignObject>" + defused + "</foreignObject></svg>");
    // In a script the same markup is a string's value, and escaping it would change what the
    // program computes.
    EXPECT_EQ(w.fetch("kplugin://demo.frames/page.js").text(), "'" + frame + "';");
}

// The 400 rows cover escapes that are not hex, are cut short or decode to invalid UTF-8 ("%ff"),
// an address without a host, and ids that break the rules: "localhost", a capital letter, two
// characters, a leading "-".
TEST(PluginScheme, Refusals) {
    PluginWorld w;
    const std::string own = "plugin files are served to that plugin's own window only";
    // Label and id must agree before the registry matters: "not.installed" with its own label gets
    // past that check and fails as not enabled. Paths are checked after decoding, so
    // "%2E%2E/secret.txt" is reported as "../secret.txt", and "img/../index.html" is refused
    // although it would stay inside the folder. No "x.jpg" is created, yet "outside/x.jpg" is
    // refused for its link and not as missing.
    struct Case {
        std::string uri;
        std::string label;
        std::string method;
        int status;
        std::string body;
    } cases[] = {
        {"kplugin://demo.frames/", "plugin:demo_frames", "POST", 405, "method not allowed"},
        {"kplugin://demo.frames/", "plugin:demo_frames", "PUT", 405, "method not allowed"},
        {"kplugin://demo.frames/a%G1.js", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://demo.frames/a%4", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://demo.frames/a%", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://demo.frames/a%ff", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin:/demo.frames/index.html", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://localhost/localhost/", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://localhost/Demo.frames/", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://localhost/", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://ab/", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://-demo/", "plugin:demo_frames", "GET", 400, "bad plugin url"},
        {"kplugin://demo.frames/", "main", "GET", 403, own},
        {"kplugin://demo.frames/", "item-3", "GET", 403, own},
        {"kplugin://demo.frames/", "plugin:demo_plain", "GET", 403, own},
        {"kplugin://demo.plain/", "plugin:demo_frames", "GET", 403, own},
        {"kplugin://demo.frames/", "plugin:demo.frames", "GET", 403, own},
        {"kplugin://not.installed/", "plugin:not_installed", "GET", 403, "plugin not enabled"},
        {"kplugin://demo.frames/missing.js", "plugin:demo_frames", "GET", 404, "not found"},
        {"kplugin://demo.frames/img", "plugin:demo_frames", "GET", 404, "not found"},
        {"kplugin://demo.frames/%2E%2E/secret.txt", "plugin:demo_frames", "GET", 404,
         R"(invalid: unsafe path "../secret.txt")"},
        {"kplugin://demo.frames/img/%2e%2e/index.html", "plugin:demo_frames", "GET", 404,
         R"(invalid: unsafe path "img/../index.html")"},
        {"kplugin://demo.frames/link.txt", "plugin:demo_frames", "GET", 404,
         R"(invalid: symlink in path "link.txt")"},
        {"kplugin://demo.frames/passwd", "plugin:demo_frames", "GET", 404,
         R"(invalid: symlink in path "passwd")"},
        {"kplugin://demo.frames/outside/x.jpg", "plugin:demo_frames", "GET", 404,
         R"(invalid: symlink in path "outside/x.jpg")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri + " " + c.label + " " + c.method);
        Response r = w.fetch(c.uri, c.label, c.method);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text(), c.body);
        EXPECT_EQ(r.headers, kErrorHeaders);
    }

    // Disabled, then not granted, then a manifest that no longer loads.
    ASSERT_TRUE(w.registry->set_enabled("demo.frames", false));
    EXPECT_EQ(w.fetch("kplugin://demo.frames/").text(), "plugin not enabled");
    // Granting also enables the plug-in again, so the withdrawn grant on the next line is what
    // refuses the request.
    ASSERT_TRUE(w.registry->set_granted("demo.frames", true));
    ASSERT_TRUE(w.registry->set_granted("demo.frames", false));
    EXPECT_EQ(w.fetch("kplugin://demo.frames/").text(), "plugin not enabled");
    // Granted once more, which leaves the broken manifest as the one reason to refuse.
    ASSERT_TRUE(w.registry->set_granted("demo.frames", true));
    write_file(w.folder / "zelvik-plugin.json", "{");
    w.registry->reload();
    Response r = w.fetch("kplugin://demo.frames/");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.text(), "plugin not enabled");

    // A world that never opened a registry: its callback returns null, and a request that is
    // otherwise valid gets 503 instead of 403.
    SchemeWorld bare;
    r = call(bare.router, "kplugin", "plugin:demo_frames", Request{"GET", "kplugin://demo.frames/", {}});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.text(), "plugins unavailable");
}

// Served while the application is locked: plug-in pages are not the library's.
TEST(PluginScheme, IgnoresTheApplicationLock) {
    PluginWorld w;
    auto lock = AppLock::load(w.dir / "app-lock.json");
    // The lock has to be handed to the app; without this the 200 below would prove nothing.
    w.app.manage(lock);
    lock->set_locked(true);
    EXPECT_EQ(w.fetch("kplugin://demo.frames/").status, 200);
}

// The whole file, read from the descriptor that was checked: exactly the limit is served, a byte
// more is refused, and a small file costs only its own size.
TEST(PluginScheme, ReadsWholeFilesUpToTheLimit) {
    PluginWorld w;
    // One byte more than 1 MiB, so reading in power-of-two pieces up to that size leaves a last
    // byte to fetch. The 26-letter cycle does not divide such pieces, so a repeated or misplaced
    // one shows: offset 65536 holds "q", not "a".
    std::string pattern(1'048'577, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>('a' + i % 26);
    write_file(w.folder / "big.txt", pattern);
    write_file(w.folder / "empty.txt", "");
    sparse_file(w.folder / "exact.bin", kPluginFileLimit);
    sparse_file(w.folder / "over.bin", kPluginFileLimit + 1);

    Response r = w.fetch("kplugin://demo.frames/empty.txt");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body_size(), 0u);
    r = w.fetch("kplugin://demo.frames/big.txt");
    EXPECT_EQ(r.status, 200);
    // Checked before the text, because text() is empty for a file span and would hide the real
    // cause.
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(r.body));
    EXPECT_EQ(r.text(), pattern);
    // The size is enough here, as the content is nothing but zeros.
    r = w.fetch("kplugin://demo.frames/exact.bin");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body_size(), kPluginFileLimit);
    r = w.fetch("kplugin://demo.frames/over.bin");
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.text(), "file too large");
}

// The type follows the last dot of the file name, in any case: "a.min.js.map" counts as "map". A
// dot in a folder name ("a.css/b"), a leading dot alone (".htaccess") or a final one ("name.")
// gives no extension, and an unknown one such as "gz" falls back to the same binary type.
TEST(PluginScheme, MimeForTakesTheLastExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/p/index.html", "text/html; charset=utf-8"},
        {"a.HTM", "text/html; charset=utf-8"},
        {"x/app.mjs", "text/javascript; charset=utf-8"},
        {"style.CSS", "text/css; charset=utf-8"},
        {"a.min.js.map", "application/json"},
        {"a.json", "application/json"},
        {"m.wasm", "application/wasm"},
        {"i.svg", "image/svg+xml"},
        {"i.JPEG", "image/jpeg"},
        {"i.ico", "image/x-icon"},
        {"f.woff2", "font/woff2"},
        {"v.webm", "video/webm"},
        {"s.mp3", "audio/mpeg"},
        {"notes.md", "text/plain; charset=utf-8"},
        {".hidden.css", "text/css; charset=utf-8"},
        {".htaccess", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"..", "application/octet-stream"},
        {"name.", "application/octet-stream"},
        {"a.css/b", "application/octet-stream"},
        {"a.c\xC3ss", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mime_for(c.path), c.type) << c.path;
}

// The part after the prefix has its "_" turned into "." and must then be a valid id: "a_b_c" gives
// "a.b.c", while "_abc" would give ".abc" and is refused. A label that already holds a dot names
// no plug-in, so one id cannot be written two ways.
TEST(PluginScheme, LabelsNameTheirPlugin) {
    struct Case {
        const char* label;
        // Empty when the label names no plug-in.
        std::optional<std::string> id;
    } labels[] = {{"plugin:demo_frames", "demo.frames"}, {"plugin-svc:abc", "abc"},
                  {"plugin-insp:a_b_c", "a.b.c"},        {"plugin:demo.frames", std::nullopt},
                  {"plugin:ab", std::nullopt},           {"plugin:local_host", "local.host"},
                  {"plugin:localhost", std::nullopt},    {"main", std::nullopt},
                  {"plugin:_abc", std::nullopt}};
    for (const auto& c : labels)
        EXPECT_EQ(id_from_label(c.label), c.id) << c.label;
}
