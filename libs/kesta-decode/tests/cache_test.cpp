/*
 * Runs ThumbCache against real temporary folders. A typical test opens a cache, installs a decoder
 * that counts its calls or fails, makes requests, and then compares the returned bytes, the files
 * on disk and the number of decodes. Since cache_entry_name gives the path of an entry from the
 * source path, size, time, side and kind, tests can plant, damage or age an entry before asking
 * for it. The concurrent tests release their threads from a barrier and let the decoder sleep, so
 * that requests overlap.
 */
#include "raster_support.hpp"

#include "kesta/decode/cache.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/jpeg_scan.hpp"

#include <atomic>
#include <barrier>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace kesta::decode {
namespace {

using namespace testing;
using Bytes = testing::Bytes;
namespace fs = std::filesystem;

// A JPEG-looking answer that names the call it came from.
Bytes fake_jpeg(int n) {
    // Begins with the JPEG start marker and closes with the end marker FF D9, which the damaged
    // samples further down lack. Only the low eight bits of n survive, so numbers must stay below
    // 256 to be told apart.
    return {0xFF, 0xD8, 0xFF, 0xE0, static_cast<std::uint8_t>(n), 0xFF, 0xD9};
}

// The decoder holds a pointer to this object, so the counter must stay alive while requests run.
// Numbering starts at 1, and a second decode returns different bytes from the first, which makes
// an unwanted decode visible in the answer as well as in the count.
struct Counting {
    std::atomic<int> calls{0};
    ThumbCache::Decoder decoder() {
        return [this](const std::string&, std::uint32_t, PreviewMode) -> Result<Preview, DecodeError> {
            Preview p;
            p.jpeg = fake_jpeg(++calls);
            return p;
        };
    }
};

// A failed open is recorded as a test failure and returned as null, so tests about opening wrap
// the call in ASSERT_TRUE.
std::unique_ptr<ThumbCache> open_cache(const fs::path& dir, bool lru = false) {
    auto c = lru ? ThumbCache::open_lru(dir) : ThumbCache::open(dir);
    EXPECT_TRUE(c) << (c ? "" : c.error().text());
    return c ? std::move(*c) : nullptr;
}

// Counts at every depth, so the layout marker and leftover temporary files are included; tests
// compare against a count taken earlier or allow for the marker.
std::size_t count_files(const fs::path& dir) {
    std::size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(dir))
        n += e.is_regular_file();
    return n;
}

