// One chunk of the finished-photo send: 25 finished 24-megapixel JPEGs (a generated camera-like
// baseline JPEG, hard-linked) in an album's delivery folder, encoded into grid and view,
// registered, uploaded and confirmed at the fake service (a process of its own, so that the memory
// measured is the send's), sent as one round and recorded, with 2 and with 6 encoder threads. Each
// iteration sends to a fresh album at the fake, so every variant is uploaded again. Reports wall
// time and the peak resident memory of the run (the kernel's high-water mark is reset before it).
#include "dorsk/final_review.hpp"
#include "dorsk/final_send.hpp"
#include "road/events.hpp"

#include "../support/camera_jpeg.hpp"
#include "../support/fake_dorsk_process.hpp"
#include "../support/peak_rss.hpp"
#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/allocator.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/memory_store.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"
#include "kesta/decode/web.hpp"
#include "kesta/dorsk/store.hpp"

#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace kesta;

constexpr int kPhotos = 25;

struct Rig {
    TempDir dir{"kesta-final-send-bench"};
    ::bench::FakeDorskProcess fake;
    std::shared_ptr<cloud::testing::MemoryItem> item = std::make_shared<cloud::testing::MemoryItem>();
    std::unique_ptr<cloud::DorskClient> client;
    std::shared_ptr<core::Library> lib;
    app::App app{std::make_shared<app::QueueLoop>(), std::make_shared<app::RecordingServices>()};
    std::int64_t album = 0;
    std::string error;

    Rig() {
        kesta::cloud::http::HttpAgent agent(kesta::cloud::http::AgentOptions{});
        if (!fake.ok() || !fake.control(agent, "device", R"({"id":"dev-1","token":"dkd_bench0001"})")) {
            error = "the fake service did not start";
            return;
        }
        item->value.emplace(
            cloud::encode_session(cloud::Session{fake.base(), "dev-1", SecretString("dkd_bench0001"), "S"})
                .view());
        client = std::make_unique<cloud::DorskClient>(std::make_unique<cloud::testing::MemoryStore>(item),
                                                      cloud::DorskConfig{});
        auto opened = core::Library::open_deferred(dir / "library.sqlite");
        if (!opened) {
            error = opened.error().text();
            return;
        }
        lib = std::move(*opened);
        const fs::path picture = dir / "finished.jpg";
        if (!::bench::write_camera_jpeg(picture.string(), 3)) {
            error = "jpeg";
            return;
        }
        const fs::path top = dir / "src";
        fs::create_directories(top / "Wedding/Hoàn thiện");
        std::ofstream(top / "Wedding/IMG_0001.CR3") << "raw";
        auto w = core::LibraryTesting::writer(*lib);
        auto ok =
            w->execute("INSERT INTO folders(path, name, added_at_ms) VALUES(?, 'src', 0)", top.string());
        const std::int64_t folder = w->last_insert_rowid();
        auto add = [&](const std::string& rel) {
            struct stat st{};
            ::stat((top / rel).c_str(), &st);
            const std::int64_t mtime =
                std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
            const std::string name = fs::path(rel).filename().string();
            (void)w->execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                             "path_key) VALUES(?, ?, ?, 'jpg', ?, ?, 0, ?)",
                             folder, rel, name, static_cast<std::int64_t>(st.st_size), mtime,
                             core::path_key(rel));
            return w->last_insert_rowid();
        };
        const std::int64_t source = add("Wedding/IMG_0001.CR3");
        for (int i = 0; i < kPhotos; ++i) {
            const std::string rel = fmt::format("Wedding/Hoàn thiện/IMG_{:04}.jpg", i + 1);
            fs::create_hard_link(picture, top / rel);
            // Settled long ago, as the scan wants it.
            const timespec t{1'700'000'000, 0};
            const timespec times[2] = {t, t};
            ::utimensat(AT_FDCWD, (top / rel).c_str(), times, 0);
            add(rel);
        }
        (void)w->execute("INSERT INTO dorsk_albums(server_url, title, settings_json, status, created_ms) "
                         "VALUES(?, 'Bench', '{}', 'published', 1)",
                         fake.base());
        album = w->last_insert_rowid();
        (void)w->execute("INSERT INTO dorsk_photos(album_id, item_id, quick_hash, file_name, sort_order, "
                         "updated_ms) VALUES(?, ?, 'qh', 'IMG_0001.CR3', 0, 0)",
                         album, source);
        if (!ok)
            error = ok.error().text();
    }

    // A fresh album at the fake and nothing recorded as sent: every photo is new again.
    bool fresh_album() {
        cloud::AlbumInput in;
        in.title = "Bench";
        in.selection_rule = cloud::SelectionRule{"any", std::nullopt, std::nullopt};
        in.package = cloud::Package{std::nullopt, 0, "VND", {}, std::nullopt};
        in.permissions = cloud::Permissions{true, {}, false, false, false, "off"};
        in.theme = "gray";
        auto made = client->create_album(in);
        if (!made) {
            error = made.error().display_text();
            return false;
        }
        auto w = core::LibraryTesting::writer(*lib);
        return w->execute("UPDATE dorsk_albums SET remote_id=? WHERE id=?", made->id, album).has_value() &&
               w->execute("DELETE FROM dorsk_finals").has_value();
    }
};

void BM_FinalSendChunk(benchmark::State& state) {
    kesta::cap_allocator_arenas(); // as zelvik-kesta's main does
    static Rig* rig = new Rig;     // built once for both thread counts
    if (!rig->error.empty())
        return state.SkipWithError(rig->error.c_str());
    const long encoders = state.range(0);
    app::dorsk::FinalSendSeams seams;
    // The send takes n - 2 encoders: ask for the count under test.
    seams.processors = [encoders] { return std::optional<long>(encoders + 2); };
    std::int64_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!rig->fresh_album())
            return state.SkipWithError(rig->error.c_str());
        ::bench::reset_peak_rss();
        state.ResumeTiming();
        // No window listens: the progress event goes nowhere.
        auto out = app::dorsk::send_final_with(*rig->client, *rig->lib, rig->album,
                                               app::Event<app::dorsk::FinalProgress>{}, seams);
        if (!out)
            return state.SkipWithError(out.error().text().c_str());
        if (out->sent != kPhotos)
            return state.SkipWithError(fmt::format("sent {} of {}", out->sent, kPhotos).c_str());
        peak = std::max(peak, ::bench::round_peak_rss_kib());
    }
    // The encoders the send ran for its one chunk, as it counts them.
    state.counters["encoders"] =
        static_cast<double>(app::dorsk::final_encoder_count(seams.processors(), kPhotos));
    state.counters["photos_per_s"] =
        benchmark::Counter(kPhotos, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_mib"] = static_cast<double>(peak) / 1024.0;
}

BENCHMARK(BM_FinalSendChunk)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
