#pragma once
// The aesthetic model's position embeddings: a class row and a square grid of positions read from
// the pack's ".npy" file, and the grid resampled to each photo's token grid, cached per size.
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace kesta::cull::ml {

class PosTable {
public:
    // R x C x D values, token-major: cell (r, c) starts at (r * C + c) * D.
    using Grid = std::shared_ptr<const std::vector<float>>;

    const std::vector<float>& class_row() const { return class_row_; }
    std::size_t dim() const { return dim_; }
    std::size_t side() const { return side_; }
    // D planes of S x S values, row by row.
    const std::vector<double>& planes() const { return planes_; }

    // The grid for `rows` x `cols` tokens (both at least 1). The lock is held only for the look-up
    // and the insertion; the cache is emptied when it holds 33 tables, before the next one goes in.
    Grid grid(std::size_t rows, std::size_t cols) const;
    std::size_t cached() const;

private:
    friend Result<PosTable, MlError> load_pos_table(std::span<const std::uint8_t> bytes);
    struct Cache {
        std::mutex mutex;
        std::map<std::pair<std::size_t, std::size_t>, Grid> tables;
    };
    std::vector<float> class_row_;
    std::vector<double> planes_;
    std::size_t dim_ = 0;
    std::size_t side_ = 0;
    std::unique_ptr<Cache> cache_ = std::make_unique<Cache>();
};

// Reads a version 1, 2 or 3 ".npy" file of little-endian f32 values in C order, shape
// [1, S * S + 1, D]; failures are Runtime "charm: <reason>".
Result<PosTable, MlError> load_pos_table(std::span<const std::uint8_t> bytes);

} // namespace kesta::cull::ml
