#include "collect/server_state.hpp"

#include <algorithm>

namespace kesta::app {

CollectUiOrigins::CollectUiOrigins() : origins_{"zelvik://app", "http://localhost:1420"} {}

void CollectUiOrigins::add(std::string origin) {
    std::lock_guard lk(mu_);
    if (std::ranges::find(origins_, origin) == origins_.end())
        origins_.push_back(std::move(origin));
}

std::vector<std::string> CollectUiOrigins::list() const {
    std::lock_guard lk(mu_);
    return origins_;
}

// A g++ 12 false positive at -O3 (GCC bugs 56456 and 88443, the bogus -Warray-bounds and
// -Wstringop-overflow reports): with the concatenation and the string's move inlined, g++ follows
// the short-string branch with the 51-byte length and reports a copy past the list's one-element
// array and past the 16-byte inline buffer. It places the reports at the function's end, so the
// pragmas span the function.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#ifndef __clang__ // groups of g++ alone
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
collect::CollectConfig collect_config(const std::filesystem::path& data_dir, collect::OriginList ui_origins) {
    collect::CollectConfig c;
    c.allowed_origins = {"chrome-extension://" + std::string(kCollectExtensionId)};
    c.state_dir = data_dir;
    c.max_bytes = kCollectMaxBytes;
    c.first_port = kCollectFirstPort;
    c.port_count = kCollectPortCount;
    c.ui_origins = std::move(ui_origins);
    return c;
}
#pragma GCC diagnostic pop

Result<std::uint16_t, std::string> start_collect_server(const std::shared_ptr<CollectServer>& server,
                                                        std::shared_ptr<CollectUiOrigins> origins,
                                                        const std::filesystem::path& data_dir,
                                                        std::shared_ptr<collect::CollectSink> sink) {
    auto handle =
        collect::start(collect_config(data_dir, [origins = std::move(origins)] { return origins->list(); }),
                       std::move(sink));
    if (!handle)
        return fail(handle.error().message());
    const auto port = handle->port();
    {
        std::lock_guard lk(server->mu);
        // One started already, or the feature stopped: this server goes with `handle` at the end
        // of this call.
        if (server->handle || server->closed)
            return port;
        server->handle.emplace(std::move(*handle));
    }
    return port;
}

} // namespace kesta::app
