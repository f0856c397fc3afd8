/*
 * Starts a fake server, puts a sign-in into an in-memory item and builds a client over both, so
 * that a test calls the client and then reads back what the server logged and what the item holds.
 * Rules added to the fake script its next replies. The client's waits and the stamps on logged
 * requests come from one clock, which makes the gaps between requests exact.
 */
#pragma once
// What the Drive client tests share: a client on the loopback Google fake, signed in through a
// stored sign-in in memory, its time the fake clock's and its retry jitter zero.
#include "dorsk_client_support.hpp"
#include "fakes/google/fake_google.hpp"
#include "kesta/cloud/drive_client.hpp"

#include <algorithm>
#include <cstring>

namespace kesta::cloud::drive_test {

using dorsk_test::CapturedLog;
using dorsk_test::FakeClock;
using fakes::google::FakeGoogle;
using fakes::google::LoggedRequest;
using fakes::google::Rule;
using namespace std::chrono_literals;

inline Endpoints fake_endpoints(const std::string& b) {
    return Endpoints{b + "/o/oauth2/auth", b + "/token",    b + "/revoke",
                     b + "/userinfo",      b + "/drive/v3", b + "/upload/drive/v3"};
}

// A rule for `method` and `prefix`, with the fields `set` gives.
template <class Set>
Rule rule(std::string method, std::string prefix, Set set) {
    Rule r;
    r.method = std::move(method);
    r.path_prefix = std::move(prefix);
    set(r);
    return r;
}

// Members are destroyed in reverse order, so the client goes before the fake it talks to.
struct DriveRig {
    FakeGoogle fake;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<testing::MemoryItem> item = std::make_shared<testing::MemoryItem>();
    std::shared_ptr<DriveClient> client;
    std::string refresh;
    std::atomic<bool> cancel{false};

    explicit DriveRig(bool signed_in = true, DriveSettings settings = {}) {
        EXPECT_TRUE(fake.start(0));
        // The closure holds its own shared pointer, so the clock lives as long as the fake may
        // stamp requests.
        fake.set_stamp([c = clock] { return c->elapsed(); });
        if (signed_in) {
            refresh = fake.seed_refresh_token();
            store(StoredSignIn{SecretString(refresh), "owner@example.test", std::nullopt, std::nullopt});
        }
        auto zero = [](std::span<unsigned char> out) {
            std::ranges::fill(out, 0);
            return true;
        };
        client = DriveClient::with_parts(
            OAuthConfig{"kesta-test.apps.fake", std::nullopt}, std::make_unique<testing::MemoryStore>(item),
            fake_endpoints(fake.base()), settings, DriveDeps{clock, zero, nullptr});
    }
    // Goes straight to the item, past the client: what the client has cached stays as it was.
    void store(const StoredSignIn& s) { item->value.emplace(stored_sign_in_json(s).view()); }
    void store_text(std::string_view text) { item->value.emplace(text); }
    std::optional<std::string> stored() const {
        std::lock_guard lock(item->mutex);
        return item->value ? std::optional<std::string>(std::string(item->value->view())) : std::nullopt;
    }
    std::vector<LoggedRequest> requests(std::string_view method, std::string_view prefix) const {
        std::vector<LoggedRequest> out;
        for (auto& r : fake.requests())
            if (r.method == method && r.path.starts_with(prefix))
                out.push_back(r);
        return out;
    }
    // Times between consecutive requests of that kind, by the fake clock.
    std::vector<http::Duration> waits(std::string_view method, std::string_view prefix) const {
        // A log of n requests gives n - 1 waits: stamps 0 s, 1 s and 3 s give 1 s and 2 s. None or
        // one request gives an empty list.
        std::vector<http::Duration> out;
        auto log = requests(method, prefix);
        for (std::size_t i = 1; i < log.size(); ++i)
            out.push_back(log[i].stamp - log[i - 1].stamp);
        return out;
    }
    DriveCall get(std::string path) {
        DriveCall call;
        call.address = fake.base() + path;
        // The call points at the rig's own flag, so it must not outlive the rig.
        call.cancel = &cancel;
        return call;
    }
};

template <class T>
std::string error_text(const Result<T, CloudError>& r) {
    return r ? std::string("(no error)") : r.error().display_text();
}

} // namespace kesta::cloud::drive_test
