// The aesthetic model's position table: reading the ".npy" file, resampling the grid with its
// cache, and the cubic kernel and shape parser underneath.
#include "kesta/cull/charm.hpp"
#include "kesta/cull/pos_table.hpp"
#include "runtime_fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace kesta::cull::ml;
using namespace kesta::cull::testing;

// Converts char by char, so 0x93 in the magic stays 0x93 even where char is signed.
std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// A ".npy" file of the given version, header text and data length (f32 values i * 0.5).
std::vector<std::uint8_t> npy(int version, std::string header, std::size_t floats) {
    // Six magic bytes, the major version, then a zero minor version. The explicit length leaves
    // out the literal's closing zero.
    std::string out = std::string("\x93NUMPY", 6) + static_cast<char>(version) + '\0';
    const auto h = header.size();
    // Version 1 stores the header length in two bytes, later ones in four, lowest byte first: 300
    // becomes 0x2c 0x01.
    if (version == 1) {
        out += static_cast<char>(h & 0xff);
        out += static_cast<char>(h >> 8);
    } else {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((h >> (8 * i)) & 0xff);
    }
    // The header is not padded to an aligned length as NumPy does it, and the loader must take it
    // all the same.
    out += header;
    for (std::size_t i = 0; i < floats; ++i) {
        const float v = static_cast<float>(i) * 0.5f;
        char b[4];
        // Copies the host's byte order, which agrees with '<f4' on a little-endian machine.
        std::memcpy(b, &v, 4);
        out.append(b, 4);
    }
    return bytes_of(out);
}

// Doubled braces are fmt's way of writing a single one. The shape goes in as given, so a test can
// pass a malformed one.
std::string header(std::string_view shape, std::string_view order = "False") {
    return fmt::format("{{'descr': '<f4', 'fortran_order': {}, 'shape': ({}), }}\n", order, shape);
}

