// The routes that carry the file itself. The handlers are called on a socket pair, so a test can
// send part of a body and hang up; the cases that need the connection's own answers (the interim
// 100 Continue, a large refused upload) go through a running server.
#include "kesta/base/base64.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/add.hpp"
#include "kesta/collect/http.hpp"

#include "collect_server_support.hpp"
#include "test_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <sys/socket.h>

namespace inline_test {

using namespace kesta::collect;
namespace fs = std::filesystem;
namespace json = kesta::json;

constexpr std::uint64_t k300MiB = 314'572'800;

// A folder that is always ready, imports that always pass, and a count of each call.
class InlineSink final : public CollectSink {
public:
    fs::path folder;
    bool created = false;
    std::vector<ImportMeta> imported;
    std::vector<fs::path> imported_files;
    int folder_calls = 0;
    int saved_calls = 0;

    CollectStatus status() override { return {}; }
    std::vector<VFolder> vfolders() override { return {}; }
    std::vector<std::string> tags() override { return {}; }
    void show_pairing_code(std::string_view, std::string_view) override {}
    void pairing_finished() override {}
    kesta::Result<DownloadDir, std::string> prepare_download_dir() override {
        std::lock_guard lk(mu_);
        ++folder_calls;
        return DownloadDir{folder, created};
    }
    std::optional<std::int64_t> find_duplicate(const fs::path&, const ImportMeta&) override {
        return std::nullopt;
    }
    void saved(std::span<const std::int64_t>, std::span<const std::int64_t>) override {
        std::lock_guard lk(mu_);
        ++saved_calls;
    }
    kesta::Result<void, SinkRefusal> reveal(std::span<const std::int64_t>) override { return {}; }
    kesta::Result<VFolder, SinkRefusal> create_vfolder(std::optional<std::int64_t>,
                                                       std::string_view) override {
        return kesta::fail(SinkRefusal{{}, "no"});
    }
    kesta::Result<std::int64_t, std::string> import(const fs::path& file, const ImportMeta& meta) override {
        std::lock_guard lk(mu_);
        imported.push_back(meta);
        imported_files.push_back(file);
        return 7;
    }
    kesta::Result<BookmarkAdded, SinkRefusal> add_bookmark(const ImportMeta&,
                                                           const std::optional<CoverPicture>&) override {
        return kesta::fail(SinkRefusal{{}, "no"});
    }

private:
    std::mutex mu_;
};

// CRC-32 of PNG chunks and Adler-32 of the zlib stream, so the test can make a real PNG.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A 2x1 RGB PNG with its pixel data in one stored deflate block.
std::string tiny_png() {
    auto chunk = [](std::string_view type, const std::string& data) {
        const std::string body = std::string(type) + data;
        return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc32(body));
    };
    const std::string raw("\0\xff\x00\x00\x00\x00\xff", 7); // filter byte, a red and a blue pixel
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    std::string z("\x78\x01\x01\x07\x00\xf8\xff", 7);
    z += raw + be32(b << 16 | a);
    const std::string ihdr = be32(2) + be32(1) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

std::string b64(std::string_view bytes) {
    return kesta::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string text(const json::Value& v) {
    return json::write_value(v);
}

std::string error_of(const Reply& r) {
    const auto* e = r.body.find("error");
    return e && e->as_string() ? std::string(*e->as_string()) : text(r.body);
}

struct Rig {
    kesta::TempDir dir{"collect-inline"};
    std::shared_ptr<InlineSink> sink = std::make_shared<InlineSink>();
    std::shared_ptr<Ctx> ctx = std::make_shared<Ctx>();

    explicit Rig(std::uint64_t max_bytes = 1000) {
        sink->folder = dir.path();
        ctx->sink = sink;
        ctx->config.max_bytes = max_bytes;
        ctx->downloads.limiter = std::make_shared<DownloadLimiter>();
        ctx->downloads.max_bytes = max_bytes;
    }

    std::uint64_t held() const { return ctx->downloads.limiter->held.load(); }

    Reply data(const std::string& body) {
        Request r;
        r.method = "POST";
        r.path = "/api/v1/items/add-from-data";
        r.headers = {{"content-length", std::to_string(body.size())}};
        r.body_start = body;
        return add_from_data(*ctx, r);
    }

    // Sends `sent` from the client's end of a socket pair while the handler reads the other end,
    // then hangs up; the handler sees `headers` as the request's.
    Reply bytes(Headers headers, const std::string& sent) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        kesta::UniqueFd server(sv[0]), client(sv[1]);
        std::jthread writer([&] {
            collect_test::send_bytes(client.get(), sent);
            ::shutdown(client.get(), SHUT_WR);
        });
        Request r;
        r.method = "POST";
        r.path = "/api/v1/items/add-from-bytes";
        r.headers = std::move(headers);
        r.body_timeout = std::chrono::seconds(10);
        r.fd = server.get();
        auto reply = add_from_bytes(*ctx, r);
        // Whatever was not read is drained so the writer can finish.
        ::shutdown(server.get(), SHUT_RD);
        return reply;
    }

    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            out.push_back(e.path().filename().string());
        std::ranges::sort(out);
        return out;
    }
};

