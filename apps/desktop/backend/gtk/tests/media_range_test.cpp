/*
 * Checks how library media is served in byte ranges, at three levels. Most tests call the scheme
 * router in process and compare status, headers and body, while one test calls the parsing and
 * reading helpers directly, to reach numbers no real file could have. The last test starts the
 * loopback HTTP listener and sends real requests through it, so the same router answers behind a
 * port, a view token and a Host check. Test files are made on disk and entered in a library first,
 * because requests name an item id and not a path.
 */
#include "gtk/media_listener.hpp"
#include "scheme_test_support.hpp"
#include "schemes/http_range.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace kesta::app;
using namespace kesta::app::testing;

namespace {

// Sets the length with ftruncate and writes no data, so a file of 100 MB takes next to no disk
// space where the file system supports holes; its bytes read as zero. A failed ASSERT here returns
// from this helper only, and the calling test goes on.
void sparse_media_file(const std::filesystem::path& p, std::uint64_t size) {
    std::filesystem::create_directories(p.parent_path());
    kesta::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
}

// Opens its library on construction, so a test can add items at once. Requests go out under the
// label "main" unless a test names another.
struct MediaWorld : SchemeWorld {
    MediaWorld() { open(); }
    Response media(std::int64_t id, Headers headers = {}, std::string_view label = "main") {
        return call(router, "media", label,
                    Request{"GET", fmt::format("media://localhost/{}?v=1", id), headers});
    }
};

} // namespace

// A range that reads and meets the file gives 206, one that reads but covers no byte gives 416,
// and one that does not read as a single range is ignored and gives the whole file with 200. In 10
// bytes, "-3" starts at 10 - 3 = 7, "-20" is cut to the whole file yet stays a 206, and "10-"
// starts just past the last byte, 9.
TEST(Scheme, MediaRangeTenByteFile) {
    MediaWorld w;
    std::int64_t id = w.item("clip.mp4", "0123456789");
    struct Case {
        std::optional<std::string> range;
        int status;
        std::string body;
        std::optional<std::string> content_range;
    } cases[] = {
        {"bytes=0-", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=-20", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=-0", 416, "", "bytes */10"},
        {"bytes=5-2", 200, "0123456789", std::nullopt},
        {"bytes=0-1,4-5", 200, "0123456789", std::nullopt},
        {"bytes=a-", 200, "0123456789", std::nullopt},
        {"items=0-3", 200, "0123456789", std::nullopt},
        {"bytes=3-100", 206, "3456789", "bytes 3-9/10"},
        {" bytes= 2 - 4 ", 206, "234", "bytes 2-4/10"},
        {"bytes=+2-+3", 206, "23", "bytes 2-3/10"},
        {"bytes=-", 200, "0123456789", std::nullopt},
        {"bytes=1-\x01", 200, "0123456789", std::nullopt}, // a control byte: the header counts as absent
        {std::nullopt, 200, "0123456789", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.value_or("(none)"));
        Headers h;
        if (c.range)
            h.emplace_back("range", *c.range);
        Response r = w.media(id, h);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text(), c.body);
        // Both sides are optional, so a nullopt in the table demands that the header is absent,
        // not merely empty.
        EXPECT_EQ(r.header("Content-Range"), c.content_range);
        if (c.status == 416) {
            EXPECT_EQ(r.headers.size(), 1u) << "a 416 carries Content-Range only";
        } else {
            // The length is that of the piece sent, not of the file: "bytes=-3" must announce 3.
            EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
        }
    }
}

// A file above the whole-file limit is answered with a first piece of 4 MiB and status 206 even
// when the request has no Range header. The upper-case "MP4" must still map to video/mp4.
TEST(Scheme, MediaRangeLargeAndEmptyFiles) {
    MediaWorld w;
    sparse_media_file(w.photos / "big.MP4", 104'857'600);
    std::int64_t big = add_item(*w.lib, w.folder, "big.MP4", "MP4", 104'857'600, 0);
    Response r = w.media(big);
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("Content-Range"), "bytes 0-4194303/104857600");
    EXPECT_EQ(r.header("Content-Length"), "4194304");
    EXPECT_EQ(r.header("Content-Type"), "video/mp4");
    // An open-ended range gets one piece as well: 4194304 + 4194304 - 1 = 8388607 is its last
    // byte.
    r = w.media(big, {{"Range", "bytes=4194304-"}});
    EXPECT_EQ(r.header("Content-Range"), "bytes 4194304-8388607/104857600");

    // Exactly 64 MiB is still sent whole, which fixes the limit as inclusive.
    sparse_media_file(w.photos / "exact.mp4", 67'108'864);
    std::int64_t exact = add_item(*w.lib, w.folder, "exact.mp4", "mp4", 67'108'864, 0);
    r = w.media(exact);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body_size(), 67'108'864u);
    EXPECT_FALSE(r.header("Content-Range"));

    std::int64_t empty = w.item("empty.mp4", "");
    r = w.media(empty);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body_size(), 0u);
    // Without a Range header an empty file is a plain 200; with one, even offset 0 lies past the
    // end, so nothing can satisfy it.
    r = w.media(empty, {{"Range", "bytes=0-"}});
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.header("Content-Range"), "bytes */0");
}

