/*
 * Exercises the reading side of XMP: listing the sidecars of directories, then turning picture
 * rows into outcomes, one row at a time or as a batch. Tests write small files into a temporary
 * directory, list it with maps_for, build rows with row_for and compare outcomes by value. The
 * listing is taken before the read, so a test can change or delete a sidecar in between and see
 * what an old listing leads to.
 */
#include "scan_support.hpp"

#include <fcntl.h>
#include <unistd.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// The rating goes into the attribute unescaped, so it must not hold quotes or markup.
std::string rating_packet(std::string_view rating) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
           std::string(rating) + "\"/></rdf:RDF></x:xmpmeta>";
}

// A JPEG-shaped file: SOI, an APP1 segment with the XMP header and the packet, EOI.
std::string jpeg_with(const std::string& xmp) {
    // The closing NUL is appended as a char, because building a string from a literal stops at the
    // first NUL.
    const std::string header = std::string("http://ns.adobe.com/xap/1.0/") + '\0';
    // The segment length is big-endian and counts its own two bytes and the header, but not the
    // marker. With the 29-byte header, a 300-byte packet gives 331, stored as 01 4B. Two bytes
    // hold at most 65535, so a packet may have up to 65504 bytes.
    const std::size_t len = 2 + header.size() + xmp.size();
    std::string out = "\xFF\xD8\xFF\xE1";
    out.push_back(static_cast<char>(len >> 8));
    out.push_back(static_cast<char>(len & 0xFF));
    return out + header + xmp + "\xFF\xD9";
}

void write_file_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, so a later
    // set_mtime is not overtaken by a late write.
    std::ofstream(p, std::ios::binary) << bytes;
}

// A sparse file of `size` bytes with `bytes` written at `offset`.
void sparse_with(const std::filesystem::path& p, off_t size, off_t offset, const std::string& bytes) {
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Every row gets id 1, so results can be told apart only by position. The fixed mtime_ms of 1234
// is not the file's real time, which shows when an outcome carries the row's own time.
xmp::Row row_for(const std::filesystem::path& p, std::optional<std::int64_t> xmp_mtime = {}) {
    xmp::Row r;
    r.id = 1;
    r.path = p.string();
    r.name = p.filename().string();
    const auto dot = r.name.rfind('.');
    r.ext = dot == std::string::npos ? "" : r.name.substr(dot + 1);
    r.mtime_ms = 1234;
    r.xmp_mtime_ms = xmp_mtime;
    return r;
}

DirMaps maps_for(const std::vector<std::string>& dirs) {
    DirMaps out;
    for (auto& [dir, map] : list_sidecars_parallel(dirs))
        out.emplace(dir, std::move(map));
    return out;
}

xmp::SidecarFields rated(std::int64_t r) {
    xmp::SidecarFields f;
    f.rating = r;
    return f;
}

// Empty both for an outcome that is not Parsed and for a parsed packet without a rating.
std::optional<std::int64_t> parsed_rating(const XmpOutcome& o) {
    const auto* p = std::get_if<XmpOutcome::Parsed>(&o.value);
    return p ? p->fields.rating : std::nullopt;
}

} // namespace

TEST(XmpWorkers, EmptyInputsGiveEmptyResults) {
    EXPECT_TRUE(list_sidecars_parallel({}).empty());
    EXPECT_TRUE(read_xmp_parallel({}, {}).empty());
}

TEST(XmpWorkers, ListingKeepsInputOrderAndUnreadableDirsAreEmpty) {
    kesta::TempDir tmp;
    std::vector<std::string> dirs;
    for (int i = 0; i < 40; ++i) {
        const auto d = tmp / ("d" + std::to_string(i));
        // Each directory holds a differently named sidecar, so a result in the wrong slot would be
        // noticed.
        write_file_bytes(d / ("p" + std::to_string(i) + ".xmp"), "x");
        dirs.push_back(d.string());
    }
    dirs.push_back((tmp / "missing").string());
    const auto listed = list_sidecars_parallel(dirs);
    ASSERT_EQ(listed.size(), dirs.size());
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(listed[i].first, dirs[i]);
        EXPECT_TRUE(listed[i].second.sidecars.contains("p" + std::to_string(i) + ".xmp"));
    }
    EXPECT_TRUE(listed.back().second.sidecars.empty());
}