// A raw-bytes body: the big-endian length of the head, the head, the file.
std::string raw_body(std::string_view head, std::string_view file) {
    return be32(static_cast<std::uint32_t>(head.size())) + std::string(head) + std::string(file);
}

Headers length_of(std::size_t n) {
    return {{"content-length", std::to_string(n)}};
}

TEST(CollectAddData, ADataUrlAndTheBareTextSaveTheSameFile) {
    const auto png = tiny_png();
    Rig rig;
    const auto full = rig.data(fmt::format(
        R"({{"dataBase64":" data:image/png;base64,{}\n","mime":"IMAGE/PNG; charset=utf-8"}})", b64(png)));
    ASSERT_EQ(full.status, 200) << text(full.body);
    EXPECT_EQ(
        text(full.body),
        R"({"duplicates":0,"failed":0,"results":[{"fileName":"pasted.png","id":7,"ok":true,"url":""}],"saved":1})");
    const auto bare = rig.data(fmt::format(R"({{"dataBase64":"{}","mime":"image/png"}})", b64(png)));
    ASSERT_EQ(bare.status, 200) << text(bare.body);
    EXPECT_EQ(rig.files(), (std::vector<std::string>{"pasted (2).png", "pasted.png"}));
    EXPECT_EQ(kesta::collect::testing::slurp(rig.dir / "pasted.png"), png);
    EXPECT_EQ(kesta::collect::testing::slurp(rig.dir / "pasted (2).png"), png);
    EXPECT_EQ(rig.sink->saved_calls, 2);
    EXPECT_EQ(rig.held(), 0u);
}

TEST(CollectAddData, RefusalsInStepOrderSaveNothing) {
    const std::string jpeg("\xff\xd8\xff\xe0 made in the test \xff\xd9", 22);
    const std::string good = b64(jpeg);
    struct Case {
        std::string body;
        int status;
        std::string error;
        int folder_calls;
    } cases[] = {
        {"{", 400, "bad JSON: ", 0},
        {R"({"mime":"image/png"})", 400, "bad JSON: ", 0},
        {R"({"dataBase64":"QQ==","mime":"image/png","name":"a","name":"b"})", 400, "bad JSON: ", 0},
        {R"({"dataBase64":"QQ==","mime":"image/png","title":"a","title":"b"})", 400, "bad JSON: ", 0},
        {R"({"dataBase64":7,"mime":"image/png"})", 400, "bad JSON: ", 0},
        {R"({"dataBase64":"QQ==","mime":"image/png","tags":"x"})", 400, "bad JSON: ", 0},
        // The type is judged before the text, whatever the bytes are.
        {R"({"dataBase64":"%%%","mime":"application/octet-stream"})", 415, "not an image or video", 0},
        {R"({"dataBase64":"QQ==","mime":"image"})", 415, "not an image or video", 0},
        {R"({"dataBase64":"QQ==","mime":"text/image/png"})", 415, "not an image or video", 0},
        // Text before the first marker goes even without "data:"; a second marker is then content.
        {R"({"dataBase64":"junk;base64,QQ==;base64,QQ==","mime":"image/png"})", 400,
         "bad base64: invalid symbol 0x3B at offset 4", 0},
        {"{\"dataBase64\":\"" + good.substr(0, 8) + "\\n" + good.substr(8) + "\",\"mime\":\"image/jpeg\"}",
         400, "bad base64: invalid symbol 0x0A at offset 8", 0},
        {R"({"dataBase64":"QQ","mime":"image/png"})", 400,
         "bad base64: invalid length 2 (not a multiple of 4)", 0},
        {R"({"dataBase64":"-_8=","mime":"image/png"})", 400, "bad base64: invalid symbol 0x2D at offset 0",
         0},
        {fmt::format(R"({{"dataBase64":"{}","mime":"image/png"}})", b64(std::string(1001, 'x'))), 413,
         "file too large (limit 1000 bytes)", 0},
        {fmt::format(R"({{"dataBase64":"{}","mime":"image/jpeg","rating":6}})", good), 400,
         "rating must be 0..5", 1},
    };
    for (const auto& c : cases) {
        Rig rig;
        const auto r = rig.data(c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_TRUE(error_of(r).starts_with(c.error)) << c.body << " -> " << error_of(r);
        EXPECT_EQ(rig.sink->folder_calls, c.folder_calls) << c.body;
        EXPECT_EQ(rig.sink->saved_calls, 0) << c.body;
        EXPECT_TRUE(rig.files().empty()) << c.body;
        EXPECT_EQ(rig.held(), 0u) << c.body;
    }
    Rig unpadded;
    EXPECT_EQ(error_of(unpadded.data(fmt::format(
                  R"({{"dataBase64":"{}","mime":"image/jpeg"}})",
                  kesta::base64_encode(
                      std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()), false)))),
              "bad base64: invalid length 30 (not a multiple of 4)");
}

