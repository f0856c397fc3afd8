/*
 * Builds small HEIF boxes byte by byte and checks what the reader makes of them, then reads grid
 * files made by the fixture script and heif-enc. Hand-built input goes through parse_meta, or
 * straight to parse_ipma and parse_iref as a payload range. Coded files go through parse_meta and
 * then tile_grid, which needs the parsed meta. The last group fills TileGrid values directly and
 * checks how pieces, piece_geometry and grid_is_sane divide or refuse them. Refused input shows up
 * as an empty optional, a false or an error value.
 */
#include "heif_support.hpp"
#include "kesta/decode/heif.hpp"

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

using testing::Bytes;

// Boxes built by hand for the reader's edge cases.
Bytes be_n(std::uint64_t v, int n) {
    // The highest of the n bytes goes first, and bits above n bytes are dropped: be_n(70'000, 4)
    // gives 00 01 11 70. n may be 0 to 8, since shifting a 64-bit value by 64 or more is
    // undefined.
    Bytes out;
    for (int i = n - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}
// In the calls below a braced list becomes a Bytes of exactly those values: {2} is one byte
// holding 2, not two zero bytes.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
// The size field counts its own 8-byte header, so a 4-byte payload gives size 12. Tests that need
// a size of 0 or 1, or a false one, assemble the header with be_n instead.
Bytes mk_box(std::string_view type, const Bytes& payload) {
    return cat({be_n(payload.size() + 8, 4), text(type), payload});
}
Bytes mk_full(std::string_view type, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
    // Version fills the top byte and flags the lower 24 bits: version 1 with flags 1 becomes 01 00
    // 00 01. Flags must stay below 2^24 or they would change the version.
    return mk_box(type, cat({be_n(std::uint32_t{version} << 24 | flags, 4), payload}));
}
Bytes ftyp() {
    return mk_box("ftyp", text("heic\0\0\0\0mif1heic"));
}
Bytes meta_of(const Bytes& children) {
    return mk_full("meta", 0, 0, children);
}

TEST(HeifMeta, BoxReadingRules) {
    const Bytes plain = mk_box("free", Bytes(4, 0));
    // A size field of 1 announces a 64-bit size after the type. The header is then 16 bytes, so 24
    // leaves the 8 bytes of payload.
    const Bytes large = cat({be_n(1, 4), text("wide"), be_n(24, 8), Bytes(8, 0)});
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> types;
    };
    // A bad size ends the whole level, because without it the start of the next box is unknown.
    // That is why the valid box behind the 4-byte size is not expected. The minimum follows the
    // header form: a 64-bit size of 12 is refused, being less than its 16-byte header.
    const Case cases[] = {
        {"64-bit size", cat({large, plain}), {"wide", "free"}},
        {"size 0 runs to the end", cat({plain, be_n(0, 4), text("mdat"), Bytes(10, 1)}), {"free", "mdat"}},
        {"size below 8 ends the level", cat({plain, be_n(4, 4), text("bad "), plain}), {"free"}},
        {"64-bit size below its header", cat({be_n(1, 4), text("wide"), be_n(12, 8), plain}), {}},
        {"box past the range ends the level",
         cat({plain, be_n(400, 4), text("mdat"), Bytes(8, 0)}),
         {"free"}},
        {"header cut by the end", cat({plain, be_n(16, 4)}), {"free"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const auto& b : heif::boxes(c.file, 0, c.file.size()))
            got.push_back(b.type);
        EXPECT_EQ(got, c.types) << c.name;
    }
    // A size of 8 is a valid box with no payload. One box above the limit shortens the list to
    // 65,536 and keeps those read so far, unlike the iloc and ipma limits below, which drop the
    // field.
    Bytes many;
    for (int i = 0; i < 65'537; ++i)
        many.insert(many.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
    EXPECT_EQ(heif::boxes(many, 0, many.size()).size(), 65'536u);
}

// A meta box with every kind of child the grid path reads, in their less common forms.
TEST(HeifMeta, ParsesItemsLocationsPropertiesAndReferences) {
    // The count field reads 3 while four entries follow, and id 7 still has to end as "Exif",
    // which only the fourth gives. So the child boxes decide, and a later entry replaces an
    // earlier one with the same id. The version 1 entry, id 8, is left out of the result.
    const Bytes iinf =
        mk_full("iinf", 1, 0,
                cat({be_n(3, 4), mk_full("infe", 2, 0, cat({be_n(7, 2), be_n(0, 2), text("hvc1"), {0}})),
                     mk_full("infe", 3, 0, cat({be_n(70'000, 4), be_n(0, 2), text("grid"), {0}})),
                     mk_full("infe", 1, 0, cat({be_n(8, 2), be_n(0, 2), text("old "), {0}})),
                     mk_full("infe", 2, 0, cat({be_n(7, 2), be_n(0, 2), text("Exif"), {0}}))}));
    // Version 2 with 8-byte offsets and lengths, a 4-byte base offset and 4-byte extent indices.
    const Bytes iloc = mk_full(
        "iloc", 2, 0,
        cat({{0x88, 0x44}, be_n(2, 4), be_n(70'000, 4), be_n(1, 2), be_n(0, 2),  be_n(100, 4), be_n(2, 2),
             be_n(9, 4),   be_n(5, 8), be_n(6, 8),      be_n(9, 4), be_n(20, 8), be_n(3, 8),   be_n(7, 4),
             be_n(0, 2),   be_n(0, 2), be_n(0, 4),      be_n(1, 2), be_n(0, 4),  be_n(1, 8),   be_n(2, 8)}));
    const Bytes ipco1 = mk_box("ipco", mk_box("pasp", Bytes(8, 0)));
    const Bytes ipco2 =
        mk_box("ipco", cat({mk_full("ispe", 0, 0, Bytes(8, 1)), mk_box("colr", text("nclx"))}));
    // Version 1 widens the item ids to 32 bits and flag bit 0 widens each association to 16. The
    // top bit of an association marks it essential and is not part of the index, so 0x8002 is read
    // as 2.
    const Bytes ipma1 = mk_full("ipma", 1, 1,
                                cat({be_n(2, 4),
                                     be_n(70'000, 4),
                                     {2},
                                     be_n(0x8002, 2),
                                     be_n(1, 2),
                                     be_n(7, 4),
                                     {0},
                                     be_n(70'000, 4),
                                     {1},
                                     be_n(1, 2)}));
    // Version 0 has 16-bit ids and, without the flag, one-byte associations. This box gives id 7
    // an association; the expected empty list for 7 shows that a second ipma neither replaces nor
    // extends the first.
    const Bytes ipma2 = mk_full("ipma", 0, 0, cat({be_n(1, 4), be_n(7, 2), {1}, {0x81}}));
    const Bytes iprp = mk_box("iprp", cat({ipco1, ipma1, ipma2, ipco2}));
    const Bytes iref = mk_full("iref", 1, 0, mk_box("dimg", cat({be_n(70'000, 4), be_n(1, 2), be_n(7, 4)})));
    // Two pitm boxes name different items, 5 in the 16-bit form and 70,000 in the 32-bit form; the
    // later one has to win.
    const Bytes file =
        cat({ftyp(),
             meta_of(cat({mk_full("pitm", 0, 0, be_n(5, 2)), mk_full("pitm", 1, 0, be_n(70'000, 4)), iinf,
                          iloc, iprp, iref, mk_box("idat", Bytes(12, 0))})),
             mk_box("mdat", Bytes(40, 0))});

    auto meta = heif::parse_meta(file);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->primary, 70'000u);
    EXPECT_EQ(*meta->item_types, (std::map<std::uint32_t, std::string>{{7, "Exif"}, {70'000, "grid"}}));
    ASSERT_TRUE(meta->locations);
    // The base offset is kept apart and not added to the extents: the first stays {5, 6} and does
    // not become {105, 6}. The extent index 9 is read over. Construction method 1 means that
    // offsets count from the idat payload, not from the start of the file.
    const auto& grid = meta->locations->at(70'000);
    EXPECT_EQ(grid.construction_method, 1);
    EXPECT_EQ(grid.base_offset, 100u);
    EXPECT_EQ(grid.extents, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 6}, {20, 3}}));
    EXPECT_EQ(meta->locations->at(7).extents.front(), (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
    ASSERT_TRUE(meta->properties);
    ASSERT_EQ(meta->properties->size(), 2u) << "the last ipco wins";
    EXPECT_EQ((*meta->properties)[0].type, "ispe");
    EXPECT_EQ(*meta->associations, (heif::Associations{{70'000, {2, 1}}, {7, {}}}))
        << "the first ipma, first entry of an id";
    ASSERT_TRUE(meta->references);
    ASSERT_EQ(meta->references->size(), 1u);
    EXPECT_EQ((*meta->references)[0].type, "dimg");
    EXPECT_EQ((*meta->references)[0].from, 70'000u);
    EXPECT_EQ((*meta->references)[0].to, std::vector<std::uint32_t>{7});
    ASSERT_TRUE(meta->idat);
    // idat is a begin and end pair around the payload, so the difference is 12 and not the box
    // size of 20.
    EXPECT_EQ(meta->idat->second - meta->idat->first, 12u);

    EXPECT_FALSE(heif::parse_meta(cat({ftyp(), mk_box("mdat", Bytes(4, 0))})));
}

TEST(HeifMeta, MalformedBoxesLeaveTheirFieldUnset) {
    // The first payload byte becomes the version, so payload must not be empty. The result of
    // parse_meta is dereferenced unchecked: a bad iloc is expected to empty only its own field
    // while the meta as a whole still parses.
    const auto iloc_of = [](const Bytes& payload) {
        const Bytes file =
            cat({ftyp(), meta_of(mk_full("iloc", payload[0], 0, Bytes(payload.begin() + 1, payload.end())))});
        return heif::parse_meta(file)->locations;
    };
    // Version byte first, then the iloc payload after the flags.
    EXPECT_FALSE(iloc_of(cat({{0}, {0x24, 0x00}, be_n(0, 2)}))) << "offset size 2";
    EXPECT_FALSE(
        iloc_of(cat({{0}, {0x44, 0x00}, be_n(1, 2), be_n(1, 2), be_n(0, 2), be_n(1, 2), be_n(0, 4)})))
        << "an item past the box";
    EXPECT_FALSE(iloc_of(cat({{2}, {0x44, 0x00}, be_n(65'537, 4)}))) << "more than 65,536 items";
    // With all sizes 0 the one extent takes up no bytes, yet it still has to appear as {0, 0}.
    auto zero = iloc_of(cat({{0}, {0x00, 0x00}, be_n(1, 2), be_n(3, 2), be_n(0, 2), be_n(1, 2)}));
    ASSERT_TRUE(zero) << "0-byte fields read as 0";
    EXPECT_EQ(zero->at(3).extents.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

    // ipma: 65,537 entries, and an entry that runs past the box.
    const Bytes big = cat({be_n(0, 4), be_n(65'537, 4)});
    EXPECT_FALSE(heif::parse_ipma(big, 0, big.size()));
    // The entry announces three associations and only two bytes follow.
    const Bytes cut = cat({be_n(0, 4), be_n(1, 4), be_n(1, 2), {3}, {1, 2}});
    EXPECT_FALSE(heif::parse_ipma(cut, 0, cut.size()));
    // Both entries are for item 4. The first gives 0x83 and 0x05, read as 3 and 5 once the
    // essential bit is gone; the second, with 9, is ignored.
    const Bytes narrow = cat({be_n(0, 4), be_n(2, 4), be_n(4, 2), {2}, {0x83, 0x05}, be_n(4, 2), {1}, {9}});
    EXPECT_EQ(heif::parse_ipma(narrow, 0, narrow.size()), (heif::Associations{{4, {3, 5}}}));

    // iref: 16-bit ids, and ids that run past their box.
    const Bytes refs =
        cat({be_n(0, 4), mk_box("thmb", cat({be_n(2, 2), be_n(2, 2), be_n(1, 2), be_n(3, 2)}))});
    auto r = heif::parse_iref(refs, 0, refs.size());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].to, (std::vector<std::uint32_t>{1, 3}));
    // The reference announces two targets but holds one, and the whole result is dropped, not just
    // this reference.
    const Bytes short_ref = cat({be_n(0, 4), mk_box("thmb", cat({be_n(2, 2), be_n(2, 2), be_n(1, 2)}))});
    EXPECT_FALSE(heif::parse_iref(short_ref, 0, short_ref.size()));
}

TEST(HeifMeta, KnownPropertiesAndThumbnails) {
    for (std::string_view t : {"amve", "cclv", "clli", "colr", "hvcC", "imir", "irot", "ispe", "lsel", "mdcv",
                               "pasp", "pixi", "rloc"})
        EXPECT_TRUE(heif::is_known_property(t)) << t;
    // clap and auxC are defined by the HEIF standard and still have to count as unknown here, so a
    // name belongs in the first list only if the reader is meant to accept it.
    for (std::string_view t : {"auxC", "clap", "a1op", "zzzz", ""})
        EXPECT_FALSE(heif::is_known_property(t)) << t;

    kesta::TempDir dir("kesta-heif-thmb");
    const RgbaImage img = testing::smooth_image(1001, 751);
    const auto with = heif::largest_thumbnail(testing::heif_enc(dir, img, {"-t", "320"}, "with"));
    EXPECT_TRUE(with.found);
    // The value is the longer side: 1001 x 751 fitted to 320 is about 320 x 240.
    EXPECT_EQ(with.largest, 320u);
    EXPECT_FALSE(heif::largest_thumbnail(testing::heif_enc(dir, img, {}, "without")).found);
}

class HeifTileGrid : public ::testing::Test {
protected:
    kesta::TempDir dir{"kesta-heif-grid"};

    // A file without a meta box and a meta without a usable grid both give nullopt, so a test that
    // expects nullopt cannot tell them apart.
    static std::optional<TileGrid> grid_of(const Bytes& file) {
        auto meta = heif::parse_meta(file);
        return meta ? heif::tile_grid(file, *meta) : std::nullopt;
    }
};

TEST_F(HeifTileGrid, ReadsTheCameraGrid) {
    const auto fixture = testing::camera_grid();
    const Bytes file = testing::read_bytes(fixture.heic);
    auto grid = grid_of(file);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->tiles.size(), 48u);
    EXPECT_EQ(grid->tile_width, 512u);
    EXPECT_EQ(grid->tile_height, 512u);
    EXPECT_EQ(grid->rows, 6u);
    EXPECT_EQ(grid->columns, 8u);
    EXPECT_EQ(grid->width, 4032u);
    EXPECT_EQ(grid->height, 3024u);
    EXPECT_TRUE(grid->orientation.empty());
    EXPECT_TRUE(grid->pixi) << "the tiles' pixi box";
    auto parts = testing::heif_parts(testing::read_bytes(fixture.tile_heic));
    ASSERT_TRUE(parts);
    EXPECT_TRUE(std::ranges::equal(grid->hvcc, parts->hvcc));
    // The tiles in grid order are the CR3 sample's tiles, which come from the same list.
    const Bytes sample = testing::read_bytes(fixture.cr3_sample);
    std::size_t at = 0;
    // Each sample entry is a 4-byte length followed by that many bytes. The length is asserted
    // first, because std::equal would otherwise compare the wrong range and at would drift for
    // later tiles.
    for (const auto& tile : grid->tiles) {
        ASSERT_EQ(testing::be(sample, at, 4), tile.size());
        EXPECT_TRUE(
            std::equal(tile.begin(), tile.end(), sample.begin() + static_cast<std::ptrdiff_t>(at + 4)));
        at += 4 + tile.size();
    }
}

TEST_F(HeifTileGrid, RotationThenMirrorInTheirOrder) {
    auto grid =
        grid_of(testing::read_bytes(testing::grid_fixture({"--grid", "2x3", "--tile", "64", "--output",
                                                           "170x100", "--prop", "irot:1", "--prop", "imir:0"})
                                        .heic));
    ASSERT_TRUE(grid);
    // The codes are EXIF orientations. irot counts quarter turns anticlockwise, so 1 becomes 8 and
    // 3 becomes 6. The two steps stay separate and in file order, since turning and mirroring give
    // another picture when swapped.
    EXPECT_EQ(grid->orientation, (std::vector<std::uint16_t>{8, 2}));
    for (auto [prop, code] : {std::pair{"irot:2", 3}, {"irot:3", 6}, {"imir:1", 4}}) {
        auto g = grid_of(testing::read_bytes(
            testing::grid_fixture({"--grid", "1x2", "--tile", "64", "--same-tile", "--prop", prop}).heic));
        ASSERT_TRUE(g) << prop;
        EXPECT_EQ(g->orientation, std::vector<std::uint16_t>{static_cast<std::uint16_t>(code)}) << prop;
    }
}

TEST_F(HeifTileGrid, Declines) {
    struct Case {
        const char* name;
        Bytes file;
    };
    const RgbaImage rgba = [] {
        RgbaImage img = testing::smooth_image(301, 201);
        // Alpha is every fourth byte, from index 3. It runs from 0 to 250 and starts again, so no
        // pixel is fully opaque and the alpha plane has real content.
        for (std::size_t i = 3; i < img.pixels.size(); i += 4)
            img.pixels[i] = static_cast<std::uint8_t>(i / 4 % 251);
        return img;
    }();
    const auto fixture = [](std::vector<std::string> args) {
        return testing::read_bytes(testing::grid_fixture(std::move(args)).heic);
    };
    const Case cases[] = {
        {"1,025 tiles", fixture({"--grid", "25x41", "--tile", "64", "--same-tile"})},
        {"a 4-byte tile", fixture({"--grid", "2x2", "--tile", "64", "--short-tile"})},
        {"20,000 x 10,000",
         fixture({"--grid", "2x2", "--tile", "64", "--same-tile", "--output", "20000x10000"})},
        {"tiles with differing properties", fixture({"--grid", "2x2", "--tile", "64", "--differ"})},
        {"an unknown property on the grid",
         fixture({"--grid", "1x2", "--tile", "64", "--prop", "unknown:zzzz"})},
        {"an HEVC alpha plane", testing::heif_enc(dir, rgba, {}, "alpha")},
        {"a single picture", testing::heif_enc(dir, testing::smooth_image(320, 240), {}, "single")},
    };
    for (const Case& c : cases) {
        // An empty file would also yield no grid, so a fixture that failed to build would
        // otherwise pass as declined.
        ASSERT_FALSE(c.file.empty()) << c.name;
        EXPECT_FALSE(grid_of(c.file)) << c.name;
    }
    // The alpha grid is a grid otherwise: without its auxl reference it is read.
    Bytes alpha = testing::heif_enc(dir, rgba, {"--no-alpha"}, "no-alpha");
    EXPECT_TRUE(grid_of(alpha));
}

// The layout of a grid of 512-pixel tiles, without tiles.
TileGrid layout_512(std::uint32_t rows, std::uint32_t columns, std::uint32_t width, std::uint32_t height) {
    // The tile list stays empty, which is enough for pieces and piece_geometry; grid_is_sane wants
    // rows x columns tiles and needs the make helper further down.
    TileGrid g;
    g.tile_width = g.tile_height = 512;
    g.rows = rows;
    g.columns = columns;
    g.width = width;
    g.height = height;
    return g;
}

TEST(GridPieces, SplitAndBands) {
    EXPECT_EQ(hevc::split(6, 6), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    // n parts have n + 1 edges, with edge i at 8 * i / 3 rounded down: 0, 2, 5, 8. Parts may
    // differ by one, but none overlap.
    EXPECT_EQ(hevc::split(8, 3), (std::vector<std::uint32_t>{0, 2, 5, 8}));
    EXPECT_EQ(hevc::split(1, 1), (std::vector<std::uint32_t>{0, 1}));

    const TileGrid camera = layout_512(6, 8, 4032, 3024);
    // A Piece is first row, end row, first column, end column, with the ends exclusive. Eight
    // threads are fewer than twice the six rows, so the columns stay whole and there are six
    // pieces.
    const auto six = hevc::pieces(camera, 8);
    ASSERT_EQ(six.size(), 6u) << "T < 2R: one column band";
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(six[i], (hevc::Piece{i, i + 1, 0, 8}));
    EXPECT_EQ(hevc::pieces(camera, 1), (std::vector<hevc::Piece>{{0, 6, 0, 8}}));

    TileGrid two = camera;
    two.rows = 2;
    // With two rows, eight threads allow four column bands: 2 x 4 = 8 pieces, each two columns
    // wide. With three columns the bands are capped at three, which gives 2 x 3 = 6.
    const auto bands = hevc::pieces(two, 8);
    ASSERT_EQ(bands.size(), 8u) << "R = 2, C = min(columns, 4)";
    EXPECT_EQ(bands[0], (hevc::Piece{0, 1, 0, 2}));
    EXPECT_EQ(bands[7], (hevc::Piece{1, 2, 6, 8}));
    two.columns = 3;
    EXPECT_EQ(hevc::pieces(two, 8).size(), 6u);

    // More than 256 tile rows on one thread: bands the grid writer can describe.
    TileGrid tall = camera;
    // The HEIF grid description stores the row count less one in a single byte, so a piece can
    // have at most 256 rows. 300 rows therefore become two pieces of 150 even on one thread.
    tall.rows = 300;
    tall.columns = 3;
    const auto tall_pieces = hevc::pieces(tall, 1);
    ASSERT_EQ(tall_pieces.size(), 2u);
    EXPECT_EQ(tall_pieces[0], (hevc::Piece{0, 150, 0, 3}));
}

TEST(GridPieces, TargetEdgesMeetExactly) {
    // 4000 x 3000 is no multiple of 512, so the last column shows 416 pixels and the last row 440.
    // Sides such as 777 force rounding at piece edges; counting the writes to each target pixel
    // exposes a gap as 0 and an overlap as 2.
    const TileGrid crop = layout_512(6, 8, 4000, 3000);
    for (std::uint32_t max_side : {1024u, 777u, 333u, 4000u})
        for (unsigned threads = 1; threads <= 8; ++threads) {
            const auto target = jpeg::resize_target(crop.width, crop.height, max_side);
            std::vector<std::uint8_t> cover(std::size_t{target.width} * target.height, 0);
            for (const auto& piece : hevc::pieces(crop, threads)) {
                const auto g = hevc::piece_geometry(crop, piece, target.width, target.height);
                // These must hold before the loops below: a piece that is too wide would spill
                // into the next row of cover, and one that is too tall would write past its end.
                ASSERT_LE(g.tx0 + g.tw, target.width);
                ASSERT_LE(g.ty0 + g.th, target.height);
                for (std::uint32_t y = g.ty0; y < g.ty0 + g.th; ++y)
                    for (std::uint32_t x = g.tx0; x < g.tx0 + g.tw; ++x)
                        ++cover[std::size_t{y} * target.width + x];
            }
            EXPECT_TRUE(std::ranges::all_of(cover, [](std::uint8_t n) { return n == 1; }))
                << "max_side " << max_side << ", " << threads << " threads";
        }
}

TEST(GridPieces, Limits) {
    // Five bytes is a length that grid_is_sane accepts, as the first check shows, while the
    // four-byte tile below is refused.
    const Bytes tile(5, 0);
    const auto make = [&](std::uint32_t tw, std::uint32_t th, std::uint32_t rows, std::uint32_t cols,
                          std::uint32_t w, std::uint32_t h) {
        TileGrid g;
        g.tile_width = tw;
        g.tile_height = th;
        g.rows = rows;
        g.columns = cols;
        g.width = w;
        g.height = h;
        g.tiles.assign(std::size_t{rows} * cols, tile);
        return g;
    };
    EXPECT_TRUE(hevc::grid_is_sane(make(512, 512, 6, 8, 4000, 3000)));
    struct Case {
        const char* name;
        TileGrid grid;
    };
    // The numbers keep the other limits satisfied where they can. 25 x 41 tiles of 64 cover 2624 x
    // 1600 exactly, so only the count is wrong. 5 x 4 tiles of 3000 hold 180,000,000 pixels while
    // the output has 143,000,000. Eight columns of 512 reach 4096, one short of 4097; at 3584
    // seven columns suffice and the eighth would show nothing.
    Case cases[] = {
        {"tile of 0 width", make(0, 512, 1, 1, 1, 1)},
        {"tile over 16,000,000 pixels", make(4001, 4000, 1, 1, 4001, 4000)},
        {"1,025 tiles", make(64, 64, 25, 41, 2624, 1600)},
        {"output over 150,000,000 pixels", make(4000, 4000, 4, 4, 16000, 10000)},
        {"tiles over 150,000,000 pixels", make(3000, 3000, 5, 4, 11000, 13000)},
        {"tiles do not cover", make(512, 512, 6, 8, 4097, 3000)},
        {"an empty edge column", make(512, 512, 6, 8, 3584, 3000)},
        {"output of 0 height", make(512, 512, 1, 1, 512, 0)},
    };
    for (Case& c : cases)
        EXPECT_FALSE(hevc::grid_is_sane(c.grid)) << c.name;
    TileGrid short_tile = make(512, 512, 6, 8, 4000, 3000);
    const Bytes four(4, 0);
    short_tile.tiles[5] = four;
    EXPECT_FALSE(hevc::grid_is_sane(short_tile));
    short_tile.tiles.pop_back();
    EXPECT_FALSE(hevc::grid_is_sane(short_tile)) << "count differs from rows x columns";
    // decode_grid_with has to report the size error itself, so callers that skip grid_is_sane
    // still get a refusal.
    auto r = hevc::decode_grid_with(short_tile, 256);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DecodeError::corrupt("HEVC grid: inconsistent sizes"));
}

} // namespace
} // namespace kesta::decode