TEST(PosTable, ReadsThePacksTable) {
    const auto file = read_bytes(pack_files() / "charm_dinov2_small_pos.npy");
    // 1370 * 384 floats of 4 bytes are 2104320, plus 128 bytes ahead of the data.
    ASSERT_EQ(file.size(), 2104448u);
    auto table = load_pos_table(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    ASSERT_TRUE(table) << error_of(table);
    EXPECT_EQ(table->dim(), 384u);
    // 1370 tokens are one class row and 37 * 37 = 1369 grid cells.
    EXPECT_EQ(table->side(), 37u);
    EXPECT_EQ(table->class_row().size(), 384u);
    EXPECT_EQ(table->planes().size(), 384u * 37 * 37);

    // Drops the last float, so the data is 2104320 - 4 = 2104316 bytes while the header still
    // promises the full shape.
    auto one_short = std::vector<std::uint8_t>(file.begin(), file.end() - 4);
    EXPECT_EQ(error_of(load_pos_table(one_short)),
              "onnx runtime error: charm: pos table shape [1, 1370, 384] does not match its 2104316 bytes");
}

TEST(PosTable, PlanesAreChannelMajor) {
    // [1, 5, 2]: class row (0, 0.5), then a 2 x 2 grid of tokens (1, 1.5), (2, 2.5) ...
    auto table = load_pos_table(npy(1, header("1, 5, 2"), 10));
    ASSERT_TRUE(table) << error_of(table);
    EXPECT_EQ(table->class_row(), (std::vector<float>{0.0f, 0.5f}));
    // The first channel of the four tokens comes first, then the second: token (1, 1.5) ends up at
    // positions 0 and 4.
    EXPECT_EQ(table->planes(), (std::vector<double>{1, 2, 3, 4, 1.5, 2.5, 3.5, 4.5}));
}

TEST(PosTable, RefusedFiles) {
    // Explicit string lengths keep the zero bytes inside the literals. A version 2 file of 10
    // bytes is too short for its four-byte length and is reported as unsupported. In two cases the
    // byte count does fit the shape, but the grid does not: 1369 tokens leave 1368 after the class
    // row, which is no square, and a single token leaves none.
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string reason;
    } cases[] = {
        {bytes_of("NUMPY12345"), "pos table is not a .npy file"},
        {bytes_of(std::string("\x93NUMPY\x01\x00\x00", 9)), "pos table is not a .npy file"},
        {npy(4, header("1, 5, 2"), 10), "unsupported .npy version 4"},
        {bytes_of(std::string("\x93NUMPY\x02\x00\x00\x00", 10)), "unsupported .npy version 2"},
        {bytes_of(std::string("\x93NUMPY\x01\x00\xff\x00{}", 12)), "bad .npy header"},
        {npy(1, "{'descr': '<f4', 'fortran_order': False, \xff}", 0), "bad .npy header"},
        {npy(1, header("1, 5, 2", "True"), 10),
         "pos table must be little-endian f32 in C order: " + header("1, 5, 2", "True")},
        {npy(1, "{'descr': '<f4', 'fortran_order': False}", 0), "no shape in .npy header"},
        {npy(1, "{'descr': '<f4', 'fortran_order': False, 'shape': (1, 5, 2", 0), "bad .npy shape"},
        {npy(1, header("1, -5, 2"), 10), "bad .npy shape"},
        {npy(1, header("1, 5"), 10), "pos table shape [1, 5], expected [1, tokens, dim]"},
        {npy(1, header("2, 5, 2"), 10), "pos table shape [2, 5, 2], expected [1, tokens, dim]"},
        {npy(1, header("1, 1369, 384"), 1369 * 384),
         "pos table shape [1, 1369, 384] does not match its 2102784 bytes"},
        {npy(1, header("1, 5, 0"), 0), "pos table shape [1, 5, 0] does not match its 0 bytes"},
        {npy(1, header("1, 1, 2"), 2), "pos table shape [1, 1, 2] does not match its 8 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(load_pos_table(c.bytes)), "onnx runtime error: charm: " + c.reason) << c.reason;
    // Versions 2 and 3 headers, and a comma after the last number.
    for (int version : {2, 3})
        EXPECT_TRUE(load_pos_table(npy(version, header("1, 5, 2,"), 10))) << version;
}

TEST(PosTable, GridsAreResampledAndCached) {
    const auto file = read_bytes(pack_files() / "charm_dinov2_small_pos.npy");
    auto table = load_pos_table(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    ASSERT_TRUE(table);
    auto same_size = table->grid(37, 37);
    ASSERT_EQ(same_size->size(), 37u * 37 * 384);
    // The source step 37 / 37.1 is just below 1, so even this size is not the stored grid.
    bool differs = false;
    // The two layouts differ: the grid keeps the 384 values of a cell together, the planes keep
    // the 37 * 37 cells of a channel together. The loop stops at the first value that is not
    // equal.
    for (std::size_t cell = 0; cell < 37 * 37 && !differs; ++cell)
        for (std::size_t k = 0; k < 384 && !differs; ++k)
            differs = (*same_size)[cell * 384 + k] != static_cast<float>(table->planes()[k * 37 * 37 + cell]);
    EXPECT_TRUE(differs);
    EXPECT_EQ(table->grid(37, 37), same_size); // the cached table itself
    EXPECT_EQ(table->grid(3, 5)->size(), 3u * 5 * 384);
    // 37 x 37 and 3 x 5; asking for 37 x 37 a second time added nothing.
    EXPECT_EQ(table->cached(), 2u);
    // 31 new sizes on top of the 2 held make 33.
    for (std::size_t n = 1; n <= 31; ++n)
        (void)table->grid(1, n);
    EXPECT_EQ(table->cached(), 33u);
    // A new size that finds 33 tables held empties the cache before it is stored, which leaves
    // just this one.
    auto kept = table->grid(2, 2);
    EXPECT_EQ(table->cached(), 1u);
    EXPECT_EQ(same_size->size(), 37u * 37 * 384); // still valid for its holder
    EXPECT_EQ(kept->size(), 4u * 384);
}

TEST(CubicWeights, KernelAndResize) {
    const auto w = charm::cubic_weights(28, 14, 2.0);
    ASSERT_EQ(w.size(), 14u);
    // Output 0 is centred at (0 + 0.5) * 2 - 0.5 = 0.5, between inputs 0 and 1. Its four taps
    // would be -1, 0, 1 and 2, and -1 is clamped to the edge.
    EXPECT_EQ(w[0].index, (std::array<std::size_t, 4>{0, 0, 1, 2}));
    EXPECT_EQ(w[0].weight, (std::array<double, 4>{-0.09375, 0.59375, 0.59375, -0.09375}));
    // The centre is 13.5 * 2 - 0.5 = 26.5, so the tap at 28 is clamped to 27.
    EXPECT_EQ(w[13].index, (std::array<std::size_t, 4>{25, 26, 27, 27}));
    // A step that is not a whole number gives other weights from output to output; they must still
    // add up to 1, or a flat picture would change its level.
    for (const auto& taps : charm::cubic_weights(37, 20, 37.0 / 20.1)) {
        double sum = 0;
        for (double x : taps.weight)
            sum += x;
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
    const std::vector<double> flat(6 * 4, 2.5);
    for (double v : charm::bicubic_resize(flat, 6, 4, 9, 6.0 / 9.1, 4.0 / 3.1, 3))
        EXPECT_NEAR(v, 2.5, 1e-12);
    // The output size is 9 * 3 = 27 from the counts alone; the steps only choose where to sample.
    EXPECT_EQ(charm::bicubic_resize(flat, 6, 4, 9, 0.5, 0.5, 3).size(), 27u);
}

TEST(CubicWeights, NpyShapePieces) {
    using V = std::vector<std::uint64_t>;
    // The pieces are the text between the commas of a shape, so a comma after the last number
    // leaves an empty piece at the end, which is dropped. Spaces outside ASCII are trimmed too,
    // and one plus sign is allowed. 18446744073709551615 is the largest 64-bit value; one more is
    // refused instead of wrapping to 0.
    const struct {
        std::vector<std::string_view> pieces;
        std::optional<V> dims;
    } cases[] = {
        {{"1", " 1370", " 384"}, V{1, 1370, 384}},
        {{"1", " 5", ""}, V{1, 5}},
        {{"+7"}, V{7}},
        {{"\u00a07\u2003"}, V{7}},
        {{"18446744073709551615"}, V{18446744073709551615u}},
        {{"18446744073709551616"}, std::nullopt},
        {{"+"}, std::nullopt},
        {{"-"}, std::nullopt},
        {{"-1"}, std::nullopt},
        {{"++1"}, std::nullopt},
        {{"1 2"}, std::nullopt},
        {{"0x1"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = charm::parse_npy_shape(c.pieces);
        // A failed parse is compared as an empty list, so it shows up as a mismatch without
        // reading a value that is not there.
        if (c.dims)
            EXPECT_EQ(r ? *r : V{}, *c.dims) << c.pieces.front();
        else
            EXPECT_EQ(error_of(r), "onnx runtime error: charm: bad .npy shape") << c.pieces.front();
    }
}

} // namespace