TEST(CollectAddData, TheBudgetIsHeldWhileDecodingAndRefusedWhenFull) {
    Rig rig;
    rig.ctx->downloads.budget = 5;
    // Eight symbols reserve six bytes: over a budget of five.
    const auto r = rig.data(R"({"dataBase64":"QUJDREVG","mime":"image/png"})");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(error_of(r), "too many downloads in progress, try again shortly");
    EXPECT_EQ(rig.held(), 0u);
    rig.ctx->downloads.budget = 6;
    EXPECT_EQ(rig.data(R"({"dataBase64":"QUJDREVG","mime":"image/png"})").status, 200);
    EXPECT_EQ(rig.held(), 0u);
}

TEST(CollectAddData, BaseNameAndSourceFollowNameTitleAndPage) {
    struct Case {
        std::string members, file, source;
    } cases[] = {
        {"", "pasted.png", ""},
        {R"(,"title":"Bride")", "Bride.png", ""},
        {R"(,"name":"veil","title":"Bride")", "veil.png", ""},
        {R"(,"name":"","title":"Bride")", "image.png", ""},
        {R"(,"name":null,"title":"Bride","sourceUrl":null,"pageUrl":"https://p.example/")", "Bride.png",
         "https://p.example/"},
        {R"(,"name":"shot.jpg","sourceUrl":"https://s.example/a","pageUrl":"https://p.example/")", "shot.jpg",
         "https://s.example/a"},
        {R"(,"extra":{"any":[1]},"name":"a/b")", "a_b.png", ""},
    };
    for (const auto& c : cases) {
        Rig rig;
        const auto r = rig.data(R"({"dataBase64":"iVBORw==","mime":"image/png")" + c.members + "}");
        ASSERT_EQ(r.status, 200) << c.members << " " << text(r.body);
        EXPECT_EQ(rig.files(), std::vector<std::string>{c.file}) << c.members;
        ASSERT_EQ(rig.sink->imported.size(), 1u);
        EXPECT_EQ(rig.sink->imported[0].sourceUrl, c.source) << c.members;
        EXPECT_EQ(text(r.body.find("results")->as_array()->at(0).find("url")
                           ? *r.body.find("results")->as_array()->at(0).find("url")
                           : json::Value()),
                  json::write_value(json::Value(c.source)));
    }
}

TEST(CollectAddBytes, IsMediaTypeComparesThePrefixOnly) {
    for (std::string_view yes : {"image/", "video/", "image/png", "video/mp4", "image/x-anything"})
        EXPECT_TRUE(is_media_type(yes)) << yes;
    for (std::string_view no : {"", "image", "video", "IMAGE/png", "audio/mp4", "application/octet-stream",
                                "text/image/png", " image/png"})
        EXPECT_FALSE(is_media_type(no)) << no;
}

