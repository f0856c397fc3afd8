/*
 * Tests how a star rating is found in the bytes of a photo, in three steps that build on each
 * other: parse_rating on text in memory, read_rating on a single file, and read_ratings on a whole
 * card with several threads. Where no rating can be had the first two answer 0 instead of an
 * error, while read_ratings leaves the photo's old value in place.
 */
#include "card_builder.hpp"

#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/rating.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

namespace kesta::ingest::rating {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Views the characters as bytes without copying them, so the result is worked out while the text
// is still alive.
std::uint8_t parse(std::string_view s) {
    return parse_rating(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(InCameraRating, PacketsGiveTheFirstUsableValue) {
    struct Case {
        std::string text;
        std::uint8_t rating;
    };
    // The result stays within 0 to 5: 12 is lowered to 5, 3.5 loses its fraction and -1 becomes 0.
    // A marker without a usable value, such as one followed by blanks or by "--1", does not end
    // the search; the next marker is tried.
    const Case cases[] = {
        {xmp_packet(3, false), 3},
        {xmp_packet(5, true), 5},
        {"<d xmp:Rating='5'/>", 5},
        {"<MicrosoftPhoto:Rating>75</MicrosoftPhoto:Rating><xmp:Rating>4</xmp:Rating>", 4},
        {"<MicrosoftPhoto:Rating>75</MicrosoftPhoto:Rating>", 0},
        {"<d MICROSOFTPHOTO:Rating=\"75\"/>", 0}, // the prefix ignores ASCII case
        {"<d XMicrosoftPhoto:Rating=\"2\"/>", 2}, // a longer prefix is another namespace
        {"<xmp:Rating>-1</xmp:Rating>", 0},
        {"<xmp:Rating>12</xmp:Rating>", 5},
        {"<xmp:Rating>3.5</xmp:Rating>", 3},
        {"<xmp:Rating>   2</xmp:Rating>", 2},
        {"<xmp:Rating>    </xmp:Rating><b:Rating>1</b:Rating>", 1},
        {"<xmp:Rating>    </xmp:Rating>", 0},
        {"<d xmp:Rating =\"5\"/>", 0}, // a space before "=" is not recognised
        // After ":Rating" come ">" and the spaces: the first digit 15 bytes on is read, 16 is not.
        {"<xmp:Rating>" + std::string(14, ' ') + "4</xmp:Rating>", 4},
        {"<xmp:Rating>" + std::string(15, ' ') + "4</xmp:Rating>", 0},
        {"<xmp:Rating>" + std::string(14, ' ') + "34</xmp:Rating>", 3}, // digits cut at the window
        {"<xmp:Rating>--1</xmp:Rating><xmp:Rating>2</xmp:Rating>", 2},
        {"<xmp:Rating>1-2</xmp:Rating>", 0},
        {"<xmp:Rating>-</xmp:Rating>", 0},
        {"<xmp:Rating>99999999999</xmp:Rating>", 0}, // beyond 32 bits
        {"<xmp:Rating>2147483647</xmp:Rating>", 5},
        {"<xmp:Rating>-2147483648</xmp:Rating>", 0},
        {"xmp:Rating", 0},
        {"x:Rating", 0}, // the data ends right after the marker
        {":Ratin", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.rating) << c.text;
}

TEST(InCameraRating, ReadsAtMostTheFirst256KiBOfAFile) {
    TempDir dir("kesta-rating");
    const std::string packet = "<xmp:Rating>4</xmp:Rating>";
    auto file_with_packet_at = [&](std::size_t offset) {
        Bytes b = random_bytes(offset, 3);
        // Random bytes could spell ":Rating" by chance. With the colons gone, the packet put at
        // the end is the only place a rating can come from.
        std::replace(b.begin(), b.end(), std::uint8_t{':'}, std::uint8_t{'x'});
        b.insert(b.end(), packet.begin(), packet.end());
        const fs::path p = dir / ("at" + std::to_string(offset));
        write_file(p, b);
        return p;
    };
    // The packet is 26 bytes long and here ends on the last byte that is read.
    EXPECT_EQ(read_rating(file_with_packet_at(kReadLimit - packet.size())), 4);
    // Only "<xmp" falls within the limit; the marker itself begins just after it.
    EXPECT_EQ(read_rating(file_with_packet_at(kReadLimit - 4)), 0) << "the packet straddles the limit";
    EXPECT_EQ(read_rating(file_with_packet_at(kReadLimit + 1)), 0);
    EXPECT_EQ(read_rating(dir / "missing"), 0);
    EXPECT_EQ(read_rating(dir.path()), 0) << "a folder cannot be read";
    // A JPEG carrying its XMP packet.
    write_file(dir / "a.jpg",
               camera_jpeg({"ACME", "Z1", "2024:05:01 10:00:00", std::nullopt}, xmp_packet(2, true)));
    EXPECT_EQ(read_rating(dir / "a.jpg"), 2);
}

TEST(InCameraRating, ReadRatingsFillsPhotosOnAtMostFourThreads) {
    TempDir dir("kesta-rating");
    card::CardInfo info;
    info.root = dir.path().string();
    for (int i = 0; i < 12; ++i) {
        const std::string rel = "DCIM/IMG_" + std::to_string(i) + ".JPG";
        write_file(dir / rel, Bytes{});
        write_text(dir / rel, xmp_packet(i % 6, i % 2 == 0));
        // The last field is the rating. It starts at 0, so the values 1 to 5 checked below can
        // only have come from the files.
        info.files.push_back(card::CardFile{rel, 0, 0, 0, false, card::CardFileKind::Photo, 0});
    }
    // A sidecar carries a rating but is never read; a photo keeps its rating when none is found.
    write_text(dir / "DCIM" / "IMG_0.XMP", xmp_packet(5, false));
    info.files.push_back(card::CardFile{"DCIM/IMG_0.XMP", 0, 0, 0, false, card::CardFileKind::Sidecar, 0});
    info.files.push_back(card::CardFile{"DCIM/GONE.JPG", 0, 0, 0, false, card::CardFileKind::Photo, 3});

    struct Case {
        std::uint64_t workers;
        std::size_t threads;
    };
    // The number of workers asked for is held between 1 and 4: 0 still gives one thread, and 9
    // gives four.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{4, 4}, Case{9, 4}}) {
        // A fresh copy for each case, so that ratings filled in by the case before cannot hide a
        // photo that was missed.
        card::CardInfo card = info;
        card.workers = c.workers;
        std::mutex mu;
        std::set<std::thread::id> ids;
        // The callback runs on the reading threads, hence the lock around the set. Counting ids
        // works only because each thread calls it at least once.
        read_ratings(card, [&] {
            std::lock_guard lock(mu);
            ids.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(ids.size(), c.threads) << c.workers;
        EXPECT_EQ(thread_count(c.workers), c.threads);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(card.files[i].rating, i % 6) << card.files[i].rel;
        // The twelve photos take places 0 to 11, so the sidecar is at 12 and the photo missing
        // from disk at 13.
        EXPECT_EQ(card.files[12].rating, 0) << "sidecars are not read";
        EXPECT_EQ(card.files[13].rating, 3);
    }
}

} // namespace
} // namespace kesta::ingest::rating
