// The add pipeline. CollectAdd needs no network; CollectAddNet downloads from the fixture web
// server on 192.0.2.10:8080 and runs only inside scripts/with-netns (ctest's CollectAddNet entry).
#include "kesta/base/json.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/collect/add.hpp"
#include "kesta/collect/http.hpp"

#include "fixture_web.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace add_test {

using namespace kesta::collect;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = kesta::json;

// Duplicates by source address, refused imports by file name, and a log of what was asked.
class RecordingSink final : public CollectSink {
public:
    fs::path folder;
    bool created = false;
    std::optional<std::string> folder_error;
    std::map<std::string, std::int64_t> known; // sourceUrl -> existing id
    std::set<std::string> refuse;              // file names the import refuses
    std::chrono::milliseconds import_pause{0}; // how long each import takes
    std::chrono::milliseconds check_pause{0};  // how long each duplicate check takes
    // Also a duplicate: a file whose bytes an imported file had (the library's content match).
    bool by_content = false;

    struct Saved {
        std::vector<std::int64_t> added;
        std::vector<std::int64_t> duplicates;
    };
    std::vector<Saved> saved_calls;
    std::vector<ImportMeta> imported;
    std::set<std::thread::id> import_threads;
    int folder_calls = 0;
    int in_import = 0;
    int most_in_import = 0;

