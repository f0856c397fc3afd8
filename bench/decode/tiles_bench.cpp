// Where a tile's time goes, on the pictures of the 100 % benchmark (bench/web/tiles.mjs): a 150-MP
// JPEG (14204 x 10652, 4:2:0, quality 92) with a restart marker every MCU row and without, and a
// 100-MP 16-bit TIFF in uncompressed strips of 16 rows, written here row by row. For each: opening
// (the header walk and the restart index), decoding a row of four tiles in the middle of the
// picture and at its bottom and the row below the middle right after it, encoding one tile as PNG,
// and a fresh tile store's first tile; the same parts once the picture is prepared (a file without
// restart markers walked first, as its preview starts it); the walk the library's background pass
// keeps on disk, and a fresh store's first tile that finds it; every figure the median of five, on
// one thread, with the peak resident size of this process. A 150-MP DNG mosaic in lossless JPEG
// tiles: the tiles of a stage at 100 % and of a pan, beside its whole development.
//
// With `--whole FILE...` (pictures made by bench/web/large-pictures.mjs): for each picture the
// region readers cannot read, the decoder's own whole decode (its time and peak), the first 100 %
// (the stage's tiles of a fresh store while its one decode writes them into a pack, and the pack
// made), every later 100 % from the kept pack in a fresh process (the stage's tiles and a pan of one
// screen, with the peak above idle), and the thumbnail and the fitted preview; each in a process
// of its own, five times (KESTA_BENCH_RUNS): median, min and max.
#include "../../libs/kesta-decode/tests/dng_writer.hpp"
#include "../support/list_only.hpp"
#include "../support/peak_rss.hpp"
#include "kesta/base/processors.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/dng.hpp"
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/meta.hpp"
#include "kesta/decode/png_encode.hpp"
#include "kesta/decode/region.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/decode/tiles.hpp"
#include "kesta/decode/workers.hpp"

#include <fmt/core.h>
#include <jpeglib.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace region = kesta::decode::region;

void noise_row(std::vector<std::uint8_t>& row, std::uint32_t width, std::uint32_t y, int bytes) {
    std::uint32_t s = y * 2654435761u + 1;
    for (std::uint32_t x = 0; x < width; ++x) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const int n = static_cast<int>(s % 41) - 20;
        const int v[3] = {30 + static_cast<int>((x * 3) % 200) + n, 30 + static_cast<int>((y * 7) % 180) + n,
                          static_cast<int>(((x + y) >> 5) & 127) + 60 + n};
        for (int c = 0; c < 3; ++c) {
            const auto b = static_cast<std::uint8_t>(std::clamp(v[c], 0, 255));
            if (bytes == 1) {
                row[x * 3 + c] = b;
            } else {
                const auto w = static_cast<std::uint16_t>(b << 8 | ((s >> (8 * c)) & 0xFF));
                std::memcpy(&row[(x * 3 + c) * 2], &w, 2);
            }
        }
    }
}

