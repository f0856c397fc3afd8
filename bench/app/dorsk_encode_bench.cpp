// The album job's encoders over a batch of 24-megapixel JPEGs (generated here with the web
// encoder's JPEG writer), both passes per photo, with the upload side stubbed as a slow consumer
// that takes one second-pass result per 100 ms. Reports photos per second, the peak resident
// memory of the process and the peak of the queued second-pass bytes, which the 256 MiB bound
// caps. KESTA_BENCH_PHOTOS sets the batch size (100 by default).
#include "dorsk/encode.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sys/resource.h>

#include "../support/gradient_picture.hpp"
#include "../support/peak_rss.hpp"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using ::bench::peak_rss_kib;
using ::bench::peak_rss_mib;

namespace fs = std::filesystem;
using namespace kesta;
using namespace kesta::app::dorsk;

// Text that atoi can't read counts as 0 and is raised to 1, as are zero and negative values, so
// the batch is never empty.
int batch_size() {
    const char* n = std::getenv("KESTA_BENCH_PHOTOS");
    return n ? std::max(1, std::atoi(n)) : 100;
}

// The constructor returns early when the JPEG or the library can't be made, which leaves ok false;
// the benchmark checks that before it uses lib or photos.
struct Batch {
    TempDir dir{"kesta-dorsk-encode-bench"};
    std::shared_ptr<core::Library> lib;
    std::vector<std::shared_ptr<const core::dorsk::DorskPhoto>> photos;
    bool ok = false;

    Batch() {
        // 6000 x 4000 pixels is the 24 megapixels of each photo. The picture is encoded once and
        // the other files are copies of it.
        auto jpeg = decode::web::encode_jpeg(::bench::gradient_picture(6000, 4000), 90);
        if (!jpeg)
            return;
        const fs::path first = dir / "p0.jpg";
        std::ofstream(first, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
        const int n = batch_size();
        for (int i = 0; i < n; ++i) {
            const fs::path p = dir / fmt::format("p{}.jpg", i);
            // p0.jpg is already the source, and copy_file throws when its target exists, so the
            // copying starts at 1. With n = 3 the files are p0 to p2 and the ids 1 to 3.
            if (i > 0)
                fs::copy_file(first, p);
            auto photo = std::make_shared<core::dorsk::DorskPhoto>();
            photo->id = i + 1;
            photo->path = p.string();
            photo->missing = false;
            photo->file_name = p.filename().string();
            photos.push_back(std::move(photo));
        }
        auto opened = core::Library::open_deferred(dir / "library.sqlite");
        if (!opened)
            return;
        lib = std::move(*opened);
        ok = true;
    }
};

void BM_EncodeAllPipeline(benchmark::State& state) {
    // Static, so the batch is made once and before the timed loop.
    static Batch batch;
    if (!batch.ok) {
        state.SkipWithError("the batch could not be made");
        return;
    }
    const auto processors = online_processors();
    std::uint64_t peak_queued = 0;
    for (auto _ : state) {
        auto [tx, rx] = bounded_channel<FirstPassMessage>(kFirstPassCapacity);
        EncodeContext ctx;
        ctx.cancel = std::make_shared<std::atomic<bool>>(false);
        ctx.lib = batch.lib;
        ctx.board = std::make_shared<ThumbBoard>();
        ctx.first = std::move(tx);
        ctx.pass2 = std::make_shared<Pass2Queue>(pass2_slots(processors));
        ctx.dl1000_wanted = true;
        ctx.threads = encoder_threads(processors);
        std::vector<Job> jobs;
        // First passes for the whole batch come ahead of the second ones in the list: 100 photos
        // make 200 jobs.
        for (const auto& p : batch.photos)
            jobs.push_back(Job{Pass::first, false, p});
        for (const auto& p : batch.photos)
            jobs.push_back(Job{Pass::second, true, p});

        // The channel is bounded, so its receiver must be drained while encode_all runs. The loop
        // ends when recv yields nothing.
        std::thread first_side([&rx] {
            while (rx.recv()) {
            }
        });
        std::thread second_side([&] {
            auto& q = *ctx.pass2;
            for (;;) {
                std::unique_lock lock(q.mu);
                q.signal.wait_for(lock, std::chrono::milliseconds(200),
                                  [&] { return !q.items.empty() || q.finished; });
                // Read under the lock and before the pop, so the item about to be taken still
                // counts.
                peak_queued = std::max(peak_queued, q.queued_bytes);
                // A finished queue is left only once it is empty, so results still queued at the
                // end are consumed too. An empty, unfinished one means the 200 ms wait ran out.
                if (q.items.empty()) {
                    if (q.finished)
                        return;
                    continue;
                }
                auto item = std::move(q.items.front());
                q.items.pop_front();
                // Only a Made result carries bytes; other outcomes leave the count as it is.
                if (auto* made = std::get_if<Made>(&item.second))
                    q.queued_bytes -= made->byte_count();
                // The count has just dropped, so threads waiting on this signal can check the
                // queue again.
                q.signal.notify_all();
                // Unlocked before the sleep, or the slow consumer would block the queue's other
                // users for 100 ms per item. The item itself lives until the end of the turn, so
                // its memory is held though no longer counted as queued.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        encode_all(jobs, ctx);
        first_side.join();
        // Joined before peak_queued is read below, as that thread writes it.
        second_side.join();
    }
    state.counters["photos_per_s"] =
        benchmark::Counter(static_cast<double>(batch.photos.size()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["peak_queued_MiB"] = static_cast<double>(peak_queued) / (1024.0 * 1024.0);
    state.counters["threads"] = static_cast<double>(encoder_threads(processors));
    state.counters["slots"] = static_cast<double>(pass2_slots(processors));
    // 0 means that the processor count is unknown.
    state.counters["processors"] = static_cast<double>(processors.value_or(0));
}

BENCHMARK(BM_EncodeAllPipeline)
    ->Name("BM_EncodeAllPipeline/100x24MP")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
