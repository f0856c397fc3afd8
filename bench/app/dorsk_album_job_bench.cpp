// The whole album job over 500 generated small JPEGs, published to the fake Dorsk service in this
// process: encoders, the first-pass batches on four upload threads, cover and publish, and the
// second pass. Reports the wall time, the most requests the fake served at once (the client's
// upload limits keep it at 48 or fewer) and the peak resident memory of the process, which also
// holds the fake's request log with every uploaded body.
// KESTA_BENCH_PHOTOS sets the number of photos (500 by default).
#include "dorsk/album_job.hpp"

#include "fakes/dorsk/fake_service.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/memory_store.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/dorsk.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/decode/web.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include "../support/peak_rss.hpp"

namespace {

using ::bench::peak_rss_kib;
using ::bench::peak_rss_mib;

namespace fs = std::filesystem;
using namespace kesta;
using namespace kesta::app::dorsk;

int photo_count() {
    const char* n = std::getenv("KESTA_BENCH_PHOTOS");
    return n ? std::max(1, std::atoi(n)) : 500;
}

decode::RgbaImage picture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    decode::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            auto* p = &img.pixels[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>(seed & 255);
            p[3] = 255;
        }
    return img;
}

class CountingSink final : public JobSink {
public:
    void progress(const JobProgress&) override {}
    void done(const cloud::JobDone& d) override {
        std::lock_guard lock(mu);
        report = d;
    }
    void albums_changed() override {}
    std::mutex mu;
    cloud::JobDone report;
};

// The photos' files and their items; each run gets an album of its own.
struct Shoot {
    TempDir dir{"kesta-dorsk-album-bench"};
    std::shared_ptr<core::Library> lib;
    std::vector<std::int64_t> items;
    bool ok = false;

    Shoot() {
        auto opened = core::Library::open_deferred(dir / "library.sqlite");
        if (!opened)
            return;
        lib = std::move(*opened);
        const fs::path folder = dir / "shoot";
        fs::create_directories(folder);
        auto w = core::LibraryTesting::writer(*lib);
        if (!w->execute("INSERT INTO folders(path, name, added_at_ms) VALUES(?, 'shoot', 0)",
                        folder.string()))
            return;
        const std::int64_t folder_id = w->last_insert_rowid();
        for (int i = 0; i < photo_count(); ++i) {
            auto jpeg =
                decode::web::encode_jpeg(picture(640, 427, 2463534242u + static_cast<std::uint32_t>(i)), 85);
            if (!jpeg)
                return;
            const std::string name = fmt::format("IMG_{:04}.jpg", i);
            std::ofstream(folder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg->data()),
                       static_cast<std::streamsize>(jpeg->size()));
            auto r =
                w->execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                           "path_key) VALUES(?, ?, ?, 'jpg', ?, 0, 0, ?)",
                           folder_id, name, name, static_cast<std::int64_t>(jpeg->size()), name);
            if (!r)
                return;
            items.push_back(w->last_insert_rowid());
        }
        ok = true;
    }
};

cloud::CreateRequest request() {
    cloud::CreateRequest r;
    r.album.title = "Bench";
    r.album.selection_rule = cloud::SelectionRule{"any", std::nullopt, std::nullopt};
    r.album.package = cloud::Package{std::nullopt, 0, "VND", {}, std::nullopt};
    r.album.permissions = cloud::Permissions{true, {}, false, false, false, "off"};
    r.album.theme = "gray";
    return r;
}


void BM_AlbumJob(benchmark::State& state) {
    static Shoot shoot;
    if (!shoot.ok) {
        state.SkipWithError("the photos could not be made");
        return;
    }
    fakes::FakeDorsk fake;
    fake.add_device("dkd_bench0001", "dev-1");
    auto item = std::make_shared<cloud::testing::MemoryItem>();
    item->value.emplace(
        cloud::encode_session(cloud::Session{fake.base(), "dev-1", SecretString("dkd_bench0001"), "Studio"})
            .view());
    cloud::DorskConfig config;
    config.studio_domain = "dorsk.test";
    auto client = std::make_shared<cloud::DorskClient>(std::make_unique<cloud::testing::MemoryStore>(item),
                                                       std::move(config));
    AlbumJobDeps deps;
    deps.read_code = [](std::string_view) { return std::optional<SecretString>(); };
    bool published = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto album = shoot.lib->dorsk().dorsk_create_album(fake.base(), "Bench",
                                                           cloud::album_settings(request()), shoot.items);
        state.ResumeTiming();
        if (!album) {
            state.SkipWithError("the album could not be made");
            return;
        }
        CountingSink sink;
        run_job_with(deps, sink, client, *shoot.lib, "00000000000000aa", *album, false,
                     std::make_shared<std::atomic<bool>>(false));
        std::lock_guard lock(sink.mu);
        published = published && sink.report.published && sink.report.ready == shoot.items.size();
    }
    if (!published)
        state.SkipWithError("the album was not published whole");
    state.counters["photos"] = static_cast<double>(shoot.items.size());
    state.counters["peak_requests"] = fake.peak_all();
    state.counters["requests"] = static_cast<double>(fake.log().size());
    state.counters["peak_rss_mib"] = peak_rss_mib();
    state.counters["cores"] = static_cast<double>(online_processors().value_or(0));
}

BENCHMARK(BM_AlbumJob)->Name("BM_AlbumJob/500photos")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
