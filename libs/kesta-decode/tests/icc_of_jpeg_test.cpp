// The JPEG colour-profile reader: chunk order, damaged headers and the walk's stopping rules.
#include "imageio_support.hpp"

#include "kesta/decode/export.hpp"

namespace kesta::decode {
namespace {

using namespace testing;
using testing::Bytes;

// The sequence number varies while the byte after it, the chunk count, stays 9 however many chunks
// a JPEG gets. The table below still expects joined data, so a wrong count must not make the
// reader reject a profile.
Bytes chunk(std::uint8_t seq, const Bytes& data) {
    Bytes p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, seq, 9};
    p.insert(p.end(), data.begin(), data.end());
    return segment(0xE2, p);
}

TEST(IccOfJpeg, ChunksAreSortedAndJoined) {
    const Bytes icc = wide_gamut_profile();
    const auto parts = icc_segments(icc, 3);
    const Bytes jpeg = make_jpeg(smooth_image(32, 24), 80);
    // The second chunk comes first here, so only sorting by sequence number gives the profile back
    // byte for byte.
    EXPECT_EQ(icc_of_jpeg(with_segments(jpeg, {parts[1], parts[0], parts[2]})), icc);
    EXPECT_EQ(icc_of_jpeg(with_segments(jpeg, {parts[0], parts[1], parts[2]})), icc);
}

TEST(IccOfJpeg, Table) {
    const Bytes jpeg = make_jpeg(smooth_image(16, 16), 80);
    Bytes past_end = with_segments(jpeg, {chunk(1, {1, 2, 3})});
    // Keeps the start marker, the APP2 marker with its length, and 10 payload bytes. The length
    // field says 19 (2 + 14 + 3), but only 12 bytes are left from it on.
    past_end.resize(2 + 4 + 10); // the APP2 segment claims more than is left
    // The 0x00 stands where a marker must begin, so the intact chunk appended below is never
    // reached.
    Bytes no_ff = {0xFF, 0xD8, 0x00};
    const Bytes after = chunk(1, {7});
    no_ff.insert(no_ff.end(), after.begin(), after.end());
    // The length field counts its own two bytes, so 1 is impossible, and stepping by it would land
    // inside the field.
    const Bytes bad_length = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0, 0, 0, 0};
    const Bytes behind_sos = [&] {
        // The scan header has length 2, so a walk that went on would land exactly on the chunk.
        // Getting no profile therefore proves that the walk stops at 0xDA.
        Bytes b = {0xFF, 0xD8, 0xFF, 0xDA, 0, 2};
        const Bytes c = chunk(1, {5});
        b.insert(b.end(), c.begin(), c.end());
        return b;
    }();
    const Bytes standalone = [&] {
        // Markers 0x01 and 0xD3 have no length field. Reading one would take the next marker's
        // bytes for a length and miss the chunk.
        Bytes b = {0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xD3};
        const Bytes c = chunk(1, {6, 6});
        b.insert(b.end(), c.begin(), c.end());
        return b;
    }();
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<Bytes> icc;
    };
    const Case cases[] = {
        {"fewer than 6 bytes", {0xFF, 0xD8, 0xFF, 0xE2, 0}, std::nullopt},
        {"no APP2", jpeg, std::nullopt},
        {"segment past the end", past_end, std::nullopt},
        {"length below 2", bad_length, std::nullopt},
        {"walk ends without 0xFF", no_ff, std::nullopt},
        {"chunk after start of scan", behind_sos, std::nullopt},
        {"standalone markers are stepped over", standalone, Bytes{6, 6}},
        {"equal numbers keep file order", with_segments(jpeg, {chunk(2, {3}), chunk(1, {1}), chunk(1, {2})}),
         Bytes{1, 2, 3}},
        {"payload of exactly 14 bytes is no chunk", with_segments(jpeg, {chunk(1, {})}), std::nullopt},
        {"other APP2 segments are skipped",
         with_segments(jpeg, {segment(0xE2, Bytes{'M', 'P', 'F', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
                              chunk(1, {4})}),
         Bytes{4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(icc_of_jpeg(c.bytes), c.icc);
    }
}

} // namespace
} // namespace kesta::decode
