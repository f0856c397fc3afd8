#pragma once
// The tiles the viewer shows a large picture in at 100 % and above: squares of 512 of its own
// pixels, upright, each a lossless PNG of the same pixels as the whole decode. A picture the region
// readers take (a baseline JPEG, a TIFF, a DNG the fast development takes) has each tile cut from a
// row of four decoded together from the file (one pass over the file's rows serves the tiles beside
// it, which a pan asks for next). Every other picture above the size is decoded once, whole, by the
// decoder it has, and its tiles are written to a folder as its rows come, into a pack kept for the
// next views of it, in this run or a later one. Memory holds under byte bounds the encoded tiles,
// the decoded rows of four, and the few open pictures with their restart indexes or packs. What a
// picture's walk found is kept on disk too, when the store is given a folder for it, so that a
// picture walked once (by the library's background pass or a viewer) is not walked again.
//
// The grid is the one the viewer draws: over the size the library stores for the file (from its
// metadata; a DNG's half of it each way, as its development is), so that a development of
// another size than the stored one still answers every tile the viewer asks for: the part of the
// picture inside the tile, and white where the picture ends before it.
#include "kesta/base/pool.hpp"
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/region.hpp"
#include "kesta/decode/thumb.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesta::decode {

namespace kept {
class Pack;
}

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
        std::size_t kept_walks = 4096;         // files in the folder of walks (about 15 KB at 150 MP)
        std::size_t kept_packs = 64;           // pictures whose tiles the folder of packs keeps
        std::uint64_t kept_bytes = 4ull << 30; // their bytes (3 a pixel: 450 MB at 150 MP)
        DecodeBounds bounds{};                 // of the one decode that makes a pack
    };
    TileStore() : TileStore(Limits{}) {}
    explicit TileStore(Limits limits) : TileStore(limits, {}) {}
    // Walks are kept in `walks_dir`, packs of tiles in `packs_dir` (each made 0700 when missing),
    // named by the file's path, size and modification time; an empty one keeps nothing on disk,
    // and without a folder of packs only the pictures the region readers take are tiled.
    TileStore(Limits limits, std::filesystem::path walks_dir, std::filesystem::path packs_dir = {});
    ~TileStore();
    TileStore(const TileStore&) = delete;
    TileStore& operator=(const TileStore&) = delete;

    // Tile (col, row) of the upright picture's grid of kTileSide squares, as PNG; the tiles of the
    // last column and row are cut by the grid's edges. A file of no more pixels (or mosaic samples) than
    // the limit is shown whole: "tiles: not tiled". Outside the grid: "tiles: no such tile". A file
    // the region reader declines is decoded once into a pack, when there is a folder of packs and a
    // decoder for its kind: the first tiles wait for their rows; otherwise it answers the region
    // reader's refusal (Unsupported). The decode's own failure is the pack's, and an unreadable file
    // is Io.
    Result<std::vector<std::uint8_t>, DecodeError> tile(const std::string& path, std::uint32_t col,
                                                        std::uint32_t row);

    // Opens the picture at `path` and builds what its tiles would wait for (for a JPEG without
    // restart markers, the walk of its data; for a picture decoded whole, its pack), when it is a
    // picture above the limit; the viewer asks for its preview before 100 %, so that this runs
    // ahead of the first tile. Its failures are the tiles' to report.
    void prepare(const std::string& path);
    // The same on the store's own niced thread, so that the walk never takes a processor from
    // the tiles and previews a user waits for; of the pictures asked for while one is walked only
    // the last is walked next (a hover over many pictures queues no backlog).
    void prepare_later(const std::string& path);
    // For the library's background pass, at its own priority: walks a JPEG above the limit that
    // needs it and keeps the walk on disk, unless one is kept for the file as it is now. The
    // picture is not held among the open ones. Nothing without a folder of walks.
    void keep_walk(const std::string& path);
    // The same for a picture above the limit that the region readers do not take: decodes it and
    // keeps its pack, unless one is kept (or being made) for the file as it is now. Nothing without
    // a folder of packs.
    void keep_tiles(const std::string& path);

    // The thumbnail or preview (`mode` as decode_preview's) of a picture whose pack is kept whole,
    // from the pack: its rows shrunk as they are read, so the picture is not decoded again nor held
    // whole. A camera raw or a HEIF above the limit without a pack is asked of its route, which
    // answers unless only a system decoder's development of the whole picture would (no embedded
    // preview that serves, a HEIF left to the system decoder or a grid that fails): then its pack
    // is made first, on the calling thread, or the one being made is waited for, so that its
    // thumbnails, previews and tiles cost one development. A thumbnail (or the pixels) makes a pack
    // only while the folder has room for it, pushing none out; a preview the viewer shows (Large)
    // pushes out the pack shown longest ago. Nothing when there is no complete pack for the file
    // as it is now otherwise, when making it failed or was not done, or when `max_side` is more
    // than half the picture's longer side (the pack would then be read into a picture as large as
    // itself).
    std::optional<Result<Preview, DecodeError>> kept_preview(const std::string& path, std::uint32_t max_side,
                                                             PreviewMode mode);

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
        std::uint64_t packs_made = 0;    // decodes of whole pictures into a pack begun
        std::uint64_t packs_read = 0;    // packs taken from the folder instead
        std::uint64_t kept_previews = 0; // previews made from a pack
    };
    Stats stats() const;
    const Limits& limits() const { return limits_; }

    struct State;

private:
    void prepare_pending();
    // Walks the picture's data and keeps the walk.
    void walk(const region::Picture& pic, const std::string& key);
    // Whether the tiles of `key` are open in memory or kept in the folder.
    bool kept_or_open(const std::string& key) const;
    // Decodes the picture into its pack and keeps it.
    void make(kept::Pack& pack, const std::string& path);
    // The route's own answer for a camera raw or a HEIF above the limit, or, where only the whole
    // development would answer, its complete pack, made or waited for; neither for any other.
    struct Developed {
        std::shared_ptr<kept::Pack> pack;
        std::optional<Result<Preview, DecodeError>> answer;
    };
    Developed developed_for_preview(const std::string& path, const std::string& key, std::uint32_t max_side,
                                    PreviewMode mode);
    // The decoded row of four of `key` that holds tile (col, row).
    Result<std::shared_ptr<const RgbaImage>, DecodeError>
    group_of(const region::Picture& p, const std::string& key, std::uint32_t col, std::uint32_t row);

    Limits limits_;
    std::filesystem::path walks_dir_;
    std::filesystem::path packs_dir_;
    std::unique_ptr<State> state_;
    // Last: their threads end before the state they work on goes. The maker decodes the
    // pictures a tile waits for at the viewer's priority.
    std::shared_ptr<ThreadPool> maker_;
    std::shared_ptr<ThreadPool> walker_;
};

} // namespace kesta::decode
