// Model files checked against the manifest, and the cache that spares hashing an unchanged file.
#include "kesta/base/ascii.hpp"
#include "kesta/cull/verify.hpp"
#include "runtime_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;
using namespace kesta::cull::ml::manifest;
using namespace kesta::cull::testing;
using kesta::TempDir;
using kesta::log::Level;

// The name serves as file name, cache key and part of the expected error texts. hashed() spells it
// out again in its log prefix, so the two must change together.
constexpr std::string_view kYunet = "face_detection_yunet_2023mar.onnx";

// A pack folder with a real copy of the tiny face detector; the cache on, in the pack folder.
struct Pack {
    TempDir dir{"kesta-verify"};
    ModelEntry entry = *model_entry("yunet");
    std::string bytes = read_bytes(pack_files() / kYunet);

    // The cache settings are shared by the whole process, so they are set before the test's first
    // verify_model call. A test that wants another folder has to set it after building its Pack,
    // or this call overrides it.
    explicit Pack(bool cache = true) {
        CacheSettings::set(std::nullopt, cache);
        write_bytes(path(), bytes);
    }
    // Also undoes a folder the test set itself, so the next test starts with the cache off.
    ~Pack() { CacheSettings::set(std::nullopt, false); }
    fs::path path() const { return dir / kYunet; }
    fs::path cache() const { return dir / ".verified.json"; }
    std::uint64_t mtime_ns() const {
        struct stat st{};
        ::stat(path().c_str(), &st);
        // Seconds and nanoseconds joined into one count, the form a cache entry keeps: 5 s and 123
        // ns give 5000000123.
        return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
               static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    }
    // A new modification time, content untouched.
    void touch(long seconds_later) const {
        // The division drops the fraction of the second and the nanoseconds become 123: 1000.9 s
        // touched by 10 gives 1010.000000123 s. UTIME_OMIT leaves the access time as it is.
        const std::uint64_t now = mtime_ns();
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(now / 1'000'000'000u + seconds_later), 123}};
        ::utimensat(AT_FDCWD, path().c_str(), times, 0);
    }
    // Folds the three outcomes into one string: the error's text, "none" for a success without a
    // model, or a comparison with the bytes read when the Pack was built. A cache hit has to
    // deliver those bytes as well to give "ok".
    std::string verify_text() const {
        auto v = verify_model(dir.path(), "yunet");
        if (!v)
            return v.error().display();
        if (!*v)
            return "none";
        return std::string((*v)->bytes.begin(), (*v)->bytes.end()) == bytes ? "ok" : "other bytes";
    }
};

// Counts hash runs by their debug line, so it depends on that message's wording and target. The
// count runs on over the life of one LogLines; tests compare totals, not differences.
std::size_t hashed(const LogLines& log) {
    std::size_t n = 0;
    for (const auto& l : log.at(Level::Debug))
        if (l.message.starts_with("cull-ml: sha256 of face_detection_yunet_2023mar.onnx in ") &&
            l.target == "kesta_cull::ml::manifest")
            ++n;
    return n;
}

TEST(VerifyModel, LooksUpTheIdAndTheFile) {
    Pack pack;
    auto unknown = verify_model(pack.dir.path(), "nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(), "onnx runtime error: model 'nope' not in models-manifest.json");

    auto good = verify_model(pack.dir.path(), "yunet");
    ASSERT_TRUE(good && *good);
    EXPECT_EQ((*good)->path, pack.path());
    EXPECT_EQ((*good)->entry, pack.entry);
    EXPECT_EQ((*good)->bytes.size(), pack.bytes.size());

    // Unlike an unknown id, an absent file is no error but a success holding nothing, and a
    // directory under the model's name counts as absent too.
    fs::remove(pack.path());
    EXPECT_EQ(pack.verify_text(), "none");
    fs::create_directory(pack.path());
    EXPECT_EQ(pack.verify_text(), "none");
}

TEST(VerifyModel, WrongSizeOrContentIsAChecksumMismatch) {
    Pack pack;
    write_bytes(pack.path(), "0123456789");
    EXPECT_EQ(pack.verify_text(), fmt::format("model checksum mismatch for {} (size 10 instead of {})",
                                              kYunet, pack.bytes.size()));
    std::string altered = pack.bytes;
    // Flipping one bit keeps the size, so only the digest can give the change away; the single
    // hash counted below shows that it did.
    altered[altered.size() / 2] ^= 0x20;
    write_bytes(pack.path(), altered);
    LogLines log;
    EXPECT_EQ(pack.verify_text(), fmt::format("model checksum mismatch for {}", kYunet));
    EXPECT_EQ(hashed(log), 1u);
    // A failed check must leave no entry behind.
    EXPECT_FALSE(fs::exists(pack.cache()));
}

TEST(VerifyModel, CacheSparesTheHashOnlyWhileSizeAndTimeHold) {
    Pack pack;
    LogLines log;
    ASSERT_EQ(pack.verify_text(), "ok");
    EXPECT_EQ(hashed(log), 1u);
    auto cache = load_cache(pack.dir.path());
    ASSERT_EQ(cache.size(), 1u);
    // The entry is filed under the file name, not the id "yunet", and its digest is in lower case.
    EXPECT_EQ(cache.at(std::string(kYunet)),
              (CacheEntry{pack.bytes.size(), pack.mtime_ns(), kesta::ascii_lower(pack.entry.sha256)}));

    ASSERT_EQ(pack.verify_text(), "ok");
    EXPECT_EQ(hashed(log), 1u) << "unchanged file hashed again";

    // The content is the same, but a new time alone makes the entry stale; the fresh hash then
    // stores the new time.
    pack.touch(10);
    ASSERT_EQ(pack.verify_text(), "ok");
    EXPECT_EQ(hashed(log), 2u) << "touched file not hashed again";
    EXPECT_EQ(load_cache(pack.dir.path()).at(std::string(kYunet)).mtime_ns, pack.mtime_ns());

    // Other content of the same size under a new time is caught.
    std::string altered = pack.bytes;
    altered[7] ^= 0x01;
    write_bytes(pack.path(), altered);
    // Writing sets the time back to about now, so another touch(10) could land on the very time in
    // the cache, 123 ns included, and the size matches too. 20 keeps the two times apart.
    pack.touch(20);
    EXPECT_EQ(pack.verify_text(), fmt::format("model checksum mismatch for {}", kYunet));
}

TEST(VerifyModel, ManifestDigestCaseDoesNotMatter) {
    Pack pack(false);
    const auto upper = [](std::string s) {
        for (auto& c : s)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
        return s;
    };
    // A copy, so the manifest the other tests use keeps its own digests.
    Manifest shouted = *kesta::cull::ml::manifest::manifest();
    for (auto& m : shouted.models)
        m.sha256 = upper(m.sha256);
    const Kept kept(shouted);
    auto v = verify_model_in(kept, pack.dir.path(), "yunet");
    ASSERT_TRUE(v && *v) << error_of(v);
    EXPECT_EQ((*v)->entry.sha256, upper(pack.entry.sha256));
    // Makes sure upper() changed something: a digest of digits alone would let this test pass
    // without trying the case.
    EXPECT_NE((*v)->entry.sha256, pack.entry.sha256);
}

TEST(VerifyModel, CacheOffHashesEveryTimeAndWritesNothing) {
    Pack pack(false);
    LogLines log;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(pack.verify_text(), "ok");
    EXPECT_EQ(hashed(log), 2u);
    EXPECT_FALSE(fs::exists(pack.cache()));
}

TEST(VerifyCache, SetFolderHoldsTheFileAndItsParentsAreMade) {
    Pack pack;
    TempDir other("kesta-cache");
    const fs::path folder = other / "a" / "b";
    // Has to follow the Pack, whose constructor sets the folder to none. The pack folder is still
    // what gets passed to load_cache, yet the file is found in the set folder.
    CacheSettings::set(folder, true);
    EXPECT_EQ(cache_path(pack.dir.path()), folder / ".verified.json");
    ASSERT_EQ(pack.verify_text(), "ok");
    EXPECT_TRUE(fs::exists(folder / ".verified.json"));
    EXPECT_FALSE(fs::exists(pack.cache()));
    EXPECT_EQ(load_cache(pack.dir.path()).size(), 1u);
}

TEST(VerifyCache, AnythingButAWellFormedFileIsEmpty) {
    Pack pack;
    const std::string sha(64, 'a');
    const std::string good = R"({"x.onnx":{"size":1,"mtime_ns":2,"sha256":")" + sha + R"("}})";
    write_bytes(pack.cache(), good);
    // The control: this text loads, so the two cases below that append to it fail only for what
    // trails it.
    ASSERT_EQ(load_cache(pack.dir.path()).size(), 1u);
    // The one-letter digests are not what rejects these, since the last text of this test loads
    // with one. 18446744073709551616 is 2^64, one more than 64 bits hold.
    const std::string bad[] = {
        "",
        "{",
        "[]",
        R"({"x.onnx":{"size":1,"mtime_ns":2}})",
        R"({"x.onnx":{"size":1,"size":1,"mtime_ns":2,"sha256":"a"}})",
        R"({"x.onnx":{"size":"1","mtime_ns":2,"sha256":"a"}})",
        R"({"x.onnx":{"size":-1,"mtime_ns":2,"sha256":"a"}})",
        R"({"x.onnx":{"size":1.5,"mtime_ns":2,"sha256":"a"}})",
        R"({"x.onnx":{"size":1,"mtime_ns":18446744073709551616,"sha256":"a"}})",
        R"({"x.onnx":{"size":1,"mtime_ns":2,"sha256":null}})",
        good + " x",
        good + "{}",
    };
    for (const auto& text : bad) {
        write_bytes(pack.cache(), text);
        EXPECT_TRUE(load_cache(pack.dir.path()).empty()) << text;
    }
    // The largest time 64 bits hold still reads.
    write_bytes(pack.cache(), R"({"x.onnx":{"size":1,"mtime_ns":18446744073709551615,"sha256":"a"}})");
    EXPECT_EQ(load_cache(pack.dir.path()).at("x.onnx").mtime_ns, 18446744073709551615u);
}

TEST(VerifyCache, MalformedFileIsReplacedAndForeignEntriesStay) {
    {
        Pack pack;
        // Cut off in the middle of an entry: nothing of it is salvaged, so old.onnx is missing
        // from the new file.
        write_bytes(pack.cache(), R"({"old.onnx": {"size": 1)");
        ASSERT_EQ(pack.verify_text(), "ok");
        const auto cache = load_cache(pack.dir.path());
        ASSERT_EQ(cache.size(), 1u);
        EXPECT_TRUE(cache.contains(std::string(kYunet)));
    }
    {
        Pack pack;
        // No such file is in the folder, yet saving the detector's entry must carry this one over.
        const Cache foreign{{"gone.onnx", {3, 4, std::string(64, 'b')}}};
        save_cache(pack.dir.path(), foreign);
        ASSERT_EQ(pack.verify_text(), "ok");
        const auto cache = load_cache(pack.dir.path());
        ASSERT_EQ(cache.size(), 2u);
        EXPECT_EQ(cache.at("gone.onnx"), foreign.at("gone.onnx"));
        // Only the cache file: the temporary sibling is gone.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(pack.dir.path()))
            ++files;
        // The model and the cache file.
        EXPECT_EQ(files, 2u);
    }
}

TEST(VerifyCache, WrittenTextIsExact) {
    TempDir dir("kesta-cache");
    // No Pack here to set and reset the cache, so the test does both itself. The load at the end
    // runs with the cache off and still reads the file.
    CacheSettings::set(std::nullopt, true);
    // Listed out of order on purpose: "B.npy" is written first because 'B' (0x42) sorts before 'b'
    // (0x62). The size is the largest 64-bit value and must come out with every digit.
    const Cache cache{
        {"b.onnx", {18446744073709551615u, 0, std::string(64, 'f')}},
        {"B.npy",
         {2104448, 1734567890123456789u, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}},
    };
    save_cache(dir.path(), cache);
    CacheSettings::set(std::nullopt, false);
    const std::string golden =
        "{\n"
        "  \"B.npy\": {\n"
        "    \"size\": 2104448,\n"
        "    \"mtime_ns\": 1734567890123456789,\n"
        "    \"sha256\": \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
        "  },\n"
        "  \"b.onnx\": {\n"
        "    \"size\": 18446744073709551615,\n"
        "    \"mtime_ns\": 0,\n"
        "    \"sha256\": \"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\"\n"
        "  }\n"
        "}";
    EXPECT_EQ(read_bytes(dir / ".verified.json"), golden);
    EXPECT_EQ(load_cache(dir.path()), cache);
}

TEST(VerifyCache, EntryMatches) {
    // Half the digest is upper case and half lower, so it equals its lower-case form only when
    // case is ignored.
    const ModelEntry entry{"m", "t", "m.onnx", std::string(32, 'A') + std::string(32, 'b'), 10, true, {}};
    const std::string lower = std::string(32, 'a') + std::string(32, 'b');
    // Each failing row departs from the first in one value. The digest with a "0" added starts
    // with the right 64 characters, so comparing just a prefix would wrongly accept it.
    const struct {
        CacheEntry cached;
        std::uint64_t mtime;
        bool matches;
    } cases[] = {
        {{10, 5, lower}, 5, true},
        {{10, 5, entry.sha256}, 5, true},
        {{11, 5, lower}, 5, false},
        {{10, 5, lower}, 6, false},
        {{10, 5, std::string(64, 'a')}, 5, false},
        {{10, 5, lower + "0"}, 5, false},
        {{10, 5, ""}, 5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.cached.matches(entry, c.mtime), c.matches) << c.cached.size << " " << c.cached.sha256;
}

} // namespace
