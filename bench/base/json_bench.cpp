// Figures for the JSON layer: a command answer of many item rows, parsing a large document,
// and the float layouts. Run: build-release/bench/bench_json
#include "kesta/base/json.hpp"
#include "kesta/base/json_number.hpp"

#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Shaped like an item row of a listing answer.
struct BenchItem {
    // The defaults matter for the scalars: without an initialiser they would be indeterminate in a
    // BenchItem declared without braces.
    std::int64_t id = 0;
    std::string path;
    std::string name;
    std::string ext;
    std::int64_t folder_id = 0;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> width, height;
    // make_items never fills duration or title, so in these figures both go through the
    // empty-optional path in every row, while width and height are always present.
    std::optional<double> duration;
    std::int64_t added_ms = 0, modified_ms = 0;
    std::optional<std::int64_t> created_ms;
    std::uint8_t rating = 0;
    std::optional<std::string> label;
    std::optional<std::string> title;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    std::optional<std::array<std::uint8_t, 3>> primary_rgb;
    float aspect = 0;
    bool missing = false;
};

} // namespace

// The specialisation has to stand outside the unnamed namespace, because Record belongs to
// kesta::json; that is why the namespace closes above and opens again below. It must also come
// before the first to_json or from_json of a BenchItem.
template <>
struct kesta::json::Record<BenchItem> {
    static constexpr std::string_view name = "Item";
    // One list serves both writing and reading, so a key changed here changes both sides of
    // BM_WriteItems and BM_ReadItems together. Each std::optional member is listed with opt, tags
    // with dflt and the rest with req.
    static constexpr auto fields = StaticList{
        req("id", &BenchItem::id),
        req("path", &BenchItem::path),
        req("name", &BenchItem::name),
        req("ext", &BenchItem::ext),
        req("folderId", &BenchItem::folder_id),
        req("size", &BenchItem::size),
        opt("width", &BenchItem::width),
        opt("height", &BenchItem::height),
        opt("duration", &BenchItem::duration),
        req("addedMs", &BenchItem::added_ms),
        req("modifiedMs", &BenchItem::modified_ms),
        opt("createdMs", &BenchItem::created_ms),
        req("rating", &BenchItem::rating),
        opt("label", &BenchItem::label),
        opt("title", &BenchItem::title),
        opt("note", &BenchItem::note),
        dflt("tags", &BenchItem::tags),
        opt("primaryRgb", &BenchItem::primary_rgb),
        req("aspect", &BenchItem::aspect),
        req("missing", &BenchItem::missing),
    };
};

namespace {

// The rows depend on the index alone, so equal n gives equal rows and runs can be compared. Row 0
// gets id 1 and both a label and a note; the next row with both is 15, since labels fall on
// multiples of 3 and notes on multiples of 5.
std::vector<BenchItem> make_items(std::size_t n) {
    std::vector<BenchItem> items(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& it = items[i];
        it.id = static_cast<std::int64_t>(i + 1);
        it.path = "/Volumes/Studio/2024/Wedding Lan & Minh/RAW/IMG_" + std::to_string(1000 + i) + ".CR3";
        it.name = "IMG_" + std::to_string(1000 + i) + ".CR3";
        it.ext = "cr3";
        it.folder_id = 3;
        it.size = 25'000'000 + i;
        it.width = 6000;
        it.height = 4000;
        // Millisecond stamps of this size need more than 32 bits, and each row's differs by one,
        // so the digits written are not all the same.
        it.added_ms = 1'700'000'000'000 + static_cast<std::int64_t>(i);
        it.modified_ms = it.added_ms;
        it.created_ms = it.added_ms - 1000;
        // The remainder keeps the rating within 0 to 5: row 7 gets 1.
        it.rating = static_cast<std::uint8_t>(i % 6);
        if (i % 3 == 0)
            it.label = "red";
        // The literal is split because a hex escape swallows every hex digit after it: unsplit,
        // \xa1 would run on into the c of "ch" and no longer fit a char. The quotes around VIP
        // give the writer characters it must escape.
        if (i % 5 == 0)
            it.note = "kh\xc3\xa1"
                      "ch m\xe1\xbb\x9di \"VIP\"";
        it.tags = {"c\xc3\xb4 d\xc3\xa2u", "ch\xc3\xba r\xe1\xbb\x83"};
        it.primary_rgb = std::array<std::uint8_t, 3>{200, 180, 160};
        it.aspect = 1.5f;
    }
    return items;
}

// The rows are built before the loop, so the time covers serialising them, with allocating and
// freeing the text.
void BM_WriteItems(benchmark::State& state) {
    auto items = make_items(static_cast<std::size_t>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = kesta::json::to_json(items);
        // Every pass writes the same rows, so the length left by the last pass holds for all of
        // them and can be multiplied by the iteration count below.
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteItems)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ReadItems(benchmark::State& state) {
    // The input comes from the writer under test, so this needs to_json to work and follows any
    // change in its layout.
    auto text = *kesta::json::to_json(make_items(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(kesta::json::from_json<std::vector<BenchItem>>(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// The same row count as BM_WriteItems, so both figures are about the same text.
BENCHMARK(BM_ReadItems)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ParseValue(benchmark::State& state) {
    std::string text = "[";
    std::size_t i = 0;
    // The size is checked before an element is added, so the text ends slightly above 1 MiB, by
    // less than one element plus the closing bracket.
    while (text.size() < (std::size_t{1} << 20)) {
        // The test sees the old value: the first pass reads 0, writes no comma and leaves i at 1,
        // so the first id is 1; the second pass writes a comma and id 2.
        if (i++)
            text += ',';
        text += R"({"id":)" + std::to_string(i) + R"(,"name":"photo \u00e9 )" + std::to_string(i) +
                R"(","ratio":0.125,"tags":["a","b"],"ok":true,"x":null})";
    }
    text += ']';
    for (auto _ : state)
        benchmark::DoNotOptimize(kesta::json::parse_value(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue)->Name("BM_ParseValue/1MiB")->Unit(benchmark::kMillisecond);

void BM_FormatF64(benchmark::State& state) {
    // A fixed seed draws the same values on every run with the same standard library.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> d(-1e9, 1e9);
    std::vector<double> values(1'000'000);
    for (auto& v : values)
        v = d(rng);
    std::string out;
    for (auto _ : state) {
        // Clearing keeps the buffer in practice, so growth is paid in the first pass and later
        // passes measure mainly the formatting.
        out.clear();
        for (double v : values)
            kesta::json::append_f64(out, v);
        benchmark::DoNotOptimize(out.data());
    }
    // Counted in numbers, not bytes, because the length of the text varies with the value.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_FormatF64)->Unit(benchmark::kMillisecond);

void BM_FormatF32(benchmark::State& state) {
    std::mt19937_64 rng(2);
    // Drawn as float within 0 to 1, unlike the doubles up to a billion either side of zero above,
    // so the two figures differ in range as well as in width.
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    std::vector<float> values(1'000'000);
    for (auto& v : values)
        v = d(rng);
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (float v : values)
            kesta::json::append_f32(out, v);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_FormatF32)->Unit(benchmark::kMillisecond);

} // namespace
