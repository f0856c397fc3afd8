#pragma once
// The tiles of a picture the region readers cannot read in parts, kept in a folder after one
// decode: a pack per file (by its path, size and modification time), each tile's RGB rows
// written as the decode's rows come, so that the 100 % view of that file, in this run or a later
// one, reads tiles instead of decoding it again. A pack is a temporary until its index is
// written, then renamed into place; its tiles may be read while it is being made.
//
// Layout (little-endian): "KESTATL1", the key's length (u32) and the key, width, height, tile
// side, columns, rows, and the width and height of the grid the viewer asks for (u32 each); the
// tiles' RGB rows; the index (a u64 offset per tile, row by row); the index's offset (u64), the
// XXH3 of the header and index (u64), "KESTATLE".
#include "kesta/base/handles.hpp"
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/picture_rows.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kesta::decode::kept {

struct Grid {
    std::uint32_t width = 0; // the upright picture
    std::uint32_t height = 0;
    std::uint32_t side = 512;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;

    static Grid of(std::uint32_t width, std::uint32_t height, std::uint32_t side);
    std::uint32_t tile_width(std::uint32_t col) const { return std::min(side, width - col * side); }
    std::uint32_t tile_height(std::uint32_t row) const { return std::min(side, height - row * side); }
    std::uint64_t tile_bytes(std::uint32_t col, std::uint32_t row) const {
        return std::uint64_t{tile_width(col)} * tile_height(row) * 3;
    }
};

// The pack file of `key` in `dir`.
std::filesystem::path pack_file(const std::filesystem::path& dir, const std::string& key);

// A kept pack, or one being made. Readers of a pack being made wait for their tile.
class Pack {
public:
    // The kept pack of `key`, checked against itself and the key; nothing when there is none, and
    // a pack that does not add up is removed. Its time of use is renewed: the folder loses the
    // packs used longest ago first.
    static std::shared_ptr<Pack> open(const std::filesystem::path& dir, const std::string& key);
    // A pack to be made in `dir` (a 0600 temporary there) for a viewer that asks for the tiles of a
    // grid of `frame_width` x `frame_height`: the picture's own grid comes with the picture.
    static Result<std::shared_ptr<Pack>, DecodeError> create(const std::filesystem::path& dir,
                                                             std::string key, std::uint32_t frame_width,
                                                             std::uint32_t frame_height);
    // The grid the viewer asks for, kept with the tiles: a later run need not read the file for it.
    std::uint32_t frame_width() const { return frame_width_; }
    std::uint32_t frame_height() const { return frame_height_; }

    // The grid, waiting for a pack being made to learn it; the making's failure otherwise.
    Result<Grid, DecodeError> grid() const;
    // Tile (col, row)'s RGB rows, waiting for it while the pack is being made.
    Result<std::vector<std::uint8_t>, DecodeError> rgb(std::uint32_t col, std::uint32_t row) const;
    bool complete() const;
    // Waits for a pack being made to be kept; the making's failure otherwise.
    Result<void, DecodeError> done() const;

    // Makes the pack from one decode of the picture at `path`, then keeps it (a rename into place)
    // and trims the folder to `max_packs` and `max_bytes`, oldest used first. The picture's
    // rows are cut into upright tiles as they come; a band of tiles is written on a second thread
    // while the next is decoded. A failure is the pack's: its readers get it.
    // `stop`, once set, ends it as cancelled.
    Result<void, DecodeError> make(const std::string& path, const DecodeBounds& bounds, std::size_t max_packs,
                                   std::uint64_t max_bytes, const std::atomic<bool>* stop = nullptr);

    ~Pack();
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;

    struct Making;

private:
    Pack(std::filesystem::path dir, std::string key, UniqueFd fd);
    void set_grid(const Grid& grid);
    void put(std::uint32_t index, std::uint64_t offset);
    void finish(std::optional<DecodeError> failure);

    const std::filesystem::path dir_;
    const std::string key_;
    std::uint32_t frame_width_ = 0, frame_height_ = 0;
    UniqueFd fd_;
    std::filesystem::path temp_; // while being made
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::optional<Grid> grid_;
    std::vector<std::uint64_t> offsets_; // 0: not written yet
    bool complete_ = false;
    std::optional<DecodeError> failure_;
};

// Removes the oldest packs while the folder holds more than `max_packs` or `max_bytes` (the newest
// stays whatever its size), and temporaries an hour old or more.
void trim(const std::filesystem::path& dir, std::size_t max_packs, std::uint64_t max_bytes);

} // namespace kesta::decode::kept
