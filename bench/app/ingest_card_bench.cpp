// A wedding card of 200 camera JPEGs of 24 MP (about 9 MB each; shot in bursts, a third of them
// rated in camera), copied to two destinations with read-back verification:
//
//   BM_IngestEngineVsCp  `cp -r` of the card to one folder (and the same followed by a sync of its
//                        file system, as the engine flushes every copy), then the engine alone.
//   BM_IngestRunToDone   the application's whole run, from ingest_start to "ingest-done", beside
//                        the engine's own time inside it; and when "ingest-bursts" followed.
//
// Before each copy the card's pages are dropped from the page cache (posix_fadvise DONTNEED on
// every file, after a sync), so every run reads the card from the disk, not from memory.
#include "ingest/feature.hpp"
#include "ingest/run.hpp"
#include "ingest/state.hpp"
#include "ingest/thumbs.hpp"
#include "road/event_bus.hpp"
#include "scan_app_support.hpp"
#include "web-host/features.hpp"

#include "../support/camera_jpeg.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/ingest/rating.hpp"
#include "kesta/ingest/run.hpp"
#include "library/state.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace kesta;
using namespace kesta::app;

namespace {

namespace fs = std::filesystem;
namespace engine = ::kesta::ingest::engine;
namespace ing = ::kesta::app::ingest;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kPhotos = 200;

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}

// An APP1 EXIF segment: IFD0 with Make, Model and the Exif IFD, which holds DateTimeOriginal.
Bytes exif_segment(const std::string& taken) {
    const std::string make = "Canon", model = "Canon EOS R5";
    Bytes t = {'I', 'I', 42, 0};
    put32(t, 8);
    const std::uint32_t ifd0 = 8, exif = ifd0 + 2 + 3 * 12 + 4, data = exif + 2 + 12 + 4;
    put16(t, 3);
    put16(t, 271), put16(t, 2), put32(t, static_cast<std::uint32_t>(make.size() + 1)), put32(t, data);
    put16(t, 272), put16(t, 2), put32(t, static_cast<std::uint32_t>(model.size() + 1)),
        put32(t, data + static_cast<std::uint32_t>(make.size() + 1));
    put16(t, 34665), put16(t, 4), put32(t, 1), put32(t, exif);
    put32(t, 0);
    put16(t, 1);
    put16(t, 36867), put16(t, 2), put32(t, 20),
        put32(t, data + static_cast<std::uint32_t>(make.size() + model.size() + 2));
    put32(t, 0);
    for (const std::string* s : {&make, &model, &taken}) {
        t.insert(t.end(), s->begin(), s->end());
        t.push_back(0);
    }
    Bytes seg(10 + t.size());
    constexpr std::uint8_t head[] = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    std::ranges::copy(head, seg.begin());
    std::ranges::copy(t, seg.begin() + 10);
    seg[2] = static_cast<std::uint8_t>((seg.size() - 2) >> 8);
    seg[3] = static_cast<std::uint8_t>((seg.size() - 2) & 0xFF);
    return seg;
}

// An APP1 XMP segment rating the photo.
Bytes xmp_segment(int rating) {
    const std::string ns = "http://ns.adobe.com/xap/1.0/";
    const std::string packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
        "xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
        std::to_string(rating) + "\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    Bytes seg = {0xFF, 0xE1, 0, 0};
    seg.insert(seg.end(), ns.begin(), ns.end());
    seg.push_back(0);
    seg.insert(seg.end(), packet.begin(), packet.end());
    seg[2] = static_cast<std::uint8_t>((seg.size() - 2) >> 8);
    seg[3] = static_cast<std::uint8_t>((seg.size() - 2) & 0xFF);
    return seg;
}

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The card, made once per process under the benchmark's folder: four pictures, each the base of
// fifty photos that differ in their EXIF time, their rating and a comment. Shots come in bursts of
// five, 0.5 s... 1 s apart, a minute between bursts.
struct Card {
    kesta::TempDir dir{"kesta-ingest-card-bench"};
    fs::path root = dir / "EOS_DIGITAL";
    std::uint64_t bytes = 0;

