/*
 * Runs scan_card over small card trees built in temporary folders, with FakeCardVolumes in place
 * of the machine's real mount table, and checks what comes back: file order, kinds, times, counts,
 * label, fingerprint and number of workers. The steps behind a scan are then tested by themselves:
 * classify, stem_key, fill_shot_times, parse_shot_time, camera_name, card_label and xxh3_hex. A
 * file's time is its shot time where metadata gives one, else one lent by a file with the same
 * folder and stem, else its modification time; the sort order and the first and last times follow
 * from it.
 */
#include "card_builder.hpp"

#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/card.hpp>
#include <kesta/ingest/local_time.hpp>
#include <kesta/platform/volumes.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace kesta::ingest::card {
namespace {

namespace fs = std::filesystem;
using platform::FakeCardVolumes;
using namespace testing;

// Indexes the files by rel so a test can name the one it means. Callers use operator[] on the
// result, which inserts a default CardFile for an absent path: a file the scan left out shows up
// as a wrong value rather than a crash.
std::map<std::string, CardFile> by_rel(const CardInfo& card) {
    std::map<std::string, CardFile> out;
    for (const auto& f : card.files)
        out[f.rel] = f;
    return out;
}

class CardScan : public ::testing::Test {
protected:
    // Must stay ahead of card, which is built from it: members are initialised in the order they
    // are declared.
    TempDir dir{"kesta-scan"};
    fs::path card = dir / "card";
    FakeCardVolumes volumes;

