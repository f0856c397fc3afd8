#pragma once
// The application's side of the collection server: its configuration, the slot that holds the
// running server's handle, and its start inside the application. The handle stays until the
// feature stops, which drops it (and so stops the server).
#include "kesta/base/result.hpp"
#include "kesta/collect/server.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

// The companion extension's identifier, a build setting (32 letters a to p).
inline constexpr std::string_view kCollectExtensionId = KESTA_COLLECT_EXTENSION_ID;

inline constexpr std::uint64_t kCollectMaxBytes = 314'572'800;
inline constexpr std::uint16_t kCollectFirstPort = 41620;
inline constexpr std::uint16_t kCollectPortCount = 10;

// The running server's slot, the feature's; commands read its port and revoke its tokens under `mu`.
struct CollectServer {
    std::mutex mu;
    std::optional<collect::CollectHandle> handle;
    // Set by close(): a start that comes later stops its own server at once.
    bool closed = false;

    // Drops the handle, which joins the server's threads, and keeps the slot empty.
    void close() {
        std::optional<collect::CollectHandle> gone;
        std::lock_guard lk(mu);
        closed = true;
        gone.swap(handle);
    }
};

// The origins that serve the interface and so may frame the embed pages. Serve mode adds its own
// once its listener has bound, which is after the server has started.
class CollectUiOrigins {
public:
    CollectUiOrigins();
    // Added once; a repeat is ignored.
    void add(std::string origin);
    std::vector<std::string> list() const;

private:
    mutable std::mutex mu_;
    std::vector<std::string> origins_;
};

// The application's configuration: the extension's origin, the data folder, 300 MiB per file,
// ports 41620 to 41629, and the interface origins read from `ui_origins` at each embed page.
collect::CollectConfig collect_config(const std::filesystem::path& data_dir, collect::OriginList ui_origins);

// Starts the server and puts its handle in `server` (a second start's handle, or one after the slot
// closed, is dropped, which stops that server); the port it bound, or the start's error text.
Result<std::uint16_t, std::string> start_collect_server(const std::shared_ptr<CollectServer>& server,
                                                        std::shared_ptr<CollectUiOrigins> origins,
                                                        const std::filesystem::path& data_dir,
                                                        std::shared_ptr<collect::CollectSink> sink);

} // namespace kesta::app
