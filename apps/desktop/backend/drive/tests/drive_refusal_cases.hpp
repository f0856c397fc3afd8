#pragma once
// Drive's refusals for the whole table of codes: the sign-in's, an upload's request checks, and
// the refusals of an upload of an album's finished photos, whose end comes in its done report.
// The road has Drive's family.
#include "fakes/google/fake_google.hpp"
#include "refusal_cases_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/drive_sign_in.hpp"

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
inline std::optional<json::Value> drive_done(Road& road) {
    for (int i = 0; i < 6000; ++i) {
        for (const auto& e : road.sink->events())
            if (e.name == "drive-done")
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
inline void drive_sign_in_refusals(Road& road, SentCodes& sent) {
    namespace fs = std::filesystem;
    TempDir home{"kesta-refusal-drive"};
    const char* was = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    fs::create_directories(home / "com.zelvik.kesta");
    std::ofstream(home / "com.zelvik.kesta" / "google-oauth.json") << R"({"installed":{"client_id":"c"}})";
    ASSERT_TRUE(road.call("drive_sign_in", "{}").ok);
    expect_refusal(road.call("drive_sign_in", "{}"), "drive_sign_in", RefusalCode::drive_auth_busy,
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
    road.drive_state->upload_cancel = std::make_shared<std::atomic<bool>>(false);
    expect_refusal(road.call("drive_sign_out", "{}"), "drive_sign_out", RefusalCode::drive_busy,
                   "drive-busy");
    road.drive_state->upload_cancel.reset();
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
        {RefusalCode::drive_empty_name, "drive_upload",
         road.with_lib(one + R"("folderName":" ",)" + original), "drive-empty-name"},
        {RefusalCode::drive_bad_name, "drive_upload",
         road.with_lib(one + R"("folderName":"a\u0001b",)" + original), "drive-bad-name"},
        {RefusalCode::drive_no_photos, "drive_upload",
         road.with_lib(R"("ids":[],"folderName":"F",)" + original), "drive-no-photos"},
        {RefusalCode::drive_no_emails, "drive_upload",
         road.with_lib(one + R"("folderName":"F","mode":{"kind":"original"},)"
                             R"("share":{"kind":"emails","emails":[" "]})"),
         "drive-no-emails"},
        {RefusalCode::drive_bad_email, "drive_upload",
         road.with_lib(one + R"("folderName":"F","mode":{"kind":"original"},)"
                             R"("share":{"kind":"emails","emails":["x"]})"),
         "drive-bad-email:x"},
        {RefusalCode::drive_not_signed_in, "drive_upload",
         road.with_lib(one + R"("folderName":"F",)" + original), "drive-not-signed-in"},
    };
    expect_refusals(road, uploads, sent);
}

// The finished photos of `album`, one in the subfolder `bad_subfolder` Drive cannot take; then,
// signed in, an answer of Drive's the upload cannot read, which ends the job with its code beside.
inline void drive_finals_refusals(Road& r, std::int64_t album, std::string_view bad_subfolder,
                                  SentCodes& sent) {
    namespace fs = std::filesystem;
    const std::string original = R"("mode":{"kind":"original"},"share":{"kind":"anyone_with_link"})";
    expect_refusal(
        r.call("drive_upload",
               r.with_lib(R"("ids":[],"folderName":"F",)" + original +
                          fmt::format(R"(,"finals":{{"albumId":{},"withOriginals":false}})", album))),
        "drive_upload", RefusalCode::drive_bad_subfolder,
        "drive-bad-subfolder:" + std::string(bad_subfolder));
    sent["drive_bad_subfolder"].insert(family_of("drive_upload"));

    TempDir home{"kesta-refusal-drive-done"};
    EnvFor data("XDG_DATA_HOME", home / "data");
    EnvFor cache("XDG_CACHE_HOME", home / "cache");
    fakes::google::FakeGoogle google;
    ASSERT_TRUE(google.start(0));
    r.drive_state->endpoints = [b = google.base()] {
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
    const auto item = r.library.add_item({.name = "d.jpg"});
    ASSERT_TRUE(r.call("drive_upload",
                       r.with_lib(R"("ids":[)" + std::to_string(item) + R"(],"folderName":"F",)" + original))
                    .ok);
    const auto done = drive_done(r);
    ASSERT_TRUE(done);
    EXPECT_EQ(string_at(*done, "error"), "drive-bad-input:Drive không trả id thư mục");
    EXPECT_EQ(string_at(*done, "code"), "drive_bad_input");
    if (string_at(*done, "code") == "drive_bad_input")
        sent["drive_bad_input"].insert(family_of("drive_upload"));
}

} // namespace kesta::app::testing::refusals