    // The scratch folder is a sibling of the card, not a child, so nothing left in it can turn up
    // in the scan or its counts.
    void SetUp() override {
        fs::create_directories(card);
        FixtureCard::build(card, dir / "scratch");
    }
};

TEST_F(CardScan, ListsMediaFilesWithKindsTimesAndCounts) {
    // No mount is registered in volumes, so this is the plain folder case: label from the path,
    // bus unknown.
    auto scanned = scan_card(card, volumes);
    ASSERT_TRUE(scanned) << scanned.error().text;
    const CardInfo& info = *scanned;
    std::vector<std::string> rels;
    for (const auto& f : info.files)
        rels.push_back(f.rel);
    // Shot times first (the JPEG's, lent to its XMP, then the CR3's), then modification times;
    // hidden entries, the recycle bin, System Volume Information and the link are not there.
    EXPECT_EQ(rels, (std::vector<std::string>{
                        "DCIM/100TEST/IMG_0001.JPG",
                        "DCIM/100TEST/IMG_0001.XMP",
                        "DCIM/100TEST/IMG_0001.CR3",
                        "DCIM/101TEST/IMG_0001.XMP",
                        "DCIM/101TEST/IMG_0002.CR3",
                        "PRIVATE/M4ROOT/CLIP/C0001.MP4",
                        "PRIVATE/M4ROOT/CLIP/C0001M01.XML",
                        "PRIVATE/M4ROOT/CLIP/CLIP.LRF",
                    }));
    // Only files of kind Other are counted here. The hidden and system entries also on the card do
    // not raise the number.
    EXPECT_EQ(info.skipped_other, 2u) << "Thumbs.db and x.webp";

    auto f = by_rel(info);
    // The JPEG and the CR3 share a stem but each keeps the time from its own metadata. The XMP has
    // none and takes the JPEG's, so those two tie and the path decides: ".JPG" before ".XMP", with
    // the CR3 after both.
    EXPECT_EQ(f["DCIM/100TEST/IMG_0001.JPG"].shot_ms, FixtureCard::kJpegShotMs);
    EXPECT_EQ(f["DCIM/100TEST/IMG_0001.CR3"].shot_ms, FixtureCard::kCr3ShotMs);
    EXPECT_EQ(f["DCIM/100TEST/IMG_0001.XMP"].shot_ms, FixtureCard::kJpegShotMs) << "the earlier of the two";
    // The stem is the same as in 100TEST, but lending stops at the folder, so the modification
    // time is used. mtime_of gives seconds and CardFile holds milliseconds, hence the factor 1000.
    EXPECT_EQ(f["DCIM/101TEST/IMG_0001.XMP"].shot_ms, FixtureCard::mtime_of(5) * 1000) << "another folder";
    EXPECT_EQ(f["DCIM/101TEST/IMG_0002.CR3"].shot_ms, FixtureCard::mtime_of(6) * 1000)
        << "unreadable metadata";
    EXPECT_EQ(f["DCIM/101TEST/IMG_0002.CR3"].mtime_ms, FixtureCard::mtime_of(6) * 1000);
    EXPECT_EQ(f["PRIVATE/M4ROOT/CLIP/C0001.MP4"].kind, CardFileKind::Video);
    EXPECT_EQ(f["PRIVATE/M4ROOT/CLIP/CLIP.LRF"].kind, CardFileKind::Sidecar);
    EXPECT_EQ(f["PRIVATE/M4ROOT/CLIP/C0001M01.XML"].kind, CardFileKind::Sidecar);
    EXPECT_EQ(f["DCIM/100TEST/IMG_0001.CR3"].kind, CardFileKind::Photo);
    EXPECT_EQ(f["DCIM/101TEST/IMG_0002.CR3"].size, 4096u);

    EXPECT_TRUE(f["DCIM/100TEST/IMG_0001.JPG"].locked) << "mode 0444";
    EXPECT_FALSE(f["DCIM/100TEST/IMG_0001.CR3"].locked);
    for (const auto& file : info.files)
        EXPECT_EQ(file.rating, 0);

    // IMG_0001.JPG and the two CR3 files; the one with unreadable metadata is still a photo.
    // C0001.MP4 is the one video, as its XML and LRF companions are sidecars.
    EXPECT_EQ(info.photos, 3u);
    EXPECT_EQ(info.videos, 1u);
    // The expected total is taken from the disk, not from the size fields, and covers every listed
    // file, sidecars included. The two skipped files are not in it.
    std::uint64_t bytes = 0;
    for (const auto& file : info.files)
        bytes += fs::file_size(card / file.rel);
    EXPECT_EQ(info.bytes, bytes);
    EXPECT_EQ(info.first_ms, FixtureCard::kJpegShotMs);
    EXPECT_EQ(info.last_ms, FixtureCard::mtime_of(7) * 1000) << "the clip; sidecars do not count";
    // Samples 0, 1 and 2 of the three photos; the unreadable one adds nothing.
    EXPECT_EQ(info.cameras, (std::vector<std::string>{"ACME X1", "Acme Z100"}));
    EXPECT_EQ(info.root, card.string());
    EXPECT_EQ(info.label, "card");
    // Two workers is the answer when the bus is unknown; the fingerprint test below gets one for
    // an SD slot.
    EXPECT_EQ(info.workers, 2u) << "nothing known of the volume";
    EXPECT_EQ(info.volume.bus, CardBus::unknown);
}

TEST_F(CardScan, TheScanWritesNothing) {
    // Maps each path to its modification time, folders too. Comparing whole maps catches an added
    // or removed entry as well as a touched one. Links get a fixed empty time because
    // last_write_time follows them: it would read the target's time, or throw if the target is
    // gone.
    std::map<std::string, fs::file_time_type> before;
    for (const auto& e : fs::recursive_directory_iterator(card))
        before[e.path().string()] = fs::symlink_status(e.path()).type() == fs::file_type::symlink
                                        ? fs::file_time_type{}
                                        : fs::last_write_time(e.path());
    ASSERT_TRUE(scan_card(card, volumes));
    std::map<std::string, fs::file_time_type> after;
    for (const auto& e : fs::recursive_directory_iterator(card))
        after[e.path().string()] = fs::symlink_status(e.path()).type() == fs::file_type::symlink
                                       ? fs::file_time_type{}
                                       : fs::last_write_time(e.path());
    EXPECT_EQ(before, after);
}

TEST(CardScanEdges, EqualTimesSortByRelBytesAndEmptyCardsStillHaveAFingerprint) {
    TempDir dir("kesta-scan");
    FakeCardVolumes volumes;
    const fs::path card = dir / "c";
    // Three equal times leave the order to the bytes of the path: 'B' (0x42) comes before 'a'
    // (0x61) and 'b' (0x62). An order that ignored case would put a.jpg first. Two of the names
    // differ only in case, so the test needs a file system that keeps them apart.
    for (const char* name : {"a.jpg", "B.JPG", "b.jpg"}) {
        write_file(card / "DCIM" / "100" / name, random_bytes(10, 1));
        // One nanosecond short of the next second: rounding to milliseconds would give kBaseMtime
        // * 1000 + 1000, cutting gives 999.
        set_mtime(card / "DCIM" / "100" / name, kBaseMtime, 999'999'999);
    }
    write_file(card / "DCIM" / "100" / "old.jpg", random_bytes(10, 2));
    set_mtime(card / "DCIM" / "100" / "old.jpg", -5); // before the epoch: 0
    auto info = scan_card(card, volumes);
    ASSERT_TRUE(info);
    std::vector<std::string> rels;
    for (const auto& f : info->files)
        rels.push_back(f.rel);
    EXPECT_EQ(rels, (std::vector<std::string>{"DCIM/100/old.jpg", "DCIM/100/B.JPG", "DCIM/100/a.jpg",
                                              "DCIM/100/b.jpg"}));
    // The time before the epoch is raised to 0 rather than kept negative, which still sorts
    // old.jpg ahead of the others.
    EXPECT_EQ(info->files[0].mtime_ms, 0);
    EXPECT_EQ(info->files[1].mtime_ms, kBaseMtime * 1000 + 999) << "nanoseconds cut to milliseconds";
    EXPECT_TRUE(info->cameras.empty());

    // Only hidden entries: nothing listed or counted, and still a fingerprint.
    const fs::path empty = dir / "empty";
    // The photo has an ordinary name and lies in a hidden folder, so the folder itself must not be
    // entered; the second file is hidden by its own name.
    write_file(empty / ".hidden" / "x.jpg", random_bytes(4, 3));
    write_file(empty / "._x.jpg", random_bytes(4, 3));
    auto none = scan_card(empty, volumes);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->files.empty());
    EXPECT_EQ(none->skipped_other, 0u);
    EXPECT_EQ(none->photos + none->videos + none->bytes, 0u);
    // With no photo or video there is no first or last time. The empty optional keeps that apart
    // from 0, which is a valid time.
    EXPECT_EQ(none->first_ms, std::nullopt);
    EXPECT_EQ(none->last_ms, std::nullopt);
    EXPECT_TRUE(none->cameras.empty());
    // One letter for the source and 16 hex digits of hash. The letter is 'p', for a path, as no
    // volume here has a UUID.
    EXPECT_EQ(none->fingerprint.size(), 17u);
    EXPECT_EQ(none->fingerprint[0], 'p');
}

