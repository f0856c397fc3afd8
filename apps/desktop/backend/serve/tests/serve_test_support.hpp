#pragma once
// A real serve-mode server on a free loopback port over a SchemeWorld library, with its main loop
// running on a thread, the command families registered, and httplib clients aimed at it.
#include "library/applock.hpp"
#include "road/event_bus.hpp"
#include "road/router.hpp"
#include "scheme_test_support.hpp"
#include "serve/plugin_pages.hpp"
#include "serve/server.hpp"
#include "web-host/asset_store.hpp"
#include "web-host/families.hpp"

#include <brotli/encode.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace kesta::app::testing {

// Asset entries made in the test: the plain texts compressed here, kept alive by the holder.
struct TestAssets {
    std::deque<std::string> keys;
    std::deque<std::string> streams;
    std::vector<AssetEntry> entries;

    TestAssets& add(std::string key, std::string_view plain) {
        std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
        std::string packed(size, '\0');
        EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                          reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                          reinterpret_cast<std::uint8_t*>(packed.data())));
        packed.resize(size);
        keys.push_back(std::move(key));
        streams.push_back(std::move(packed));
        entries.push_back({keys.back(), streams.back().data(), streams.back().size(), plain.size()});
        std::sort(entries.begin(), entries.end(),
                  [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
        return *this;
    }
    AssetStore store() const { return AssetStore(entries); }
};

inline ServeOptions test_options() {
    ServeOptions o;
    o.test_routes = true;
    o.ping_interval = std::chrono::milliseconds(50);
    return o;
}

struct ServeWorld {
    SchemeWorld w;
    QueueLoop& loop = static_cast<QueueLoop&>(w.app.loop());
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>();
    CommandRouter router{w.app, w.blocking};
    std::unique_ptr<ServeServer> server;
    std::thread loop_thread;
    std::uint16_t port = 0;
    std::shared_ptr<AppState> state;
    // The composed features, and the page events the server's plug-in streams read (a test hands
    // them to the headless windows it uses).
    FeatureSet* features = nullptr;
    std::shared_ptr<PluginPageEvents> plugin_events = std::make_shared<PluginPageEvents>();

    // With `open_first` the library is open before the features are composed, as setup opens it
    // before the transport starts; `state` then holds it.
    explicit ServeWorld(AssetStore assets = AssetStore({}), ServeOptions options = test_options(),
                        bool open_first = false) {
        w.app.manage(bus);
        if (open_first)
            state = w.open();
        auto composed = register_command_families(router, w.app);
        EXPECT_TRUE(composed);
        features = *composed;
        server = std::make_unique<ServeServer>(w.app, router, w.blocking, assets, std::move(options),
                                               serve_parts(*features, plugin_events));
        port = server->start().value();
        loop_thread = std::thread([this] { loop.run([] {}); });
    }
    ~ServeWorld() {
        server->stop();
        loop.quit(0);
        loop_thread.join();
    }

    std::string base(std::string_view token) const { return fmt::format("/s/{}/", token); }
    std::string main_base() const { return base(server->main_session().token); }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(std::chrono::seconds(20));
        return c;
    }
    // The label's token from the test route.
    std::string open_label(std::string_view label) {
        auto r = client().Post(main_base() + "__test/window", fmt::format(R"({{"label":"{}"}})", label),
                               "application/json");
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        if (!r || r->status != 200)
            return {};
        return json::parse_value(r->body).value().find("token")->as_string()->c_str();
    }
    // POST ipc/<command> as `token`'s page; the parsed envelope.
    json::Value ipc(std::string_view token, std::string_view command, std::string body = "{}") {
        auto r = client().Post(base(token) + "ipc/" + std::string(command), body, "application/json");
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        if (!r)
            return {};
        return json::parse_value(r->body).value_or(json::Value());
    }
};

// An event stream read on a thread of its own until closed.
class StreamReader {
public:
    // `headers` as a page on another host sends them (Host, Origin).
    StreamReader(std::uint16_t port, std::string path, httplib::Headers headers = {}) {
        thread_ = std::thread([this, port, path = std::move(path), headers = std::move(headers)] {
            httplib::Client c("127.0.0.1", port);
            c.set_read_timeout(std::chrono::seconds(20));
            auto r = c.Get(path, headers, [this](const char* data, std::size_t len) {
                std::lock_guard lk(mu_);
                text_.append(data, len);
                cv_.notify_all();
                return !close_.load();
            });
            std::lock_guard lk(mu_);
            status_ = r ? r->status : -1;
            ended_ = true;
            cv_.notify_all();
        });
    }
    ~StreamReader() {
        close();
        thread_.join();
    }
    // Waits (at most 10 s) until the text read so far holds `needle`.
    bool wait_for(std::string_view needle) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(10), [&] {
            return text_.find(needle) != std::string::npos || ended_;
        }) && text_.find(needle) != std::string::npos;
    }
    // Drops the connection at the next piece of data.
    void close() { close_ = true; }
    std::string text() {
        std::lock_guard lk(mu_);
        return text_;
    }
    int status() {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, std::chrono::seconds(10), [&] { return ended_; });
        return status_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string text_;
    bool ended_ = false;
    int status_ = 0;
    std::atomic<bool> close_{false};
    std::thread thread_;
};

// Polls `pred` for at most 10 s.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 1000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

} // namespace kesta::app::testing
