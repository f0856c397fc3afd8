#pragma once
// The tiles the viewer shows a large picture in at 100 % and above: squares of 512 of its own
// pixels, upright, each a lossless PNG of the same pixels as the whole decode. A tile is cut from a
// row of four decoded together (one pass over the file's rows serves the tiles beside it, which a
// pan asks for next), and everything is held in memory under byte bounds: the encoded tiles, the
// decoded rows of four, and the few open pictures with their restart indexes. What a picture's
// walk found is kept on disk too, when the store is given a folder for it, so that a picture
// walked once (by the library's background pass or a viewer) is not walked again.
#include "kesta/base/pool.hpp"
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/region.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kesta::decode {

inline constexpr std::uint32_t kTileSide = 512;
inline constexpr std::uint32_t kTileGroup = 4;
// Above this many pixels a picture is shown in tiles: its whole decode holds 4 bytes a pixel
// (160 MB at 40 MP), besides its file and its JPEG copy, and every larger picture would add more.
// A DNG counts its mosaic's samples, which is the size the library stores for it: its whole
// development holds them at 2 bytes each besides its file and its picture of a quarter as many
// pixels (200 MB at 40 MP uncompressed).
inline constexpr std::uint64_t kTiledPixels = 40'000'000;

class TileStore {
public:
    struct Limits {
        std::uint64_t tile_bytes = 96u << 20;  // encoded tiles (768 KiB each, stored)
        std::uint64_t group_bytes = 32u << 20; // decoded rows of four
        std::size_t pictures = 4;              // open pictures
        std::uint64_t tiled_pixels = kTiledPixels;
        std::size_t kept_walks = 4096; // files in the folder of walks (about 15 KB at 150 MP)
        std::size_t kept_packs = 64;          // pictures whose tiles the folder of packs keeps
        std::uint64_t kept_bytes = 4ull << 30; // their bytes (3 a pixel: 450 MB at 150 MP)
        DecodeBounds bounds{};                 // of the one decode that makes a pack
    };
    TileStore() : TileStore(Limits{}) {}
    explicit TileStore(Limits limits) : TileStore(limits, {}) {}
    // Walks are kept in `walks_dir` (made 0700 when missing), named by the file's path, size and
    // modification time; empty keeps nothing on disk.
    TileStore(Limits limits, std::filesystem::path walks_dir, std::filesystem::path packs_dir = {});
    ~TileStore();
    TileStore(const TileStore&) = delete;
    TileStore& operator=(const TileStore&) = delete;

    // Tile (col, row) of the upright picture's grid of kTileSide squares, as PNG; the tiles of the
    // last column and row are cut by the picture's edges. A file of no more pixels (or mosaic samples) than
    // the limit is shown whole: "tiles: not tiled". Outside the grid: "tiles: no such tile". A file the
    // region reader declines answers its refusal (Unsupported), an unreadable one Io.
    Result<std::vector<std::uint8_t>, DecodeError> tile(const std::string& path, std::uint32_t col,
                                                        std::uint32_t row);

    // Opens the picture at `path` and builds what its tiles would wait for (for a JPEG without
    // restart markers, the walk of its data), when it is a JPEG above the limit; the viewer asks
    // for its preview before 100 %, so that the walk runs ahead of the first tile. Its failures
    // are the tiles' to report.
    void prepare(const std::string& path);
    // The same on the store's own niced thread, so that the walk never takes a processor from
    // the tiles and previews a user waits for; of the pictures asked for while one is walked only
    // the last is walked next (a hover over many pictures queues no backlog).
    void prepare_later(const std::string& path);
    // For the library's background pass, at its own priority: walks a JPEG above the limit that
    // needs it and keeps the walk on disk, unless one is kept for the file as it is now. The
    // picture is not held among the open ones. Nothing without a folder of walks.
    void keep_walk(const std::string& path);
    void keep_tiles(const std::string& path);

    struct Stats {
        std::uint64_t tile_bytes = 0;
        std::uint64_t group_bytes = 0;
        std::size_t pictures = 0;
        std::uint64_t group_decodes = 0; // rows of four decoded so far
        std::uint64_t opens = 0;         // pictures opened so far
        std::uint64_t prepared = 0;      // prepare_later requests carried out
        bool walking = false;            // one is being carried out or waits
        std::uint64_t walks = 0;         // walks of a picture's data carried out
        std::uint64_t walks_read = 0;    // walks taken from the folder instead
        std::uint64_t packs_made = 0;    // pictures decoded whole into a pack
        std::uint64_t packs_read = 0;    // packs taken from the folder instead
    };
    Stats stats() const;
    const Limits& limits() const { return limits_; }

    struct State;

private:
    void prepare_pending();
    // Walks the picture's data and keeps the walk.
    void walk(const region::Picture& pic, const std::string& key);

    Limits limits_;
    std::filesystem::path walks_dir_;
    std::filesystem::path packs_dir_;
    std::unique_ptr<State> state_;
    // Last: its thread ends before the state it works on goes.
    std::shared_ptr<ThreadPool> walker_;
};

} // namespace kesta::decode