TEST(CardScanEdges, RootErrorsAreAnsweredUnchanged) {
    TempDir dir("kesta-scan");
    FakeCardVolumes volumes;
    auto missing = scan_card(dir / "missing", volumes);
    ASSERT_FALSE(missing);
    // The system's own message comes through with nothing added, so a change of wording in
    // scan_card breaks this on purpose.
    EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);

    // A valid photo, so the refusal comes from the root not being a folder and not from the
    // content.
    write_file(dir / "file.jpg", tiny_jpeg());
    auto file = scan_card(dir / "file.jpg", volumes);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text, "not a folder");
    EXPECT_EQ(file.error().code, std::errc::invalid_argument);

    // A link to a folder is followed at the root.
    fs::create_directories(dir / "real" / "DCIM");
    write_file(dir / "real" / "DCIM" / "a.jpg", tiny_jpeg());
    // This differs from links found inside a card, which the fixture test shows are left out of
    // the list.
    fs::create_directory_symlink(dir / "real", dir / "link");
    auto linked = scan_card(dir / "link", volumes);
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->files.size(), 1u);
}

TEST(CardScanEdges, ClassifyAndStemKey) {
    struct Case {
        const char* name;
        CardFileKind kind;
    };
    // Extensions match in either case. A name that is all extension (".xmp") or has none
    // ("README") is Other, and so is "x.xmp\xff", where one stray byte after a known extension is
    // enough to spoil the match.
    const Case cases[] = {
        {"IMG_0001.CR3", CardFileKind::Photo}, {"a.HEIC", CardFileKind::Photo},
        {"a.tif", CardFileKind::Photo},        {"C0001.MP4", CardFileKind::Video},
        {"a.wav", CardFileKind::Audio},        {"a.XMP", CardFileKind::Sidecar},
        {"a.thm", CardFileKind::Sidecar},      {"a.SRT", CardFileKind::Sidecar},
        {"CLIP.LRF", CardFileKind::Sidecar},   {"x.webp", CardFileKind::Other},
        {"x.gif", CardFileKind::Other},        {"x.pdf", CardFileKind::Other},
        {"Thumbs.db", CardFileKind::Other},    {".xmp", CardFileKind::Other},
        {"README", CardFileKind::Other},       {"x.xmp\xff", CardFileKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify(c.name), c.kind) << c.name;

    // The key is the folder as written plus the stem in lower case; files with equal keys share a
    // shot time.
    EXPECT_EQ(stem_key("DCIM/100/IMG_0001.CR3"),
              (std::pair<std::string, std::string>{"DCIM/100", "img_0001"}));
    // Just the last extension is cut, and a file at the root has an empty folder.
    EXPECT_EQ(stem_key("a.b.JPG"), (std::pair<std::string, std::string>{"", "a.b"}));
    // A leading dot does not start an extension, otherwise the stem would be empty.
    EXPECT_EQ(stem_key("D/.hidden"), (std::pair<std::string, std::string>{"D", ".hidden"}));
    // Lower-casing ASCII letters alone would give "ÉtÉ" and miss the match with "été".
    EXPECT_EQ(stem_key("D/ÉTÉ.JPG"), (std::pair<std::string, std::string>{"D", "été"}))
        << "full lower-casing";
}

TEST(CardScanEdges, ShotTimesLendOnlyToTheSameFolderAndStem) {
    TempDir dir("kesta-scan");
    FakeCardVolumes volumes;
    const fs::path card = dir / "c";
    // Three spellings in folder A come down to one key, ("A", "été"); the file in B has the same
    // stem under another folder. The photo alone carries a capture time.
    write_file(card / "A" / "Été.JPG", camera_jpeg({"ACME", "Z100", "2024:05:01 10:00:00", "+00:00"}));
    write_file(card / "A" / "ÉTÉ.WAV", random_bytes(8, 1));
    write_file(card / "A" / "été.xmp", random_bytes(8, 1));
    write_file(card / "B" / "été.xmp", random_bytes(8, 1));
    // All three borrowers get the same modification time, so a difference between them can come
    // from the folder alone.
    for (const char* rel : {"A/ÉTÉ.WAV", "A/été.xmp", "B/été.xmp"})
        set_mtime(card / rel, kBaseMtime);
    auto info = scan_card(card, volumes);
    ASSERT_TRUE(info);
    auto f = by_rel(*info);
    const std::int64_t shot = 1714557600000; // 2024-05-01T10:00:00Z
    EXPECT_EQ(f["A/Été.JPG"].shot_ms, shot);
    EXPECT_EQ(f["A/ÉTÉ.WAV"].shot_ms, shot);
    EXPECT_EQ(f["A/été.xmp"].shot_ms, shot);
    EXPECT_EQ(f["B/été.xmp"].shot_ms, kBaseMtime * 1000);
    // The sound file borrowed a time just as the sidecar did: lending is not limited to sidecars.
    EXPECT_EQ(f["A/ÉTÉ.WAV"].kind, CardFileKind::Audio);
}

TEST(CardScanEdges, TheResultDoesNotDependOnTheNumberOfThreads) {
    TempDir dir("kesta-scan");
    const fs::path card = dir / "c";
    std::vector<CardFile> files;
    // Forty photos one second apart, 10:00:00 to 10:00:39, so a time given to the wrong entry
    // shows. The XMP entries exist in the list and not on disk, so their time has to come from the
    // photo of the same stem.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "IMG_" + std::to_string(1000 + i);
        const std::string time =
            "2024:05:01 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i % 60);
        write_file(card / "D" / (name + ".JPG"),
                   camera_jpeg({"ACME", "Z", time, "+00:00"}, std::nullopt, static_cast<unsigned>(i)));
        files.push_back(CardFile{"D/" + name + ".JPG", 0, 5, 5, false, CardFileKind::Photo, 0});
        files.push_back(CardFile{"D/" + name + ".XMP", 0, 5, 5, false, CardFileKind::Sidecar, 0});
    }
    // fill_shot_times changes the list in place, so each run starts from its own copy. The run
    // with one worker is the reference.
    std::vector<CardFile> one = files;
    fill_shot_times(card, one, 1);
    // The 80 entries divide evenly by 2 and 4 but not by 7.
    for (std::uint64_t workers : {2u, 4u, 7u}) {
        std::vector<CardFile> many = files;
        fill_shot_times(card, many, workers);
        EXPECT_EQ(many, one) << workers;
    }
    // Entries were added in pairs, so index 1 is the sidecar of the photo at index 0. Without
    // these two checks, runs that all did nothing would also agree.
    EXPECT_EQ(one[1].shot_ms, one[0].shot_ms);
    EXPECT_EQ(one[0].shot_ms, 1714557600000);
}

