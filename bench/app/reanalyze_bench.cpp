// reanalyze_items through the command road over 500 items, each a 24 MP camera JPEG with Make and
// Model: the per-item cost of the media facts and the metadata reader. Every item's file is a
// hard link of one picture, so the disk holds it once and the page cache serves all reads; the
// figure is the readers' own, and a per-item time far below one 24 MP decode shows that no pixels
// are decoded.
#include "command_road.hpp"
#include "commands/item_actions.hpp"
#include "exif_jpeg.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"
#include "kesta/decode/jpeg.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <string>
#include <system_error>

using namespace kesta;
using namespace kesta::app;

namespace {

constexpr std::int64_t kMaxItems = 500;

// A 6000 x 4000 picture with an IFD0 of Make "Canon" and Model "Canon EOS R5".
std::vector<std::uint8_t> camera_jpeg() {
    constexpr std::uint32_t w = 6000, h = 4000;
    decode::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* p = &img.pixels[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 251);
            p[3] = 255;
        }
    auto jpeg = decode::jpeg::encode(img, 88);
    if (!jpeg)
        return {};
    // Two ASCII entries (Make 271, Model 272); their texts follow the IFD at offset 38.
    const std::string make = "Canon", model = "Canon EOS R5";
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
    auto entry = [&](std::uint16_t tag, std::size_t count, std::uint32_t offset) {
        const std::uint8_t e[12] = {
            std::uint8_t(tag & 0xFF),    std::uint8_t(tag >> 8),    2, 0, std::uint8_t(count), 0, 0, 0,
            std::uint8_t(offset & 0xFF), std::uint8_t(offset >> 8), 0, 0};
        tiff.insert(tiff.end(), e, e + 12);
    };
    entry(271, make.size() + 1, 38);
    entry(272, model.size() + 1, static_cast<std::uint32_t>(38 + make.size() + 1));
    tiff.insert(tiff.end(), {0, 0, 0, 0});
    for (const auto* text : {&make, &model}) {
        tiff.insert(tiff.end(), text->begin(), text->end());
        tiff.push_back(0);
    }
    return bench::with_exif(*jpeg, tiff);
}

// One folder of N hard links of the same picture, and the road to reanalyze_items over it.
struct Fixture {
    TempDir photos{"reanalyze-bench-photos"};
    core::Library* lib = nullptr;
    bench::CommandRoad road{"reanalyze-bench",
                            [this](core::Library& l) {
                                lib = &l;
                                return fill(l);
                            },
                            // Keywords off: no keyword loop runs here to take the items back.
                            [](CommandRouter& router, LibraryContextPtr c) {
                                return register_item_action_commands(router, std::move(c), {});
                            }};

    bool fill(core::Library& l) {
        const auto bytes = camera_jpeg();
        if (bytes.empty())
            return false;
        const auto first = photos / "IMG_000001.jpg";
        std::ofstream(first, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        auto w = kesta::core::LibraryTesting::transaction(l).value();
        (void)w->execute("INSERT INTO folders(id, path, name, added_at_ms) VALUES(1, ?, 'photos', 0)",
                         photos.path().string());
        auto ins = w->prepare("INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, "
                              "added_at_ms, path_key) VALUES(?, 1, ?, ?, 'jpg', ?, 0, 0, ?)");
        if (!ins)
            return false;
        for (std::int64_t i = 1; i <= kMaxItems; ++i) {
            const std::string name = fmt::format("IMG_{:06}.jpg", i);
            std::error_code ec;
            if (i > 1)
                std::filesystem::create_hard_link(first, photos / name, ec);
            if (ec)
                std::filesystem::copy_file(first, photos / name, ec);
            if (ec)
                return false;
            (void)ins->bind_all(i, name, name, static_cast<std::int64_t>(bytes.size()), core::path_key(name));
            (void)ins->run();
            ins->reset();
        }
        return static_cast<bool>(w.commit());
    }

    bool camera_stored(std::int64_t id) {
        auto w = kesta::core::LibraryTesting::writer(*lib);
        auto st = w->prepare("SELECT camera FROM items WHERE id=?");
        if (!st || !st->bind_all(id) || !st->step().value_or(false))
            return false;
        auto camera = st->get_opt_text(0);
        return camera && *camera == std::optional<std::string>("Canon EOS R5");
    }
};

Fixture* fixture() {
    static std::unique_ptr<Fixture> fx = [] {
        auto f = std::make_unique<Fixture>();
        return f->road.ok ? std::move(f) : nullptr;
    }();
    return fx.get();
}

void BM_ReanalyzeItems(benchmark::State& state) {
    Fixture* fx = fixture();
    if (!fx) {
        state.SkipWithError("library could not be built");
        return;
    }
    const std::int64_t n = state.range(0);
    if (n > kMaxItems) {
        state.SkipWithError("more items asked than the library holds");
        return;
    }
    json::Array ids;
    for (std::int64_t i = 1; i <= n; ++i)
        ids.emplace_back(i);
    json::Object o;
    o["ids"] = json::Value(std::move(ids));
    const json::Value args(std::move(o));
    const std::string want = std::to_string(n);
    for (auto _ : state) {
        Reply r = fx->road.call("reanalyze_items", args);
        if (!r.ok || json::write_value(r.body) != want) {
            state.SkipWithError("items not analysed");
            return;
        }
    }
    if (!fx->camera_stored(n))
        state.SkipWithError("camera not read from the file");
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReanalyzeItems)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
