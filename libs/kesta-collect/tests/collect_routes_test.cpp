// Bookmarks, folders, tags, reveal and status. CollectRoutes needs no network (a blocked cover
// address fails inside the guard); CollectRoutesNet downloads covers from the fixture web server
// on 192.0.2.10:8080 and runs only inside scripts/with-netns (ctest's CollectRoutesNet entry).
#include "kesta/base/base64.hpp"
#include "kesta/base/json.hpp"
#include "kesta/collect/http.hpp"
#include "kesta/collect/routes.hpp"

#include "fixture_web.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

namespace routes_test {

using namespace kesta::collect;
namespace json = kesta::json;

// A sink whose answers are set before a call and whose recorded calls are read after it. Calls
// that can be refused are recorded before the refusal is returned, so a test can tell a refusal by
// the sink from one the handler made without asking it.
class RouteSink final : public CollectSink {
public:
    // What the sink answers.
    std::optional<SinkRefusal> bookmark_error;
    bool bookmark_existed = false;
    std::vector<VFolder> folders;
    std::optional<SinkRefusal> folder_error;
    std::vector<std::string> tag_names;
    std::optional<SinkRefusal> reveal_refusal;
    CollectStatus state;

    // What it was asked.
    std::vector<ImportMeta> bookmarks;
    // Runs parallel to bookmarks: covers[i] came with bookmarks[i], and an empty optional means
    // that no cover was passed on.
    std::vector<std::optional<CoverPicture>> covers;
    // One pair for each call of saved: the ids added, then the ids that were there already.
    std::vector<std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>> saved_calls;
    std::vector<std::pair<std::optional<std::int64_t>, std::string>> created;
    std::vector<std::vector<std::int64_t>> revealed;

    CollectStatus status() override { return state; }
    std::vector<VFolder> vfolders() override { return folders; }
    std::vector<std::string> tags() override { return tag_names; }
    void show_pairing_code(std::string_view, std::string_view) override {}
    void pairing_finished() override {}
    // This call and import answer with an error and find_duplicate finds nothing, as the routes
    // tested here do not rely on them.
    kesta::Result<DownloadDir, std::string> prepare_download_dir() override {
        return kesta::fail(std::string("none"));
    }
    std::optional<std::int64_t> find_duplicate(const std::filesystem::path&, const ImportMeta&) override {
        return std::nullopt;
    }
    void saved(std::span<const std::int64_t> added, std::span<const std::int64_t> duplicates) override {
        std::lock_guard lk(mu_);
        // The ids are copied because a span does not own them and may be invalid after the call.
        saved_calls.emplace_back(std::vector(added.begin(), added.end()),
                                 std::vector(duplicates.begin(), duplicates.end()));
    }
    kesta::Result<void, SinkRefusal> reveal(std::span<const std::int64_t> ids) override {
        std::lock_guard lk(mu_);
        revealed.emplace_back(ids.begin(), ids.end());
        if (reveal_refusal)
            return kesta::fail(*reveal_refusal);
        return {};
    }
    kesta::Result<VFolder, SinkRefusal> create_vfolder(std::optional<std::int64_t> parent,
                                                       std::string_view name) override {
        std::lock_guard lk(mu_);
        created.emplace_back(parent, std::string(name));
        if (folder_error)
            return kesta::fail(*folder_error);
        // The id is fixed at 31, while parent and name are echoed, so the reply shows what the
        // handler passed on.
        return VFolder{31, parent, std::string(name)};
    }
    kesta::Result<std::int64_t, std::string> import(const std::filesystem::path&,
                                                    const ImportMeta&) override {
        return kesta::fail(std::string("none"));
    }
    kesta::Result<BookmarkAdded, SinkRefusal>
    add_bookmark(const ImportMeta& meta, const std::optional<CoverPicture>& cover) override {
        std::lock_guard lk(mu_);
        bookmarks.push_back(meta);
        covers.push_back(cover);
        if (bookmark_error)
            return kesta::fail(*bookmark_error);
        // The id is 12 for new and known bookmarks alike. Only the flag decides in which of the
        // two lists it is reported.
        return BookmarkAdded{12, bookmark_existed};
    }

private:
    // Held while a call is recorded. The tests read the lists without it, after the handler has
    // returned.
    std::mutex mu_;
};

struct Rig {
    std::shared_ptr<RouteSink> sink = std::make_shared<RouteSink>();
    std::shared_ptr<Ctx> ctx = std::make_shared<Ctx>();