void write_jpeg(const std::string& path, std::uint32_t w, std::uint32_t h, bool restarts) {
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    if (restarts)
        c.restart_in_rows = 1;
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> row(std::size_t{w} * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        noise_row(row, w, y, 1);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void write_tiff(const std::string& path, std::uint32_t w, std::uint32_t h) {
    TIFF* t = TIFFOpen(path.c_str(), "w8");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> row(std::size_t{w} * 6);
    for (std::uint32_t y = 0; y < h; ++y) {
        noise_row(row, w, y, 2);
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
}

// The value, or the error printed and the run ended.
template <class T>
T must(kesta::Result<T, kesta::decode::DecodeError> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().text().c_str());
        std::exit(1);
    }
    return std::move(*r);
}

double median_ms(int n, const std::function<void()>& fn) {
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void measure(const char* what, const std::string& path) {
    std::shared_ptr<const region::Picture> pic;
    const double open_ms = median_ms(5, [&] {
        auto p = region::open(path);
        if (!p) {
            std::fprintf(stderr, "%s: %s\n", what, p.error().text().c_str());
            std::exit(1);
        }
        pic = *p;
    });
    const std::uint32_t w = pic->width(), h = pic->height();
    const region::Rect middle{w / 2 / 2048 * 2048, h / 2 / 512 * 512, 2048, 512};
    const region::Rect bottom{w / 2 / 2048 * 2048, (h - 1) / 512 * 512, 2048, h - (h - 1) / 512 * 512};
    // Each read from a picture opened just before (not timed), so that none goes on from a decoder
    // an earlier read left; with `before`, right after that part was read (not timed either).
    // `prepared`: the picture's walk done first (not timed), as the preview asked for before 100 %
    // starts it; otherwise a part of a file without restart markers waits for it.
    auto cold_ms = [&](const region::Rect& r, std::optional<region::Rect> before = std::nullopt,
                       bool prepared = false) {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            auto p = must(region::open(path), "open");
            if (prepared)
                p->prepare();
            if (before)
                (void)must(p->read(*before), "part before");
            const auto t0 = Clock::now();
            (void)must(p->read(r), "part");
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    };
    const kesta::decode::RgbaImage group = must(pic->read(middle), "middle");
    const double prepare_ms = median_ms(5, [&] { must(region::open(path), "open")->prepare(); });
    const double middle_ms = cold_ms(middle);
    const double middle_prepared_ms = cold_ms(middle, std::nullopt, true);
    const double bottom_prepared_ms = cold_ms(bottom, std::nullopt, true);
    const double one_prepared_ms = cold_ms({middle.x, middle.y, 512, 512}, std::nullopt, true);
    const double bottom_ms = cold_ms(bottom);
    // The row of four below the middle, read right after it, as a pan down or the stage's next row
    // asks for it (a file without restart markers goes on from the decoder the middle left).
    const double below_ms = cold_ms({middle.x, middle.y + 512, middle.width, 512}, middle);
    const double one_ms = cold_ms({middle.x, middle.y, 512, 512});
    const double one_bottom_ms = cold_ms({bottom.x, bottom.y, 512, bottom.height});
    std::vector<std::uint8_t> rgb(512 * 512 * 3);
    for (std::uint32_t y = 0; y < 512; ++y)
        for (std::uint32_t x = 0; x < 512; ++x)
            std::memcpy(&rgb[(y * 512 + x) * 3], &group.pixels[(std::size_t{y} * group.width + x) * 4], 3);
    std::size_t png_bytes = 0;
    const double png_ms =
        median_ms(5, [&] { png_bytes = kesta::decode::png::encode_rgb_quick(rgb, 512, 512).value().size(); });
    const double first_ms = median_ms(5, [&] {
        kesta::decode::TileStore store;
        (void)must(store.tile(path, w / 2 / 512, h / 2 / 512), "tile");
    });
    // The library's background pass keeps the walk (its cost, each time into an empty folder), and
    // a store of a later run finds it for its first tile.
    const std::filesystem::path walks = std::filesystem::path(path).parent_path() / "walks";
    std::filesystem::remove_all(walks);
    const double keep_ms = median_ms(5, [&] {
        std::filesystem::remove_all(walks);
        kesta::decode::TileStore(kesta::decode::TileStore::Limits{}, walks).keep_walk(path);
    });
    const double kept_first_ms = median_ms(5, [&] {
        kesta::decode::TileStore store(kesta::decode::TileStore::Limits{}, walks);
        (void)must(store.tile(path, w / 2 / 512, h / 2 / 512), "tile");
    });
    std::filesystem::remove_all(walks);
    fmt::print(
        "{}: open {:.1f} ms; a row of four tiles: middle {:.1f} ms, bottom {:.1f} ms, the row below the "
        "middle right after it {:.1f} ms; one tile: "
        "middle {:.1f} ms, "
        "bottom {:.1f} ms; PNG of one tile {:.1f} ms ({} KiB); a fresh store's first tile {:.1f} ms\n",
        what, open_ms, middle_ms, bottom_ms, below_ms, one_ms, one_bottom_ms, png_ms, png_bytes / 1024,
        first_ms);
    fmt::print(
        "  open and prepare {:.1f} ms; prepared first: a row of four middle {:.1f} ms, bottom {:.1f} ms, "
        "one tile middle {:.1f} ms\n",
        prepare_ms, middle_prepared_ms, bottom_prepared_ms, one_prepared_ms);
    fmt::print("  the background pass's kept walk {:.1f} ms; then a fresh store's first tile {:.1f} ms\n",
               keep_ms, kept_first_ms);
}

// A 150-MP mosaic (14204 x 10652 samples, 14 bits: smooth per-channel gradients with a little
// noise) in lossless JPEG tiles of 256, as medium-format backs write them.
void write_dng(const std::string& path) {
    kesta::decode::testing::DngOptions o;
    o.width = 14204;
    o.height = 10652;
    o.bits = 14;
    o.compression = 7;
    o.tile_width = 256;
    o.tile_height = 256;
    o.mosaic.resize(std::size_t{o.width} * o.height);
    std::uint32_t s = 2463534242u;
    for (std::uint32_t y = 0; y < o.height; ++y)
        for (std::uint32_t x = 0; x < o.width; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const std::uint32_t pos = (y & 1) * 2 + (x & 1);
            o.mosaic[std::size_t{y} * o.width + x] = static_cast<std::uint16_t>(
                1024 + (x * 9000 / o.width) + (y * 5000 / o.height) + pos * 1500 + s % 64);
        }
    o.black = {1024};
    o.white = 16383;
    o.neutral = std::array<double, 3>{0.5, 1.0, 0.7};
    o.color_matrix1 = std::array<double, 9>{0.7, -0.1, -0.05, -0.4, 1.2, 0.2, -0.1, 0.2, 0.6};
    o.illuminant1 = 21;
    const std::vector<std::uint8_t> bytes = kesta::decode::testing::make_dng(o);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The tiles of the developed picture under the upright rectangle `r`.
std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles_under(const region::Rect& r) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t row = r.y / 512; row <= (r.y + r.height - 1) / 512; ++row)
        for (std::uint32_t col = r.x / 512; col <= (r.x + r.width - 1) / 512; ++col)
            out.emplace_back(col, row);
    return out;
}

// The viewer at 100 % on a 1440 x 900 stage shows a DNG's stored mosaic size, so the stage holds
// 720 x 450 of its developed pixels: the first tile, the tiles of the stage and those of a pan of
// one screen to the right, from a fresh tile store, against the whole development; each the
// median of three, and the peak resident size above the size before it (freed memory handed back
// first, so that none of it is reused unseen).
void measure_dng(const std::string& path) {
    auto pic = must(region::open(path), "open");
    const std::uint32_t w = pic->width(), h = pic->height();
    const region::Rect stage{w / 2 - 360, h / 2 - 225, 720, 450};
    const region::Rect panned{stage.x + 720, stage.y, 720, 450};
    pic.reset();
    struct Round {
        double first = 0, stage = 0, pan = 0;
        std::int64_t peak_kib = 0;
    };
    std::vector<Round> rounds;
    for (int i = 0; i < 3; ++i) {
        Round r;
        const std::int64_t idle = (::malloc_trim(0), bench::reset_peak_rss(), bench::round_peak_rss_kib());
        kesta::decode::TileStore store;
        auto t0 = Clock::now();
        (void)must(store.tile(path, w / 2 / 512, h / 2 / 512), "tile");
        r.first = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        t0 = Clock::now();
        for (auto [col, row] : tiles_under(stage))
            (void)must(store.tile(path, col, row), "stage tile");
        r.stage = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        t0 = Clock::now();
        for (auto [col, row] : tiles_under(panned))
            (void)must(store.tile(path, col, row), "pan tile");
        r.pan = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        r.peak_kib = bench::round_peak_rss_kib() - idle;
        rounds.push_back(r);
    }
    auto med = [&](auto field) {
        std::vector<double> v;
        for (const auto& r : rounds)
            v.push_back(static_cast<double>(field(r)));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> whole_ms;
    std::vector<std::int64_t> whole_kib;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t idle = (::malloc_trim(0), bench::reset_peak_rss(), bench::round_peak_rss_kib());
        const auto t0 = Clock::now();
        {
            auto source = must(kesta::decode::Source::open(path), "source");
            (void)must(kesta::decode::dng::try_fast_path(source), "whole development");
        }
        whole_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        whole_kib.push_back(bench::round_peak_rss_kib() - idle);
    }
    std::sort(whole_ms.begin(), whole_ms.end());
    std::sort(whole_kib.begin(), whole_kib.end());
    fmt::print("150-MP DNG mosaic, lossless JPEG tiles of 256 ({}x{} developed): first tile {:.1f} ms, the "
               "stage's {} tiles {:.1f} ms, a pan of one screen ({} tiles) {:.1f} ms, peak {:.0f} MiB above "
               "idle\n",
               w, h, med([](const Round& r) { return r.first; }), tiles_under(stage).size(),
               med([](const Round& r) { return r.stage; }), tiles_under(panned).size(),
               med([](const Round& r) { return r.pan; }),
               med([](const Round& r) { return r.peak_kib; }) / 1024);
    fmt::print("  the whole development ({} workers): {:.1f} ms, peak {:.0f} MiB above idle\n",
               kesta::decode::par::worker_count(), whole_ms[1], static_cast<double>(whole_kib[1]) / 1024);
}

// One run in a child process: its time (written back through a pipe) and its peak resident size.
struct Child {
    double ms = -1;
    double peak_mib = 0;
    double idle_mib = 0;
    std::string note;
};

// `fn` runs in a fresh process, which reports a time and a note; the peak is the child's own.
Child in_child(const std::function<std::pair<double, std::string>()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0)
        std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const double idle = bench::peak_rss_mib();
        auto [ms, note] = fn();
        const std::string line = fmt::format("{} {} {}", ms, idle, note);
        (void)!::write(fds[1], line.data(), line.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Child c;
    c.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::istringstream in(got);
    in >> c.ms >> c.idle_mib;
    std::getline(in, c.note);
    if (!c.note.empty() && c.note[0] == ' ')
        c.note.erase(0, 1);
    return c;
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

std::string show(const Spread& s, const char* unit) {
    return fmt::format("{:.0f} {} ({:.0f}-{:.0f})", s.median, unit, s.min, s.max);
}

double since_ms(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The decoder's own decode of the whole picture, as today's whole-picture view makes it (within
// no bound, so that the pictures the bounds refuse are measured too).
std::string whole_decode(const std::string& path) {
    namespace d = kesta::decode;
    const d::DecodeBounds open_ended{UINT64_MAX / 4, UINT64_MAX / 4};
    switch (d::file_kind(path)) {
    case d::FileKind::Jpeg: {
        auto source = must(d::Source::open(path), "source");
        auto bytes = must(source.read_embedded(0, source.file_len()), "read");
        auto img = must(d::jpeg::decode_scaled(bytes, 0, d::jpeg::Scale{1, 1}, false, false, false), "jpeg");
        return fmt::format("{}x{}", img.width, img.height);
    }
    case d::FileKind::Raw:
    case d::FileKind::Heif:
    case d::FileKind::Psd: {
        const bool dng = std::filesystem::path(path).extension() == ".dng";
        const auto meta = must(d::read_meta(path), "meta");
        const std::uint32_t side = std::max(meta.width, meta.height) / (dng ? 2 : 1);
        auto img = must(d::imageio::decode_file(path, dng ? side : 0, true), "system decoder");
        return fmt::format("{}x{}", img.width, img.height);
    }
    default: {
        auto img = must(d::decode_generic(path, open_ended), "generic");
        return fmt::format("{}x{}", img.image.width, img.image.height);
    }
    }
}

// The tiles a 1440 x 900 stage shows at 100 % in the middle of the grid, and those of a pan of one
// screen to the right. A DNG's grid is of half its stored size, drawn over the stored box.
struct Stage {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shown, panned;
};

Stage stage_of(const std::string& path) {
    const auto meta = must(kesta::decode::read_meta(path), "meta");
    const bool dng = std::filesystem::path(path).extension() == ".dng";
    const std::uint32_t w = meta.width / (dng ? 2 : 1), h = meta.height / (dng ? 2 : 1);
    const std::uint32_t sw = dng ? 720 : 1440, sh = dng ? 450 : 900;
    const region::Rect shown{w / 2 - sw / 2, h / 2 - sh / 2, sw, sh};
    return {tiles_under(shown), tiles_under({shown.x + sw, shown.y, sw, sh})};
}

// Asks for the tiles on `threads` threads at once, as the viewer's requests come to its pool.
void fetch(kesta::decode::TileStore& store, const std::string& path,
           const std::vector<std::pair<std::uint32_t, std::uint32_t>>& tiles, unsigned threads) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            for (std::size_t k; (k = next++) < tiles.size();)
                (void)must(store.tile(path, tiles[k].first, tiles[k].second), "tile");
        });
    for (auto& t : pool)
        t.join();
}

void measure_whole(const std::string& path, const std::filesystem::path& packs) {
    namespace d = kesta::decode;
    const unsigned threads = std::clamp(kesta::processor_count(), 1u, 4u);
    const Stage stage = stage_of(path);
    std::vector<double> whole_ms, whole_peak, first_ms, made_ms, first_peak, later_ms, pan_ms, later_peak,
        thumb_ms, thumb_peak, preview_ms, preview_peak;
    std::string size, thumb_note, preview_note;
    const char* runs_env = std::getenv("KESTA_BENCH_RUNS");
    const int runs = runs_env ? std::max(1, std::atoi(runs_env)) : 5;
    for (int run = 0; run < runs; ++run) {
        Child whole = in_child([&] {
            const auto t0 = Clock::now();
            std::string note = whole_decode(path);
            return std::pair{since_ms(t0), note};
        });
        whole_ms.push_back(whole.ms);
        whole_peak.push_back(whole.peak_mib - whole.idle_mib);
        size = whole.note;
        std::filesystem::remove_all(packs);
        Child first = in_child([&] {
            d::TileStore store(d::TileStore::Limits{}, {}, packs);
            const auto t0 = Clock::now();
            fetch(store, path, stage.shown, threads);
            // The store's going cancels the rest of its pack: made whole below.
            return std::pair{since_ms(t0), std::string()};
        });
        // The pack made: the child's whole run, timed apart.
        Child made = in_child([&] {
            std::filesystem::remove_all(packs);
            const auto t0 = Clock::now();
            d::TileStore(d::TileStore::Limits{}, {}, packs).keep_tiles(path);
            return std::pair{since_ms(t0), std::string()};
        });
        first_ms.push_back(first.ms);
        first_peak.push_back(made.peak_mib - made.idle_mib);
        made_ms.push_back(made.ms);
        Child later = in_child([&] {
            d::TileStore store(d::TileStore::Limits{}, {}, packs);
            const auto t0 = Clock::now();
            fetch(store, path, stage.shown, threads);
            const double shown = since_ms(t0);
            const auto t1 = Clock::now();
            fetch(store, path, stage.panned, threads);
            return std::pair{shown, fmt::format("{}", since_ms(t1))};
        });
        later_ms.push_back(later.ms);
        pan_ms.push_back(std::stod(later.note));
        later_peak.push_back(later.peak_mib - later.idle_mib);
        for (auto [side, mode, ms, peak, note] :
             {std::tuple{512u, d::PreviewMode::Thumbnail, &thumb_ms, &thumb_peak, &thumb_note},
              std::tuple{2560u, d::PreviewMode::Large, &preview_ms, &preview_peak, &preview_note}}) {
            Child c = in_child([&, side = side, mode = mode] {
                const auto t0 = Clock::now();
                auto p = d::decode_preview(path, side, mode);
                return std::pair{since_ms(t0), p ? fmt::format("200 {}x{}", p->width, p->height)
                                                 : fmt::format("415 \"{}\"", p.error().text())};
            });
            ms->push_back(c.ms);
            peak->push_back(c.peak_mib - c.idle_mib);
            *note = c.note;
        }
    }
    std::filesystem::remove_all(packs);
    fmt::print("{} ({}; {} processors, {} tile threads, {} workers a decode):\n", path, size,
               kesta::processor_count(), threads, d::par::worker_count());
    fmt::print("  whole decode {}, peak {}\n", show(spread(whole_ms), "ms"), show(spread(whole_peak), "MiB"));
    fmt::print("  first 100 %: the stage's {} tiles {}, the pack made {}, peak {}\n", stage.shown.size(),
               show(spread(first_ms), "ms"), show(spread(made_ms), "ms"), show(spread(first_peak), "MiB"));
    fmt::print(
        "  later 100 % (a fresh process): the stage's tiles {}, a pan of one screen ({} tiles) {}, peak {} "
        "above idle\n",
        show(spread(later_ms), "ms"), stage.panned.size(), show(spread(pan_ms), "ms"),
        show(spread(later_peak), "MiB"));
    fmt::print("  thumbnail 512: {} in {}, peak {}\n", thumb_note, show(spread(thumb_ms), "ms"),
               show(spread(thumb_peak), "MiB"));
    fmt::print("  preview 2560: {} in {}, peak {}\n", preview_note, show(spread(preview_ms), "ms"),
               show(spread(preview_peak), "MiB"));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // Listing writes no picture: CI lists every benchmark program.
    if (bench::list_only(argc, argv,
                         {"jpeg_restart_markers", "jpeg_no_restart_markers", "tiff_16bit", "dng_150mp"}))
        return 0;
    kesta::TempDir dir("kesta-tiles-bench");
    if (argc > 2 && std::string_view(argv[1]) == "--whole") {
        for (int i = 2; i < argc; ++i)
            measure_whole(argv[i], dir / "packs");
        return 0;
    }
    const std::string rst = (dir / "rst.jpg").string(), plain = (dir / "plain.jpg").string(),
                      tif = (dir / "16bit.tif").string(), dng = (dir / "mosaic.dng").string();
    write_jpeg(rst, 14204, 10652, true);
    write_jpeg(plain, 14204, 10652, false);
    write_tiff(tif, 11648, 8736);
    fmt::print("tiles on {} processors, one thread a call\n", kesta::processor_count());
    measure("150-MP JPEG, restart marker every MCU row", rst);
    measure("150-MP JPEG, no restart markers", plain);
    measure("100-MP 16-bit TIFF, strips of 16 rows", tif);
    write_dng(dng);
    measure_dng(dng);
    fmt::print("peak resident size {:.0f} MiB\n", bench::peak_rss_mib());
}
