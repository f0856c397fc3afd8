#pragma once
// What the Drive upload tests share: XDG data and cache folders of their own, the road's Drive
// client pointed at the in-process fake Google with a stored sign-in, and readers of the events the
// upload sends.
#include "drive_commands_support.hpp"
#include "fakes/google/fake_google.hpp"
#include "library_commands_support.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/drive_sign_in.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kesta::app::testing::drive_upload {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// XDG data and cache folders in a temporary tree for the test's life.
class XdgHome {
public:
    XdgHome() {
        keep("XDG_DATA_HOME", home / "data");
        keep("XDG_CACHE_HOME", home / "cache");
    }
    ~XdgHome() {
        for (const auto& [name, value] : saved_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }
    fs::path data() const { return home / "data" / "com.zelvik.kesta"; }
    fs::path cache() const { return home / "cache" / "com.zelvik.kesta"; }
    fs::path upload_cache() const { return cache() / "drive-upload"; }

    TempDir home{"kesta-drive-upload"};

private:
    void keep(const std::string& name, const fs::path& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Points the Drive feature's client at the fake, with a Google client file and a stored sign-in
// (in the road's keychain item) whose refresh token the fake knows.
inline void sign_in(Road& road, Drive& drive, fakes::google::FakeGoogle& google, const XdgHome& xdg) {
    ASSERT_TRUE(google.start(0));
    drive.parts.endpoints = [b = google.base()] {
        return cloud::Endpoints{b + "/o/oauth2/auth", b + "/token",    b + "/revoke",
                                b + "/userinfo",      b + "/drive/v3", b + "/upload/drive/v3"};
    };
    fs::create_directories(xdg.data());
    std::ofstream(xdg.data() / "google-oauth.json")
        << R"({"installed":{"client_id":"kesta-test.apps.fake"}})";
    road.drive_item->value.emplace(
        cloud::stored_sign_in_json(
            {SecretString(google.seed_refresh_token()), "owner@example.test", std::nullopt, std::nullopt})
            .view());
}

inline std::vector<json::Value> events_named(Road& road, std::string_view name) {
    std::vector<json::Value> out;
    for (const auto& e : road.sink->events())
        if (e.name == name)
            out.push_back(e.payload);
    return out;
}

// The n-th "drive-done" (a guard against a hang, not a timing).
inline json::Value wait_done(Road& road, std::size_t n = 1) {
    for (int i = 0; i < 6000 && events_named(road, "drive-done").size() < n; ++i)
        std::this_thread::sleep_for(10ms);
    auto done = events_named(road, "drive-done");
    EXPECT_GE(done.size(), n) << "no drive-done";
    return done.size() >= n ? done[n - 1] : json::Value();
}

inline std::string key(const json::Value& v, std::string_view k) {
    const json::Value* f = v.find(k);
    return f ? json::to_json(*f).value() : "<missing>";
}

// Files (not folders) on the fake's Drive.
inline std::vector<fakes::google::Node> drive_files(const fakes::google::FakeGoogle& google) {
    std::vector<fakes::google::Node> out;
    for (auto& n : google.files())
        if (n.mime_type != fakes::google::kFolderMime)
            out.push_back(n);
    return out;
}

const std::string kOriginal = R"("mode":{"kind":"original"},"share":{"kind":"anyone_with_link"})";

} // namespace kesta::app::testing::drive_upload
