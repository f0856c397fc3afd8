/*
 * Checks what read_tiff_meta extracts from TIFF structures that TiffWriter lays out in memory. A
 * test builds inner IFDs first, since a pointer entry needs the offset that add_ifd returns, then
 * marks IFD0 as first and passes the bytes through meta_of. The cases cover field rules, preview
 * candidates, image and crop sizes, maker notes with their different offset bases, and damaged or
 * looping structures. A missing or broken inner part leaves its fields unset, while a missing
 * header or first IFD gives no result.
 */
#include "kesta/decode/tiff_meta.hpp"
#include "mem_reader.hpp"
#include "tiff_builder.hpp"

#include <gtest/gtest.h>

namespace kesta::decode {
namespace {

using testing::TiffEntry;
using testing::TiffWriter;

// offset is where the TIFF header starts inside the bytes, 0 for a plain file and 12 behind an
// Exif prefix. Offsets in the IFDs count from that header.
std::optional<TiffMeta> meta_of(const TiffWriter& w, std::uint64_t offset = 0) {
    auto src = Source::from_bytes(w.bytes());
    return read_tiff_meta(src, offset);
}

// IFD0 with an Exif IFD holding the given entries.
TiffWriter with_exif(const std::vector<TiffEntry>& exif, std::vector<TiffEntry> ifd0 = {}, bool le = true) {
    TiffWriter w(le);
    // The Exif IFD is written first because entry 34665 in IFD0 has to carry its offset.
    auto e = w.add_ifd(exif);
    ifd0.push_back(w.longs(34665, {e}));
    w.add_ifd(ifd0, true);
    return w;
}

TEST(TiffMeta, IsoRules) {
    // Serves only to encode entries. It is little-endian like the default of with_exif, which
    // matters because the entry bytes are already in their final order.
    TiffWriter w0;
    struct Case {
        std::vector<TiffEntry> exif;
        std::optional<std::uint32_t> iso;
    };
    // A value of 65535 in tag 34855 means the real one did not fit, so 34866 decides and gives
    // 12800; without it there is no ISO. A usable 400 wins over 34866. A zero is skipped, which
    // lets 34867 supply 3200. In 34867 itself 65535 is an ordinary value.
    const Case cases[] = {
        {{w0.shorts(34855, {65535}), w0.longs(34866, {12800})}, 12800},
        {{w0.shorts(34855, {0})}, std::nullopt},
        {{w0.shorts(34855, {400}), w0.longs(34866, {12800})}, 400},
        {{w0.shorts(34855, {65535})}, std::nullopt},
        {{w0.longs(34866, {0}), w0.longs(34867, {3200})}, 3200},
        {{w0.longs(34867, {65535})}, 65535},
    };
    for (const auto& c : cases) {
        auto m = meta_of(with_exif(c.exif));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->iso, c.iso);
    }
}

TEST(TiffMeta, ReadsTheMetadataFields) {
    // The same structure in both byte orders must give the same fields.
    for (bool le : {true, false}) {
        TiffWriter w(le);
        auto interop = w.add_ifd({w.text(1, "R03")});
        auto exif = w.add_ifd({
            w.rationals(33434, {{1, 250}}),
            w.rationals(33437, {{28, 10}}),
            w.shorts(34855, {400}),
            w.text(36867, "2024:05:01 10:20:30"),
            w.text(36881, "+07:00"),
            w.rationals(37386, {{35, 1}}),
            w.text(37521, "5"),
            w.shorts(40961, {2}),
            w.longs(40962, {6000}),
            w.shorts(40963, {0}), // not usable
            w.longs(40965, {interop}),
            w.text(42033, " 0000000 "),
            w.text(42035, "Sigma"),
            w.text(42036, "35mm F1.4 DG"),
        });
        w.add_ifd(
            {
                w.longs(256, {6000}),
                w.longs(257, {4000}),
                w.text(271, "NIKON CORPORATION"),
                w.text(272, "NIKON Z 8"),
                w.shorts(274, {9}),
                w.text(306, "2024:05:01 10:20:30"),
                w.shorts(18246, {6}),
                w.longs(34665, {exif}),
            },
            true);
        auto m = meta_of(w);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->exposure_time, (std::pair<std::int64_t, std::int64_t>{1, 250}));
        // 28/10 is divided out to 2.8, while the exposure time above stays a fraction, 1/250.
        EXPECT_DOUBLE_EQ(m->f_number.value(), 2.8);
        EXPECT_DOUBLE_EQ(m->focal_length.value(), 35.0);
        EXPECT_EQ(m->iso, 400u);
        EXPECT_EQ(m->make, "NIKON CORPORATION");
        EXPECT_EQ(m->model, "NIKON Z 8");
        EXPECT_EQ(m->date_time, "2024:05:01 10:20:30");
        EXPECT_EQ(m->date_time_original, "2024:05:01 10:20:30");
        EXPECT_EQ(m->offset_time_original, "+07:00");
        EXPECT_EQ(m->subsec_time_original, "5");
        EXPECT_EQ(m->lens_make, "Sigma");
        EXPECT_EQ(m->lens_model, "35mm F1.4 DG");
        EXPECT_FALSE(m->body_serial); // only zeros
        EXPECT_EQ(m->interop_index, "R03");
        EXPECT_EQ(m->color_space, 2u);
        EXPECT_EQ(m->pixel_x, 6000u);
        EXPECT_FALSE(m->pixel_y);
        EXPECT_FALSE(m->orientation); // 9 is out of range; readers show such pictures unturned
        EXPECT_FALSE(m->rating);      // 6 is out of range
        EXPECT_EQ(m->ifd0_size, (Size2{6000, 4000}));
        EXPECT_FALSE(m->main_size); // no NewSubfileType
    }
}

