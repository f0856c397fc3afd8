/*
 * Reads a position table from the bytes of a .npy file and serves it resized to any grid size.
 * load_pos_table checks the header, the shape and the byte count, then stores the first token
 * apart from the rest, which it rearranges into one square plane per dimension. PosTable::grid
 * resizes each plane on demand and keeps the results in a cache guarded by a mutex, so several
 * threads may ask at once.
 */
#include "kesta/cull/pos_table.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/cull/charm.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <cstring>
#include <string_view>

namespace kesta::cull::ml {

namespace {

MlError charm_error(std::string_view reason) {
    return MlError::runtime(fmt::format("charm: {}", reason));
}

// Reads a little-endian number from its highest byte down: the two bytes 0x76 0x00 give 118. The
// caller must have checked that the bytes exist.
std::uint32_t little_u32(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Builds the bits byte by byte, so neither the alignment of p nor the byte order of the machine
// matters.
float little_f32(const std::uint8_t* p) {
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                               static_cast<std::uint32_t>(p[2]) << 16 |
                               static_cast<std::uint32_t>(p[3]) << 24;
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

constexpr std::size_t kCacheLimit = 33;

} // namespace

Result<PosTable, MlError> load_pos_table(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kMagic[] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
    // Ten bytes are the least that hold the magic, the version and the two length bytes of version
    // 1; versions 2 and 3 use four length bytes and need twelve.
    if (bytes.size() <= 9 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return fail(charm_error("pos table is not a .npy file"));
    const unsigned major = bytes[6];
    std::size_t header_length = 0, header_start = 0;
    if (major == 1) {
        header_length = little_u32(bytes, 8, 2);
        header_start = 10;
    } else if ((major == 2 || major == 3) && bytes.size() > 11) {
        header_length = little_u32(bytes, 8, 4);
        header_start = 12;
    } else {
        return fail(charm_error(fmt::format("unsupported .npy version {}", major)));
    }
    // header_start is at most bytes.size() here because of the size checks above, so the
    // subtraction cannot wrap.
    if (header_length > bytes.size() - header_start)
        return fail(charm_error("bad .npy header"));
    const std::string_view header(reinterpret_cast<const char*>(bytes.data() + header_start), header_length);
    if (!utf8::is_valid(header))
        return fail(charm_error("bad .npy header"));
    // These are plain text searches, so the quotes and the space after the colon must appear
    // exactly like this.
    if (header.find("'descr': '<f4'") == std::string_view::npos ||
        header.find("'fortran_order': False") == std::string_view::npos)
        return fail(charm_error(fmt::format("pos table must be little-endian f32 in C order: {}", header)));
    constexpr std::string_view kShape = "'shape': (";
    const auto shape_at = header.find(kShape);
    if (shape_at == std::string_view::npos)
        return fail(charm_error("no shape in .npy header"));
    std::string_view shape_text = header.substr(shape_at + kShape.size());
    const auto close = shape_text.find(')');
    if (close == std::string_view::npos)
        return fail(charm_error("bad .npy shape"));
    shape_text = shape_text.substr(0, close);
    std::vector<std::string_view> pieces;
    // Splits the shape at its commas, so "1, 197, 384" gives three pieces with their spaces kept.
    // A trailing comma adds an empty last piece, which is left to parse_npy_shape.
    for (std::size_t from = 0;;) {
        const auto comma = shape_text.find(',', from);
        pieces.push_back(shape_text.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos)
            break;
        from = comma + 1;
    }
    auto shape = charm::parse_npy_shape(pieces);
    if (!shape)
        return fail(std::move(shape.error()));
    const std::string listed = fmt::format("[{}]", fmt::join(*shape, ", "));
    if (shape->size() != 3 || (*shape)[0] != 1)
        return fail(charm_error(fmt::format("pos table shape {}, expected [1, tokens, dim]", listed)));
    const std::uint64_t tokens = (*shape)[1], dim = (*shape)[2];
    // The tokens must be one class token plus a square grid. 197 tokens give side 14, and 14 * 14
    // + 1 is 197 again; 200 also round to 14 but fail the test below. Zero is handled apart
    // because tokens - 1 would wrap.
    const std::uint64_t side =
        tokens == 0 ? 0
                    : static_cast<std::uint64_t>(std::llround(std::sqrt(static_cast<double>(tokens - 1))));
    const std::size_t data_bytes = bytes.size() - header_start - header_length;
    // Computed in 128 bits, because a forged or damaged shape could overflow 64 bits and match the
    // byte count by chance.
    const unsigned __int128 wanted = static_cast<unsigned __int128>(tokens) * dim * 4;
    if (side < 1 || dim < 1 || tokens != side * side + 1 || wanted != data_bytes)
        return fail(
            charm_error(fmt::format("pos table shape {} does not match its {} bytes", listed, data_bytes)));

    PosTable table;
    table.dim_ = static_cast<std::size_t>(dim);
    table.side_ = static_cast<std::size_t>(side);
    const std::uint8_t* data = bytes.data() + header_start + header_length;
    table.class_row_.resize(table.dim_);
    for (std::size_t k = 0; k < table.dim_; ++k)
        table.class_row_[k] = little_f32(data + 4 * k);
    const std::size_t cells = table.side_ * table.side_;
    table.planes_.resize(table.dim_ * cells);
    for (std::size_t t = 0; t < cells; ++t) {
        // Skips the class token and turns token order into plane order. With side 2 and dim 2,
        // cell 3 of dimension 1 is float 9 of the file and goes to planes_[7].
        const std::uint8_t* token = data + 4 * (t + 1) * table.dim_;
        for (std::size_t k = 0; k < table.dim_; ++k)
            table.planes_[k * cells + t] = little_f32(token + 4 * k);
    }
    return table;
}

// Returns rows * cols cells with dim_ values side by side for each; the class row is not part of
// it. The lock is released while resizing, so a slow computation does not block other sizes.
PosTable::Grid PosTable::grid(std::size_t rows, std::size_t cols) const {
    const auto key = std::pair(rows, cols);
    {
        std::lock_guard lock(cache_->mutex);
        if (auto it = cache_->tables.find(key); it != cache_->tables.end())
            return it->second;
    }
    // Two threads missing the same size both compute it; the later insertion wins, and both
    // tables are equal.
    auto out = std::make_shared<std::vector<float>>(rows * cols * dim_, 0.0f);
    const std::size_t cells = side_ * side_;
    const double s = static_cast<double>(side_);
    for (std::size_t k = 0; k < dim_; ++k) {
        const auto plane = std::span(planes_).subspan(k * cells, cells);
        const auto resized =
            charm::bicubic_resize(plane, side_, side_, rows, s / (static_cast<double>(rows) + 0.1),
                                  s / (static_cast<double>(cols) + 0.1), cols);
        for (std::size_t cell = 0; cell < rows * cols; ++cell)
            (*out)[cell * dim_ + k] = static_cast<float>(resized[cell]);
    }
    Grid shared = std::move(out);
    std::lock_guard lock(cache_->mutex);
    // A full cache is emptied as a whole. Tables that callers still hold stay valid through their
    // shared pointers.
    if (cache_->tables.size() >= kCacheLimit)
        cache_->tables.clear();
    cache_->tables.insert_or_assign(key, shared);
    return shared;
}

std::size_t PosTable::cached() const {
    std::lock_guard lock(cache_->mutex);
    return cache_->tables.size();
}

} // namespace kesta::cull::ml