    Rig() {
        ctx->sink = sink;
        // Refuses local and private addresses, which the inline cover test uses to make a download
        // fail without a network.
        ctx->downloads.agent.resolver = std::make_shared<GuardedResolver>();
        ctx->downloads.limiter = std::make_shared<DownloadLimiter>();
        // 300 MiB, which is 300 × 1024 × 1024. Covers have the much lower limit kMaxCoverBytes, so
        // this one does not decide their cases.
        ctx->downloads.max_bytes = 314'572'800;
    }

    Reply call(RouteHandler handler, const std::string& body = {}) {
        Request r;
        // An empty body means a GET, so a POST without a body cannot be made through this method.
        r.method = body.empty() ? "GET" : "POST";
        r.headers = {{"content-length", std::to_string(body.size())}};
        r.body_start = body;
        return handler(*ctx, r);
    }
    // Takes the members as raw text, so a case can pass doubled, missing or wrongly typed ones
    // that a JSON writer would not produce.
    Reply bookmark(const std::string& members) { return call(add_bookmark, "{" + members + "}"); }
};

// Puts status and body in one string, such as 400 {"error":"no items"}, so that one comparison
// covers both.
std::string text(const Reply& r) {
    return std::to_string(r.status) + " " + json::write_value(r.body);
}

std::string b64(std::string_view bytes) {
    return kesta::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The pictures come from static functions, so the tests without a network use them with no server
// started.
const std::string kPng = fixture_web::Server::png();
const std::string kJpeg = fixture_web::Server::jpeg();
// Starts with the BMP signature, so the picture is refused for its kind and not because it has no
// known signature.
const std::string kBmp = std::string("BM", 2) + std::string(60, '\0');

TEST(CollectRoutes, PictureExtNamesOnlyTheFourCoverKinds) {
    EXPECT_EQ(picture_ext(kPng), "png");
    EXPECT_EQ(picture_ext(kJpeg), "jpg");
    // The length is given because the data holds zero bytes. Without it the view would end at the
    // first one.
    EXPECT_EQ(picture_ext(std::string_view("GIF89a\x01\x00\x01\x00", 10)), "gif");
    EXPECT_EQ(picture_ext(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "webp");
    EXPECT_EQ(picture_ext(kBmp), std::nullopt);
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the f of ftypisom would become part of \x18.
    EXPECT_EQ(picture_ext(std::string_view("\0\0\0\x18"
                                           "ftypisom",
                                           12)),
              std::nullopt)
        << "a video is no cover";
    EXPECT_EQ(picture_ext(""), std::nullopt);
}

TEST(CollectRoutes, BookmarkUrlsMustBeHttpWithAHost) {
    // Used to hit the length limit exactly: filled up to kMaxBookmarkUrl the URL passes, and with
    // one character more it is refused.
    const std::string base = "https://example.org/";
    const struct {
        std::string url;
        bool ok;
    } cases[] = {
        {"https://example.org/a", true},
        {"  http://example.org/a\\t ", true}, // trimmed first
        {base + std::string(kMaxBookmarkUrl - base.size(), 'a'), true},
        {base + std::string(kMaxBookmarkUrl - base.size() + 1, 'a'), false},
        {"ftp://example.org/a", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"http://exa mple.org/", false},
        {"http://example.org/a b", false},
        {"http://example.org/\\u007f", false},
        {"http://example.org/\\u0085x", false},
        {"http://example.org/\\u00a0x", false},
        {"http://example.org/\\u3000x", false},
        {"http://[::1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so an empty bookmark list means that this very URL was refused
        // before the sink was asked.
        Rig rig;
        const auto r = rig.bookmark(R"("url":")" + c.url + "\"");
        if (c.ok) {
            EXPECT_EQ(r.status, 200) << c.url << " " << text(r);
        } else {
            EXPECT_EQ(text(r), R"j(400 {"error":"bookmark URL must be http(s)"})j") << c.url;
            EXPECT_TRUE(rig.sink->bookmarks.empty()) << c.url;
        }
    }
}

TEST(CollectRoutes, ABookmarkIsSavedAndReported) {
    Rig rig;
    // Covers several rules at once: blanks around the URL are trimmed, a repeated tag is kept
    // once, and an unknown member is ignored rather than refused.
    const auto r = rig.bookmark(R"("url":" https://example.org/ ","tags":["a","a"],"rating":3,"extra":1)");
    EXPECT_EQ(text(r),
              R"(200 {"cover":false,"duplicate":false,"id":12,"ok":true,"url":"https://example.org/"})");
    ASSERT_EQ(rig.sink->bookmarks.size(), 1u);
    EXPECT_EQ(rig.sink->bookmarks[0].sourceUrl, "https://example.org/");
    EXPECT_EQ(rig.sink->bookmarks[0].pageUrl, "https://example.org/")
        << "the page address defaults to the URL";
    EXPECT_EQ(rig.sink->bookmarks[0].tags, std::vector<std::string>{"a"});
    // The sink gets one report for each request. A new id stands in the first list with the second
    // left empty, and the duplicate below has it the other way round.
    ASSERT_EQ(rig.sink->saved_calls.size(), 1u);
    EXPECT_EQ(rig.sink->saved_calls[0].first, std::vector<std::int64_t>{12});
    EXPECT_TRUE(rig.sink->saved_calls[0].second.empty());

    Rig again;
    again.sink->bookmark_existed = true;
    const auto dup = again.bookmark(R"("url":"https://example.org/","pageUrl":"https://example.org/list")");
    EXPECT_EQ(text(dup),
              R"(200 {"cover":false,"duplicate":true,"id":12,"ok":true,"url":"https://example.org/"})");
    EXPECT_EQ(again.sink->bookmarks[0].pageUrl, "https://example.org/list");
    ASSERT_EQ(again.sink->saved_calls.size(), 1u);
    EXPECT_TRUE(again.sink->saved_calls[0].first.empty());
    EXPECT_EQ(again.sink->saved_calls[0].second, std::vector<std::int64_t>{12});
}

TEST(CollectRoutes, BookmarkRefusals) {
    const struct {
        std::string members;
        // Matters only for requests that pass the handler's own checks. The first two refusals are
        // of the same kind and differ only in their text, yet kNoBookmarksText gives 501 and other
        // text 500. Locked is a kind of its own and gives 409.
        std::optional<SinkRefusal> sink_error;
        std::string reply;
    } cases[] = {
        {R"("cover":"x")", std::nullopt, "400 {\"error\":\"bad JSON: "},
        {R"("url":"https://a.example/","url":"https://b.example/")", std::nullopt,
         "400 {\"error\":\"bad JSON: "},
        {R"("url":"https://a.example/","coverData":5)", std::nullopt, "400 {\"error\":\"bad JSON: "},
        {R"("url":"https://a.example/","rating":6)", std::nullopt, R"(400 {"error":"rating must be 0..5"})"},
        {R"("url":"https://a.example/")", SinkRefusal{{}, std::string(kNoBookmarksText)},
         R"(501 {"error":"bookmarks are not supported by this version of Zelvik Ateln"})"},
        {R"("url":"https://a.example/")", SinkRefusal{{}, "database is locked"},
         R"(500 {"error":"database is locked"})"},
        // The application's lock: the answer of a locked save.
        {R"("url":"https://a.example/")", SinkRefusal{SinkRefusal::Kind::Locked, "Zelvik Ateln is locked"},
         R"(409 {"error":"Zelvik Ateln is locked"})"},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.sink->bookmark_error = c.sink_error;
        const auto r = text(rig.bookmark(c.members));
        // Only the start is compared, because the parser's own message follows "bad JSON: " and is
        // not fixed here.
        EXPECT_TRUE(r.starts_with(c.reply)) << c.members << " -> " << r;
        // saved may report only what was stored, so it must stay silent after a refusal by the
        // handler and after one by the sink.
        EXPECT_TRUE(rig.sink->saved_calls.empty()) << c.members;
    }
}

TEST(CollectRoutes, InlineCoversAndTheirFallBackToTheAddress) {
    // The address is on loopback, so the guard refuses it: its line shows it was tried.
    const std::string blocked = "http://127.0.0.1:9/c.png";
    const std::string blocked_line =
        "[collect] bookmark cover " + blocked + ": blocked: local/private network address\n";
    const struct {
        std::string what;
        // Without both the data: start and the ;base64, marker the whole text is decoded as
        // Base64. In "data:image" the first bad symbol is then the colon, 0x3A at offset 4, and in
        // "x;base64" the semicolon, 0x3B at offset 1.
        std::string cover_data;
        std::optional<std::string> ext;
        // The complete error output. Unusable data leaves its own line and then the one from the
        // address, and blank data goes to the address without a line. Data that works leaves none,
        // so the address was not tried. Oversized data ends the attempt: 14'000'000 Base64
        // characters would decode to 10'500'000 bytes, above the 10'485'760 allowed, and no line
        // from the address follows.
        std::string lines;
    } cases[] = {
        {"a PNG data URL", "data:image/png;base64," + b64(kPng), "png", ""},
        {"bare Base64 of a JPEG", " " + b64(kJpeg) + " ", "jpg", ""},
        {"blank data", "   ", std::nullopt, blocked_line},
        {"a data URL without the marker", "data:image/png," + b64(kPng), std::nullopt,
         "[collect] bookmark cover: bad base64: invalid symbol 0x3A at offset 4\n" + blocked_line},
        {"a marker outside a data URL", "x;base64," + b64(kPng), std::nullopt,
         "[collect] bookmark cover: bad base64: invalid symbol 0x3B at offset 1\n" + blocked_line},
        {"a BMP", "data:image/bmp;base64," + b64(kBmp), std::nullopt,
         "[collect] bookmark cover: not a JPEG/PNG/WebP/GIF picture\n" + blocked_line},
        {"text too large to be a cover", std::string(14'000'000, 'A'), std::nullopt,
         "[collect] bookmark cover: too large\n"},
    };
    for (const auto& c : cases) {
        Rig rig;
        ::testing::internal::CaptureStderr();
        // The address is sent with blanks around it, and the expected line shows it without them,
        // so it is trimmed before use.
        const auto r = rig.bookmark(fmt::format(
            R"("url":"https://example.org/","coverData":"{}","cover":" {} ")", c.cover_data, blocked));
        // Read before the first ASSERT, which would leave the test with the capture still running.
        const auto lines = ::testing::internal::GetCapturedStderr();
        // A cover that cannot be used does not cost the user the bookmark: the request succeeds
        // and only the cover flag is false.
        ASSERT_EQ(r.status, 200) << c.what << " " << text(r);
        EXPECT_EQ(*r.body.find("cover")->as_bool(), c.ext.has_value()) << c.what;
        ASSERT_EQ(rig.sink->covers.size(), 1u);
        EXPECT_EQ(rig.sink->covers[0] ? std::optional(rig.sink->covers[0]->ext) : std::nullopt, c.ext)
            << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
    }
    Rig rig;
    const auto r = rig.bookmark(R"("url":"https://example.org/","coverData":"data:image/png;base64,)" +
                                b64(kPng) + "\"");
    ASSERT_TRUE(rig.sink->covers[0]);
    // The kind alone could match by its first bytes. This compares the whole picture after
    // decoding.
    EXPECT_EQ(rig.sink->covers[0]->bytes, kPng);
}

TEST(CollectRoutes, FolderListAndCreation) {
    Rig rig;
    // One folder at the top and one inside it, so that parentId shows up both as null and as a
    // number.
    rig.sink->folders = {{5, std::nullopt, "Cưới"}, {6, 5, "Album"}};
    EXPECT_EQ(
        text(rig.call(list_folders)),
        R"(200 {"folders":[{"id":5,"name":"Cưới","parentId":null},{"id":6,"name":"Album","parentId":5}]})");

    // The letter takes two UTF-8 bytes, so this name has the most characters allowed but twice as
    // many bytes. It passes only if characters are counted, and one x more is refused.
    std::string many;
    for (std::size_t i = 0; i < kMaxFolderNameChars; ++i)
        many += "ư";
    const struct {
        std::string body;
        std::string reply;
    } cases[] = {
        {R"({"name":"  Từ trình duyệt ","parentId":null})",
         R"(200 {"folder":{"id":31,"name":"Từ trình duyệt","parentId":null},"ok":true})"},
        {R"({"name":"Con","parentId":5})", R"(200 {"folder":{"id":31,"name":"Con","parentId":5},"ok":true})"},
        {"{\"name\":\"" + many + "\"}", "200 "},
        {"{\"name\":\"" + many + "x\"}",
         R"(400 {"error":"folder name is too long or has control characters"})"},
        {R"({"name":"a\tb"})", R"(400 {"error":"folder name is too long or has control characters"})"},
        {R"({"name":"a\u0085b"})", R"(400 {"error":"folder name is too long or has control characters"})"},
        {R"({"name":" \u3000 "})", R"(400 {"error":"folder name is empty"})"},
        {R"({"parentId":5})", "400 {\"error\":\"bad JSON: "},
        {R"({"name":"a","parentId":"5"})", "400 {\"error\":\"bad JSON: "},
        {R"({"name":"a"} x)", "400 {\"error\":\"bad JSON: "},
    };
    for (const auto& c : cases) {
        Rig one;
        const auto r = text(one.call(create_folder, c.body));
        EXPECT_TRUE(r.starts_with(c.reply)) << c.body << " -> " << r;
        // The sink is asked once for a valid request and not at all for a refused one.
        EXPECT_EQ(one.sink->created.size(), r.starts_with("200") ? 1u : 0u) << c.body;
    }
    // A locked application answers as a locked save does.
    using Kind = SinkRefusal::Kind;
    // As with bookmarks, the text alone sets the first two apart: kNoFoldersText gives 501. Other
    // text gives 400 here, not 500, as the client may have named a parent that does not exist.
    for (const auto& [error, status] :
         {std::pair{SinkRefusal{{}, std::string(kNoFoldersText)}, 501},
          std::pair{SinkRefusal{{}, "not found: vfolder 9"}, 400},
          std::pair{SinkRefusal{Kind::Locked, "Zelvik Ateln is locked"}, 409}}) {
        Rig one;
        one.sink->folder_error = error;
        const auto r = one.call(create_folder, R"({"name":"x","parentId":9})");
        EXPECT_EQ(text(r), fmt::format(R"({} {{"error":"{}"}})", status, error.text));
    }
}

TEST(CollectRoutes, TagsRevealAndStatus) {
    Rig rig;
    // Not in alphabetical order on purpose: the reply must keep the order of the sink.
    rig.sink->tag_names = {"b", "a"};
    EXPECT_EQ(text(rig.call(list_tags)), R"(200 {"tags":["b","a"]})");

    std::string ids;
    // The ids repeat as 0, 1, 2, 0, 1 and so on, which makes the one at index 4 a 1. If repeats
    // were dropped, only three would arrive.
    for (std::size_t i = 0; i < kMaxRevealIds; ++i)
        ids += (i ? "," : "") + std::to_string(i % 3);
    EXPECT_EQ(text(rig.call(reveal_items, "{\"ids\":[" + ids + "]}")), R"(200 {"ok":true})");
    ASSERT_EQ(rig.sink->revealed.size(), 1u);
    EXPECT_EQ(rig.sink->revealed[0].size(), kMaxRevealIds) << "repeats included";
    EXPECT_EQ(rig.sink->revealed[0][4], 1);
    // One id above the limit. The whole list is refused rather than cut to the first 5000.
    EXPECT_EQ(text(rig.call(reveal_items, "{\"ids\":[" + ids + ",7]}")),
              R"(413 {"error":"at most 5000 items"})");
    EXPECT_EQ(text(rig.call(reveal_items, R"({"ids":[]})")), R"(400 {"error":"no items"})");
    EXPECT_TRUE(text(rig.call(reveal_items, R"({"ids":[1.5]})")).starts_with("400 {\"error\":\"bad JSON: "));
    EXPECT_EQ(rig.sink->revealed.size(), 1u) << "refused lists never reach the sink";
    // A refusal with the default kind and no text means that the application has no way to show
    // items, and the handler supplies the message.
    rig.sink->reveal_refusal = SinkRefusal{};
    // The largest 64-bit signed id, to show that it is read as an integer: a double could not hold
    // it exactly.
    EXPECT_EQ(text(rig.call(reveal_items, R"({"ids":[9223372036854775807]})")),
              R"(501 {"error":"this version of the app cannot show items yet"})");
    rig.sink->reveal_refusal = SinkRefusal{SinkRefusal::Kind::Locked, "Zelvik Ateln is locked"};
    EXPECT_EQ(text(rig.call(reveal_items, R"({"ids":[1]})")), R"(409 {"error":"Zelvik Ateln is locked"})")
        << "a locked application is not one that cannot show items";

    // The two empty optionals are written differently: a missing folder becomes downloadDir null,
    // while the missing last value leaves its member out of the reply.
    rig.sink->state = CollectStatus{"0.1.0", "", std::nullopt, true, std::nullopt};
    EXPECT_EQ(text(rig.call(collect_status)),
              R"(200 {"appVersion":"0.1.0","downloadDir":null,"downloadDirAuto":true,"libraryName":""})");
    rig.sink->state = CollectStatus{"0.1.0", "Zelvik", "/p/Tải về", false, "Lan & Minh"};
    EXPECT_EQ(
        text(rig.call(collect_status)),
        R"(200 {"appVersion":"0.1.0","downloadDir":"/p/Tải về","downloadDirAuto":false,"downloadDirDorsk":"Lan & Minh","libraryName":"Zelvik"})");
}

// One web server is shared by the whole suite. Its request log is cleared before each test, so
// tests do not see each other's downloads.
class CollectRoutesNet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Ownership passes to the static pointer until TearDownTestSuite deletes it. A null result
        // means the server could not start and makes SetUp skip every test.
        web_ = fixture_web::Server::start({"192.0.2.10", 8080, 314'572'800}).release();
    }
    static void TearDownTestSuite() {
        delete web_;
        web_ = nullptr;
    }
    void SetUp() override {
        if (!web_)
            GTEST_SKIP() << "skipped: no network namespace (run through scripts/with-netns)";
        web_->reset();
    }
    // Needs a running server, so it may be called only once SetUp has passed.
    static std::string url(const std::string& target) { return web_->base() + target; }

    static inline fixture_web::Server* web_ = nullptr;
};

TEST_F(CollectRoutesNet, DownloadedCoversUpToTenMebibytesWithThePageAsReferer) {
    // kMaxCoverBytes is 10 × 1024 × 1024 = 10485760. A cover of exactly this size is kept and one
    // byte more is refused, with the limit named in the line.
    const struct {
        std::string target;
        std::optional<std::string> ext;
        std::string fault;
    } cases[] = {
        {"/p/c.jpg", "jpg", ""},
        {"/blob/" + std::to_string(kMaxCoverBytes), "png", ""},
        {"/blob/" + std::to_string(kMaxCoverBytes + 1), std::nullopt,
         "file too large (limit 10485760 bytes)"},
        {"/cover.bmp", std::nullopt, "not a JPEG/PNG/WebP/GIF picture"},
        {"/status/404", std::nullopt, "HTTP 404"},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Cleared for each case, so the first log entry below belongs to this case's download.
        web_->reset();
        ::testing::internal::CaptureStderr();
        const auto r =
            rig.bookmark(fmt::format(R"("url":"https://example.org/x","cover":"{}")", url(c.target)));
        const auto lines = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(r.status, 200) << c.target << " " << text(r);
        ASSERT_EQ(rig.sink->covers.size(), 1u);
        EXPECT_EQ(rig.sink->covers[0] ? std::optional(rig.sink->covers[0]->ext) : std::nullopt, c.ext)
            << c.target;
        EXPECT_EQ(lines,
                  c.fault.empty() ? "" : "[collect] bookmark cover " + url(c.target) + ": " + c.fault + "\n");
        const auto log = web_->log();
        // Stops here if nothing was requested, because the next check reads the first entry.
        ASSERT_FALSE(log.empty()) << c.target;
        EXPECT_EQ(log[0].referer, "https://example.org/x")
            << "the page address defaults to the bookmark's URL";
        // The limiter's place has to be given back after failed downloads too, or a few bad covers
        // would use up the places for later ones.
        EXPECT_EQ(rig.ctx->downloads.limiter->held.load(), 0u) << c.target;
    }
}

} // namespace routes_test