TEST(Scheme, MediaRangeTypesOriginsAndErrors) {
    MediaWorld w;
    std::int64_t font = w.item("face.ttf", "font");
    std::int64_t video = w.item("v.mp4", "vid");
    std::int64_t jpeg = w.item("p.jpg", "jpg");
    std::int64_t gone = w.item("gone.mp4", "x");
    // The library row stays while the file goes, so the 404 below carries the system's error text
    // and differs from the "unknown id" of a missing row.
    std::filesystem::remove(w.photos / "gone.mp4");

    Response r = w.media(font, {{"Origin", "zelvik://app"}});
    // The whole list is compared, so an extra header or a changed order fails too.
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", "font/ttf"},
                                  {"Accept-Ranges", "bytes"},
                                  {"X-Content-Type-Options", "nosniff"},
                                  {"Cache-Control", "no-cache"},
                                  {"Content-Length", "4"},
                                  {"Access-Control-Allow-Origin", "zelvik://app"},
                                  {"Vary", "Origin"}}));
    EXPECT_FALSE(w.media(font, {{"Origin", "https://evil.example"}}).header("Access-Control-Allow-Origin"));
    // The app's own origin is allowed for the font above but not for a video: the grant depends on
    // the media type as well as on the origin.
    EXPECT_FALSE(w.media(video, {{"Origin", "zelvik://app"}}).header("Access-Control-Allow-Origin"));

    // Serve mode's loopback page origins count only when the router is told its port.
    SchemeRouter served(w.app, w.blocking, {page_origins(4711), {}, {}});
    r = call(
        served, "media", "main",
        Request{"GET", fmt::format("media://localhost/{}", font), {{"Origin", "http://localhost:4711"}}});
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://localhost:4711");

    struct Case {
        std::string uri;
        std::string label;
        int status;
        std::string body;
    } cases[] = {
        {fmt::format("media://localhost/{}", jpeg), "main", 415, "not a web media type"},
        {fmt::format("media://localhost/{}", gone), "main", 404, "No such file or directory (os error 2)"},
        {"media://localhost/", "main", 400, "bad id"},
        {"media://localhost/999", "main", 404, "unknown id"},
        {fmt::format("media://localhost/{}?l=nope", video), "main", 409, "library switched"},
        {fmt::format("media://localhost/{}", video), "pinterest", 403, "pinterest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        r = get(w.router, "media", c.label, c.uri);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text(), c.body);
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    }
    // Locking comes last because the table above needs this video unlocked to reach its 409 and
    // 403 answers.
    w.lock_item(video);
    EXPECT_EQ(w.media(video).text(), "folder locked");
}

