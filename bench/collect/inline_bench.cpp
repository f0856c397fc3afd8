// Files sent by the companion itself: one 300 MiB raw-bytes upload over loopback into the download
// folder (MB/s, and how far the peak resident memory grows while it runs), and the strict Base64
// decoding of 48 MiB of data.
#include "kesta/base/base64.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/server.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace collect = kesta::collect;

namespace {

constexpr std::string_view kToken = "bench-token";
constexpr std::uint64_t kUpload = 300ull * 1024 * 1024;

// A ready folder; each imported file is removed at once so runs do not fill the disk.
class FolderSink final : public collect::CollectSink {
public:
    std::filesystem::path folder;
    collect::CollectStatus status() override { return {}; }
    std::vector<collect::VFolder> vfolders() override { return {}; }
    std::vector<std::string> tags() override { return {}; }
    void show_pairing_code(std::string_view, std::string_view) override {}
    void pairing_finished() override {}
    kesta::Result<collect::DownloadDir, std::string> prepare_download_dir() override {
        return collect::DownloadDir{folder, false};
    }
    std::optional<std::int64_t> find_duplicate(const std::filesystem::path&,
                                               const collect::ImportMeta&) override {
        return std::nullopt;
    }
    void saved(std::span<const std::int64_t>, std::span<const std::int64_t>) override {}
    bool reveal(std::span<const std::int64_t>) override { return false; }
    kesta::Result<collect::VFolder, std::string> create_vfolder(std::optional<std::int64_t>,
                                                                std::string_view) override {
        return kesta::fail(std::string("none"));
    }
    kesta::Result<std::int64_t, std::string> import(const std::filesystem::path& file,
                                                    const collect::ImportMeta&) override {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        return 1;
    }
    kesta::Result<collect::BookmarkAdded, std::string>
    add_bookmark(const collect::ImportMeta&, const std::optional<collect::CoverPicture>&) override {
        return kesta::fail(std::string("none"));
    }
};

struct BenchServer {
    kesta::TempDir state{"collect-inline-bench"};
    kesta::TempDir downloads{"collect-inline-bench-dl"};
    std::optional<collect::CollectHandle> handle;

    BenchServer() {
        std::ofstream(state / "collect-tokens.json")
            << fmt::format(R"({{"version":1,"tokens":[{{"hash":"{}","clientName":"bench","createdMs":0}}]}})",
                           collect::token_hash(kToken));
        auto sink = std::make_shared<FolderSink>();
        sink->folder = downloads.path();
        collect::CollectConfig config;
        config.state_dir = state.path();
        config.max_bytes = kUpload;
        config.port_count = 1;
        auto h = collect::start(config, sink);
        if (h)
            handle.emplace(std::move(*h));
    }
};

// The kernel's peak resident size since the last reset, in KiB.
long peak_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return 0;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One upload of `file_bytes` bytes sent from a 1 MiB buffer; the reply's status, 0 on failure.
int upload(std::uint16_t port, std::uint64_t file_bytes, const std::string& chunk) {
    const std::string head = R"({"mime":"video/mp4","name":"bench"})";
    std::string prefix(4, '\0');
    for (int i = 0; i < 4; ++i)
        prefix[static_cast<std::size_t>(i)] = static_cast<char>(head.size() >> (24 - 8 * i));
    const auto request = fmt::format("POST /api/v1/items/add-from-bytes HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                     "Authorization: Bearer {}\r\nContent-Length: {}\r\n\r\n",
                                     port, kToken, 4 + head.size() + file_bytes);
    kesta::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return 0;
    if (!send_all(fd.get(), request) || !send_all(fd.get(), prefix) || !send_all(fd.get(), head))
        return 0;
    for (std::uint64_t left = file_bytes; left > 0;) {
        const auto n = std::min<std::uint64_t>(left, chunk.size());
        if (!send_all(fd.get(), std::string_view(chunk.data(), static_cast<std::size_t>(n))))
            return 0;
        left -= n;
    }
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<std::size_t>(n));
    if (reply.find(R"("saved":1)") == std::string::npos)
        return 0;
    return reply.size() >= 12 ? std::atoi(reply.c_str() + 9) : 0;
}

void BM_AddFromBytes(benchmark::State& state) {
    static BenchServer server;
    if (!server.handle) {
        state.SkipWithError("server did not start");
        return;
    }
    const std::string chunk(1024 * 1024, 'v');
    long growth = 0;
    for (auto _ : state) {
        reset_peak();
        const long before = peak_kib();
        if (upload(server.handle->port(), kUpload, chunk) != 200)
            state.SkipWithError("upload failed");
        growth = std::max(growth, peak_kib() - before);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUpload));
    state.counters["peak_rss_growth_mib"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(BM_AddFromBytes)->Name("BM_AddFromBytes/300MiB")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Base64Decode(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(48u * 1024 * 1024);
    std::mt19937 rng(7);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    const std::string text = kesta::base64_encode(bytes);
    for (auto _ : state) {
        auto decoded = kesta::base64_decode(text);
        if (!decoded || decoded->size() != bytes.size())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Decode)->Name("BM_Base64Decode/48MiB")->Unit(benchmark::kMillisecond);

} // namespace