    CollectStatus status() override { return {}; }
    std::vector<VFolder> vfolders() override { return {}; }
    std::vector<std::string> tags() override { return {}; }
    void show_pairing_code(std::string_view, std::string_view) override {}
    void pairing_finished() override {}
    kesta::Result<DownloadDir, std::string> prepare_download_dir() override {
        std::lock_guard lk(mu_);
        ++folder_calls;
        if (folder_error)
            return kesta::fail(*folder_error);
        return DownloadDir{folder, created};
    }
    std::optional<std::int64_t> find_duplicate(const fs::path& file, const ImportMeta& meta) override {
        const std::string bytes = by_content ? contents(file) : std::string();
        std::this_thread::sleep_for(check_pause);
        std::lock_guard lk(mu_);
        if (const auto it = known.find(meta.sourceUrl); it != known.end())
            return it->second;
        if (const auto it = content_ids_.find(bytes); by_content && it != content_ids_.end())
            return it->second;
        return std::nullopt;
    }
    void saved(std::span<const std::int64_t> added, std::span<const std::int64_t> duplicates) override {
        std::lock_guard lk(mu_);
        saved_calls.push_back({{added.begin(), added.end()}, {duplicates.begin(), duplicates.end()}});
    }
    kesta::Result<void, SinkRefusal> reveal(std::span<const std::int64_t>) override { return {}; }
    kesta::Result<VFolder, SinkRefusal> create_vfolder(std::optional<std::int64_t>,
                                                       std::string_view) override {
        return kesta::fail(SinkRefusal{{}, "no"});
    }
    kesta::Result<std::int64_t, std::string> import(const fs::path& file, const ImportMeta& meta) override {
        {
            std::lock_guard lk(mu_);
            most_in_import = std::max(most_in_import, ++in_import);
            import_threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(import_pause);
        const std::string bytes = by_content ? contents(file) : std::string();
        std::lock_guard lk(mu_);
        --in_import;
        if (refuse.contains(file.filename().string()))
            return kesta::fail(std::string("the library is read-only"));
        imported.push_back(meta);
        if (by_content)
            content_ids_.emplace(bytes, next_id_);
        return next_id_++;
    }
    kesta::Result<BookmarkAdded, SinkRefusal> add_bookmark(const ImportMeta&,
                                                           const std::optional<CoverPicture>&) override {
        return kesta::fail(SinkRefusal{{}, "no"});
    }

private:
    static std::string contents(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::mutex mu_;
    std::int64_t next_id_ = 100;
    std::map<std::string, std::int64_t> content_ids_;
};

struct Rig {
    kesta::TempDir dir{"collect-add"};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<Ctx> ctx = std::make_shared<Ctx>();
    std::vector<std::chrono::milliseconds> waits;

    Rig() {
        sink->folder = dir.path();
        ctx->sink = sink;
        ctx->downloads.agent.resolver = std::make_shared<GuardedResolver>();
        ctx->downloads.limiter = std::make_shared<DownloadLimiter>();
        ctx->downloads.max_bytes = 314'572'800;
        ctx->downloads.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    }

    Reply post(const std::string& body) {
        Request r;
        r.method = "POST";
        r.path = "/api/v1/items/add-from-urls";
        r.headers = {{"content-length", std::to_string(body.size())}};
        r.body_start = body;
        return add_from_urls(*ctx, r);
    }

    std::size_t files() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }
};

std::string items_json(const std::vector<std::string>& items) {
    std::string out = R"({"items":[)";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + items[i];
    return out + "]}";
}

std::string text(const json::Value& v) {
    return json::write_value(v);
}

TEST(CollectAdd, DownloadingRoutesNeedAPairedClient) {
    const auto routes = collect_routes();
    for (const std::string path : {"/api/v1/items/add-from-urls", "/api/v1/probe"}) {
        SCOPED_TRACE(path);
        const auto it = std::ranges::find_if(routes, [&](const Route& r) { return r.path == path; });
        ASSERT_NE(it, routes.end());
        EXPECT_EQ(it->method, "POST");
        EXPECT_TRUE(it->token);
    }
}

TEST(CollectAdd, RequestsThatFailWhole) {
    const std::string big_rating = R"({"url":"http://a.test/1.jpg","rating":256})";
    struct Case {
        std::string body;
        int status;
        std::string starts;
    };
    const Case cases[] = {
        {"{", 400, R"({"error":"bad JSON: )"},
        {R"({"items":[{"url":"http://a.test/1.jpg"}]} x)", 400, R"({"error":"bad JSON: )"},
        {items_json({R"({"url":"http://a.test/1.jpg"})", big_rating}), 400, R"({"error":"bad JSON: )"},
        {items_json({R"({"url":"http://a.test/1.jpg","rating":-1})"}), 400, R"({"error":"bad JSON: )"},
        {items_json({R"({"url":"http://a.test/1.jpg","tags":["a",7]})"}), 400, R"({"error":"bad JSON: )"},
        {R"({"items":[]})", 400, R"({"error":"no items"})"},
        {items_json(std::vector<std::string>(501, R"({"url":"http://a.test/1.jpg"})")), 413,
         R"({"error":"at most 500 items per request"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 80));
        Rig rig;
        const auto reply = rig.post(c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_TRUE(text(reply.body).starts_with(c.starts)) << text(reply.body);
        EXPECT_EQ(rig.sink->folder_calls, 0) << "nothing is processed";
        EXPECT_TRUE(rig.sink->saved_calls.empty());
    }
}

TEST(CollectAdd, TheFolderMustBeReadyAndExist) {
    Rig refused;
    refused.sink->folder_error = "no library open";
    auto reply = refused.post(items_json({R"({"url":"http://a.test/1.jpg"})"}));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(text(reply.body), R"({"error":"no library open"})");

    Rig missing;
    missing.sink->folder = missing.dir / "gone";
    reply = missing.post(items_json({R"({"url":"http://a.test/1.jpg"})"}));
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(text(reply.body),
              R"x({"error":"download folder not found (check Preferences → Download → Download folder)"})x");

    Rig file;
    file.sink->folder = file.dir / "plain";
    std::ofstream(file.sink->folder) << "x";
    EXPECT_FALSE(ready_download_dir(*file.ctx));

    Rig link;
    fs::create_directory(link.dir / "real");
    fs::create_directory_symlink(link.dir / "real", link.dir / "via");
    link.sink->folder = link.dir / "via";
    link.sink->created = true;
    auto dir = ready_download_dir(*link.ctx);
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->path, link.dir / "via");
    EXPECT_TRUE(dir->created);
}

TEST(CollectAdd, FiveHundredItemsPassAndEachFailsAlone) {
    // Ratings above 5 fail before any download, so no network is needed to run all 500.
    Rig rig;
    std::vector<std::string> items(500, R"({"url":" http://a.test/1.jpg\u3000","rating":6})");
    const auto reply = rig.post(items_json(items));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(*reply.body.find("failed")->as_u64(), 500U);
    EXPECT_EQ(*reply.body.find("saved")->as_u64(), 0U);
    const auto& results = *reply.body.find("results")->as_array();
    ASSERT_EQ(results.size(), 500U);
    EXPECT_EQ(text(results[499]),
              R"({"error":"rating must be 0..5","ok":false,"url":"http://a.test/1.jpg"})");
    EXPECT_EQ(reply.body.find("downloadDirCreated"), nullptr);
    ASSERT_EQ(rig.sink->saved_calls.size(), 1U);
    EXPECT_TRUE(rig.sink->saved_calls[0].added.empty());
    EXPECT_TRUE(rig.sink->saved_calls[0].duplicates.empty());
    EXPECT_TRUE(rig.sink->imported.empty());
}

TEST(CollectAdd, PrepareMetaCleansWhatTheSinkGets) {
    ItemMeta m;
    m.tags = {"a", " a ", "a\u0007", "\u0085b\u009f", "B", "", " \t ", std::string(300, 'x')};
    for (int i = 0; i < 250; ++i)
        m.tags.push_back("t" + std::to_string(i));
    for (std::int64_t i = 0; i < 201; ++i)
        m.vfolderIds.push_back(i - 3);
    m.title = "   ";
    m.note = std::string(12'000, 'n');
    m.pageUrl = "  https://shop.example/look  ";
    m.rating = 5;
    auto got = prepare_meta(m, "http://a.test/1.jpg");
    ASSERT_TRUE(got) << got.error();
    ASSERT_GE(got->tags.size(), 4U);
    EXPECT_EQ(got->tags[0], "a");
    EXPECT_EQ(got->tags[1], "b");
    EXPECT_EQ(got->tags[2], "B");
    EXPECT_EQ(got->tags[3], std::string(200, 'x'));
    // 8 entries before the numbered ones: of those only the first 192 are looked at.
    EXPECT_EQ(got->tags.size(), 4U + 192U);
    EXPECT_EQ(got->tags.back(), "t191");
    // Ids pass unvalidated (negative, zero, unknown): the sink decides.
    ASSERT_EQ(got->vfolderIds.size(), 200U);
    EXPECT_EQ(got->vfolderIds.front(), -3);
    EXPECT_EQ(got->vfolderIds.back(), 196);
    EXPECT_FALSE(got->title);
    EXPECT_EQ(got->note->size(), 10'000U);
    EXPECT_EQ(got->pageUrl, "  https://shop.example/look  ") << "kept, not trimmed";
    EXPECT_EQ(got->rating, 5);
    EXPECT_EQ(got->sourceUrl, "http://a.test/1.jpg");

    m.rating = 6;
    auto refused = prepare_meta(m, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "rating must be 0..5");
}

TEST(CollectAdd, CleanTextCountsCharactersNotBytes) {
    const std::string vi(12'000, 'a');
    std::string wide;
    for (int i = 0; i < 10'001; ++i)
        wide += "\u1ea1"; // ạ, three bytes
    EXPECT_FALSE(clean_text(std::nullopt));
    EXPECT_FALSE(clean_text(std::string()));
    EXPECT_FALSE(clean_text(std::string("\u3000 \n")));
    EXPECT_EQ(clean_text(std::string(" x ")), " x ");
    EXPECT_EQ(clean_text(vi)->size(), 10'000U);
    EXPECT_EQ(clean_text(wide)->size(), 30'000U);
    // White space past the first 10,000 characters does not rescue an empty start.
    EXPECT_FALSE(clean_text(std::string(10'000, ' ') + "late"));
}

TEST(CollectAdd, ImportAndFinishBatch) {
    Rig rig;
    auto saved_file = [&](const std::string& name) {
        const auto p = rig.dir / name;
        std::ofstream(p) << "bytes";
        return p;
    };
    ImportMeta meta;
    meta.sourceUrl = "http://a.test/dup.jpg";
    rig.sink->known[meta.sourceUrl] = 7;
    rig.sink->refuse.insert("refused.jpg");

    std::vector<json::Value> results;
    const auto dup = saved_file("dup.jpg");
    results.push_back(import_downloaded(*rig.ctx, dup, meta));
    EXPECT_FALSE(fs::exists(dup)) << "a duplicate's copy goes";

    meta.sourceUrl = "http://a.test/refused.jpg";
    const auto refused = saved_file("refused.jpg");
    results.push_back(import_downloaded(*rig.ctx, refused, meta));
    EXPECT_TRUE(fs::exists(refused)) << "a refused import keeps its file";

    meta.sourceUrl = "http://a.test/new.jpg";
    results.push_back(import_downloaded(*rig.ctx, saved_file("new.jpg"), meta));
    results.push_back(import_downloaded(*rig.ctx, kesta::fail(std::string("HTTP 404")), meta));
    results.push_back(
        import_downloaded(*rig.ctx, saved_file("x.jpg"), kesta::fail(std::string("rating must be 0..5"))));

    EXPECT_EQ(text(results[0]), R"({"duplicate":true,"id":7,"ok":true,"url":"http://a.test/dup.jpg"})");
    EXPECT_EQ(
        text(results[1]),
        R"({"error":"import failed: the library is read-only","fileName":"refused.jpg","ok":false,"url":"http://a.test/refused.jpg"})");
    EXPECT_EQ(text(results[2]), R"({"fileName":"new.jpg","id":100,"ok":true,"url":"http://a.test/new.jpg"})");
    EXPECT_EQ(text(results[3]), R"({"error":"HTTP 404","ok":false,"url":"http://a.test/new.jpg"})");
    EXPECT_EQ(text(results[4]), R"({"error":"rating must be 0..5","ok":false,"url":""})");

    const auto reply = finish_batch(*rig.ctx, results, rig.dir / "d\xff", true);
    EXPECT_EQ(reply.status, 200);
    const auto body = text(reply.body);
    EXPECT_TRUE(body.starts_with(R"({"downloadDirCreated":")")) << body;
    EXPECT_NE(body.find("d\uFFFD\",\"duplicates\":1,\"failed\":3,\"results\":["), std::string::npos) << body;
    EXPECT_TRUE(body.ends_with(R"(],"saved":1})")) << body;
    ASSERT_EQ(rig.sink->saved_calls.size(), 1U);
    EXPECT_EQ(rig.sink->saved_calls[0].added, std::vector<std::int64_t>{100});
    EXPECT_EQ(rig.sink->saved_calls[0].duplicates, std::vector<std::int64_t>{7});
}

// Four workers that finish their downloads of one picture together: the first import is seen by
// the checks of the others, whether they share the address or only the bytes.
TEST(CollectAdd, CopiesOfOnePictureSavedAtOnceMakeOneItem) {
    for (const bool same_address : {true, false}) {
        SCOPED_TRACE(same_address ? "one address four times" : "four addresses, equal bytes");
        Rig rig;
        rig.sink->by_content = true;
        rig.sink->check_pause = 20ms;
        std::vector<fs::path> copies;
        for (int i = 0; i < 4; ++i) {
            copies.push_back(rig.dir / ("copy" + std::to_string(i) + ".png"));
            std::ofstream(copies.back()) << "the same picture";
        }
        std::vector<json::Value> results(copies.size());
        {
            std::vector<std::jthread> workers;
            for (std::size_t i = 0; i < copies.size(); ++i)
                workers.emplace_back([&, i] {
                    ImportMeta meta;
                    meta.sourceUrl =
                        same_address ? "http://a.test/p.png" : "http://a.test/p.png?" + std::to_string(i);
                    results[i] = import_downloaded(*rig.ctx, copies[i], meta);
                });
        }
        EXPECT_EQ(rig.sink->imported.size(), 1U);
        int duplicates = 0;
        for (const auto& r : results)
            duplicates += r.find("duplicate") ? 1 : 0;
        EXPECT_EQ(duplicates, 3);
        EXPECT_EQ(rig.files(), 1U) << "the copies of the duplicates go";
        const auto reply = finish_batch(*rig.ctx, results, rig.dir.path(), false);
        EXPECT_EQ(*reply.body.find("saved")->as_u64(), 1U);
        EXPECT_EQ(*reply.body.find("duplicates")->as_u64(), 3U);
    }
}

TEST(CollectAdd, ADuplicateCopyThatCannotGoIsStillADuplicate) {
    Rig rig;
    kesta::log::testing::LogCapture log;
    ImportMeta meta;
    meta.sourceUrl = "http://a.test/dup.jpg";
    rig.sink->known[meta.sourceUrl] = 7;
    // A folder where the saved file is expected: removing it fails (not empty).
    const auto stuck = rig.dir / "stuck.jpg";
    fs::create_directories(stuck / "inner");
    const auto result = import_downloaded(*rig.ctx, stuck, meta);
    const auto warnings = log.messages(kesta::log::Level::Warn, "kesta_collect::server");
    EXPECT_EQ(text(result), R"({"duplicate":true,"id":7,"ok":true,"url":"http://a.test/dup.jpg"})");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_NE(warnings[0].find("duplicate copy not removed: "), std::string::npos) << warnings[0];
}

TEST(CollectAdd, SaveUrlFailuresBeforeAnyDownload) {
    Rig rig;
    CollectSaver saver(rig.ctx);
    auto none = saver.save_url({" ", "", "\t"}, "https://pinterest.example/", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no url");
    rig.sink->folder_error = "no library open";
    auto folder = saver.save_url({"http://a.test/1.jpg"}, "", {});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "no library open");
}

class CollectAddNet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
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
    static std::string url(const std::string& target) { return web_->base() + target; }
    static std::string item(const std::string& target, const std::string& more = "") {
        return R"({"url":")" + url(target) + "\"" + more + "}";
    }

    static inline fixture_web::Server* web_ = nullptr;
    Rig rig_;
};

TEST_F(CollectAddNet, MixedBatchKeepsItemOrderAndFailsItemsAlone) {
    rig_.sink->created = true;
    rig_.sink->refuse.insert("refused.png");
    const auto reply = rig_.post(items_json({
        item("/p/a.jpg", R"(,"tags":["a"," a ","a\u0007"],"vfolderIds":[9007199254740993,-1])"),
        item("/p/b.png", R"(,"rating":6)"),
        item("/status/404"),
        item("/p/c.png", R"(,"name":"refused.png")"),
        item("/html", R"(,"title":"   ")"),
    }));
    ASSERT_EQ(reply.status, 200);
    const auto& results = *reply.body.find("results")->as_array();
    ASSERT_EQ(results.size(), 5U);
    EXPECT_EQ(text(results[0]),
              R"({"fileName":"a.jpg","id":100,"ok":true,"url":")" + url("/p/a.jpg") + "\"}");
    EXPECT_EQ(text(results[1]),
              R"({"error":"rating must be 0..5","ok":false,"url":")" + url("/p/b.png") + "\"}");
    EXPECT_EQ(text(results[2]), R"({"error":"HTTP 404","ok":false,"url":")" + url("/status/404") + "\"}");
    EXPECT_EQ(
        text(results[3]),
        R"({"error":"import failed: the library is read-only","fileName":"refused.png","ok":false,"url":")" +
            url("/p/c.png") + "\"}");
    EXPECT_EQ(text(results[4]),
              R"x({"error":"not an image or video (Content-Type text/html)","ok":false,"url":")x" +
                  url("/html") + "\"}");
    EXPECT_EQ(*reply.body.find("failed")->as_u64(), 4U);
    EXPECT_EQ(*reply.body.find("saved")->as_u64(), 1U);
    EXPECT_EQ(*reply.body.find("downloadDirCreated")->as_string(), rig_.dir.path().string());
    // The item with rating 6 was never requested.
    for (const auto& r : web_->log())
        EXPECT_NE(r.target, "/p/b.png");
    ASSERT_EQ(rig_.sink->imported.size(), 1U);
    EXPECT_EQ(rig_.sink->imported[0].tags, std::vector<std::string>{"a"});
    EXPECT_EQ(rig_.sink->imported[0].vfolderIds, (std::vector<std::int64_t>{9007199254740993, -1}));
    EXPECT_EQ(rig_.files(), 2U) << "the new file and the refused one";
    EXPECT_EQ(rig_.ctx->downloads.limiter->held.load(), 0U);
}

TEST_F(CollectAddNet, TheSameAddressTwiceIsADuplicateAndLeavesOneFile) {
    auto first = rig_.post(items_json({item("/p/same.png")}));
    ASSERT_EQ(first.status, 200);
    const auto id = *first.body.find("results")->as_array()->at(0).find("id")->as_u64();
    EXPECT_EQ(rig_.files(), 1U);
    rig_.sink->known[url("/p/same.png")] = static_cast<std::int64_t>(id);

    auto second = rig_.post(items_json({item("/p/same.png")}));
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(text(second.body), R"({"duplicates":1,"failed":0,"results":[{"duplicate":true,"id":)" +
                                     std::to_string(id) + R"(,"ok":true,"url":")" + url("/p/same.png") +
                                     R"("}],"saved":0})");
    ASSERT_EQ(rig_.sink->saved_calls.size(), 2U);
    EXPECT_EQ(rig_.sink->saved_calls[1].duplicates, std::vector<std::int64_t>{static_cast<std::int64_t>(id)});
    EXPECT_EQ(rig_.files(), 1U);
}

// Downloads overlap on the request's workers; each saved file's check and import wait their turn.
TEST_F(CollectAddNet, AtMostFourDownloadsAtOnceAndOneImportAtATime) {
    rig_.sink->import_pause = 20ms;
    struct Case {
        std::size_t items;
        int most;
    };
    for (const auto& c : {Case{3, 3}, Case{9, 4}, Case{1, 1}}) {
        SCOPED_TRACE(c.items);
        web_->reset();
        rig_.sink->most_in_import = 0;
        rig_.sink->import_threads.clear();
        std::vector<std::string> items;
        for (std::size_t i = 0; i < c.items; ++i)
            items.push_back(item("/gate?n=" + std::to_string(c.most) + "&w=" + std::to_string(i)));
        const auto reply = rig_.post(items_json(items));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(*reply.body.find("saved")->as_u64(), c.items);
        EXPECT_EQ(web_->peak_in_flight(), c.most);
        EXPECT_EQ(rig_.sink->most_in_import, 1);
        EXPECT_EQ(rig_.sink->import_threads.size(), static_cast<std::size_t>(c.most));
        EXPECT_FALSE(rig_.sink->import_threads.contains(std::this_thread::get_id()));
    }
}

TEST_F(CollectAddNet, SaveUrlTriesAtMostFourCandidates) {
    CollectSaver saver(rig_.ctx);
    ImportMeta meta;
    meta.title = "Váy cưới";
    meta.pageUrl = "https://pinterest.example/pin/1";
    auto got = saver.save_url({" ", "", url("/p/a.jpg")}, "https://pinterest.example/", meta);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got->find("saved")->as_u64(), 1U);
    ASSERT_EQ(web_->log().size(), 1U);
    EXPECT_EQ(web_->log()[0].referer, "https://pinterest.example/");
    ASSERT_EQ(rig_.sink->imported.size(), 1U);
    EXPECT_EQ(rig_.sink->imported[0].sourceUrl, url("/p/a.jpg"));
    EXPECT_EQ(rig_.sink->imported[0].title, "Váy cưới");

    // Four candidates that are answered 503 (each tried three times), and a fifth never asked.
    web_->reset();
    auto failed = saver.save_url({url("/status/503?k=1"), url("/status/503?k=2"), url("/status/404"),
                                  url("/status/503?k=4"), url("/p/fifth.png")},
                                 "", meta);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "HTTP 503");
    const auto log = web_->log();
    EXPECT_EQ(log.size(), 3U + 3U + 1U + 3U);
    for (const auto& r : log)
        EXPECT_NE(r.target, "/p/fifth.png");
    EXPECT_EQ(rig_.sink->imported.size(), 1U) << "nothing more imported";
}

} // namespace add_test
