// Figures for embedded keywords: applying one 8 MB camera-sized JPEG with XMP and IPTC keywords
// (only its first 4 MiB are read; the tags exist after the first pass, so later passes add no
// rows), and listing the first 200 waiting items of a library of 200,000 that all wait.
#include "bench_support.hpp"
#include "iptc_support.hpp"
#include "kesta/core/iptc.hpp"

#include <benchmark/benchmark.h>

#include <string>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

using bench::check;
using bench::Fixture;

std::unique_ptr<Fixture> library_with(std::int64_t n) {
    auto fx = std::make_unique<Fixture>();
    fx->lib = Library::open_deferred(fx->dir / "library.sqlite").value();
    auto w = fx->lib->writer.lock();
    check(w->execute_batch(
        "BEGIN; INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, '/shoot', 'shoot', 0);"));
    auto ins = w->prepare("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                          "VALUES(1, ?, ?, 'jpg', 1, 0, 1000)");
    check(ins);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::string name = "IMG_" + std::to_string(i) + ".jpg";
        ins->reset();
        check(ins->bind_all(name, name));
        check(ins->run());
        fx->ids.push_back(w->last_insert_rowid());
    }
    check(w->execute_batch("COMMIT"));
    return fx;
}

void BM_IptcApplyJpeg(benchmark::State& state) {
    auto fx = library_with(1);
    ByteVec keywords;
    for (int i = 0; i < 20; ++i)
        put(keywords, iim_keyword("Tiệc cưới " + std::to_string(i)));
    const auto path = fx->dir / "camera.jpg";
    write_bytes(path, jpeg({app1_xmp(xmp_packet({"Cô dâu", "Chú rể", "Áo dài"})),
                            app13(resource(0x0404, keywords, "IPTC"))},
                           8'000'000));
    for (auto _ : state) {
        auto kept = fx->lib->iptc_apply(fx->ids[0], path);
        if (!kept || kept->size() != 23) {
            state.SkipWithError("keywords not applied");
            break;
        }
    }
}
BENCHMARK(BM_IptcApplyJpeg)->Unit(benchmark::kMicrosecond);

void BM_IptcTodo(benchmark::State& state) {
    static auto fx = library_with(200'000);
    for (auto _ : state) {
        auto todo = fx->lib->iptc_todo(0, 200);
        if (!todo || todo->size() != 200) {
            state.SkipWithError("not 200 waiting items");
            break;
        }
    }
}
BENCHMARK(BM_IptcTodo)->Name("BM_IptcTodo/200k_items")->Unit(benchmark::kMicrosecond);

} // namespace