TEST(CollectAddBytes, AHeadAndAFileAreSavedUnderTheHeadsName) {
    Rig rig;
    const std::string clip = std::string("\0\0\0\x18", 4) + "ftypisom made in the test";
    const auto body =
        raw_body(R"({"mime":"video/mp4","name":"clip","tags":["a"],"pageUrl":"https://p.example/"})", clip);
    const auto r = rig.bytes(length_of(body.size()), body);
    ASSERT_EQ(r.status, 200) << text(r.body);
    EXPECT_EQ(
        text(r.body),
        R"({"duplicates":0,"failed":0,"results":[{"fileName":"clip.mp4","id":7,"ok":true,"url":"https://p.example/"}],"saved":1})");
    EXPECT_EQ(kesta::collect::testing::slurp(rig.dir / "clip.mp4"), clip);
    ASSERT_EQ(rig.sink->imported.size(), 1u);
    EXPECT_EQ(rig.sink->imported[0].tags, std::vector<std::string>{"a"});
    EXPECT_EQ(rig.held(), 0u);

    // Without a name or title the route's default; the largest head with a single file byte.
    Rig big;
    std::string head = R"({"mime":"image/png; q=1"})";
    head.resize(kMaxBytesHead, ' ');
    const auto full = raw_body(head, "x");
    const auto ok = big.bytes(length_of(full.size()), full);
    ASSERT_EQ(ok.status, 200) << text(ok.body);
    EXPECT_EQ(big.files(), std::vector<std::string>{"video.png"});
    EXPECT_EQ(big.held(), 0u);
}

TEST(CollectAddBytes, RefusalsInStepOrderSaveNothing) {
    const std::string head = R"({"mime":"image/jpeg"})";
    const auto good = raw_body(head, "jpeg bytes");
    auto with_length = [](std::uint32_t n, std::string rest) { return be32(n) + rest; };
    struct Case {
        std::string what;
        Headers headers;
        std::string sent;
        int status;
        std::string error;
        int folder_calls;
    } cases[] = {
        {"no length", {}, good, 411, "Content-Length required", 0},
        {"empty length", {{"content-length", ""}}, good, 411, "Content-Length required", 0},
        {"lone sign", {{"content-length", "+"}}, good, 411, "Content-Length required", 0},
        {"letters", {{"content-length", "12a"}}, good, 411, "Content-Length required", 0},
        {"overflow", {{"content-length", "18446744073709551616"}}, good, 411, "Content-Length required", 0},
        {"chunked alone", {{"transfer-encoding", "chunked"}}, good, 411, "Content-Length required", 0},
        {"over the limit", length_of(1000 + 262'149), good, 413, "file too large (limit 1000 bytes)", 0},
        {"chunked with a length",
         {{"content-length", std::to_string(good.size())}, {"transfer-encoding", "chunked"}},
         good,
         411,
         "chunked bodies are not supported",
         1},
        {"short prefix", length_of(good.size()), "\0\0", 400, "missing head", 1},
        {"head of 0", length_of(good.size()), with_length(0, head + "x"), 400, "bad head length", 1},
        {"head too long", length_of(263'000), with_length(262'145, head), 400, "bad head length", 1},
        {"no file byte", length_of(4 + head.size()),
         with_length(static_cast<std::uint32_t>(head.size()), head), 400, "bad head length", 1},
        {"short head", length_of(good.size()), with_length(static_cast<std::uint32_t>(head.size()), "{\"mi"),
         400, "body ended early", 1},
        {"bad head", length_of(50), raw_body(R"({"mime":"image/jpeg","mime":"image/png"})", "x"), 400,
         "bad JSON: ", 1},
        {"head without mime", length_of(20), raw_body(R"({"name":"a"})", "x"), 400, "bad JSON: ", 1},
        {"not media", length_of(44), raw_body(R"({"mime":"application/octet-stream"})", "\xff\xd8\xff"), 415,
         "not an image or video", 1},
        {"bad rating", length_of(good.size() + 11),
         raw_body(R"({"mime":"image/jpeg","rating":9})", "jpeg bytes"), 400, "rating must be 0..5", 1},
    };
    for (const auto& c : cases) {
        Rig rig;
        const auto r = rig.bytes(c.headers, c.sent);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_TRUE(error_of(r).starts_with(c.error)) << c.what << " -> " << error_of(r);
        EXPECT_EQ(rig.sink->folder_calls, c.folder_calls) << c.what;
        EXPECT_EQ(rig.sink->saved_calls, 0) << c.what;
        EXPECT_TRUE(rig.files().empty()) << c.what;
        EXPECT_EQ(rig.held(), 0u) << c.what;
    }
}

TEST(CollectAddBytes, TheFolderAndTheBudgetComeBeforeTheTransferEncoding) {
    // The reservation of the whole length is refused before the chunked body is looked at.
    Rig rig;
    rig.ctx->downloads.budget = 10;
    const auto r = rig.bytes({{"content-length", "11"}, {"transfer-encoding", "chunked"}}, "");
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(error_of(r), "too many downloads in progress, try again shortly");
    EXPECT_EQ(rig.sink->folder_calls, 1);
    EXPECT_EQ(rig.held(), 0u);
}

TEST(CollectAddBytes, TheLargestDeclaredLengthPassesAndAFileOverTheLimitIsRefusedAfterTheHead) {
    Rig rig(k300MiB);
    const std::string head = R"({"mime":"video/mp4"})";
    // Only the prefix and the head are sent: the refusal must come without reading the file.
    const auto r = rig.bytes(length_of(k300MiB + 262'148), raw_body(head, ""));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(error_of(r), "file too large (limit 314572800 bytes)");
    EXPECT_EQ(rig.sink->folder_calls, 1);
    EXPECT_EQ(rig.held(), 0u);
}

TEST(CollectAddBytes, AClientThatStopsMidFileGetsABatchReplyWithTheSavesError) {
    Rig rig;
    const auto body = raw_body(R"({"mime":"image/png","name":"cut"})", std::string(500, 'p'));
    // Half the file arrives, then the client hangs up.
    const auto r = rig.bytes(length_of(body.size()), body.substr(0, body.size() - 250));
    ASSERT_EQ(r.status, 200) << text(r.body);
    EXPECT_EQ(
        text(r.body),
        R"({"duplicates":0,"failed":1,"results":[{"error":"download failed: body ended early","ok":false,"url":""}],"saved":0})");
    EXPECT_EQ(rig.sink->saved_calls, 1);
    EXPECT_TRUE(rig.files().empty()) << "the temporary is gone";
    EXPECT_EQ(rig.held(), 0u);
}

// Through a running server: what the connection itself answers.
struct ServerRig {
    static constexpr std::string_view kToken = "inline-client-token";
    kesta::TempDir state{"collect-inline-state"};
    kesta::TempDir downloads{"collect-inline-dl"};
    std::shared_ptr<InlineSink> sink = std::make_shared<InlineSink>();
    std::optional<CollectHandle> handle;

    ServerRig() {
        sink->folder = downloads.path();
        kesta::collect::testing::put_file(
            state / "collect-tokens.json",
            fmt::format(R"({{"version":1,"tokens":[{{"hash":"{}","clientName":"c","createdMs":1}}]}})",
                        token_hash(kToken)));
        CollectConfig c;
        c.state_dir = state.path();
        c.max_bytes = k300MiB;
        c.port_count = 1;
        auto h = start(c, sink);
        EXPECT_TRUE(h) << (h ? "" : h.error().message());
        if (h)
            handle.emplace(std::move(*h));
    }
    std::uint16_t port() const { return handle->port(); }
    std::string head(std::size_t length, std::string_view extra = {}) const {
        return fmt::format("POST /api/v1/items/add-from-bytes HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                           "Authorization: Bearer {}\r\nContent-Length: {}\r\n{}\r\n",
                           port(), kToken, length, extra);
    }
    std::uint64_t held() const { return handle->ctx()->downloads.limiter->held.load(); }
};

TEST(CollectAddBytes, AnExpectingClientGetsTheInterimAnswerBeforeItSends) {
    ServerRig s;
    const auto body = raw_body(R"({"mime":"image/gif","name":"wait"})", "GIF89a made in the test");
    auto fd = collect_test::connect_to(s.port());
    ASSERT_TRUE(fd);
    ASSERT_TRUE(collect_test::send_bytes(fd.get(), s.head(body.size(), "Expect: 100-Continue\r\n")));
    std::string interim(25, '\0');
    ASSERT_EQ(::recv(fd.get(), interim.data(), interim.size(), MSG_WAITALL), 25);
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(collect_test::send_bytes(fd.get(), body));
    const auto reply = collect_test::read_all(fd.get());
    EXPECT_EQ(reply.status(), 200) << reply.raw;
    EXPECT_NE(reply.body().find(R"("saved":1)"), std::string::npos) << reply.body();
    EXPECT_EQ(s.held(), 0u);
}

TEST(CollectAddBytes, ALargeUploadRefusedForItsTypeGetsTheWholeAnswer) {
    // The server stops reading after the head; its lingering close keeps the answer from being lost
    // to a reset while the client is still sending 20 MiB.
    ServerRig s;
    const auto body = raw_body(R"({"mime":"application/octet-stream"})", std::string(20 * 1024 * 1024, 'z'));
    const auto reply = collect_test::exchange(s.port(), s.head(body.size()) + body);
    EXPECT_FALSE(reply.reset);
    EXPECT_EQ(reply.status(), 415) << reply.status_line();
    EXPECT_EQ(reply.body(), R"({"error":"not an image or video"})");
    EXPECT_EQ(s.sink->saved_calls, 0);
    EXPECT_EQ(s.held(), 0u);
}

} // namespace inline_test
