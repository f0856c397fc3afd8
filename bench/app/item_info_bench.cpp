// The item information commands through the command road: item_detail on a 24 MP JPEG whose
// palette is still empty (a fresh 256-pixel thumbnail, then the colours) against the same call
// once the palette is stored, and taken_dates over 500 JPEG items read one after another.
#include "background/library_context.hpp"
#include "commands/item_info.hpp"
#include "commands/query.hpp"
#include "exif_jpeg.hpp"
#include "road/router.hpp"
#include "runtime/blocking_pool.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"
#include "kesta/decode/jpeg.hpp"
#include "library/state.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <future>
#include <memory>

using namespace kesta;
using namespace kesta::app;

namespace {

// Items 1 to 500 are the small dated pictures, and the one large picture takes the next id, 501.
// The row loop in Fixture and the id list in BM_TakenDates500 both depend on this split.
constexpr int kDated = 500;
constexpr std::int64_t kBig = kDated + 1;

// A picture with a few colour fields, so the palette has work to do.
std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h, bool exif_date) {
    decode::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Pixels are four bytes each, row after row: in a 320-wide image, x = 2 and y = 1
            // start at byte (320 + 2) * 4 = 1288.
            auto* p = &img.pixels[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            // Red and green are smooth ramps, while blue alternates in 64-pixel squares: x = 64, y
            // = 0 gives an odd sum and 200, and x = 64, y = 64 an even one and 40.
            p[2] = static_cast<std::uint8_t>((x / 64 + y / 64) % 2 ? 200 : 40);
            p[3] = 255;
        }
    auto jpeg = decode::jpeg::encode(img, 90);
    if (!jpeg)
        return {};
    if (!exif_date)
        return *jpeg;
    // APP1 with one IFD0 entry: DateTime (306), ASCII, 20 bytes at offset 26.
    const std::string date = "2024:05:06 07:08:09";
    // The header takes 8 bytes, the entry count 2, the entry 12 and the next-IFD offset 4, so the
    // text starts at 26. Its 19 characters and the closing zero make the 20 bytes declared; a date
    // of another length needs a new count.
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0,  0, 0, 1, 0, 0x32, 0x01, 2,
                                      0,   20,  0,  0, 0, 26, 0, 0, 0, 0, 0,    0,    0};
    tiff.insert(tiff.end(), date.begin(), date.end());
    tiff.push_back(0);
    return bench::with_exif(*jpeg, tiff);
}

void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before a benchmark can read it.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Member order matters: the router is built from the app and the pool, so it comes after them and
// is destroyed before them, and the folder, declared first, goes last.
struct Fixture {
    TempDir dir{"item-info-bench"};
    std::shared_ptr<AppState> state;
    std::shared_ptr<core::Library> lib;
    App app{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BlockingPool pool;
    CommandRouter router{app, pool};
    std::filesystem::path big;
    // Stays false on every early return of the constructor, which fixture() turns into a null
    // pointer.
    bool ok = false;

    Fixture() {
        auto opened = core::Library::open_deferred(dir / "library.sqlite");
        if (!opened)
            return;
        lib = *opened;
        const auto photos = dir / "photos";
        // Encoded once and written out 500 times, so the dated files differ in name only.
        const auto small = jpeg_of(320, 240, true);
        big = photos / "big.jpg";
        write_file(big, jpeg_of(6000, 4000, false));
        {
            // The folder row goes in first because each item refers to folder 1. All rows share
            // one transaction, committed before the application state is built on the library.
            auto w = kesta::core::LibraryTesting::transaction(*lib).value();
            (void)w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, 'photos', 0)",
                             photos.string());
            auto ins = w->prepare("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, "
                                  "added_at_ms, path_key) VALUES(?, 1, ?, ?, 'jpg', 1000, 0, 0, ?)");
            for (std::int64_t i = 1; i <= kBig; ++i) {
                std::string name = i == kBig ? "big.jpg" : fmt::format("IMG_{:06}.jpg", i);
                // The large picture is already on disk, so its turn adds just the row.
                if (i != kBig)
                    write_file(photos / name, small);
                (void)ins->bind_all(i, name, name, core::path_key(name));
                (void)ins->run();
                // SQLite needs a statement that has run to be reset before new values can be bound
                // to it.
                ins->reset();
            }
            (void)w.commit();
        }
        auto thumbs = decode::ThumbCache::open(dir / "thumbs");
        if (!thumbs)
            return;
        AppState::Parts parts;
        parts.data_dir = dir.path();
        parts.current = new_ctx(lib, "Bench", dir / "library.sqlite");
        parts.thumbs = std::move(*thumbs);
        state = std::make_shared<AppState>(std::move(parts));
        app.manage(state);
        const auto family = std::make_shared<LibraryContext>(app);
        ok = register_item_info_commands(router, family) && register_query_commands(router, family);
    }

    // Makes the router's answer synchronous. The responder holds a reference to the local promise,
    // which stays alive because get() blocks until the reply arrives; a second reply would make
    // set_value throw.
    Reply call(std::string_view name, json::Value args) {
        std::promise<Reply> p;
        auto f = p.get_future();
        router.call(CallContext{"main", "main", true}, name, std::move(args),
                    Responder([&p](Reply r) { p.set_value(std::move(r)); }));
        return f.get();
    }

    static json::Value id_args(std::int64_t id) {
        json::Object o;
        o["id"] = json::Value(id);
        return json::Value(std::move(o));
    }

    // Judges by the reply, not the database: it must have succeeded and carry a non-empty
    // "palette" array.
    bool palette_stored(const Reply& r) const {
        if (!r.ok)
            return false;
        const auto* p = r.body.find("palette");
        return p && p->as_array() && !p->as_array()->empty();
    }

    // The palette and the thumbnail forgotten, as for a picture met for the first time.
    void forget() {
        (void)kesta::core::LibraryTesting::writer(*lib)->execute(
            "UPDATE items SET palette_json=NULL WHERE id=?", kBig);
        (void)state->thumbs->invalidate(big.string());
    }
};

