// A byte answer over serve mode: the evidence picture as an octet-stream body through the ipc and
// page routes, every refusal still as the JSON envelope.
#include "serve_test_support.hpp"

#include "dorsk/feature.hpp"
#include "fakes/dorsk/fake_service.hpp"
#include "road/commands_table.hpp"
#include "web-host/features.hpp"

#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/memory_store.hpp"
#include "kesta/core/library_testing.hpp"

#include <gtest/gtest.h>

namespace app = kesta::app;
namespace json = kesta::json;
using namespace kesta::app::testing;

namespace {

using kesta::fakes::Answer;

// Drives a serve-mode server whose library is paired with a fake service, and checks how one
// command's answers look on the wire. For each request a test first scripts the service's answer
// with evidence(), then posts args() to the server, and the client built by make_client fetches
// the scripted answer from the fake. The token below ties the halves together: the stored session
// and the device registered at the fake must both carry it.
constexpr std::string_view kToken = "dkd_bytes0001";

// A paired serve-mode world whose library holds album 1, "alb-1" at the fake.
struct EvidenceWorld {
    // Declared before `s`, so it is destroyed after it: the service still exists while the server
    // world that talks to it is torn down.
    kesta::fakes::FakeDorsk fake;
    ServeWorld s;
    std::string main;
    std::string lib;

    EvidenceWorld() {
        auto item = std::make_shared<kesta::cloud::testing::MemoryItem>();
        // The session is stored already encoded, so no pairing exchange runs in these tests.
        item->value.emplace(kesta::cloud::encode_session(
                                kesta::cloud::Session{fake.base(), "dev-1", kesta::SecretString(kToken), "S"})
                                .view());
        fake.add_device(std::string(kToken), "dev-1");
        // The world's families composed the Dorsk feature; its client is this test's.
        s.features->dorsk->state().make_client = [item] {
            kesta::cloud::DorskConfig config;
            config.studio_domain = "dorsk.test";
            return std::make_shared<kesta::cloud::DorskClient>(
                std::make_unique<kesta::cloud::testing::MemoryStore>(item), std::move(config));
        };
        s.w.open();
        auto w = kesta::core::LibraryTesting::writer(*s.w.lib);
        // Links the ids: args() sends album 1, whose remote_id 'alb-1' is the segment in the path
        // evidence() scripts, and server_url equals the session's address. A gtest ASSERT cannot
        // stand in a constructor because it returns a value-less `return`, hence EXPECT.
        EXPECT_TRUE(
            w->execute("INSERT INTO dorsk_albums(id, server_url, title, settings_json, status, remote_id, "
                       "created_ms) VALUES(1, ?, 'Cưới', '{}', 'published', 'alb-1', 1)",
                       fake.base()));
        main = s.server->main_session().token;
        lib = s.w.ctx->key;
    }

    // Scripts the service's next picture answer, so call it before posting. Photo fp-1 and version
    // 1 in the path must stay equal to those in args().
    void evidence(int status, std::string body, std::string type = "image/jpeg") {
        Answer a;
        a.status = status;
        a.body = std::move(body);
        a.content_type = std::move(type);
        fake.script("GET", "/studio/albums/alb-1/final/photos/fp-1/versions/1/evidence", std::move(a));
    }
    // Doubled braces are fmt's escape for literal ones. The library key goes in without JSON
    // escaping, so it must hold no quote or backslash.
    std::string args() const {
        return fmt::format(R"({{"lib":"{}","albumId":1,"photoId":"fp-1","version":1}})", lib);
    }
};

// Every byte value, NUL and bytes that are no UTF-8 among them, after the JPEG mark.
std::string picture(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(i % 256);
    // Three bytes replace three, so the size stays as asked; a size under 3 would grow to 3.
    // Values 0, 1 and 2 are overwritten here and next occur at offsets 256 to 258, so a picture
    // needs at least 259 bytes to hold every value.
    out.replace(0, 3, "\xff\xd8\xff");
    return out;
}

} // namespace

TEST(BytesAnswer, TheEvidenceAsOctetStreamThroughBothRoutes) {
    EvidenceWorld e;
    auto c = e.s.client();
    // 4 * 1024 * 1024 bytes, the largest picture that still passes; the refusal test sends one
    // byte more.
    const std::string at_cap = picture(4'194'304);

    e.evidence(200, at_cap);
    auto r = c.Post(e.s.base(e.main) + "ipc/" + std::string(app::command_names::dorsk_final_evidence),
                    e.args(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->body.size(), at_cap.size());
    // Compared inside EXPECT_TRUE, so a mismatch prints the short note and not two 4 MiB binary
    // strings.
    EXPECT_TRUE(r->body == at_cap) << "the bytes as the service sent them";

    const std::string small = picture(1000);
    e.evidence(200, small);
    // Here the command name and its arguments travel inside an invoke message, where the ipc route
    // takes the name from the URL and the arguments as the whole body.
    auto p = c.Post(e.s.base(e.main) + "page",
                    fmt::format(R"({{"type":"invoke","cmd":"{}","args":{}}})",
                                app::command_names::dorsk_final_evidence, e.args()),
                    "application/json");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, 200);
    EXPECT_EQ(p->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(p->body == small);

    // Other answers keep the envelope.
    auto news = c.Post(e.s.base(e.main) + "ipc/" + std::string(app::command_names::dorsk_final_news), "{}",
                       "application/json");
    ASSERT_TRUE(news);
    EXPECT_EQ(news->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(news->body, R"({"ok":true,"value":[]})");
}

TEST(BytesAnswer, RefusalsOfTheEvidenceStayInTheEnvelope) {
    struct Case {
        int status;
        std::string body, type;
        std::string envelope;
    };
    // The oversized picture starts with a valid JPEG mark, so its size alone is the reason for
    // refusal; the PNG is tiny, so its format is. Only the service's 404 yields a `code` beside
    // the error text.
    const std::vector<Case> cases{
        {404, R"({"error":{"code":"not_found","message":"no evidence"}})", "application/json",
         R"({"code":"dorsk_final_no_evidence","error":"dorsk-final-no-evidence","ok":false})"},
        {200, picture(4'194'305), "image/jpeg",
         R"({"error":"dữ liệu không hợp lệ: ảnh bằng chứng quá lớn","ok":false})"},
        {200, "\x89PNG\r\n\x1a\n", "image/png",
         R"({"error":"dữ liệu không hợp lệ: ảnh bằng chứng không phải JPEG","ok":false})"},
    };
    EvidenceWorld e;
    for (const auto& c : cases) {
        e.evidence(c.status, c.body, c.type);
        auto r = e.s.client().Post(e.s.base(e.main) + "ipc/" +
                                       std::string(app::command_names::dorsk_final_evidence),
                                   e.args(), "application/json");
        ASSERT_TRUE(r);
        // HTTP status stays 200 even when the service said 404: callers learn of the failure from
        // `ok` being false.
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
        // Parsing and writing the body again makes the comparison independent of the spacing and
        // escapes the server chose.
        EXPECT_EQ(json::write_value(json::parse_value(r->body).value()), c.envelope)
            << c.status << " " << c.type;
    }
}
