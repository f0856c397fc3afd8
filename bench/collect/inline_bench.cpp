// Files sent by the companion itself: one 300 MiB raw-bytes upload over loopback into the download
// folder (MB/s, and how far the peak resident memory grows while it runs), and the strict Base64
// decoding of 48 MiB of data.
#include "kesta/base/base64.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/collect/server.hpp"

#include "../support/collect_fixture.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace collect = kesta::collect;

namespace {

using bench::kCollectToken;
// Serves both as the server's max_bytes and as the number of file bytes sent, so the upload sits
// exactly at the configured limit.
constexpr std::uint64_t kUpload = 300ull * 1024 * 1024;

// The server on one port, saving into a folder of its own.
struct BenchServer {
    // Must stay declared before the server: its path is needed to build the sink, and reverse
    // destruction removes the folder only after the server is gone.
    kesta::TempDir downloads{"collect-inline-bench-dl"};
    bench::CollectBenchServer server{"collect-inline-bench", config(),
                                     std::make_shared<bench::CollectSaveSink>(downloads.path())};

    static collect::CollectConfig config() {
        collect::CollectConfig config;
        config.max_bytes = kUpload;
        config.port_count = 1;
        return config;
    }
};

// The kernel's peak resident size since the last reset, in KiB.
long peak_kib() {
    // Skips the six characters of "VmHWM:"; stol then passes over the blanks and stops at the
    // unit. Without such a line the result is 0.
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return 0;
}

void reset_peak() {
    // Writing 5 drops the kernel's high-water mark to the current resident size; otherwise an
    // earlier, higher peak would hide the growth of the next round.
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE that would end the process.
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
    // The JSON head's length as four bytes, highest first: 35 characters give 0, 0, 0, 35.
    // Content-Length counts these four, the head and the file, here 4 + 35 + 314,572,800 =
    // 314,572,839.
    std::string prefix(4, '\0');
    for (int i = 0; i < 4; ++i)
        prefix[static_cast<std::size_t>(i)] = static_cast<char>(head.size() >> (24 - 8 * i));
    const auto request = fmt::format("POST /api/v1/items/add-from-bytes HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                     "Authorization: Bearer {}\r\nContent-Length: {}\r\n\r\n",
                                     port, kCollectToken, 4 + head.size() + file_bytes);
    const auto fd = bench::connect_loopback(port);
    if (!fd)
        return 0;
    if (!send_all(fd.get(), request) || !send_all(fd.get(), prefix) || !send_all(fd.get(), head))
        return 0;
    // Sends the same buffer again and again, cutting the last piece to what is left; an empty
    // chunk would never finish.
    for (std::uint64_t left = file_bytes; left > 0;) {
        const auto n = std::min<std::uint64_t>(left, chunk.size());
        if (!send_all(fd.get(), std::string_view(chunk.data(), static_cast<std::size_t>(n))))
            return 0;
        left -= n;
    }
    std::string reply;
    char buf[4096];
    // Reads until the peer closes the connection or recv fails, so the reply's end is not taken
    // from its headers.
    for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;)
        reply.append(buf, static_cast<std::size_t>(n));
    if (reply.find(R"("saved":1)") == std::string::npos)
        return 0;
    // In "HTTP/1.1 200" the status starts at offset 9 and ends at 12, hence the length check.
    return reply.size() >= 12 ? std::atoi(reply.c_str() + 9) : 0;
}

void BM_AddFromBytes(benchmark::State& state) {
    // Static, so that repeated calls by the benchmark library share one running server.
    static BenchServer bench_server;
    auto& server = bench_server.server;
    if (!server.handle) {
        state.SkipWithError("server did not start");
        return;
    }
    // Filled before the first baseline is read, so its 1 MiB does not count as growth.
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
    // The fixed seed gives every run the same bytes; 48 MiB encode to 64 MiB of text, outside the
    // timed loop.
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
    // Throughput counts decoded bytes, not the longer text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Base64Decode)->Name("BM_Base64Decode/48MiB")->Unit(benchmark::kMillisecond);

} // namespace