TEST(TiffMeta, FirstUsableValueWinsAndExifAtOffsetTwelve) {
    // The length 12 is given explicitly because the prefix contains zero bytes, where a plain C
    // string would end.
    TiffWriter w(true, std::string_view("Exif\0\0\0\0\0\0\0\0", 12));
    // Tag 33434 appears twice. The first value, 0/1, is unusable as an exposure time, so the
    // reader goes on and takes 1/60.
    auto exif =
        w.add_ifd({w.rationals(33434, {{0, 1}}), w.rationals(33434, {{1, 60}}), w.text(42033, "A123")});
    auto ifd1 = w.add_ifd({w.shorts(274, {8}), w.shorts(18246, {2})});
    auto ifd0 = w.add_ifd({w.shorts(274, {6}), w.shorts(18246, {5}), w.longs(34665, {exif})}, true);
    // Without this link IFD1 would never be reached, and the checks that its orientation 8 and
    // rating 2 are ignored would prove nothing.
    w.link(ifd0, ifd1);
    auto m = meta_of(w, 12);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->exposure_time, (std::pair<std::int64_t, std::int64_t>{1, 60}));
    EXPECT_EQ(m->orientation, 6u); // IFD1 is not IFD0
    EXPECT_EQ(m->rating, 5u);
    EXPECT_EQ(m->body_serial, "A123");
    // At offset 0 stands the text "Exif" and no byte-order mark, so there is no structure to read.
    EXPECT_FALSE(meta_of(w, 0));
}

TEST(TiffMeta, AbsentWithoutAUsableStructure) {
    TiffWriter no_first;
    no_first.add_ifd({no_first.shorts(274, {1})}); // first_ifd left 0
    EXPECT_FALSE(meta_of(no_first));

    TiffWriter bad_first;
    // The file is 8 bytes long, so the first IFD lies far outside it.
    bad_first.set_first(5000);
    EXPECT_FALSE(meta_of(bad_first));

    auto junk = Source::from_bytes({'n', 'o', 't', ' ', 't', 'i', 'f', 'f'});
    EXPECT_FALSE(read_tiff_meta(junk, 0));
    EXPECT_FALSE(read_tiff_meta(junk, 100));
}