    Card() {
        std::vector<Bytes> bases;
        for (unsigned k = 0; k < 4; ++k) {
            const fs::path base = dir / fmt::format("base{}.jpg", k);
            if (!::bench::write_camera_jpeg(base.string(), k + 1))
                std::abort();
            bases.push_back(read_all(base));
            fs::remove(base);
        }
        const fs::path dcim = root / "DCIM" / "100CANON";
        fs::create_directories(dcim);
        for (int i = 0; i < kPhotos; ++i) {
            const int burst = i / 5, shot = i % 5;
            const std::string taken =
                fmt::format("2026:06:01 {:02}:{:02}:{:02}", 9 + burst / 60, burst % 60, shot);
            Bytes out(bases[static_cast<std::size_t>(burst % 4)].begin(),
                      bases[static_cast<std::size_t>(burst % 4)].begin() + 2);
            const Bytes exif = exif_segment(taken);
            out.insert(out.end(), exif.begin(), exif.end());
            if (i % 3 == 0) {
                const Bytes xmp = xmp_segment(1 + i % 5);
                out.insert(out.end(), xmp.begin(), xmp.end());
            }
            const std::string note = fmt::format("photo {}", i);
            out.insert(out.end(), {0xFF, 0xFE, 0, static_cast<std::uint8_t>(note.size() + 2)});
            out.insert(out.end(), note.begin(), note.end());
            const Bytes& base = bases[static_cast<std::size_t>(burst % 4)];
            out.insert(out.end(), base.begin() + 2, base.end());
            std::ofstream(dcim / fmt::format("IMG_{:04}.JPG", i + 1), std::ios::binary)
                .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
            bytes += out.size();
        }
    }
};

Card& card() {
    static Card c;
    return c;
}

// Every file under `dir` out of the page cache, after writing back what is dirty.
void drop_cache(const fs::path& dir) {
    ::sync();
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file())
            continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

engine::RunOptions options_for(const fs::path& d1, const fs::path& d2) {
    engine::RunOptions o;
    o.dests = {d1.string(), d2.string()};
    o.folder_template = "{show}";
    o.file_template = "{original}";
    o.show = "Cưới An";
    o.verify = true;
    o.xmp = engine::XmpFields{"© Studio", "", "Studio", "Cưới An"};
    return o;
}

