// The HEIC wrapper writer: box layout and sizes from its tables, and files that heif-info,
// heif-convert and our own bridge read back.
#include "imageio_support.hpp"

#include "kesta/decode/hevc.hpp"
#include "kesta/decode/imageio.hpp"

namespace kesta::decode {
namespace {

using namespace testing;
using testing::Bytes;

// A stand-in hvcC box for the layout tests (the writer copies it verbatim).
Bytes fake_box(const char* type, std::size_t payload) {
    // put_box adds the 8-byte header, so fake_box("hvcC", 50) is 58 bytes long. The size sums
    // below use size() and so include it.
    Bytes p(payload, 0xAB);
    return hevc::put_box(type, p);
}

// The child boxes of a box's payload range: (type, start, size).
struct Child {
    std::string type;
    // Offset of the box header in the whole file, not within the parent.
    std::size_t start;
    // Taken from the size field, so it includes the header: start + size is where the next box
    // begins.
    std::size_t size;
};

std::vector<Child> children(const Bytes& b, std::size_t from, std::size_t to) {
    std::vector<Child> out;
    // Reads only plain 32-bit sizes, the form these tests expect from the writer. Fewer than 8
    // bytes left over are ignored, and a box that runs past the range is listed as it stands.
    while (from + 8 <= to) {
        const auto size = static_cast<std::size_t>(be(b, from, 4));
        out.push_back({std::string(b.begin() + static_cast<std::ptrdiff_t>(from + 4),
                                   b.begin() + static_cast<std::ptrdiff_t>(from + 8)),
                       from, size});
        // A size of 0 would keep from in place forever. The box is already listed at this point,
        // so a wrong size shows up in the result.
        if (size < 8)
            break;
        from += size;
    }
    return out;
}

// Returns a reference into list, so the list has to outlive it. A missing type fails the test
// without stopping it, and the caller goes on with an empty Child at offset 0.
const Child& find(const std::vector<Child>& list, const std::string& type) {
    for (const Child& c : list)
        if (c.type == type)
            return c;
    ADD_FAILURE() << "no " << type;
    static const Child none{};
    return none;
}

// There is no bounds check: from + n must not exceed the size of b.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The association bytes of every ipma entry of a meta box, by item id.
std::map<std::uint32_t, Bytes> associations(const Bytes& file, const Child& meta) {
    // iprp and ipma are copies, because the list from children is gone at the end of each
    // statement. The search starts 12 bytes into meta, which has version and flags after its
    // header, but only 8 into iprp, which has none.
    const auto iprp = find(children(file, meta.start + 12, meta.start + meta.size), "iprp");
    const auto ipma = find(children(file, iprp.start + 8, iprp.start + iprp.size), "ipma");
    const int version = file[ipma.start + 8];
    std::size_t at = ipma.start + 12;
    const auto n = be(file, at, 4);
    at += 4;
    std::map<std::uint32_t, Bytes> out;
    for (std::uint64_t i = 0; i < n; ++i) {
        // Version 0 has 16-bit item ids, later ones 32-bit. Associations are taken as one byte
        // each, which holds only while flag bit 0 of the box is clear.
        const int id_bytes = version < 1 ? 2 : 4;
        const auto id = static_cast<std::uint32_t>(be(file, at, id_bytes));
        at += id_bytes;
        const std::size_t count = file[at++];
        out[id] = slice(file, at, count);
        at += count;
    }
    return out;
}

TEST(HeicWriter, BoxBuildingBlocks) {
    EXPECT_EQ(hevc::put_box("abcd", Bytes{1, 2}), (Bytes{0, 0, 0, 10, 'a', 'b', 'c', 'd', 1, 2}));
    EXPECT_EQ(hevc::put_full_box("abcd", 3, Bytes{9}),
              (Bytes{0, 0, 0, 13, 'a', 'b', 'c', 'd', 3, 0, 0, 0, 9}));
    // The width has four different bytes, so a wrong byte order cannot go unnoticed.
    EXPECT_EQ(hevc::ispe_box(0x01020304, 7),
              (Bytes{0, 0, 0, 20, 'i', 's', 'p', 'e', 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 7}));
}

TEST(HeicWriter, SingleImageLayout) {
    const Bytes hvcc = fake_box("hvcC", 50), pixi = fake_box("pixi", 8), colr = fake_box("colr", 11);
    const Bytes data(1234, 0x55);
    struct Case {
        const char* name;
        hevc::BoxBytes colr, pixi;
        std::size_t extra;
        Bytes assoc;
    };
    // Each optional box adds its own size plus one association byte: a pixi of 16 bytes makes
    // extra 17, and with a colr of 19 it is 37. In assoc the top bit marks a property as essential
    // and the rest is its index from 1, so 0x81 is property 1, essential, and 0x02 is property 2,
    // optional. colr comes before pixi when both are present.
    const Case cases[] = {
        {"plain", std::nullopt, std::nullopt, 0, {0x81, 0x02}},
        {"pixi only", std::nullopt, std::span(pixi), pixi.size() + 1, {0x81, 0x02, 0x03}},
        {"colr and pixi",
         std::span(colr),
         std::span(pixi),
         colr.size() + pixi.size() + 2,
         {0x81, 0x02, 0x03, 0x04}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = hevc::wrap_heic(hvcc, c.colr, c.pixi, data, 640, 480);
        const auto top = children(file, 0, file.size());
        ASSERT_EQ(top.size(), 3u);
        EXPECT_EQ(slice(file, 0, 24), (Bytes{0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c',
                                             0, 0, 0, 0,  'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'}));
        const Child& meta = top[1];
        EXPECT_EQ(meta.type, "meta");
        // For the plain case this is 181 + 58 = 239. The coded data then starts at 24 for ftyp +
        // 239 + 8 for the mdat header = 271, the same as 213 + 58.
        EXPECT_EQ(meta.size, 181 + hvcc.size() + c.extra);
        const std::size_t first = 24 + meta.size + 8;
        EXPECT_EQ(first, 213 + hvcc.size() + c.extra);
        EXPECT_EQ(top[2].type, "mdat");
        EXPECT_EQ(top[2].size, data.size() + 8);
        EXPECT_EQ(slice(file, first, data.size()), data);
        const auto inner = children(file, meta.start + 12, meta.start + meta.size);
        std::vector<std::string> types;
        for (const Child& ch : inner)
            types.push_back(ch.type);
        EXPECT_EQ(types, (std::vector<std::string>{"hdlr", "pitm", "iloc", "iinf", "iprp"}));
        EXPECT_EQ(find(inner, "hdlr").size, 33u);
        const Child& iloc = find(inner, "iloc");
        // The last eight bytes of iloc are the offset and length of its only extent. The offset
        // counts from the start of the file, so anything that changes the size of meta also has to
        // change this number.
        EXPECT_EQ(be(file, iloc.start + iloc.size - 8, 4), first);
        EXPECT_EQ(be(file, iloc.start + iloc.size - 4, 4), data.size());
        EXPECT_EQ(associations(file, meta), (std::map<std::uint32_t, Bytes>{{1, c.assoc}}));
    }
}

TEST(HeicWriter, GridLayout) {
    const Bytes hvcc = fake_box("hvcC", 40), colr = fake_box("colr", 15), pixi = fake_box("pixi", 8);
    for (std::size_t n : {1u, 6u, 48u}) {
        SCOPED_TRACE(n);
        std::vector<Bytes> tiles(n, Bytes(10, 1));
        // The spans only view the tiles, so the vectors must stay alive and unchanged until the
        // file is written.
        std::vector<std::span<const std::uint8_t>> spans(tiles.begin(), tiles.end());
        const Bytes file =
            hevc::wrap_heic_grid(hvcc, std::nullopt, std::nullopt, spans, 64, 64, 1,
                                 static_cast<std::uint32_t>(n), 64 * static_cast<std::uint32_t>(n), 64);
        const auto top = children(file, 0, file.size());
        ASSERT_EQ(top.size(), 3u);
        // Each further tile costs 52 bytes of meta: 18 for its iloc entry, 4 for its id in iref,
        // and the rest in its infe and ipma entries. One tile with the 48-byte hvcC gives 258 + 52
        // + 48 = 358.
        EXPECT_EQ(top[1].size, 258 + 52 * n + hvcc.size());
        EXPECT_EQ(be(file, top[1].start + top[1].size + 8, 1), 1u); // the first tile byte
    }

    // 2 x 3 tiles of 100, 200, 300, ... bytes, with both optional boxes.
    std::vector<Bytes> tiles;
    // The lengths run 100, 200, 300 and repeat, 1,200 bytes in all. Each tile is filled with its
    // own number, so one byte at an offset tells which tile lies there.
    for (int i = 0; i < 6; ++i)
        tiles.emplace_back(static_cast<std::size_t>(100 * (i % 3 + 1)), static_cast<std::uint8_t>(i + 1));
    std::vector<std::span<const std::uint8_t>> spans(tiles.begin(), tiles.end());
    const Bytes file = hevc::wrap_heic_grid(hvcc, colr, pixi, spans, 256, 256, 2, 3, 700, 500);
    const auto top = children(file, 0, file.size());
    const Child& meta = top[1];
    // The last term is two optional properties for seven items, one association byte each. The sum
    // is 258 + 312 + 48 + 23 + 16 + 14 = 671, which puts the first tile at 24 + 671 + 8 = 703.
    EXPECT_EQ(meta.size, 258 + 52 * 6 + hvcc.size() + colr.size() + pixi.size() + 2 * 7);
    const std::size_t base = 24 + meta.size + 8;
    EXPECT_EQ(top[2].size, 1200u + 8u);

    const auto inner = children(file, meta.start + 12, meta.start + meta.size);
    std::vector<std::string> types;
    for (const Child& ch : inner)
        types.push_back(ch.type);
    EXPECT_EQ(types, (std::vector<std::string>{"hdlr", "pitm", "iloc", "iinf", "iref", "iprp", "idat"}));
    // Tiles take the ids 1 to 6 and the grid the next one. The grid has to be the primary item, as
    // a reader would otherwise show a single tile.
    EXPECT_EQ(be(file, find(inner, "pitm").start + 12, 2), 7u);

    // iloc version 2: offsets follow the tiles without gaps; the grid item lives in idat.
    const Child& iloc = find(inner, "iloc");
    EXPECT_EQ(file[iloc.start + 8], 2);
    // Skips the header with version and flags, then the two bytes that hold the field sizes.
    std::size_t at = iloc.start + 12 + 2;
    EXPECT_EQ(be(file, at, 4), 7u);
    at += 4;
    const std::uint64_t expected_offsets[] = {base,       base + 100, base + 300,
                                              base + 600, base + 700, base + 900};
    // An entry is 18 bytes: id 4, construction method 2, data reference 2, extent count 2, offset
    // 4, length 4. Tiles use method 0 with file offsets. The grid uses method 1, so its offset 0
    // is the start of the idat payload and its length is the 12-byte description.
    for (int i = 0; i < 7; ++i, at += 18) {
        EXPECT_EQ(be(file, at, 4), static_cast<std::uint64_t>(i + 1));
        EXPECT_EQ(be(file, at + 4, 2), i < 6 ? 0u : 1u);
        EXPECT_EQ(be(file, at + 10, 4), i < 6 ? expected_offsets[i] : 0u);
        EXPECT_EQ(be(file, at + 14, 4), i < 6 ? tiles[static_cast<std::size_t>(i)].size() : 12u);
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(file[expected_offsets[i]], i + 1);

    // iinf version 1 with infe version 3: six hidden "hvc1" tiles and the "grid".
    const Child& iinf = find(inner, "iinf");
    EXPECT_EQ(file[iinf.start + 8], 1);
    // The entries start after 12 bytes of header, version and flags and the 32-bit count of
    // version 1.
    const auto infes = children(file, iinf.start + 16, iinf.start + iinf.size);
    ASSERT_EQ(infes.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        const Child& e = infes[i];
        // Flag 1 hides an item, so viewers do not offer the tiles as pictures of their own.
        EXPECT_EQ(slice(file, e.start + 8, 4), (Bytes{3, 0, 0, static_cast<std::uint8_t>(i < 6 ? 1 : 0)}));
        EXPECT_EQ(be(file, e.start + 12, 4), i + 1);
        const std::string type(file.begin() + static_cast<std::ptrdiff_t>(e.start + 18),
                               file.begin() + static_cast<std::ptrdiff_t>(e.start + 22));
        EXPECT_EQ(type, i < 6 ? "hvc1" : "grid");
    }

    // iref version 1 with one dimg from 7 to 1..6.
    const Child& iref = find(inner, "iref");
    // The source id comes first, then a 16-bit count and the 32-bit targets. Their order is the
    // order in which the tiles fill the grid, row by row.
    Bytes dimg = {0, 0, 0, 7, 0, 6};
    for (std::uint8_t i = 1; i <= 6; ++i)
        dimg.insert(dimg.end(), {0, 0, 0, i});
    EXPECT_EQ(slice(file, iref.start + 8, 4), (Bytes{1, 0, 0, 0}));
    // Skips 12 bytes of iref and the 8-byte header of dimg.
    EXPECT_EQ(slice(file, iref.start + 20, dimg.size()), dimg);

    // The grid description: 00 01 01 02, then the output size.
    EXPECT_EQ(slice(file, find(inner, "idat").start + 8, 12),
              (Bytes{0, 1, 1, 2, 0, 0, 0x02, 0xBC, 0, 0, 0x01, 0xF4}));

    // Tiles and grid share properties 4 and 5, the optional boxes. Property 3 belongs to the grid
    // alone, and 1 and 2 to the tiles, as the grid has no coded data of its own and its size
    // differs from theirs.
    std::map<std::uint32_t, Bytes> assoc;
    for (std::uint32_t id = 1; id <= 6; ++id)
        assoc[id] = {0x81, 0x02, 0x04, 0x05};
    assoc[7] = {0x03, 0x04, 0x05};
    EXPECT_EQ(associations(file, meta), assoc);
}

class HeicWriterTools : public ::testing::Test {
protected:
    kesta::TempDir dir{"kesta-hevc"};

    // heif-info parses the file and heif-convert decodes it to a PNG of the given size.
    void check_with_tools(const Bytes& heic, const std::string& name, std::uint32_t w, std::uint32_t h) {
        const auto in = dir / (name + ".heic"), out = dir / (name + ".png");
        write_bytes(in, heic);
        const ToolRun info = run_tool({"heif-info", in.string()});
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find(fmt::format("image: {}x{}", w, h)), std::string::npos) << info.out;
        const ToolRun conv = run_tool({"heif-convert", in.string(), out.string()});
        // A failed ASSERT leaves only this helper, so the calling test carries on with its next
        // statement.
        ASSERT_EQ(conv.status, 0) << conv.out << conv.err;
        auto decoded = imageio::decode_file(out.string(), 100'000, true);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_EQ(decoded->width, w);
        EXPECT_EQ(decoded->height, h);
    }
};

TEST_F(HeicWriterTools, SingleImageFromHeifEncOutput) {
    const RgbaImage img = smooth_image(256, 192, 2);
    const auto parts = heif_parts(heif_enc(dir, img, {"--no-alpha"}));
    ASSERT_TRUE(parts);
    // The hvcC and the coded data come out of a file by heif-enc and go into a new wrapper, so a
    // failure to read it back points to the boxes and not to the coding.
    const Bytes heic = hevc::wrap_heic(parts->hvcc, std::nullopt, std::nullopt, parts->data, 256, 192);
    check_with_tools(heic, "single", 256, 192);

    auto ours = imageio::source_from_bytes(heic);
    ASSERT_TRUE(ours) << ours.error().text();
    auto out = imageio::thumbnail_rgba(*ours, 1000, true);
    ASSERT_TRUE(out) << out.error().text();
    // The picture went through lossy coding, so it is compared by its mean difference and not byte
    // for byte.
    EXPECT_LT(mean_diff(*out, img), 4.0);
}

TEST_F(HeicWriterTools, GridOfTilesFromHeifEncOutputs) {
    // Six tiles encoded alike carry the same hvcC; the grid crops to 360 x 240.
    constexpr std::uint32_t T = 128;
    std::vector<Bytes> tiles;
    Bytes hvcc;
    RgbaImage whole = smooth_image(3 * T, 2 * T, 4);
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < 3; ++c) {
            RgbaImage tile;
            tile.width = tile.height = T;
            for (std::uint32_t y = 0; y < T; ++y) {
                // Start of row y of tile (r, c) in the big picture, at 4 bytes per pixel. For r =
                // 1, c = 2, y = 0 it is (128 * 384 + 256) * 4 = 197,632.
                const auto* row = &whole.pixels[((r * T + y) * whole.width + c * T) * 4];
                tile.pixels.insert(tile.pixels.end(), row, row + T * 4);
            }
            const auto parts = heif_parts(heif_enc(dir, tile, {"--no-alpha"}, fmt::format("t{}{}", r, c)));
            ASSERT_TRUE(parts);
            if (hvcc.empty())
                hvcc = parts->hvcc;
            // The grid writer takes one hvcC for all tiles, so a tile coded with other parameters
            // could not be decoded from the file.
            ASSERT_EQ(parts->hvcc, hvcc) << "tiles encoded alike differ in their hvcC";
            // Rows are the outer loop, so the tiles are appended in the row by row order that the
            // grid expects.
            tiles.push_back(parts->data);
        }
    std::vector<std::span<const std::uint8_t>> spans(tiles.begin(), tiles.end());
    const Bytes heic = hevc::wrap_heic_grid(hvcc, std::nullopt, std::nullopt, spans, T, T, 2, 3, 360, 240);
    check_with_tools(heic, "grid", 360, 240);
}

} // namespace
} // namespace kesta::decode