TEST(TiffMeta, ChainsAreBounded) {
    // A chain that points back to IFD0 stops after one pass.
    TiffWriter loop;
    // The two IFDs name different offsets, 0 and 4, because equal offsets would be merged into one
    // candidate.
    auto a = loop.add_ifd({loop.longs(513, {0}), loop.longs(514, {10})}, true);
    auto b = loop.add_ifd({loop.longs(513, {4}), loop.longs(514, {10})});
    loop.link(a, b);
    loop.link(b, a);
    auto m = meta_of(loop);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->candidates.size(), 2u);

    // 100 IFDs in a row: only 64 are read.
    TiffWriter chain;
    std::uint32_t prev = 0;
    for (std::uint32_t i = 0; i < 100; ++i) {
        // Every IFD names its own offset i, so the number of candidates equals the number of IFDs
        // read.
        auto at = chain.add_ifd({chain.longs(513, {i}), chain.longs(514, {100})}, i == 0);
        if (i > 0)
            chain.link(prev, at);
        prev = at;
    }
    m = meta_of(chain);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->candidates.size(), 64u);
}

TEST(TiffMeta, PreviewCandidates) {
    TiffWriter w;
    // The writer's header takes 8 bytes, so blob is 8, and the expected offsets below come to 8,
    // 16 and 24, apart from that of tag 46.
    auto blob = w.append(std::string(64, 'j'));
    // A single tile, given by tags 324 and 325, counts as a preview just like a single strip.
    auto sub2 = w.add_ifd({w.shorts(259, {7}), w.longs(324, {blob + 16}), w.longs(325, {9})});
    auto sub1 = w.add_ifd({
        w.shorts(259, {6}),
        w.longs(273, {blob + 8}),
        w.longs(279, {20}),
        w.longs(513, {blob + 8}), // the same offset again: one candidate
        w.longs(514, {20}),
    });
    // Two strips are not one continuous JPEG, so this IFD adds no candidate although its
    // compression is 6.
    auto strips2 = w.add_ifd({w.shorts(259, {6}), w.longs(273, {blob, blob + 1}), w.longs(279, {4, 4})});
    // The zero in the list of sub-IFDs is skipped without ending the list: sub2 behind it still
    // contributes. Candidates come out in reading order, IFD0's own first and then the sub-IFDs as
    // tag 330 lists them.
    auto ifd0 = w.add_ifd(
        {
            w.longs(513, {blob}),
            w.longs(514, {64}),
            w.raw(46, 7, 6, "JPGJPG"),
            w.raw(295, 1, 6, "skip!!"), // not UNDEFINED
            w.longs(330, {sub1, 0, sub2, strips2}),
        },
        true);
    auto ifd1 = w.add_ifd({w.longs(513, {blob + 30}), w.longs(514, {3})}); // too short
    w.link(ifd0, ifd1);
    auto m = meta_of(w);
    ASSERT_TRUE(m);
    auto tag46 = m->candidates.at(1).offset; // the inline value of tag 46 inside IFD0's record
    EXPECT_EQ(m->candidates, (std::vector<Candidate>{
                                 {blob, 64},
                                 {tag46, 6},
                                 {blob + 8, 20},
                                 {blob + 16, 9},
                             }));
    // Six bytes exceed the four-byte value field, so the writer placed them behind the IFD's
    // entries, after the blob.
    EXPECT_GT(tag46, blob + 64);
}