// Built on first use and shared by the benchmarks here, so a palette stored by one is still there
// for the next. A failed build is kept as null and not tried again.
Fixture* fixture() {
    static std::unique_ptr<Fixture> fx = [] {
        auto f = std::make_unique<Fixture>();
        return f->ok ? std::move(f) : nullptr;
    }();
    return fx.get();
}

void BM_ItemDetailFirstCall24MP(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("library could not be built");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Needed in each iteration, since the call being timed leaves a palette behind; without
        // it, only the first pass would measure the computation.
        fx->forget();
        state.ResumeTiming();
        if (!fx->palette_stored(fx->call("item_detail", Fixture::id_args(kBig)))) {
            state.SkipWithError("no palette computed");
            return;
        }
    }
}
// The calling thread sleeps in get() while it waits, so wall time is measured; its CPU time would
// miss work done on other threads.
BENCHMARK(BM_ItemDetailFirstCall24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ItemDetailStoredPalette(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("library could not be built");
        return;
    }
    // This untimed call makes sure the palette exists, even when this benchmark runs alone or
    // straight after a forget().
    if (!fx->palette_stored(fx->call("item_detail", Fixture::id_args(kBig)))) {
        state.SkipWithError("no palette computed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(fx->call("item_detail", Fixture::id_args(kBig)));
}
BENCHMARK(BM_ItemDetailStoredPalette)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TakenDates500(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("library could not be built");
        return;
    }
    // Ids 1 to 500 leave out the large picture, which was written without a date.
    json::Array ids;
    for (std::int64_t i = 1; i <= kDated; ++i)
        ids.emplace_back(i);
    json::Object o;
    o["ids"] = json::Value(std::move(ids));
    const json::Value args(std::move(o));
    for (auto _ : state) {
        // The arguments are copied in each pass because call() takes them by value, so that copy
        // is part of the measured time.
        Reply r = fx->call("taken_dates", args);
        const auto* dates = r.ok ? r.body.as_array() : nullptr;
        // The reply must hold one entry per id, and the first date stands as a sample for the
        // rest. The pointer looks into the reply, so it is used only while that lives.
        if (!dates || dates->size() != kDated || (*dates)[0].is_null()) {
            state.SkipWithError("capture times not read");
            return;
        }
    }
    // Counts pictures rather than calls, so the reported rate is dates per second: 10 iterations
    // count as 5,000.
    state.SetItemsProcessed(state.iterations() * kDated);
}
BENCHMARK(BM_TakenDates500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
