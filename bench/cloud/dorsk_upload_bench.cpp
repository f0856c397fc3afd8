// Uploading an album's variants to the in-process fake service: 400 bodies of 200 KiB, as batches
// of one photo's four variants under the fake's batch offer, or each to its own ticket. Counters:
// throughput, the most upload slots in use at once (never above the slot count) and the most
// threads the process ran.
#include "fakes/dorsk/fake_service.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/links.hpp"
#include "kesta/cloud/memory_store.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace kesta::cloud;

constexpr std::size_t kPhotos = 100;
constexpr std::size_t kBody = 200 * 1024;
constexpr std::array<const char*, 4> kKinds{"thumb", "web", "zoom", "full"};

std::size_t process_threads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Threads:"))
            return std::stoul(line.substr(8));
    return 0;
}

// Samples the slots in use and the thread count until stopped.
class Watch {
public:
    explicit Watch(UploadSlots& slots)
        : thread_([this, &slots](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  in_use_ = std::max(in_use_.load(), slots.count() - slots.free_count());
                  threads_ = std::max(threads_.load(), process_threads());
                  std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
          }) {}
    std::size_t in_use() const { return in_use_; }
    std::size_t threads() const { return threads_; }
    void stop() {
        thread_.request_stop();
        thread_.join();
    }

private:
    std::atomic<std::size_t> in_use_{0};
    std::atomic<std::size_t> threads_{0};
    std::jthread thread_;
};

void BM_UploadManyLoopback(benchmark::State& state, bool batch, std::size_t concurrency) {
    kesta::fakes::FakeDorsk fake;
    fake.add_device("dkd_bench0001", "dev-1");
    auto item = std::make_shared<testing::MemoryItem>();
    item->value.emplace(
        encode_session(Session{fake.base(), "dev-1", kesta::SecretString("dkd_bench0001"), "S"}).view());
    DorskConfig config;
    config.upload_concurrency = concurrency;
    DorskClient client(std::make_unique<testing::MemoryStore>(item), config);
    if (batch)
        fake.offer_batch(std::pair<std::uint64_t, std::uint64_t>{16, 64 * 1024 * 1024});

    AlbumInput in;
    in.title = "Bench";
    in.selection_rule = SelectionRule{"any", std::nullopt, std::nullopt};
    in.package = Package{std::nullopt, 0, "VND", {}, std::nullopt};
    in.permissions = Permissions{true, {}, false, false, false, "off"};
    in.theme = "gray";
    auto album = client.create_album(in);
    if (!album) {
        state.SkipWithError(album.error().display_text().c_str());
        return;
    }

    std::vector<std::vector<std::uint8_t>> bodies(kPhotos * kKinds.size(), std::vector<std::uint8_t>(kBody));
    std::size_t in_use = 0, threads = 0, round = 0, failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // New contents each round, so the fake asks for every variant again.
        ++round;
        std::vector<PhotoInput> photos;
        for (std::size_t p = 0; p < kPhotos; ++p) {
            PhotoInput photo{static_cast<std::int64_t>(p + 1),
                             "qh",
                             "a.jpg",
                             static_cast<std::int64_t>(p),
                             "th",
                             {},
                             {},
                             {}};
            for (std::size_t k = 0; k < kKinds.size(); ++k) {
                auto& b = bodies[p * kKinds.size() + k];
                std::fill(b.begin(), b.end(), static_cast<std::uint8_t>(round + p + k));
                b[0] = static_cast<std::uint8_t>(round >> 8);
                photo.variants.push_back(
                    {kKinds[k], "avif", 2048, 1365, b.size(),
                     sha256_hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()))});
            }
            photos.push_back(std::move(photo));
        }
        auto slots = client.upsert_photos(album->id, photos);
        if (!slots) {
            state.SkipWithError(slots.error().display_text().c_str());
            return;
        }
        std::vector<UploadTask> tasks;
        for (std::size_t p = 0; p < slots->size(); ++p)
            for (std::size_t k = 0; k < (*slots)[p].uploads.size(); ++k)
                if ((*slots)[p].uploads[k].upload)
                    tasks.push_back({&*(*slots)[p].uploads[k].upload, bodies[p * kKinds.size() + k]});
        Watch watch(client.upload_slots());
        state.ResumeTiming();

        auto results = client.upload_many(tasks, nullptr, nullptr);

        state.PauseTiming();
        watch.stop();
        in_use = std::max(in_use, watch.in_use());
        threads = std::max(threads, watch.threads());
        for (const auto& r : results)
            failed += !r;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodies.size() * kBody));
    state.counters["slots_peak"] = static_cast<double>(in_use);
    state.counters["slot_count"] = static_cast<double>(client.upload_slots().count());
    state.counters["threads_peak"] = static_cast<double>(threads);
    state.counters["failed"] = static_cast<double>(failed);
}

// The client's own 48 slots, and 12: the fake serves on a pool of about one thread per core and
// keeps each idle connection open for seconds, so more connections than its threads wait their turn.
// clang-format off
BENCHMARK_CAPTURE(BM_UploadManyLoopback, 400x200KiB/batch, true, 48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_UploadManyLoopback, 400x200KiB/single, false, 48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_UploadManyLoopback, 400x200KiB/batch/c12, true, 12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_UploadManyLoopback, 400x200KiB/single/c12, false, 12)->Unit(benchmark::kMillisecond)->UseRealTime();
// clang-format on

} // namespace