TEST(XmpWorkers, SidecarStampsDecideWhatIsRead) {
    LogCapture log;
    kesta::TempDir tmp;
    const auto pic = tmp / "IMG_1.CR2";
    write_file_bytes(pic, "raw");
    write_file_bytes(tmp / "img_1.xmp", rating_packet("4"));
    // The two sidecars carry different ratings, so the rating read back tells which one was
    // chosen.
    write_file_bytes(tmp / "IMG_1.CR2.xmp", rating_packet("1"));
    set_mtime(tmp / "img_1.xmp", 1'600'000'000);
    const DirMaps dirs = maps_for({tmp.path().string()});

    const auto first = read_xmp_one(row_for(pic), dirs);
    EXPECT_EQ(first, (XmpOutcome{XmpOutcome::Parsed{rated(4), 1'600'000'000'000}})); // stem key first
    EXPECT_EQ(read_xmp_one(row_for(pic, 1'600'000'000'000), dirs), XmpOutcome{});
    // The directory is not listed again: the new time is noticed although the map was made before
    // it changed.
    set_mtime(tmp / "img_1.xmp", 1'600'000'100);
    EXPECT_EQ(parsed_rating(read_xmp_one(row_for(pic, 1'600'000'000'000), dirs)), 4);

    write_file_bytes(tmp / "img_1.xmp", "<broken");
    set_mtime(tmp / "img_1.xmp", 1'600'000'200);
    EXPECT_EQ(read_xmp_one(row_for(pic), dirs), (XmpOutcome{XmpOutcome::Failed{1'600'000'200'000}}));
    const auto warned = log.starting("xmp " + (tmp / "img_1.xmp").string() + ": ");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(log.lines().back().target, "kesta_core::xmp");

    // Listed once but deleted since: treated as unchanged.
    std::filesystem::remove(tmp / "img_1.xmp");
    // The full-name sidecar is still on disk and in the listing, yet it is not used instead.
    EXPECT_EQ(read_xmp_one(row_for(pic), dirs), XmpOutcome{});
}

TEST(XmpWorkers, EmbeddedPacketsAreSearchedOnceWithinBounds) {
    LogCapture log;
    kesta::TempDir tmp;
    write_file_bytes(tmp / "a.jpg", jpeg_with(rating_packet("5")));
    write_file_bytes(tmp / "bom.jpg", jpeg_with("\xEF\xBB\xBF" + rating_packet("2")));
    // Replaces the space after the tag name with 0xFF, a byte that never occurs in UTF-8; the
    // length stays the same.
    write_file_bytes(tmp / "bad.jpg", jpeg_with(rating_packet("5").replace(10, 1, "\xFF")));
    write_file_bytes(tmp / "plain.png", jpeg_with(rating_packet("5")));
    write_file_bytes(tmp / "none.jpg", "\xFF\xD8\xFF\xD9");
    const std::string tail_packet = rating_packet("3");
    // The packet starts at 39,500,000, inside the last MiB, which begins at 38,951,424. The .tif
    // and .jpg files have equal bytes, so their different outcomes come from the extension alone.
    sparse_with(tmp / "big.tif", 40'000'000, 40'000'000 - 500'000, tail_packet);
    sparse_with(tmp / "big.jpg", 40'000'000, 40'000'000 - 500'000, tail_packet);
    // Neither in the head nor in the last MiB: a middle packet is never seen.
    sparse_with(tmp / "middle.dng", 40'000'000, 20'000'000, tail_packet);
    const DirMaps dirs = maps_for({tmp.path().string()});

    std::vector<xmp::Row> rows = {row_for(tmp / "a.jpg"),      row_for(tmp / "a.jpg", 99),
                                  row_for(tmp / "bom.jpg"),    row_for(tmp / "bad.jpg"),
                                  row_for(tmp / "plain.png"),  row_for(tmp / "none.jpg"),
                                  row_for(tmp / "big.tif"),    row_for(tmp / "big.jpg"),
                                  row_for(tmp / "middle.dng"), row_for(tmp / "gone.jpeg")};
    const auto out = read_xmp_parallel(rows, dirs);
    ASSERT_EQ(out.size(), rows.size());
    EXPECT_EQ(out[0], (XmpOutcome{XmpOutcome::Parsed{rated(5), 1234}}));
    // A recorded xmp time, even one unlike the row's mtime, means the embedded packet is not
    // searched again.
    EXPECT_EQ(out[1], XmpOutcome{});
    EXPECT_EQ(parsed_rating(out[2]), 2);
    EXPECT_EQ(out[3], (XmpOutcome{XmpOutcome::Failed{1234}}));
    // An extension that is not searched leaves the row unchanged, unlike a searched file without a
    // packet, which gives NoMetadata.
    EXPECT_EQ(out[4], XmpOutcome{});
    EXPECT_EQ(out[5], (XmpOutcome{XmpOutcome::NoMetadata{1234}}));
    EXPECT_EQ(parsed_rating(out[6]), 3);
    EXPECT_EQ(out[7], (XmpOutcome{XmpOutcome::NoMetadata{1234}}));
    EXPECT_EQ(out[8], (XmpOutcome{XmpOutcome::NoMetadata{1234}}));
    // A picture that does not exist also counts as NoMetadata.
    EXPECT_EQ(out[9], (XmpOutcome{XmpOutcome::NoMetadata{1234}}));
    const auto warned = log.starting("embedded xmp " + (tmp / "bad.jpg").string() + ": ");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned.front().ends_with("not UTF-8"));
}

TEST(XmpWorkers, AStopLeavesEveryRowUnchanged) {
    kesta::TempDir tmp;
    write_file_bytes(tmp / "a.jpg", jpeg_with(rating_packet("5")));
    std::stop_source stop;
    stop.request_stop();
    // Stopped before the call, the batch still returns one default outcome per row, so positions
    // keep matching.
    const std::vector<xmp::Row> rows = {row_for(tmp / "a.jpg"), row_for(tmp / "a.jpg")};
    EXPECT_EQ(read_xmp_parallel(rows, maps_for({tmp.path().string()}), stop.get_token()),
              std::vector<XmpOutcome>(2));
}
