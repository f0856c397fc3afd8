#pragma once
// What the client tests share: a clock that only moves when the loop sleeps, a client on the
// loopback fake with its session in memory, and a capture of the log.
#include "fakes/dorsk/fake_service.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/error_reply.hpp"
#include "kesta/cloud/memory_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kesta::cloud::dorsk_test {

using namespace std::chrono_literals;

class FakeClock final : public http::Clock {
public:
    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::time_point(elapsed());
    }
    void sleep_for(http::Duration d) override {
        {
            std::lock_guard lock(mutex_);
            slices_.push_back(d);
        }
        elapsed_ += d.count();
        if (on_sleep)
            on_sleep(elapsed());
    }
    // The system's wall clock when the clock was made, moved on by every sleep since.
    std::int64_t wall_ms() override {
        return wall_start_ms + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed()).count();
    }
    http::Duration elapsed() const { return http::Duration(elapsed_.load()); }
    std::vector<http::Duration> slices() const {
        std::lock_guard lock(mutex_);
        return slices_;
    }
    // Called after each sleep with the time slept so far.
    std::function<void(http::Duration)> on_sleep;

    const std::int64_t wall_start_ms = http::system_clock().wall_ms();

private:
    std::atomic<http::Duration::rep> elapsed_{0};
    mutable std::mutex mutex_;
    std::vector<http::Duration> slices_;
};

using CapturedLog = log::testing::LogCapture;

inline constexpr std::string_view kStoredToken = "dkd_stored0001";

// A client of the fake, its stored pairing in memory, its time the fake clock's. Paired to the
// fake as device "dev-1" unless asked otherwise.
struct ClientRig {
    fakes::FakeDorsk fake;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<testing::MemoryItem> item = std::make_shared<testing::MemoryItem>();
    std::unique_ptr<DorskClient> client;

    explicit ClientRig(bool paired = true, std::function<void(DorskConfig&)> adjust = {}) {
        fake.set_stamp([c = clock] { return c->elapsed(); });
        DorskConfig config;
        config.clock = clock;
        config.studio_domain = "dorsk.test";
        if (adjust)
            adjust(config);
        client = std::make_unique<DorskClient>(std::make_unique<testing::MemoryStore>(item), config);
        if (paired) {
            fake.add_device(std::string(kStoredToken), "dev-1");
            store(Session{fake.base(), "dev-1", SecretString(kStoredToken), "Studio Sen"});
        }
    }
    void store(const Session& s) { item->value.emplace(encode_session(s).view()); }
    void store_text(std::string_view text) { item->value.emplace(text); }
    std::optional<std::string> stored() const {
        std::lock_guard lock(item->mutex);
        return item->value ? std::optional<std::string>(std::string(item->value->view())) : std::nullopt;
    }
    // The member of the stored pairing, or none.
    std::optional<std::string> stored_member(std::string_view key) const {
        auto text = stored();
        if (!text)
            return std::nullopt;
        auto value = json::parse_value(*text);
        const json::Value* member = value ? value->find(key) : nullptr;
        return member && member->as_string() ? std::optional<std::string>(*member->as_string())
                                             : std::nullopt;
    }
    // Times between consecutive requests, by the fake clock.
    std::vector<http::Duration> waits() const {
        std::vector<http::Duration> out;
        auto log = fake.log();
        for (std::size_t i = 1; i < log.size(); ++i)
            out.push_back(log[i].at - log[i - 1].at);
        return out;
    }
};

inline DorskClient::Call get(std::string path, DorskClient::Retry retry = DorskClient::Retry::Full) {
    DorskClient::Call call;
    call.path = std::move(path);
    call.retry = retry;
    return call;
}

template <class T>
std::string error_text(const Result<T, CloudError>& r) {
    return r ? std::string("(no error)") : r.error().display_text();
}

} // namespace kesta::cloud::dorsk_test