TEST(TiffMeta, MainAndCropSizes) {
    TiffWriter w;
    // Builds an IFD marked as a full-resolution image by a zero in tag 254, with extra entries
    // such as a crop size in tag 50720.
    auto full = [&](std::uint32_t wd, std::uint32_t ht, std::vector<TiffEntry> more) {
        std::vector<TiffEntry> e = {w.longs(254, {0}), w.longs(256, {wd}), w.longs(257, {ht})};
        e.insert(e.end(), more.begin(), more.end());
        return w.add_ifd(e);
    };
    // a and b are equally large, so the first one keeps its place and b's crop of 100 x 100 must
    // not replace 5990 x 3990.
    auto a = full(6000, 4000, {w.rationals(50720, {{5990, 1}, {3990, 1}})});
    auto b = full(6000, 4000, {w.rationals(50720, {{100, 1}, {100, 1}})});
    // Tag 254 is 1 here, a reduced image, so 160 x 120 is reported as IFD0's size but does not
    // compete for the main size.
    auto ifd0 =
        w.add_ifd({w.longs(254, {1}), w.longs(256, {160}), w.longs(257, {120}), w.longs(330, {a, b})}, true);
    (void)ifd0;
    auto m = meta_of(w);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->ifd0_size, (Size2{160, 120}));
    EXPECT_EQ(m->main_size, (Size2{6000, 4000}));
    EXPECT_EQ(m->crop_size, (Size2{5990, 3990}));

    // A larger image found later replaces both, and its missing crop is not borrowed.
    TiffWriter w2;
    auto small = w2.add_ifd({w2.longs(254, {0}), w2.longs(256, {6000}), w2.longs(257, {4000}),
                             w2.rationals(50720, {{5990, 1}, {3990, 1}})});
    // This image has no crop entry. Keeping 5990 x 3990 from the smaller one would pair a crop
    // with the wrong image.
    auto big = w2.add_ifd({w2.longs(254, {0}), w2.longs(256, {8000}), w2.longs(257, {6000})});
    w2.add_ifd({w2.longs(330, {small, big})}, true);
    m = meta_of(w2);
    EXPECT_EQ(m->main_size, (Size2{8000, 6000}));
    EXPECT_FALSE(m->crop_size);

    // A lossless-JPEG RGB image with one strip is not a full-resolution size; crop below 1 is dropped.
    TiffWriter w3;
    // At 9000 x 9000 this would beat the 4000 x 3000 image if it counted. Compression 7, three
    // 8-bit samples and one strip together rule it out.
    auto rgb =
        w3.add_ifd({w3.longs(254, {0}), w3.longs(256, {9000}), w3.longs(257, {9000}), w3.shorts(259, {7}),
                    w3.shorts(258, {8, 8, 8}), w3.longs(273, {8}), w3.longs(279, {100})});
    // The crop width 0/1 is below 1, so the whole crop is dropped, including its valid height of
    // 3000.
    auto raw = w3.add_ifd({w3.longs(254, {0}), w3.longs(256, {4000}), w3.longs(257, {3000}),
                           w3.rationals(50720, {{0, 1}, {3000, 1}})});
    w3.add_ifd({w3.longs(330, {rgb, raw})}, true);
    m = meta_of(w3);
    EXPECT_EQ(m->main_size, (Size2{4000, 3000}));
    EXPECT_FALSE(m->crop_size);
}

// An outer file whose Exif IFD carries the maker note written by `note`.
template <class F>
TiffWriter with_maker_note(F note, bool le = true) {
    TiffWriter w(le);
    // note appends the maker note to the outer file and returns its start and length. It must run
    // before the Exif IFD is built, which points at those bytes instead of copying them, so
    // offsets chosen inside the note stay valid.
    auto [start, length] = note(w);
    auto exif = w.add_ifd({w.pointing(37500, 7, length, start)});
    w.add_ifd({w.longs(34665, {exif})}, true);
    w.pad_to(w.bytes().size() + 64);
    return w;
}