// The mask drops the file type bits and keeps the permission and special bits, so the result
// compares directly with values such as 0600.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// A negative offset makes the file look older. Access and modification time get the same value,
// and a failed assertion leaves only this helper, not the calling test.
void set_mtime(const fs::path& p, std::int64_t seconds_from_now) {
    timespec ts[2];
    ::clock_gettime(CLOCK_REALTIME, &ts[0]);
    ts[0].tv_sec += seconds_from_now;
    ts[1] = ts[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// The nanoseconds are zero, so the time in milliseconds is exactly seconds * 1000 and a test can
// write it into an entry name by hand.
void set_mtime_abs(const fs::path& p, std::int64_t seconds) {
    timespec ts[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

TEST(ThumbCacheKey, RecordHashesAndNames) {
    // Each argument byte has its own value, so a swapped field or a wrong byte order shows up. The
    // 22 bytes are a fixed 2, the one-byte first argument, two 8-byte values and a 4-byte value,
    // lowest byte first.
    const auto rec = cache_key_record(1, 0x0807060504030201ull, 0x1817161514131211ull, 0x24232221u);
    EXPECT_EQ(Bytes(rec.begin(), rec.end()),
              (Bytes{2,    1,    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x11,
                     0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x21, 0x22, 0x23, 0x24}));
    EXPECT_EQ(cache_path_hash(""), 0x2D06800538D394C2ull); // XXH3-64 of nothing, as published

    const std::string path = "/photos/Đám cưới/IMG_0001.CR3";
    auto hex = [](std::string_view s) {
        // Upper-case digits are refused: on a file system that distinguishes case they would name
        // another file.
        return std::all_of(s.begin(), s.end(),
                           [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
    };
    // The path, size and time stay the same through the loops, so the four names can differ only
    // in the eight digits after the dash, which must therefore depend on both side and kind.
    std::set<std::string> names;
    for (std::uint32_t side : {256u, 512u})
        for (std::uint8_t kind : {1, 2}) {
            const std::string name = cache_entry_name(path, 1000, 2000, side, kind);
            // "<2 hex>/<16 hex>-<8 hex>.jpg", the folder being the path hash's top byte.
            ASSERT_EQ(name.size(), 32u) << name;
            // A hash beginning with 3f gives "3f/3f...", so the folder can be worked out from the
            // path alone.
            EXPECT_EQ(name.substr(0, 3), name.substr(3, 2) + "/");
            EXPECT_EQ(name.substr(3, 16), fmt::format("{:016x}", cache_path_hash(path)));
            EXPECT_EQ(name[19], '-');
            EXPECT_TRUE(hex(name.substr(20, 8))) << name;
            EXPECT_EQ(name.substr(28), ".jpg");
            names.insert(name);
        }
    EXPECT_EQ(names.size(), 4u);
    // Bytes are taken as given: another spelling of the same name is another entry.
    EXPECT_NE(cache_path_hash("/a/e\xcc\x81.jpg"), cache_path_hash("/a/\xc3\xa9.jpg"));
}

TEST(ThumbCacheKey, ThumbnailOfAPngIsMadeOnceThenServedFromDisk) {
    TempDir tmp;
    auto cache = open_cache(tmp / "thumbs");
    write_bytes(tmp / "p.png", make_png(rgb_png(opaque(test_image(600, 400, 3)))));
    std::atomic<int> decodes{0};
    // Wraps the real decode_preview, so this test covers actual decoding and encoding while still
    // counting the calls.
    cache->set_decoder([&](const std::string& p, std::uint32_t s, PreviewMode m) {
        ++decodes;
        return decode_preview(p, s, m);
    });
    const std::string src = (tmp / "p.png").string();
    auto first = cache->get(src, 256, 1);
    ASSERT_TRUE(first) << first.error().text();
    auto sof = jpeg::walk_markers(*first).sof;
    ASSERT_TRUE(sof);
    // The 600 x 400 source is wider than high, so its width is what must come down to 256.
    EXPECT_EQ(std::max(sof->width, sof->height), 256u);

    struct stat st {};
    ASSERT_EQ(::stat(src.c_str(), &st), 0);
    // Nanoseconds are cut down to whole milliseconds, not rounded. The name must be built from the
    // same value the cache uses, or the entry would not be found below.
    const std::uint64_t mtime_ms = std::uint64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    const fs::path entry =
        tmp / "thumbs" / cache_entry_name(src, std::uint64_t(st.st_size), mtime_ms, 256, 1);
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(mode_of(entry), 0600u);
    // Taken before the second request: an unchanged file count and write time show that the hit
    // neither added a file nor rewrote the entry.
    const auto files = count_files(tmp / "thumbs");
    const auto written = fs::last_write_time(entry);

    auto second = cache->get(src, 256, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(count_files(tmp / "thumbs"), files);
    EXPECT_EQ(fs::last_write_time(entry), written);
    EXPECT_EQ(read_bytes(entry), *first);
}

TEST(ThumbCacheKey, DamagedEntriesAreRegeneratedAndReplaced) {
    TempDir tmp;
    auto cache = open_cache(tmp / "c");
    Counting counter;
    cache->set_decoder(counter.decoder());
    const fs::path entry = tmp / "c" / cache_entry_name("/src.png", 10, 20, 256, 1);
    // The samples are a start marker cut short, a header with no end marker, and plain text. Each
    // is written over the good entry left by the round before.
    for (const Bytes& damaged :
         {Bytes{0xFF, 0xD8, 0xFF}, Bytes{0xFF, 0xD8, 0xFF, 0xE0}, Bytes{'t', 'e', 'x', 't', '!', '!'}}) {
        write_bytes(entry, damaged);
        // A new capture for each round, so the expected count of one warning does not include
        // those of earlier rounds.
        kesta::log::testing::LogCapture log;
        const int before = counter.calls;
        // The final true makes the cache take the given size and time as they are. /src.png need
        // not exist, which is why many tests can use invented paths; with false, a miss goes on to
        // look at the file.
        auto r = cache->get_or_make("/src.png", 10, 20, 256, 1, true);
        ASSERT_TRUE(r);
        EXPECT_EQ(counter.calls, before + 1);
        EXPECT_EQ(read_bytes(entry), *r);
        const auto warnings = log.messages(log::Level::Warn, "kesta_decode::cache");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("cache entry damaged, regenerating")) << warnings[0];
    }
}

TEST(ThumbCacheKey, StaleCallerValuesAndTheSourceOnDisk) {
    TempDir tmp;
    auto cache = open_cache(tmp / "c");
    Counting counter;
    cache->set_decoder(counter.decoder());
    const fs::path src = tmp / "a.png";
    // The size of 1234 bytes and the fixed time are the file's current values, and they differ
    // from the stale ones passed in below. The content is no picture, which does not matter to the
    // counting decoder.
    write_bytes(src, Bytes(1234, 7));
    set_mtime_abs(src, 1'700'000'000);

    // An entry made for the caller's (stale) values is used without looking at the file at all.
    write_bytes(tmp / "c" / cache_entry_name(src.string(), 99, 5, 256, 1), fake_jpeg(200));
    // With the source moved away, any attempt to read its metadata would fail, so a good answer
    // proves that the entry was found first.
    fs::rename(src, tmp / "moved");
    auto stale = cache->get_or_make(src.string(), 99, 5, 256, 1, false);
    ASSERT_TRUE(stale);
    EXPECT_EQ(*stale, fake_jpeg(200));
    // No entry and no file: the file's metadata is an Io error.
    auto missing = cache->get_or_make(src.string(), 98, 5, 256, 1, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), DecodeErrorKind::Io);
    fs::rename(tmp / "moved", src);

    // No entry for the stale values: the file's current values name the entry.
    write_bytes(tmp / "c" / cache_entry_name(src.string(), 1234, 1'700'000'000'000, 256, 1), fake_jpeg(201));
    // Size 98 has no entry, so the cache reads the file, finds 1234 bytes and the set time, and
    // looks again under that name.
    auto current = cache->get_or_make(src.string(), 98, 5, 256, 1, false);
    ASSERT_TRUE(current);
    EXPECT_EQ(*current, fake_jpeg(201));
    // Both good answers so far came from planted files, without a decode.
    EXPECT_EQ(counter.calls, 0);

    // A time before 1970 counts as 0.
    set_mtime_abs(src, -5);
    // Unlike get_or_make, get takes no size or time and reads them from the file. The -5 seconds
    // must become 0 in the name rather than wrap round to a huge unsigned number.
    auto old = cache->get(src.string(), 256, 1);
    ASSERT_TRUE(old);
    EXPECT_TRUE(fs::exists(tmp / "c" / cache_entry_name(src.string(), 1234, 0, 256, 1)));
}

TEST(ThumbCacheKey, PassThroughWritesNothingAndWriteFailuresStillAnswer) {
    TempDir tmp;
    auto cache = open_cache(tmp / "c");
    // The passthrough flag tells the cache that these bytes are not worth an entry: they are
    // returned but not written.
    cache->set_decoder([](const std::string&, std::uint32_t, PreviewMode) -> Result<Preview, DecodeError> {
        Preview p;
        p.jpeg = fake_jpeg(1);
        p.passthrough = true;
        return p;
    });
    const auto before = count_files(tmp / "c");
    auto r = cache->get_or_make("/x.jpg", 1, 2, 256, 1, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, fake_jpeg(1));
    EXPECT_EQ(count_files(tmp / "c"), before);

    Counting counter;
    cache->set_decoder(counter.decoder());
    // A deleted sub-folder comes back on write.
    const std::string name = cache_entry_name("/y.png", 1, 2, 256, 2);
    // The first two characters of an entry name are its sub-folder, so this removes the place
    // where the entry is about to go.
    fs::remove_all(tmp / "c" / name.substr(0, 2));
    ASSERT_TRUE(cache->get_or_make("/y.png", 1, 2, 256, 2, true));
    EXPECT_TRUE(fs::exists(tmp / "c" / name));

    // A sub-folder that cannot hold files: logged, bytes answered, nothing left behind.
    const std::string z = cache_entry_name("/z.png", 1, 2, 256, 2);
    fs::remove_all(tmp / "c" / z.substr(0, 2));
    // A plain file now has the sub-folder's name, so a path below it can be neither opened nor
    // created.
    write_bytes(tmp / "c" / z.substr(0, 2), Bytes{1});
    kesta::log::testing::LogCapture log;
    auto w = cache->get_or_make("/z.png", 1, 2, 256, 2, true);
    ASSERT_TRUE(w);
    // This is the counter's second call, after the one for /y.png, so the answer is the newly
    // decoded picture and not an earlier one.
    EXPECT_EQ(*w, fake_jpeg(counter.calls));
    // The entry cannot be read there either, which is its own warning.
    const auto warnings = log.messages(log::Level::Warn, "kesta_decode::cache");
    // The order follows the request: the failed read comes before the decode, the failed write
    // after it.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[0].starts_with("cache read failed, regenerating")) << warnings[0];
    EXPECT_TRUE(warnings[1].starts_with("cache write failed file=")) << warnings[1];
}

TEST(ThumbCacheKey, TemporaryFilesAreNotFollowedThroughLinks) {
    TempDir tmp;
    auto cache = open_cache(tmp / "c");
    Counting counter;
    cache->set_decoder(counter.decoder());
    // Links planted at the names a temporary once had (it now carries a random part as well)
    // neither receive the bytes nor keep the entry from being written.
    const std::string name = cache_entry_name("/v.png", 1, 2, 256, 1);
    const fs::path folder = tmp / "c" / name.substr(0, 2);
    const std::string file = fs::path(name).filename().string();
    // The links dangle, since the victim does not exist. Writing through one of them would create
    // it, and that is what the check below looks for.
    for (int seq = 1; seq <= 3; ++seq)
        fs::create_symlink(tmp / "victim", folder / fmt::format(".{}.{}.{}.tmp", file, ::getpid(), seq));
    kesta::log::testing::LogCapture log;
    auto r = cache->get_or_make("/v.png", 1, 2, 256, 1, true);
    ASSERT_TRUE(r);
    EXPECT_FALSE(fs::exists(tmp / "victim"));
    EXPECT_TRUE(log.messages(log::Level::Warn, "kesta_decode::cache").empty());
    // is_regular_file follows links and would also accept a link to a file, so the next check is
    // needed to show that the entry itself is a file.
    EXPECT_TRUE(fs::is_regular_file(folder / file));
    EXPECT_FALSE(fs::is_symlink(folder / file));
}

TEST(ThumbCacheFlight, SixtyFourRequestsForOneEntryDecodeOnce) {
    TempDir tmp;
    auto cache = open_cache(tmp / "c");
    std::atomic<int> calls{0};
    cache->set_decoder([&](const std::string&, std::uint32_t, PreviewMode) -> Result<Preview, DecodeError> {
        ++calls;
        // Give the others time to queue behind this flight; the count holds either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Preview p;
        p.jpeg = fake_jpeg(42);
        return p;
    });
    constexpr int kThreads = 64;
    // Holds the threads until all 64 have arrived, so that their requests start close together.
    std::barrier start(kThreads);
    // Each thread writes only its own slot, so no lock is needed. A failed request leaves its slot
    // empty and fails the comparison at the end.
    std::vector<Bytes> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto r = cache->get_or_make("/one.png", 5, 6, 256, 1, true);
            if (r)
                got[i] = std::move(*r);
        });
    for (auto& t : threads)
        t.join();
    // A request that arrives during the decode waits for its result, and one that arrives later
    // finds the entry on disk, so neither adds a call.
    EXPECT_EQ(calls, 1);
    for (const auto& g : got)
        EXPECT_EQ(g, fake_jpeg(42));
}

// A success is handed to the waiting requests, but a failure is not: each of the eight decodes
// again and gets an error of its own. A passing fault in one request thus does not decide the
// others.
TEST(ThumbCacheFlight, AFailedDecodeIsNotSharedNorCached) {
    TempDir tmp;
    auto cache = open_cache(tmp / "c");
    std::atomic<int> calls{0};
    cache->set_decoder([&](const std::string&, std::uint32_t, PreviewMode) -> Result<Preview, DecodeError> {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return fail(DecodeError::corrupt("bad"));
    });
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            auto r = cache->get_or_make("/bad.png", 5, 6, 256, 1, true);
            // Compares the whole error, so the decoder's own message has to reach the caller.
            if (!r && r.error() == DecodeError::corrupt("bad"))
                ++errors;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(errors, kThreads);
    EXPECT_EQ(calls, kThreads); // every request decoded for itself
    EXPECT_FALSE(fs::exists(tmp / "c" / cache_entry_name("/bad.png", 5, 6, 256, 1)));
}

TEST(ThumbCacheFlight, SharingSwitchedOffDecodesEveryMiss) {
    // The switch is read once per process: the check runs in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program afresh for the child, so the variable is set
    // before the cache first reads it. The child reports by exit status: 0 when all eight requests
    // decoded, 1 otherwise.
    EXPECT_EXIT(
        {
            ::setenv("ZELVIK_CACHE_SHARE", "0", 1);
            TempDir tmp;
            auto cache = ThumbCache::open(tmp / "c");
            std::atomic<int> calls{0};
            (*cache)->set_decoder(
                [&](const std::string&, std::uint32_t, PreviewMode) -> Result<Preview, DecodeError> {
                    ++calls;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    Preview p; // passed through: nothing on disk to find later
                    p.jpeg = fake_jpeg(1);
                    p.passthrough = true;
                    return p;
                });
            std::barrier start(8);
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&] {
                    start.arrive_and_wait();
                    (void)(*cache)->get_or_make("/same.jpg", 1, 2, 256, 1, true);
                });
            for (auto& t : threads)
                t.join();
            std::_Exit(calls == 8 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ThumbCacheOpen, FreshFolderIsPrivateWithSubFoldersAndMarker) {
    TempDir tmp;
    const fs::path dir = tmp / "cache" / "thumbs";
    ASSERT_TRUE(open_cache(dir));
    std::size_t entries = 0;
    for (auto& e : fs::directory_iterator(dir)) {
        ++entries;
        (void)e;
    }
    // 256 sub-folders, 00 to ff, plus the layout-2 marker.
    EXPECT_EQ(entries, 257u);
    EXPECT_TRUE(fs::is_regular_file(dir / "layout-2"));
    EXPECT_TRUE(fs::is_directory(dir / "00"));
    EXPECT_TRUE(fs::is_directory(dir / "ff"));
    EXPECT_EQ(mode_of(dir), 0700u);

    // Reopening narrows a widened mode and brings back a deleted sub-folder.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    // The marker is still there at this point, so opening must check the sub-folders even when the
    // layout is already current.
    fs::remove_all(dir / "7f");
    ASSERT_TRUE(open_cache(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_TRUE(fs::is_directory(dir / "7f"));
}

TEST(ThumbCacheOpen, PreviousLayoutIsClearedOnceAndOnlyExactly) {
    TempDir tmp;
    const fs::path dir = tmp / "old";
    // The previous layout is recognised by its full set of 256 sub-folders, so they must all exist
    // before the cache is opened.
    for (unsigned i = 0; i < 256; ++i)
        fs::create_directories(dir / fmt::format("{:02x}", i));
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
    write_bytes(dir / "00" / "00ab456789abcdef.jpg", jpeg);                 // old entry: deleted
    write_bytes(dir / "00" / "00ab456789abcde0.jpg", Bytes{'t', 'x', 't'}); // not a JPEG: stays
    write_bytes(dir / "00" / "00ab456789abcdef0.jpg", jpeg);                // 17 digits: stays
    write_bytes(dir / "00" / "01ab456789abcdef.jpg", jpeg);                 // wrong folder: stays
    write_bytes(dir / "00" / "00ab456789abcdef-01234567.jpg", jpeg);        // current name: stays
    // A hidden item does not count against the previous layout: the old entry is still cleared
    // although the folder now holds 257 items.
    fs::create_directories(dir / ".hidden");
    ASSERT_TRUE(open_cache(dir));
    EXPECT_FALSE(fs::exists(dir / "00" / "00ab456789abcdef.jpg"));
    for (const char* kept : {"00ab456789abcde0.jpg", "00ab456789abcdef0.jpg", "01ab456789abcdef.jpg",
                             "00ab456789abcdef-01234567.jpg"})
        EXPECT_TRUE(fs::exists(dir / "00" / kept)) << kept;

    // With the marker present nothing is cleared again.
    write_bytes(dir / "00" / "00ab456789abcdef.jpg", jpeg);
    ASSERT_TRUE(open_cache(dir));
    EXPECT_TRUE(fs::exists(dir / "00" / "00ab456789abcdef.jpg"));

    // A stray 257th item means the folder is not the previous layout: nothing is deleted.
    const fs::path dir2 = tmp / "stray";
    for (unsigned i = 0; i < 256; ++i)
        fs::create_directories(dir2 / fmt::format("{:02x}", i));
    write_bytes(dir2 / "notes", Bytes{'x'});
    write_bytes(dir2 / "00" / "00ab456789abcdef.jpg", jpeg);
    ASSERT_TRUE(open_cache(dir2));
    EXPECT_TRUE(fs::exists(dir2 / "00" / "00ab456789abcdef.jpg"));
    // The marker is written even though nothing was cleared, so later opens treat the folder as
    // current.
    EXPECT_TRUE(fs::exists(dir2 / "layout-2"));

    // Something in the way of the folder is an Io error.
    write_bytes(tmp / "file", Bytes{'x'});
    // Calls open directly, because open_cache would record the expected failure as a failure of
    // the test.
    auto bad = ThumbCache::open(tmp / "file");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), DecodeErrorKind::Io);
}

TEST(ThumbCacheTrim, DeletesOldestDownToNinetyPercent) {
    TempDir tmp;
    auto cache = open_cache(tmp / "c");
    // Twelve 100,000-byte entries in several sub-folders, one second apart, oldest first.
    std::vector<fs::path> entries;
    // Entry 0 is 1000 seconds old and entry 11 is 989, so the index is also the order of deletion.
    // That order has to hold across sub-folders, not only inside one.
    for (int i = 0; i < 12; ++i) {
        const fs::path p = tmp / "c" / cache_entry_name(fmt::format("/p{}.png", i), 1, 2, 256, 1);
        write_bytes(p, Bytes(100'000, 0xFF));
        set_mtime(p, -1000 + i);
        entries.push_back(p);
    }
    write_bytes(tmp / "c" / "00" / "other.dat", Bytes(500'000, 1)); // not an entry: ignored

    auto exact = cache->trim(1'200'000);
    ASSERT_TRUE(exact);
    // The fields are files, bytes, remaining and removed. A total equal to the limit is within it,
    // so nothing is deleted, and the 500,000 bytes of other.dat are not in the sum.
    EXPECT_EQ(*exact, (TrimReport{12, 1'200'000, 1'200'000, 0}));

    // 1,200,000 bytes exceed the limit, so deletion runs down to 90 percent of it: 900,000 bytes,
    // reached after three entries. Stopping at the limit itself would have removed only two.
    auto report = cache->trim(1'000'000);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->files, 12u);
    EXPECT_EQ(report->bytes, 1'200'000u);
    EXPECT_EQ(report->remaining, 900'000u);
    EXPECT_EQ(report->removed, 3u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(fs::exists(entries[i]), i >= 3) << i;
    EXPECT_TRUE(fs::exists(tmp / "c" / "00" / "other.dat"));
}

TEST(ThumbCacheTrim, TemporaryFilesOlderThanAMinuteAndLruOrder) {
    TempDir tmp;
    auto cache = open_cache(tmp / "c", true);
    const fs::path old_tmp = tmp / "c" / "0a" / ".x.jpg.1.1.tmp";
    const fs::path young_tmp = tmp / "c" / "0a" / ".x.jpg.1.2.tmp";
    const fs::path future_tmp = tmp / "c" / "0a" / ".x.jpg.1.3.tmp";
    for (const auto& p : {old_tmp, young_tmp, future_tmp})
        write_bytes(p, Bytes(10, 0));
    // One second past the minute is enough for deletion. The temporary of 30 seconds may belong to
    // a write still under way, and one dated in the future has no age that exceeds a minute.
    set_mtime(old_tmp, -61);
    set_mtime(young_tmp, -30);
    set_mtime(future_tmp, 3600);

    Counting counter;
    cache->set_decoder(counter.decoder());
    std::vector<fs::path> entries;
    for (int i = 0; i < 4; ++i) {
        const std::string src = fmt::format("/l{}.png", i);
        ASSERT_TRUE(cache->get_or_make(src, 1, 2, 256, 1, true));
        entries.push_back(tmp / "c" / cache_entry_name(src, 1, 2, 256, 1));
        // The time is set after the entry is written, since writing would replace it. The entries
        // become 500 to 497 seconds old, oldest first.
        set_mtime(entries.back(), -500 + i);
    }
    // Reading the oldest entry makes it the most recently used.
    ASSERT_TRUE(cache->get_or_make("/l0.png", 1, 2, 256, 1, true));
    // Four decodes for five requests: the last was answered from disk, which is the kind of use
    // that refreshes an entry in a cache opened with open_lru.
    EXPECT_EQ(counter.calls, 4);

    const std::uint64_t size = fs::file_size(entries[0]);
    // Entries are 7 bytes, so the limit is 21 and the target 18.9. From 28 bytes, one deletion
    // leaves 21, still too much, and the second leaves 14. With l0 refreshed, the two oldest are
    // l1 and l2.
    auto report = cache->trim(size * 3); // target 2.7 entries: keep two
    ASSERT_TRUE(report);
    // The deleted temporary is not part of this number, which counts entries.
    EXPECT_EQ(report->removed, 2u);
    EXPECT_TRUE(fs::exists(entries[0]));
    EXPECT_FALSE(fs::exists(entries[1]));
    EXPECT_FALSE(fs::exists(entries[2]));
    EXPECT_TRUE(fs::exists(entries[3]));
    EXPECT_FALSE(fs::exists(old_tmp));
    EXPECT_TRUE(fs::exists(young_tmp));
    EXPECT_TRUE(fs::exists(future_tmp));
}

TEST(ThumbCacheInvalidate, RemovesEveryEntryOfOneSourceOnly) {
    TempDir tmp;
    auto cache = open_cache(tmp / "c");
    Counting counter;
    cache->set_decoder(counter.decoder());
    const std::string src = "/photos/a.jpg";
    // The time passed in changes with the side, 276 and 1460, so the four entries come from two
    // states of the source. invalidate gets only the path and must find them all.
    for (std::uint32_t side : {256u, 1440u})
        for (std::uint8_t kind : {1, 2})
            ASSERT_TRUE(cache->get_or_make(src, 10, 20 + side, side, kind, true));
    const std::string name = cache_entry_name(src, 10, 276, 256, 1);
    const fs::path folder = tmp / "c" / name.substr(0, 2);
    // Another source's entry in the same sub-folder.
    const fs::path neighbour = folder / (name.substr(3, 2) + "00000000000000-00000000.jpg");
    write_bytes(neighbour, fake_jpeg(9));
    // Four entries of the source and the neighbour.
    EXPECT_EQ(count_files(folder), 5u);

    ASSERT_TRUE(cache->invalidate(src));
    EXPECT_EQ(count_files(folder), 1u);
    EXPECT_TRUE(fs::exists(neighbour));
    ASSERT_TRUE(cache->invalidate(src)); // nothing left: still fine

    fs::remove_all(folder);
    EXPECT_TRUE(cache->invalidate(src)); // a missing sub-folder is no error
}

// Sources whose entries share one sub-folder (the top byte of the path hash), and sources alone
// in theirs, found by trying names.
struct Sources {
    std::vector<std::string> shared; // three, in one sub-folder
    std::vector<std::string> alone;  // two, each in a sub-folder no other source uses
};

// Searches by trial instead of fixing paths, so the tests do not depend on particular hash values.
// With 256 sub-folders, three paths must meet in one after at most 513 tries.
Sources pick_sources() {
    Sources s;
    std::map<unsigned, std::vector<std::string>> by_sub;
    for (int i = 0; s.shared.empty(); ++i) {
        std::string p = fmt::format("/shoot/{}.jpg", i);
        // The top eight bits of the hash give the sub-folder number, the same value that the first
        // two digits of an entry name show.
        auto& group = by_sub[static_cast<unsigned>(cache_path_hash(p) >> 56)];
        group.push_back(std::move(p));
        if (group.size() == 3)
            s.shared = group;
    }
    const unsigned shared_sub = static_cast<unsigned>(cache_path_hash(s.shared[0]) >> 56);
    // Starts with the shared folder. insert reports false for a number already present, so a path
    // is taken only when its folder is neither the shared one nor that of the other lone source.
    std::set<unsigned> used{shared_sub};
    for (int i = 0; s.alone.size() < 2; ++i) {
        std::string p = fmt::format("/alone/{}.jpg", i);
        if (used.insert(static_cast<unsigned>(cache_path_hash(p) >> 56)).second)
            s.alone.push_back(std::move(p));
    }
    return s;
}

// Writes the four entries the cache makes for a source (two sizes, both kinds) under its names.
void fill_entries(const fs::path& dir, const std::string& src) {
    for (std::uint32_t side : {256u, 1440u})
        for (std::uint8_t kind : {1, 2})
            write_bytes(dir / cache_entry_name(src, 10, 20, side, kind), fake_jpeg(kind));
}

// Paths are relative to dir, so the contents of two caches in different folders can be compared
// directly.
std::set<std::string> files_under(const fs::path& dir) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out.insert(fs::relative(e.path(), dir).string());
    return out;
}

TEST(InvalidateMany, SameEffectAsInvalidatePerPath) {
    const Sources src = pick_sources();
    const std::string untouched = "/kept/other.jpg"; // has entries, not asked for
    const std::string never_cached = "/never/cached.jpg";
    // The asked paths: shared ones with a repeat, a lone source whose sub-folder is gone, and one
    // that was never cached.
    const std::vector<fs::path> asked{src.shared[0], src.alone[0], src.shared[2],
                                      src.shared[0], src.alone[1], never_cached};
    TempDir tmp;
    // Builds the same starting state in two folders, one for single calls and one for the batch,
    // so that a difference at the end can only come from the calls.
    auto fill = [&](const fs::path& dir) {
        auto cache = open_cache(dir);
        for (const auto& s : src.shared)
            fill_entries(dir, s);
        fill_entries(dir, src.alone[0]);
        fill_entries(dir, untouched);
        // Files that are no entry of an asked source although they start like one.
        const std::string prefix = cache_entry_name(src.shared[0], 10, 20, 256, 1).substr(0, 20);
        write_bytes(dir / (prefix + ".tmp"), fake_jpeg(7));
        write_bytes(dir / (prefix.substr(0, 3) + "F" + prefix.substr(4) + "-00000000.jpg"), fake_jpeg(7));
        // The sub-folder depends on the path alone, so the other arguments can be arbitrary here.
        fs::remove_all(dir / cache_entry_name(src.alone[1], 1, 1, 1, 1).substr(0, 2));
        return cache;
    };
    auto one_by_one = fill(tmp / "one");
    auto batched = fill(tmp / "many");
    ASSERT_EQ(files_under(tmp / "one"), files_under(tmp / "many"));

    // The repeated path is invalidated twice, and the second call finds nothing left, which counts
    // as success.
    for (const auto& p : asked)
        ASSERT_TRUE(one_by_one->invalidate(p.native()));
    const auto results = batched->invalidate_many(asked);
    // There is one result for each path asked, in the same order, with repeats included.
    ASSERT_EQ(results.size(), asked.size());
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_TRUE(results[i]) << asked[i] << ": " << results[i].error().text();

    const auto left = files_under(tmp / "many");
    EXPECT_EQ(left, files_under(tmp / "one"));
    // Searches for the 16 hash digits and the dash, whatever the side or kind. The count below is
    // 4 + 4 + 1, where the last is the capital F file, which ends in .jpg but is no entry.
    for (const auto& f : left)
        for (const auto& gone : {src.shared[0], src.shared[2], src.alone[0]})
            EXPECT_FALSE(f.ends_with(".jpg") &&
                         f.find(cache_entry_name(gone, 10, 20, 256, 1).substr(3, 17)) != std::string::npos)
                << f;
    // shared[1] and the untouched source keep their four entries each.
    EXPECT_EQ(
        std::count_if(left.begin(), left.end(), [](const std::string& f) { return f.ends_with(".jpg"); }),
        4 + 4 + 1);
    EXPECT_TRUE(batched->invalidate_many({}).empty());
}

TEST(InvalidateMany, FailuresStayWithTheirSource) {
    const Sources src = pick_sources();
    TempDir tmp;
    auto cache = open_cache(tmp / "c");
    for (const auto& s : src.shared)
        fill_entries(tmp / "c", s);
    fill_entries(tmp / "c", src.alone[0]);
    // The lone source's sub-folder cannot be listed: a file stands in its place.
    const fs::path blocked = tmp / "c" / cache_entry_name(src.alone[0], 1, 1, 1, 1).substr(0, 2);
    fs::remove_all(blocked);
    write_bytes(blocked, fake_jpeg(1));

    // Digits and dash together match the four entries of this source and none of the others in the
    // same folder.
    const std::string refused = fmt::format("{:016x}-", cache_path_hash(src.shared[1]));
    std::atomic<int> refusals{0};
    // Replaces the deletion step: it refuses one source with a chosen error and really unlinks the
    // rest. Permissions on the folder could not single out one source, since all three share it.
    cache->set_remover([&](const fs::path& entry) -> std::error_code {
        if (entry.filename().string().starts_with(refused)) {
            ++refusals;
            return std::make_error_code(std::errc::permission_denied);
        }
        return ::unlink(entry.c_str()) == 0 ? std::error_code()
                                            : std::error_code(errno, std::system_category());
    });

    const std::vector<fs::path> asked{src.shared[0], src.shared[1], src.alone[0], src.shared[2]};
    const auto results = cache->invalidate_many(asked);
    // Results follow the order of asked, so index 1 is the refused source and index 2 the blocked
    // folder. The success at index 3 shows that work in the shared folder went on after the
    // refusal.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[0]);
    ASSERT_FALSE(results[1]);
    EXPECT_EQ(results[1].error().kind(), DecodeError::Kind::Io);
    EXPECT_NE(results[1].error().text().find("Permission denied"), std::string::npos)
        << results[1].error().text();
    ASSERT_FALSE(results[2]);
    EXPECT_EQ(results[2].error().kind(), DecodeError::Kind::Io);
    EXPECT_TRUE(results[3]);
    // The refused source stops at its first failure, as invalidate does, and keeps its entries.
    EXPECT_EQ(refusals.load(), 1);
    const fs::path shared_dir = tmp / "c" / cache_entry_name(src.shared[1], 1, 1, 1, 1).substr(0, 2);
    // The two other shared sources lost their eight entries; the four that remain belong to the
    // refused one.
    EXPECT_EQ(count_files(shared_dir), 4u);

    // invalidate goes through the same remover.
    ASSERT_FALSE(cache->invalidate(src.shared[1]));
    // One more refusal, not four: a single invalidate also stops at the first entry it cannot
    // delete.
    EXPECT_EQ(refusals.load(), 2);
}

// The small thumbnail comes from the larger entry: with the scan's warm-up and the page asking
// for both sizes at once, the source is decoded once, and the small one keeps the picture's shape.
TEST(ThumbCacheShrink, SmallEntryIsMadeFromTheLargerOneAndSharesItsDecode) {
    TempDir tmp;
    auto cache = open_cache(tmp / "c");
    std::atomic<int> calls{0};
    // Remembers the side the decoder was asked for, to show that a request for the small size
    // decodes at the larger one.
    std::atomic<std::uint32_t> asked{0};
    cache->set_decoder(
        [&](const std::string&, std::uint32_t side, PreviewMode) -> Result<Preview, DecodeError> {
            ++calls;
            asked = side;
            // Keeps the decode running long enough for both kinds of request to meet behind it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Preview p;
            p.jpeg = make_jpeg(test_image(512, 340));
            return p;
        });
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    // Filled with an error at first, so a slot that no thread wrote would fail the check below.
    std::vector<Result<Bytes, DecodeError>> got(kThreads, fail(DecodeError::no_preview()));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Half warm the larger entry, half ask for the small one.
            got[i] = i % 2 ? cache->get_or_make("/shot.jpg", 5, 6, 512, 1, true)
                           : cache->get_or_shrink("/shot.jpg", 5, 6, 256, 512, true);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(calls, 1);
    // Half of the requests wanted 256, yet the decoder was asked for 512: the small picture is
    // scaled from the larger entry.
    EXPECT_EQ(asked, 512u);
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(got[i]) << got[i].error().text();
        auto img = jpeg::decode_scaled(*got[i], 1024, std::nullopt, false, false, false);
        ASSERT_TRUE(img);
        // Odd threads asked for the larger entry. The small one halves both sides, 512 x 340 to
        // 256 x 170, so its shape is kept.
        EXPECT_EQ(std::pair(img->width, img->height), i % 2 ? std::pair(512u, 340u) : std::pair(256u, 170u));
    }
    EXPECT_TRUE(fs::exists(tmp / "c" / cache_entry_name("/shot.jpg", 5, 6, 256, 1)));
    EXPECT_TRUE(fs::exists(tmp / "c" / cache_entry_name("/shot.jpg", 5, 6, 512, 1)));

    // Both are served from disk from now on.
    cache->set_decoder([&](const std::string&, std::uint32_t, PreviewMode) -> Result<Preview, DecodeError> {
        ++calls;
        return fail(DecodeError::corrupt("decoded again"));
    });
    EXPECT_TRUE(cache->get_or_shrink("/shot.jpg", 5, 6, 256, 512, true));
    EXPECT_EQ(calls, 1);
}

TEST(ThumbCacheShrink, AFailureOfTheLargerEntryIsTheAnswerAndNothingIsCached) {
    TempDir tmp;
    auto cache = open_cache(tmp / "c");
    cache->set_decoder([](const std::string&, std::uint32_t, PreviewMode) -> Result<Preview, DecodeError> {
        return fail(DecodeError::corrupt("bad"));
    });
    // The small size has no decode of its own to fall back on, so the error from making the 512
    // entry is passed on unchanged.
    auto r = cache->get_or_shrink("/bad.jpg", 5, 6, 256, 512, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DecodeError::corrupt("bad"));
    EXPECT_EQ(count_files(tmp / "c"), 1u); // the layout marker alone
}

} // namespace
} // namespace kesta::decode