void BM_IngestEngineVsCp(benchmark::State& st) {
    Card& c = card();
    auto scanned = ::kesta::ingest::card::scan_card(c.root);
    if (!scanned)
        std::abort();
    ::kesta::ingest::rating::read_ratings(*scanned);
    int round = 0;
    for (auto _ : st) {
        const fs::path work = c.dir / fmt::format("round{}", round++);
        fs::create_directories(work);

        drop_cache(c.root);
        const double cp = ::bench::time_tool({"cp", "-r", c.root.string(), (work / "cp").string()});
        // The engine flushes each copy; cp leaves that to the system, which the sync asks for.
        const double synced = cp + ::bench::time_tool({"sync", "-f", (work / "cp").string()});
        fs::remove_all(work / "cp");

        drop_cache(c.root);
        fs::create_directories(work / "d1");
        fs::create_directories(work / "d2");
        ::kesta::ingest::store::Store store(work / "store");
        std::atomic<bool> cancel{false};
        const auto t0 = Clock::now();
        const auto options = options_for(work / "d1", work / "d2");
        const auto summary = engine::run(*scanned, options, store, cancel, {});
        const double eng = std::chrono::duration<double>(Clock::now() - t0).count();
        fs::remove_all(work);

        st.counters["cp_s"] = cp;
        st.counters["cp_sync_s"] = synced;
        st.counters["engine_s"] = eng;
        st.counters["engine_per_cp"] = eng / cp;
        st.counters["engine_per_cp_sync"] = eng / synced;
        st.counters["card_MB/s"] = static_cast<double>(c.bytes) / eng / 1e6;
        st.counters["errors"] = static_cast<double>(summary.errors.size());
        st.counters["copy_workers"] = static_cast<double>(engine::effective_workers(options, *scanned));
    }
}
BENCHMARK(BM_IngestEngineVsCp)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void BM_IngestRunToDone(benchmark::State& st) {
    Card& c = card();
    int round = 0;
    for (auto _ : st) {
        const fs::path work = c.dir / fmt::format("app{}", round++);
        fs::create_directories(work / "library" / "shoots");
        fs::create_directories(work / "backup");
        double engine_end = 0, done_at = 0, bursts_at = 0, engine_s = 0, copy_workers = 0;
        {
            auto lib = core::Library::open_deferred(work / "library" / "library.sqlite");
            if (!lib)
                std::abort();
            (void)(*lib)->folders().add_folder(work / "library", "dir");
            auto ctx = new_ctx(*lib, "Bench", work / "library" / "library.sqlite");
            App app(std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>());
            auto bus = app::bench::manage_scan_state(app, ctx, work, 2);
            ing::IngestFeature feature(FeatureContext(app), ingest_host(app));
            feature.open_state(work / "ingest");
            auto state = feature.state();

            // What ingest_scan_card and ingest_analyze leave for the run: the scan, its ratings read.
            auto scanned = ::kesta::ingest::card::scan_card(c.root);
            if (!scanned)
                std::abort();
            ::kesta::ingest::rating::read_ratings(*scanned);
            state->scans.lock()->insert_or_assign(ing::path_key(c.root), *scanned);
            state->ratings_read.lock()->insert(ing::path_key(c.root));

            Clock::time_point t0; // set right before ingest_start, after the cache is dropped
            state->hooks.engine = [&](const auto& card, const auto& options, const auto& store,
                                      std::atomic<bool>& cancel, const engine::EventSink& sink,
                                      const engine::RunEnv& env) {
                const auto e0 = Clock::now();
                copy_workers = static_cast<double>(engine::effective_workers(options, card));
                auto summary = engine::run(card, options, store, cancel, sink, env);
                engine_s = std::chrono::duration<double>(Clock::now() - e0).count();
                engine_end = std::chrono::duration<double>(Clock::now() - t0).count();
                return summary;
            };
            std::mutex mu;
            std::condition_variable cv;
            bus->add_sink("main", "main", [&](std::string_view name, const json::Value&) {
                const double at = std::chrono::duration<double>(Clock::now() - t0).count();
                std::lock_guard lock(mu);
                if (name == "ingest-done")
                    done_at = at;
                else if (name == "ingest-bursts")
                    bursts_at = at;
                cv.notify_all();
            });

            drop_cache(c.root);
            t0 = Clock::now();
            ing::StartRequest req;
            req.root = c.root.string();
            req.show = "Cưới An";
            req.dests = {(work / "library" / "shoots").string(), (work / "backup").string()};
            req.folder_template = "{show}";
            req.file_template = "{original}";
            req.xmp = engine::XmpFields{"© Studio", "", "Studio", "Cưới An"};
            req.verify = true;
            req.bursts = true;
            if (auto started = ing::start(feature, *state, req); !started) {
                std::fprintf(stderr, "ingest_start: %s\n", started.error().text().c_str());
                std::abort();
            }
            {
                std::unique_lock lock(mu);
                cv.wait_for(lock, std::chrono::minutes(10), [&] { return done_at > 0; });
            }
            // The run thread goes on after the result (thumbnails, bursts, the copies' items).
            feature.threads().join_until(Clock::now() + std::chrono::minutes(5));
            feature.threads().stop_and_join(Clock::now() + std::chrono::minutes(2));
            // The library's scans of the new source folder end with its runtime.
            ctx->runtime.stop(Clock::now() + std::chrono::minutes(2));
        }
        fs::remove_all(work);

        st.counters["engine_s"] = engine_s;
        st.counters["start_to_done_s"] = done_at;
        st.counters["done_after_engine_s"] = done_at - engine_end;
        st.counters["whole_per_engine"] = done_at / engine_s;
        // Negative when no "ingest-bursts" came (the bursts were part of the result).
        st.counters["bursts_after_done_s"] = bursts_at > 0 ? bursts_at - done_at : -1;
        st.counters["copy_workers"] = copy_workers;
        st.counters["thumb_threads"] = static_cast<double>(ing::thumb_threads());
    }
}
BENCHMARK(BM_IngestRunToDone)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3)->UseRealTime();

} // namespace