TEST(TiffMeta, MakerNotePreviews) {
    using namespace std::string_view_literals;
    // Nikon: its own TIFF header ten bytes in; tag 17 points at a preview IFD.
    auto nikon = with_maker_note([](TiffWriter& w) {
        // The inner structure is big-endian inside a little-endian file, so the reader has to
        // switch byte order. Its header follows the 10-byte prefix, and inner offsets count from
        // there.
        TiffWriter inner(false, "Nikon\0\x02\x10\0\0"sv);
        auto preview = inner.add_ifd({inner.longs(513, {200}), inner.longs(514, {50})});
        inner.add_ifd({inner.longs(17, {preview})}, true);
        // Makes room for the preview range, 200 to 250 after the inner header, inside the maker
        // note.
        inner.pad_to(inner.bytes().size() + 300);
        auto start = w.append(inner.bytes());
        return std::pair{start, static_cast<std::uint32_t>(inner.bytes().size())};
    });
    auto m = meta_of(nikon);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->candidates.size(), 1u);
    // The candidate's offset is note start + 10 + 200. Taking both off must land on the "N" of the
    // signature, which proves the base used.
    auto nikon_start = m->candidates[0].offset - 10 - 200;
    EXPECT_EQ(m->candidates[0].length, 50u);
    EXPECT_EQ(nikon.bytes()[nikon_start], 'N');

    // OLYMPUS: offsets relative to the maker note; camera settings through an UNDEFINED pointer.
    auto olympus = with_maker_note([](TiffWriter& w) {
        TiffWriter inner(false, "OLYMPUS\0MM\x03\0"sv, false);
        // Reserves the place of the main IFD: 12 signature bytes, a 2-byte count, three 12-byte
        // entries and a 4-byte link make 54. The settings IFD therefore starts at 54.
        inner.pad_to(12 + 2 + 12 * 3 + 4);
        auto settings = inner.add_ifd({inner.longs(257, {700}), inner.longs(258, {40})});
        // A second writer produces the main IFD at 12, now that the settings offset is known. Its
        // three values fit in four bytes, so nothing spills past byte 54.
        TiffWriter fix(false, "OLYMPUS\0MM\x03\0"sv, false);
        auto enc = fix.enc32(settings);
        fix.add_ifd({fix.longs(136, {600}), fix.longs(137, {30}),
                     fix.raw(8224, 7, 4, std::string_view(reinterpret_cast<const char*>(enc.data()), 4))});
        auto bytes = fix.bytes();
        bytes.resize(12 + 2 + 12 * 3 + 4);
        auto tail = inner.bytes();
        // Copies the settings IFD over from byte 54 on, so it lands at the offset that the main
        // IFD names.
        bytes.insert(bytes.end(), tail.begin() + bytes.size(), tail.end());
        // Extends the note past the furthest preview, which ends at 700 + 40 = 740.
        bytes.resize(800);
        auto start = w.append(bytes);
        return std::pair{start, static_cast<std::uint32_t>(bytes.size())};
    });
    m = meta_of(olympus);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->candidates.size(), 2u);
    // 700 - 600 = 100 holds only if the main IFD and the settings IFD use the same base.
    EXPECT_EQ(m->candidates[1].offset - m->candidates[0].offset, 100u);
    EXPECT_EQ(m->candidates[0].length, 30u);
    EXPECT_EQ(m->candidates[1].length, 40u);

    // OM SYSTEM: twelve-byte signature, byte order at 12, IFD at 16.
    auto om = with_maker_note([](TiffWriter& w) {
        TiffWriter inner(true, "OM SYSTEM\0\0\0II\x04\0"sv, false);
        inner.add_ifd({inner.longs(4150, {100}), inner.longs(4151, {25})});
        // The preview ends at 100 + 25 = 125 and so lies inside the note.
        inner.pad_to(200);
        auto start = w.append(inner.bytes());
        return std::pair{start, static_cast<std::uint32_t>(inner.bytes().size())};
    });
    m = meta_of(om);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->candidates.size(), 1u);
    EXPECT_EQ(m->candidates[0].length, 25u);

    // OLYMP: an IFD eight bytes in, in the enclosing order and base.
    for (auto sig : {"OLYMP\0\x01\0"sv, "EPSON\0\x01\0"sv}) {
        auto old = with_maker_note([&](TiffWriter& w) {
            auto start = w.append(sig);
            // The signature is 8 bytes long, so the IFD lands right behind it. The preview offset
            // 8 counts from the start of the file, not of the note, hence the candidate {8, 16}.
            w.add_ifd({w.longs(136, {8}), w.longs(137, {16})});
            return std::pair{start, w.rel() - start};
        });
        m = meta_of(old);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->candidates, (std::vector<Candidate>{{8, 16}}));
    }

    // AOC: its own byte order, the IFD six bytes in, relative to the enclosing base.
    auto aoc = with_maker_note([](TiffWriter& w) {
        auto start = w.append("AOC\0II"sv);
        // Here the length comes first: tag 3 holds 12 and tag 4 the offset 8, which gives {8, 12}.
        w.add_ifd({w.longs(3, {12}), w.longs(4, {8})});
        return std::pair{start, w.rel() - start};
    });
    m = meta_of(aoc);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->candidates, (std::vector<Candidate>{{8, 12}}));

    auto unknown = with_maker_note([](TiffWriter& w) {
        auto start = w.append("Canon\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv);
        // The name and its 15 zero bytes make 20. An unknown signature gives no candidates, but
        // the rest of the metadata is still returned.
        return std::pair{start, 20u};
    });
    m = meta_of(unknown);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->candidates.empty());
}

