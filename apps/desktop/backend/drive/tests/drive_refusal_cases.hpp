#pragma once
// Drive's refusals for the whole table of codes: the sign-in's, an upload's request checks, and
// the refusals of an upload of an album's finished photos, whose end comes in its done report.
// The road has Drive's family, whose feature holds `drive`.
#include "drive/codes.hpp"
#include "drive/state.hpp"
#include "fakes/google/fake_google.hpp"
#include "refusal_cases_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/drive_client.hpp"
#include "kesta/cloud/drive_sign_in.hpp"
#include "kesta/cloud/http.hpp"
#include "kesta/core/library/items.hpp"

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kesta::app::testing::refusals {

// The payload of the first "drive-done" (a guard against a hang, not a timing).
inline std::optional<json::Value> drive_done(Road& road, std::size_t nth = 0) {
    for (int i = 0; i < 6000; ++i) {
        std::size_t n = 0;
        for (const auto& e : road.sink->events())
            if (e.name == "drive-done" && n++ == nth)
                return e.payload;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

inline std::string string_at(const json::Value& v, std::string_view key) {
    const json::Value* f = v.find(key);
    return f && f->as_string() ? *f->as_string() : std::string("<none>");
}

// A second sign-in while one waits for its browser; a sign-out while an upload runs.
inline void drive_sign_in_refusals(Road& road, Drive& drive, SentCodes& sent) {
    namespace fs = std::filesystem;
    TempDir home{"kesta-refusal-drive"};
    const char* was = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    fs::create_directories(home / "com.zelvik.kesta");
    std::ofstream(home / "com.zelvik.kesta" / "google-oauth.json") << R"({"installed":{"client_id":"c"}})";
    ASSERT_TRUE(road.call("drive_sign_in", "{}").ok);
    expect_refusal(road.call("drive_sign_in", "{}"), "drive_sign_in", drive_codes::auth_busy,
                   "drive-auth-busy");
    EXPECT_TRUE(road.call("drive_cancel_sign_in", "{}").ok);
    // The waiting thread reports into the road's sink, which must outlive its last event.
    auto ended = [&] {
        for (const auto& name : road.event_names())
            if (name == "drive-auth-done")
                return true;
        return false;
    };
    for (int i = 0; i < 6000 && !ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended());
    drive.upload_cancel = std::make_shared<std::atomic<bool>>(false);
    expect_refusal(road.call("drive_sign_out", "{}"), "drive_sign_out", drive_codes::busy, "drive-busy");
    drive.upload_cancel.reset();
    if (saved)
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    for (auto code : {"drive_auth_busy", "drive_busy"})
        sent[code].insert(family_of("drive_sign_in"));
}

// Each check of an upload's request in turn, then a good request with no account; `item` is on
// the road's library.
inline void drive_upload_refusals(Road& road, std::int64_t item, SentCodes& sent) {
    namespace fs = std::filesystem;
    const std::string ha = std::to_string(item);
    TempDir home{"kesta-refusal-drive-upload"};
    EnvFor data("XDG_DATA_HOME", home.path());
    fs::create_directories(home / "com.zelvik.kesta");
    std::ofstream(home / "com.zelvik.kesta" / "google-oauth.json") << R"({"installed":{"client_id":"c"}})";
    const std::string original = R"("mode":{"kind":"original"},"share":{"kind":"anyone_with_link"})";
    const std::string one = R"("ids":[)" + ha + "],";
    const RefusalCase uploads[] = {
        {drive_codes::empty_name, "drive_upload", road.with_lib(one + R"("folderName":" ",)" + original),
         "drive-empty-name"},
        {drive_codes::bad_name, "drive_upload", road.with_lib(one + R"("folderName":"a\u0001b",)" + original),
         "drive-bad-name"},
        {drive_codes::no_photos, "drive_upload", road.with_lib(R"("ids":[],"folderName":"F",)" + original),
         "drive-no-photos"},
        {drive_codes::no_emails, "drive_upload",
         road.with_lib(one + R"("folderName":"F","mode":{"kind":"original"},)"
                             R"("share":{"kind":"emails","emails":[" "]})"),
         "drive-no-emails"},
        {drive_codes::bad_email, "drive_upload",
         road.with_lib(one + R"("folderName":"F","mode":{"kind":"original"},)"
                             R"("share":{"kind":"emails","emails":["x"]})"),
         "drive-bad-email:x"},
        {drive_codes::not_signed_in, "drive_upload", road.with_lib(one + R"("folderName":"F",)" + original),
         "drive-not-signed-in"},
    };
    expect_refusals(road, uploads, sent);
}

// The finished photos of `album`, one in the subfolder `bad_subfolder` Drive cannot take; then,
// signed in, an answer of Drive's the upload cannot read, which ends the job with its code beside.
inline void drive_finals_refusals(Road& r, Drive& drive, std::int64_t album, std::string_view bad_subfolder,
                                  SentCodes& sent) {
    namespace fs = std::filesystem;
    const std::string original = R"("mode":{"kind":"original"},"share":{"kind":"anyone_with_link"})";
    expect_refusal(
        r.call("drive_upload",
               r.with_lib(R"("ids":[],"folderName":"F",)" + original +
                          fmt::format(R"(,"finals":{{"albumId":{},"withOriginals":false}})", album))),
        "drive_upload", drive_codes::bad_subfolder, "drive-bad-subfolder:" + std::string(bad_subfolder));
    sent["drive_bad_subfolder"].insert(family_of("drive_upload"));

    TempDir home{"kesta-refusal-drive-done"};
    EnvFor data("XDG_DATA_HOME", home / "data");
    EnvFor cache("XDG_CACHE_HOME", home / "cache");
    fakes::google::FakeGoogle google;
    ASSERT_TRUE(google.start(0));
    drive.parts.endpoints = [b = google.base()] {
        return cloud::Endpoints{b + "/o/oauth2/auth", b + "/token",    b + "/revoke",
                                b + "/userinfo",      b + "/drive/v3", b + "/upload/drive/v3"};
    };
    fs::create_directories(home / "data" / "com.zelvik.kesta");
    std::ofstream(home / "data" / "com.zelvik.kesta" / "google-oauth.json")
        << R"({"installed":{"client_id":"kesta-test.apps.fake"}})";
    r.drive_item->value.emplace(cloud::stored_sign_in_json({SecretString(google.seed_refresh_token()),
                                                            "owner@example.test", std::nullopt, std::nullopt})
                                    .view());
    // A folder made without its id.
    google.add_rule({.method = "POST",
                     .path_prefix = "/drive/v3/files",
                     .times = 100,
                     .status = 200,
                     .headers = {{"Content-Type", "application/json"}},
                     .body = "{}"});
    // With an id the library does not know, whose file is named with its code among the failures.
    const auto item = r.library.add_item({.name = "d.jpg"});
    ASSERT_TRUE(r.call("drive_upload", r.with_lib(R"("ids":[)" + std::to_string(item) +
                                                  R"(,999999],"folderName":"F",)" + original))
                    .ok);
    const auto done = drive_done(r);
    ASSERT_TRUE(done);
    EXPECT_EQ(string_at(*done, "error"), "dữ liệu không hợp lệ: Drive không trả id thư mục");
    EXPECT_EQ(string_at(*done, "code"), "drive_bad_reply");
    if (string_at(*done, "code") == "drive_bad_reply")
        sent["drive_bad_reply"].insert(family_of("drive_upload"));
    const json::Value* failed = done->find("failed");
    ASSERT_TRUE(failed && failed->as_array() && failed->as_array()->size() == 1);
    EXPECT_EQ(string_at(failed->as_array()->at(0), "errorCode"), "drive_file_gone");
    if (string_at(failed->as_array()->at(0), "errorCode") == "drive_file_gone")
        sent["drive_file_gone"].insert(family_of("drive_upload"));

    // JPEG copies of a file that is no picture: nothing is left to send.
    for (int i = 0; i < 6000; ++i) {
        std::lock_guard lock(drive.upload_mu);
        if (!drive.upload_cancel)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto junk = r.library.add_item({.name = "e.jpg"});
    std::ofstream(r.library.core_lib.lib->items().item(junk).value()->path, std::ios::trunc) << "no picture";
    ASSERT_TRUE(r.call("drive_upload",
                       r.with_lib(R"("ids":[)" + std::to_string(junk) +
                                  R"(],"folderName":"F","mode":{"kind":"jpeg","maxEdge":2048,"quality":85},)"
                                  R"("share":{"kind":"anyone_with_link"})"))
                    .ok);
    const auto nothing = drive_done(r, 1);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(string_at(*nothing, "code"), "drive_nothing_sent");
    if (string_at(*nothing, "code") == "drive_nothing_sent")
        sent["drive_nothing_sent"].insert(family_of("drive_upload"));
}

// The payload of the first "drive-auth-done" after `seen` of them (a guard against a hang).
inline std::optional<json::Value> auth_done_after(Road& road, std::size_t seen) {
    for (int i = 0; i < 6000; ++i) {
        std::size_t n = 0;
        for (const auto& e : road.sink->events())
            if (e.name == "drive-auth-done" && n++ == seen)
                return e.payload;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// What Google answers, through the commands that ask it and the sign-in's end; the rest of an
// upload that has none, or that another library made. Signed in to the fake, with short waits.
inline void drive_service_refusals(Road& road, Drive& drive, SentCodes& sent) {
    namespace fs = std::filesystem;
    TempDir home{"kesta-refusal-drive-service"};
    EnvFor data("XDG_DATA_HOME", home.path());
    const fs::path dir = home / "com.zelvik.kesta";
    fs::create_directories(dir);
    std::ofstream(dir / "google-oauth.json") << R"({"installed":{"client_id":"kesta-test.apps.fake"}})";
    fakes::google::FakeGoogle google;
    ASSERT_TRUE(google.start(0));
    drive.parts.endpoints = [b = google.base()] {
        return cloud::Endpoints{b + "/o/oauth2/auth", b + "/token",    b + "/revoke",
                                b + "/userinfo",      b + "/drive/v3", b + "/upload/drive/v3"};
    };
    drive.parts.settings = [] {
        cloud::DriveSettings s;
        s.retry_base = std::chrono::milliseconds(1);
        s.retry_max = std::chrono::milliseconds(2);
        s.sign_in_wait = std::chrono::milliseconds(300);
        return s;
    };
    drive.cached_client.reset();
    road.drive_item->value.emplace(
        cloud::stored_sign_in_json(
            {SecretString(google.seed_refresh_token()), "owner@example.test", std::nullopt, std::nullopt})
            .view());
    // The root folder's search answered as `status` and `body` say.
    auto answer_with = [&](int status, std::string body) {
        fakes::google::Rule rule;
        rule.method = "GET";
        rule.path_prefix = "/drive/v3/files";
        rule.status = status;
        rule.body = std::move(body);
        google.add_rule(std::move(rule));
        return road.call("drive_folder_name", "{}");
    };
    expect_refusal(answer_with(414, "<html>414 URI Too Long</html>"), "drive_folder_name", drive_codes::http,
                   "Google Drive báo lỗi HTTP 414: HTTP 414");
    expect_refusal(answer_with(200, "<html>not json</html>"), "drive_folder_name", drive_codes::bad_reply,
                   "dữ liệu không hợp lệ: phản hồi Google không phải JSON");
    {
        // No answer at all: Drive's addresses on a closed port. The text is the system's words.
        drive.parts.endpoints = [b = google.base()] {
            const std::string closed = "http://127.0.0.1:9";
            return cloud::Endpoints{b + "/o/oauth2/auth", b + "/token",         b + "/revoke",
                                    b + "/userinfo",      closed + "/drive/v3", closed + "/upload/drive/v3"};
        };
        drive.cached_client.reset();
        const Reply r = road.call("drive_folder_name", "{}");
        drive.parts.endpoints = [b = google.base()] {
            return cloud::Endpoints{b + "/o/oauth2/auth", b + "/token",    b + "/revoke",
                                    b + "/userinfo",      b + "/drive/v3", b + "/upload/drive/v3"};
        };
        drive.cached_client.reset();
        EXPECT_FALSE(r.ok);
        ASSERT_TRUE(r.body.as_string());
        EXPECT_TRUE(r.body.as_string()->starts_with("lỗi mạng: ")) << *r.body.as_string();
        ASSERT_TRUE(r.code);
        EXPECT_EQ(code_name(*r.code), "drive_network");
    }
    google.revoke_grants();
    expect_refusal(road.call("drive_folder_name", "{}"), "drive_folder_name", drive_codes::sign_in_expired,
                   "phiên Google đã hết hạn, cần đăng nhập lại");
    for (auto code : {"drive_http", "drive_bad_reply", "drive_network", "drive_sign_in_expired"})
        sent[code].insert(family_of("drive_folder_name"));

    // A sign-in refused at the consent page, and one the browser never answers.
    auto& services = dynamic_cast<RecordingServices&>(road.app.services());
    std::size_t ends = 0;
    for (const auto& e : road.sink->events())
        ends += e.name == "drive-auth-done";
    google.set_consent(fakes::google::Consent::Deny);
    ASSERT_TRUE(road.call("drive_sign_in", "{}").ok);
    const auto opened = services.calls("open_url");
    ASSERT_FALSE(opened.empty());
    {
        cloud::http::HttpAgent agent{cloud::http::AgentOptions{}};
        cloud::http::Request consent;
        consent.url = *opened.back().find("url")->as_string();
        auto redirect = agent.send(consent);
        ASSERT_TRUE(redirect && redirect->status == 302);
        const std::string location(redirect->header("Location").value_or(""));
        cloud::http::Request back;
        back.url = location;
        (void)agent.send(back);
    }
    auto refused = auth_done_after(road, ends++);
    ASSERT_TRUE(refused);
    EXPECT_EQ(string_at(*refused, "errorCode"), "drive_auth_refused");
    ASSERT_TRUE(road.call("drive_sign_in", "{}").ok);
    auto late = auth_done_after(road, ends++);
    ASSERT_TRUE(late);
    EXPECT_EQ(string_at(*late, "errorCode"), "drive_auth_timeout");
    EXPECT_EQ(string_at(*late, "error"), "hết thời gian chờ đăng nhập");
    for (auto code : {"drive_auth_refused", "drive_auth_timeout"})
        sent[code].insert(family_of("drive_sign_in"));

    // The rest of an upload: none for an unknown folder, and none here of another library's.
    expect_refusal(road.call("drive_resume_upload", road.with_lib(R"("link":"https://drive.test/f/none")")),
                   "drive_resume_upload", drive_codes::nothing_to_resume, "drive-nothing-to-resume");
    fs::create_directories(dir / "drive-uploads");
    std::ofstream(dir / "drive-uploads" / "f1.json")
        << R"({"folderId":"f1","link":"https://drive.test/f/1","name":"F","lib":"0000000000000000",)"
           R"("total":1,"shared":true,"share":{"kind":"anyone_with_link"},"jpeg":null,"finals":null,)"
           R"("ids":[1],"files":[]})";
    expect_refusal(road.call("drive_resume_upload", road.with_lib(R"("link":"https://drive.test/f/1")")),
                   "drive_resume_upload", drive_codes::resume_library, "drive-resume-library");
    for (auto code : {"drive_nothing_to_resume", "drive_resume_library"})
        sent[code].insert(family_of("drive_resume_upload"));
    google.set_consent(fakes::google::Consent::Approve);
    drive.parts.settings = nullptr;
    drive.cached_client.reset();
}

} // namespace kesta::app::testing::refusals