TEST(Scheme, MediaRangeParseAndHelpers) {
    using K = RangeRequest::Kind;
    // Ends are inclusive, so a 4 MiB piece from 0 stops at 4194303. The next line shows that an
    // explicit, larger end is cut to the same piece.
    EXPECT_EQ(parse_range("bytes=0-", 100'000'000), (RangeRequest{K::Partial, 0, 4'194'303}));
    EXPECT_EQ(parse_range("bytes=0-99999999", 100'000'000), (RangeRequest{K::Partial, 0, 4'194'303}));
    // 18446744073709551615 is the largest 64-bit value: as a suffix length it is cut to the file's
    // 10 bytes. One more does not fit, so the range counts as unreadable and the whole file is
    // meant.
    EXPECT_EQ(parse_range("bytes=-18446744073709551615", 10), (RangeRequest{K::Partial, 0, 9}));
    EXPECT_EQ(parse_range("bytes=-18446744073709551616", 10), (RangeRequest{K::Full}));
    EXPECT_EQ(parse_range("bytes=18446744073709551615-", 10), (RangeRequest{K::Unsatisfiable}));
    EXPECT_EQ(parse_range("bytes=5", 10), (RangeRequest{K::Full}));
    // Pieces near the top of the 64-bit range end at the file's end instead of wrapping.
    const std::uint64_t huge = 0xFFFF'FFFF'FFFF'FFF0u;
    // The start lies 752 bytes before the end, and adding a 4 MiB piece to it would pass 2^64. A
    // wrapped sum would put the end before the start.
    EXPECT_EQ(parse_range("bytes=-752", huge), (RangeRequest{K::Partial, huge - 752, huge - 1}));
    EXPECT_EQ(parse_range("bytes=18446744073709551000-", huge),
              (RangeRequest{K::Partial, 18'446'744'073'709'551'000u, huge - 1}));
    EXPECT_EQ(parse_range("Bytes=0-1", 10), (RangeRequest{K::Full}));

    EXPECT_EQ(file_extension("a.MP4"), "mp4");
    EXPECT_EQ(file_extension(".mp4"), std::nullopt);
    EXPECT_EQ(file_extension("noext"), std::nullopt);
    EXPECT_EQ(file_extension("bad\xff.mp4"), std::nullopt);

    // A file that ends before the span yields what it has.
    kesta::TempDir dir{"kesta-span"};
    write_file(dir / "f", "abc");
    kesta::UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY));
    EXPECT_EQ(read_span(fd.get(), 1, 100).value(), (std::vector<std::uint8_t>{'b', 'c'}));
    // Starting past the end is an empty success, not an error.
    EXPECT_TRUE(read_span(fd.get(), 5, 9).value().empty());

    // The buffer is sized from the file, never from the caller's limit: a whole-file request of
    // 1 KiB with a 64 MiB upper bound costs about 1 KiB, and a piece inside a file its own length.
    write_file(dir / "small", std::string(1024, 'x'));
    kesta::UniqueFd small(::open((dir / "small").c_str(), O_RDONLY));
    auto whole = read_span(small.get(), 0, kMediaWholeLimit - 1).value();
    EXPECT_EQ(whole.size(), 1024u);
    EXPECT_LT(whole.capacity(), 65'536u);
    // Only 1024 - 1000 = 24 bytes remain from this offset, and the capacity check below holds the
    // buffer near that size.
    auto piece = read_span(small.get(), 1000, kMediaWholeLimit).value();
    EXPECT_EQ(piece.size(), 24u);
    EXPECT_LT(piece.capacity(), 65'536u);
    EXPECT_TRUE(read_span(small.get(), 2000, kMediaWholeLimit).value().empty());

    EXPECT_TRUE(token_matches("abc123", "abc123"));
    EXPECT_FALSE(token_matches("abc124", "abc123"));
    // Two empty strings are equal, yet they must not match, so an empty token never grants access.
    EXPECT_FALSE(token_matches("", ""));
    EXPECT_TRUE(loopback_host_ok("127.0.0.1:8080", 8080));
    EXPECT_TRUE(loopback_host_ok("localhost:8080", 8080));
    EXPECT_FALSE(loopback_host_ok("evil.example:8080", 8080));
    EXPECT_FALSE(loopback_host_ok("127.0.0.1:8081", 8080));
}

TEST(Scheme, MediaListenerServesTheSchemeToTokensOfOpenWebViews) {
    MediaWorld w;
    std::int64_t id = w.item("clip.mp4", "0123456789");
    gtk::MediaListener listener;
    auto port = listener.start();
    ASSERT_TRUE(port) << port.error();
    const std::string token = listener.add_view("main");
    const std::string base = listener.base_of(token);
    ASSERT_EQ(base, fmt::format("http://127.0.0.1:{}/m/{}/", *port, token));
    const std::string path = fmt::format("/m/{}/{}?v=1", token, id);
    httplib::Client c("127.0.0.1", *port);

    // Until the library is open there is no router to ask.
    auto r = c.Get(path);
    // The client's result is false when no HTTP answer arrived at all, so this must hold before
    // the status is read.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);

    // The router is passed by address. It belongs to `w`, which is declared before the listener
    // and so outlives it.
    listener.set_router(&w.router);
    r = c.Get(path, httplib::Headers{{"Range", "bytes=2-4"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body, "234");
    EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 2-4/10");
    // Ranges the HTTP library cannot read reach the scheme, whose rule sends the whole file; one it
    // reads but the file cannot satisfy is the scheme's own 416.
    for (const char* range : kUnreadableRanges) {
        SCOPED_TRACE(range);
        auto whole = c.Get(path, httplib::Headers{{"Range", range}});
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->status, 200);
        EXPECT_EQ(whole->body, "0123456789");
    }
    r = c.Get(path, httplib::Headers{{"Range", "bytes=20-"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 416);

    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {fmt::format("/m/{}x/{}", token, id), {}, 401}, // not a token of any view
        {fmt::format("/m/{}", token), {}, 401},
        {fmt::format("/s/{}/{}", token, id), {}, 401},
        {path, {{"Host", "evil.example:80"}}, 421}, // a rebound name
        {path, {{"Host", fmt::format("localhost:{}", *port)}}, 206 /* with the Range below */},
    };
    for (auto& c2 : cases) {
        SCOPED_TRACE(c2.path);
        // With this one-byte range an accepted request answers 206, as in the localhost row; the
        // refusals keep their own status although the range is valid.
        c2.headers.emplace("Range", "bytes=0-0");
        auto got = c.Get(c2.path, c2.headers);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->status, c2.status);
    }
    // Only reads are routed at all.
    auto post = c.Post(path, "", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 404);

    // A closed web view's token opens nothing any more.
    listener.remove_view(token);
    r = c.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    listener.stop();
}