TEST(TiffMeta, DamagedInnerStructuresLeaveFieldsUnset) {
    TiffWriter w;
    // The Exif and sub-IFD pointers lead past the end and are skipped. The make and the preview
    // pair in the same IFD must survive that.
    w.add_ifd({w.text(271, "Make"), w.longs(34665, {999999}), w.longs(330, {888888}), w.longs(513, {4}),
               w.longs(514, {10})},
              true);
    auto m = meta_of(w);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->make, "Make");
    EXPECT_EQ(m->candidates.size(), 1u);

    // Cut inside the Exif IFD: IFD0 still answers.
    auto full = with_exif({w.shorts(34855, {100}), w.text(42036, "a long lens name")}, {w.text(271, "Make")});
    auto bytes = full.bytes();
    // Starts with the bare 8-byte header. Steps of 7 against 12-byte entries make the cuts fall at
    // changing places within an entry.
    for (std::size_t cut = 8; cut < bytes.size(); cut += 7) {
        auto src = Source::from_bytes({bytes.begin(), bytes.begin() + cut});
        (void)read_tiff_meta(src, 0); // never fails loudly, whatever the cut
    }
}

TEST(TiffMeta, IfdsPastTheHeadAreReadThroughChunks) {
    TiffWriter w;
    // Pushes both IFDs 3 MiB into the file, beyond the head, so reading them has to go through
    // chunks.
    w.pad_to(3 * 1024 * 1024);
    auto exif = w.add_ifd({w.shorts(34855, {800})});
    w.add_ifd({w.text(272, "Far Away"), w.longs(34665, {exif})}, true);
    auto file = std::make_shared<testing::MemFile>();
    file->data = w.bytes();
    auto src = Source::from_reader(std::make_unique<testing::MemReader>(file), file->data.size(),
                                   Source::kLocalHead, Source::kLocalChunk);
    ASSERT_TRUE(src);
    auto m = read_tiff_meta(*src, 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->model, "Far Away");
    EXPECT_EQ(m->iso, 800u);
    // The two IFDs and their values are adjacent and far smaller than a chunk, so they can cross
    // one chunk border at most.
    EXPECT_LE(src->slots_used(), 2u);
}

} // namespace
} // namespace kesta::decode
