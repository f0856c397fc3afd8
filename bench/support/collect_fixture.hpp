#pragma once
// For the collection benchmarks: a sink that saves into one folder and forgets what it saved, and
// a collection server with one paired client on a loopback port, and connections to that port.
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/server.hpp"

#include <fmt/core.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace bench {

// Downloads go into `folder` (none: refused); each imported file is removed at once so runs do
// not fill the disk. Everything else answers nothing.
class CollectSaveSink final : public kesta::collect::CollectSink {
public:
    explicit CollectSaveSink(std::filesystem::path folder = {}) : folder_(std::move(folder)) {}

    kesta::collect::CollectStatus status() override { return {}; }
    std::vector<kesta::collect::VFolder> vfolders() override { return {}; }
    std::vector<std::string> tags() override { return {}; }
    void show_pairing_code(std::string_view, std::string_view) override {}
    void pairing_finished() override {}
    kesta::Result<kesta::collect::DownloadDir, std::string> prepare_download_dir() override {
        if (folder_.empty())
            return kesta::fail(std::string("none"));
        return kesta::collect::DownloadDir{folder_, false};
    }
    std::optional<std::int64_t> find_duplicate(const std::filesystem::path&,
                                               const kesta::collect::ImportMeta&) override {
        return std::nullopt;
    }
    void saved(std::span<const std::int64_t>, std::span<const std::int64_t>) override {}
    kesta::Result<void, kesta::collect::SinkRefusal> reveal(std::span<const std::int64_t>) override {
        return kesta::fail(kesta::collect::SinkRefusal{});
    }
    kesta::Result<kesta::collect::VFolder, kesta::collect::SinkRefusal>
    create_vfolder(std::optional<std::int64_t>, std::string_view) override {
        return kesta::fail(kesta::collect::SinkRefusal{{}, "none"});
    }
    kesta::Result<std::int64_t, std::string> import(const std::filesystem::path& file,
                                                    const kesta::collect::ImportMeta&) override {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return next_++;
    }
    kesta::Result<kesta::collect::BookmarkAdded, kesta::collect::SinkRefusal>
    add_bookmark(const kesta::collect::ImportMeta&,
                 const std::optional<kesta::collect::CoverPicture>&) override {
        return kesta::fail(kesta::collect::SinkRefusal{{}, "none"});
    }

private:
    const std::filesystem::path folder_;
    std::atomic<std::int64_t> next_{1};
};

inline constexpr std::string_view kCollectToken = "bench-token";

// A server whose state folder holds one client paired with kCollectToken; no handle when it did
// not start. `config.state_dir` is set here.
struct CollectBenchServer {
    kesta::TempDir state;
    std::optional<kesta::collect::CollectHandle> handle;

    CollectBenchServer(const char* name, kesta::collect::CollectConfig config,
                       std::shared_ptr<kesta::collect::CollectSink> sink,
                       kesta::collect::StartOptions options = {})
        : state(name) {
        std::ofstream(state / "collect-tokens.json")
            << fmt::format(R"({{"version":1,"tokens":[{{"hash":"{}","clientName":"bench","createdMs":0}}]}})",
                           kesta::collect::token_hash(kCollectToken));
        config.state_dir = state.path();
        auto h = kesta::collect::start(std::move(config), std::move(sink), std::move(options));
        if (h)
            handle.emplace(std::move(*h));
    }
};

// A connection of its own to the server's loopback port; no descriptor when it cannot be made.
inline kesta::UniqueFd connect_loopback(std::uint16_t port) {
    kesta::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return kesta::UniqueFd();
    return fd;
}

} // namespace bench