TEST(ShotTime, CaptureTextsGiveEpochMilliseconds) {
    // Texts without an offset are read in the local zone. Fixing the zone makes the expected
    // values the same on every machine: here 7 hours, or 25'200'000 ms, before the same text read
    // as UTC.
    ScopedTz tz("Asia/Ho_Chi_Minh");
    const std::int64_t z = 1714558830000; // 2024-05-01T10:20:30Z
    struct Case {
        const char* text;
        // Empty means the text is refused. The epoch itself must give 0, not empty.
        std::optional<std::int64_t> ms;
    };
    // An offset is taken away to reach UTC: +07:00 subtracts 25'200'000 ms, -02:30 adds 9'000'000.
    // Days up to 31 and a second of 60 are accepted and run on: 31 February 2024 is two days past
    // the 29th, so 2 March, and 10:20:60 is 10:21:00. Month 0 or 13, day 32, hour 24, minute 60
    // and second 61 are refused, as are years outside 1970 to 2200, dates written with colons and
    // any text left over after the time.
    const Case cases[] = {
        {"2024-05-01T10:20:30Z", z},
        {"  2024-05-01T10:20:30Z\n", z},
        {"2024-05-01T10:20:30.5+07:00", z - 25'200'000},
        {"2024-05-01T10:20:30-02:30", z + 9'000'000},
        {"2024-05-01T10:20:30+0700", z - 25'200'000},
        {"2024-05-01 10:20", z - 30'000 - 25'200'000}, // local (+07:00), second 0
        {"2024-05-01T10:20:30", z - 25'200'000},       // local
        {"2024-05-01T10:20:30.123", z - 25'200'000},   // fraction dropped, local
        {"2024-02-31T00:00:00Z", 1709337600000},       // runs on to 2024-03-02
        {"2024-05-01T10:20:60Z", z + 30'000},
        {"1970-01-01T00:00:00Z", 0},
        {"2200-12-31T23:59:59Z", 7289654399000},
        {"1969-12-31T23:59:59", std::nullopt},
        {"2024-13-01T00:00:00", std::nullopt},
        {"2201-01-01T00:00:00Z", std::nullopt},
        {"2024-00-01T00:00:00Z", std::nullopt},
        {"2024-05-32T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T10:60:00Z", std::nullopt},
        {"2024-05-01T10:20:61Z", std::nullopt},
        {"2024:05:01 10:20:30", std::nullopt},
        {"2024-05-01T10:20:30 UTC", std::nullopt},
        {"2024-05-01T10:20:30+7", std::nullopt},
        {"2024-05-01X10:20", std::nullopt},
        {"2024-05-01T10:2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_shot_time(c.text), c.ms) << c.text;
}

TEST(ShotTime, LocalTimesAcrossAChangeOfOffsetUseTheTwoStepOffset) {
    ScopedTz tz("Europe/Berlin");
    // 02:30 does not exist on 2024-03-31 in Berlin: the first offset (+2 at 02:30Z) points to
    // 00:30Z, where the offset is +1.
    EXPECT_EQ(parse_shot_time("2024-03-31 02:30"), 1711848600000); // 2024-03-31T01:30:00Z
    EXPECT_EQ(parse_shot_time("2024-07-01 12:00"), 1719828000000); // 2024-07-01T10:00:00Z
    EXPECT_EQ(parse_shot_time("2024-01-15 12:00"), 1705316400000); // 2024-01-15T11:00:00Z
}

TEST(CameraName, MakeAndModelGiveOneName) {
    using O = std::optional<std::string>;
    struct Case {
        O make, model, name;
    };
    // The maker gives its first word, with a capital first letter and the rest in lower case,
    // unless the model already names it: "ACME" and "Z100" make "Acme Z100". Both texts are
    // trimmed, and one that is blank counts as absent. Without a model there is no name, whatever
    // the maker.
    const Case cases[] = {
        {"ACME CORPORATION", "ACME X1", "ACME X1"},
        {"ACME", "Z100", "Acme Z100"},
        {std::nullopt, "Z100", "Z100"},
        {"  ", " Z100 ", "Z100"},
        {"acme", "ACME Z100", "ACME Z100"}, // the model already names the maker, ASCII case ignored
        {"ACME", std::nullopt, std::nullopt},
        {"ACME", "   ", std::nullopt},
        {"\u00C9clair Works", "Z", "\u00C9clair Z"}, // only ASCII letters change case
    };
    for (const auto& c : cases)
        EXPECT_EQ(camera_name(c.make, c.model), c.name)
            << c.make.value_or("-") << "/" << c.model.value_or("-");
}

TEST(CardFingerprint, VolumeUuidOnCardMountsPathAndLabelElsewhere) {
    TempDir dir("kesta-fp");
    const fs::path media = dir / "media" / "u";
    const fs::path mount = media / "CARD";
    write_file(mount / "DCIM" / "100" / "a.jpg", tiny_jpeg());
    // media is the folder under which mounts count as cards; set() then registers CARD as mounted
    // there with its disk facts.
    FakeCardVolumes volumes({media});
    platform::DiskFacts facts;
    facts.name = "EOS_DIGITAL";
    facts.uuid = "3a2f-11c9";
    facts.protocol = "Secure Digital";
    volumes.set(mount, {true, facts});

    auto at_root = scan_card(mount, volumes);
    ASSERT_TRUE(at_root);
    // The volume's name wins over the folder name "CARD", and the UUID is hashed as its text
    // stands.
    EXPECT_EQ(at_root->label, "EOS_DIGITAL");
    EXPECT_EQ(at_root->fingerprint, "v" + xxh3_hex("3a2f-11c9"));
    EXPECT_EQ(at_root->workers, 1u) << "an SD slot";
    // xxhsum -H3 of the same bytes.
    write_text(dir / "uuid.txt", "3a2f-11c9");
    // The check above uses xxh3_hex on both sides, so it cannot show a wrong hash; this one asks
    // the xxhsum tool, which must be installed. If the tool cannot be run, sum stays empty and the
    // search below fails.
    auto sum = [&] {
        const std::string cmd = "xxhsum -H3 '" + (dir / "uuid.txt").string() + "'";
        std::FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        while (p && std::fgets(buf, sizeof buf, p))
            out += buf;
        if (p)
            ::pclose(p);
        return out;
    }();
    // substr(1) drops the "v", and the "= " in front ties the match to the start of the printed
    // hash.
    EXPECT_NE(sum.find("= " + at_root->fingerprint.substr(1)), std::string::npos) << sum;

    // The same card mounted under another name keeps its fingerprint.
    fs::rename(mount, media / "CARD1");
    // Renaming the folder does not tell the fake about it, so the old mount is marked as gone and
    // the new one gets the same facts.
    volumes.set(mount, {false, facts});
    volumes.set(media / "CARD1", {true, facts});
    auto again = scan_card(media / "CARD1", volumes);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fingerprint, at_root->fingerprint);

    // A folder on the card: its own name and a path fingerprint.
    auto dcim = scan_card(media / "CARD1" / "DCIM", volumes);
    ASSERT_TRUE(dcim);
    EXPECT_EQ(dcim->label, "DCIM");
    // The expected value needs the canonical path, since the temporary folder may itself be
    // reached through a link.
    const std::string canonical = fs::canonical(media / "CARD1" / "DCIM").string();
    // Path and label are hashed together with a newline between them. The card's UUID plays no
    // part for a folder below the mount.
    EXPECT_EQ(dcim->fingerprint, "p" + xxh3_hex(canonical + "\nDCIM"));
    // Reached through a link or with a trailing slash, the same folder.
    fs::create_directory_symlink(media / "CARD1" / "DCIM", dir / "DCIM");
    EXPECT_EQ(scan_card(dir / "DCIM", volumes)->fingerprint, dcim->fingerprint);

    // The path is made canonical before anything is read from it: through "..", ".", or a link of
    // another name, a card and a folder keep their label and fingerprint, and so their record.
    fs::create_directory_symlink(media / "CARD1", dir / "other-name");
    for (const fs::path& card :
         {media / "CARD1" / "DCIM" / "..", media / "." / "CARD1", dir / "other-name"}) {
        auto scanned = scan_card(card, volumes);
        ASSERT_TRUE(scanned) << card;
        EXPECT_EQ(scanned->label, "EOS_DIGITAL") << card;
        EXPECT_EQ(scanned->fingerprint, at_root->fingerprint) << card;
    }
    // The ".." after "100" needs that folder to exist, which a.jpg ensures. In the second path the
    // link is in the middle, not at the end.
    for (const fs::path& folder : {media / "CARD1" / "DCIM" / "100" / "..", dir / "other-name" / "DCIM"}) {
        auto scanned = scan_card(folder, volumes);
        ASSERT_TRUE(scanned) << folder;
        EXPECT_EQ(scanned->label, "DCIM") << folder;
        EXPECT_EQ(scanned->fingerprint, dcim->fingerprint) << folder;
    }

    // Without a UUID, a card mount gets the volume's name (empty here) and a path fingerprint.
    platform::DiskFacts bare;
    // Replaces the facts registered for the same mount, leaving it mounted but without name or
    // UUID.
    volumes.set(media / "CARD1", {true, bare});
    auto anonymous = scan_card(media / "CARD1", volumes);
    ASSERT_TRUE(anonymous);
    // The folder name "CARD1" is not used in place of the empty volume name, so the hashed text
    // ends in the newline.
    EXPECT_EQ(anonymous->label, "");
    EXPECT_EQ(anonymous->fingerprint, "p" + xxh3_hex(fs::canonical(media / "CARD1").string() + "\n"));

    // Called directly, card_label takes the last part of the path as it stands: a trailing slash
    // is ignored, while ".." is not resolved and gives an empty label. This is why scan_card has
    // to make the path canonical first.
    EXPECT_EQ(card_label("/", false, {}), "");
    EXPECT_EQ(card_label("/a/b/", false, {}), "b");
    EXPECT_EQ(card_label("/a/b/..", false, {}), "");
    EXPECT_EQ(xxh3_hex(""), "2d06800538d394c2");
}

} // namespace
} // namespace kesta::ingest::card
