// Camera, lens, duplicate and hash-count commands through the command road over real files, and
// the bounded hashing of duplicate_groups with an injected clock and hashing step.
#include "commands/library_facts.hpp"

#include "family_context.hpp"
#include "library_commands_support.hpp"

#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <random>

using namespace kesta;
using namespace kesta::app;
using core::testing::ItemRow;
using kesta::app::testing::Road;

namespace {

constexpr std::size_t kKiB = 1024;

// Bytes of a fixed pseudo-random pattern; the same seed gives the same bytes.
std::string pattern(std::size_t size, unsigned seed) {
    // std::mt19937's output sequence is fixed by the C++ standard, so a seed gives the same bytes
    // on every platform; the cast below keeps the low eight bits of each number.
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(rng());
    return out;
}

// Adds the facts commands to the road's router. The check is an EXPECT because gtest's ASSERT
// macros return from the function, which a constructor does not allow.
struct FactsRoad : Road {
    FactsRoad() {
        EXPECT_TRUE(register_library_fact_commands(router, kesta::app::testing::family_context(*this)));
    }

    // A file under the source folder (or `dir`) and an item for it with the file's size.
    std::int64_t file_item(const std::string& rel, const std::string& bytes, ItemRow row = {},
                           std::optional<std::filesystem::path> dir = {}) {
        // `dir` changes where the bytes are written, not which folder the row belongs to. A caller
        // using another folder must also set row.folder_id, or the row points into the source
        // folder.
        const auto path = dir.value_or(library.source) / rel;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before any command hashes the file.
        std::ofstream(path, std::ios::binary) << bytes;
        // A folder_id of zero means unset and falls back to the source folder.
        row.folder_id = row.folder_id ? row.folder_id : library.folder_id;
        row.rel_path = rel;
        row.size = static_cast<std::int64_t>(bytes.size());
        // The writer is held until the return, after the row is in, and is released before the
        // caller runs its next command.
        auto w = kesta::core::LibraryTesting::writer(*library.core_lib);
        return core::testing::insert_item(*w, row);
    }
    // Takes the expected hash from the file itself, so the tests need no hash literals. The file
    // must exist, since the error case is not handled.
    std::string hash_of(const std::string& rel) { return core::quick_hash(library.source / rel).value(); }
};

} // namespace

TEST(CameraLens, DistinctNamesOfLiveItemsCaseApart) {
    FactsRoad road;
    const auto f = road.library.folder_id;
    auto add = [&](std::string rel, std::optional<std::string> camera, std::optional<std::string> lens,
                   ItemRow row = {}) {
        // Inserts the row alone and writes no file: the names come from the row's columns.
        row.folder_id = f;
        row.rel_path = std::move(rel);
        row.camera = std::move(camera);
        row.lens = std::move(lens);
        auto w = kesta::core::LibraryTesting::writer(*road.library.core_lib);
        return core::testing::insert_item(*w, row);
    };
    // This row is also the owner that the companion 1.xmp below refers to, so it must be inserted
    // first.
    const auto shot = add("1.jpg", "Nikon Z9", "85mm");
    add("2.jpg", "Canon R5", "85mm");
    add("3.jpg", "canon r5", "35MM");
    add("4.jpg", std::nullopt, std::nullopt);
    add("5.jpg", "", "35mm");
    add("6.jpg", "Trashed", "Trashed", {.trashed_at_ms = 1});
    add("7.jpg", "Gone", "Gone", {.missing = true});
    add("1.xmp", "Companion", "Companion", {.companion_of = shot});
    // Names carry no item: a closed lock leaves them listed.
    road.library.lock_in_vfolder({add("8.jpg", "Locked", "Locked")});

    // Nine rows leave five names: the null camera and the trashed, missing and companion rows drop
    // out, while the empty string of 5.jpg stays as a name of its own.
    auto cameras = json::from_value<std::vector<std::string>>(road.call("list_cameras", "{}").body).value();
    // Must stop the test here, because the lines below index the first element and sort a range
    // that needs at least three.
    ASSERT_EQ(cameras.size(), 5u) << road.answer("list_cameras", "{}");
    EXPECT_EQ(cameras[0], "");
    // "Canon R5" and "canon r5" compare equal when case is ignored, so their mutual order is left
    // open and just these two are sorted. The other positions are checked as answered: "canon r5"
    // ahead of "Locked" shows that the order ignores case.
    std::sort(cameras.begin() + 1, cameras.begin() + 3);
    EXPECT_EQ(cameras, (std::vector<std::string>{"", "Canon R5", "canon r5", "Locked", "Nikon Z9"}));

    auto lenses =
        json::from_value<std::vector<std::string>>(road.call("list_lenses", R"({"lib":"x"})").body).value();
    // The same treatment for "35MM" and "35mm". "85mm" belongs to two cameras and is listed once.
    std::sort(lenses.begin(), lenses.begin() + 2);
    EXPECT_EQ(lenses, (std::vector<std::string>{"35MM", "35mm", "85mm", "Locked"}));
    EXPECT_TRUE(road.sink->events().empty());
}

// Exact duplicates are items with the same quick hash: it reads the first and last 64 KiB and the
// size, so two files that differ only in the middle group too.
TEST(DuplicateGroupCommands, GroupsLiveItemsSharingTheQuickHash) {
    FactsRoad road;
    // 200 KiB leaves a stretch between 64 KiB and 136 KiB that the quick hash does not read.
    const std::size_t size = 200 * kKiB;
    const std::string a = pattern(size, 1);
    const std::string middle = pattern(size, 2);
    std::string middle_other = middle;
    // Offset 100 KiB lies in the unread stretch, so both files keep one hash. XOR with a non-zero
    // mask is certain to change the byte.
    middle_other[size / 2] ^= 0x5a;
    std::string third = pattern(size, 3);
    std::string third_other = third;
    // Offset 10 lies in the first 64 KiB, so this file gets another hash and stays out of the
    // group of s1 and s2.
    third_other[10] ^= 0x5a;

    const auto a1 = road.file_item("a1.jpg", a);
    const auto a2 = road.file_item("a2.jpg", a);
    const auto m1 = road.file_item("m1.jpg", middle);
    const auto m2 = road.file_item("m2.jpg", middle_other);
    road.file_item("t1.jpg", pattern(size, 4));
    // Same bytes as t1.jpg but trashed, so t1.jpg has no live partner and forms no group. c1.jpg
    // and its companion below are the same case.
    road.file_item("t2.jpg", pattern(size, 4), {.trashed_at_ms = 1});
    const auto c1 = road.file_item("c1.jpg", pattern(size, 5));
    road.file_item("c1.xmp", pattern(size, 5), {.companion_of = c1});
    const auto s1 = road.file_item("s1.jpg", third);
    const auto s2 = road.file_item("s2.jpg", third);
    road.file_item("s3.jpg", third_other);
    // Eleven files were added; the count leaves out the trashed t2.jpg and the companion c1.xmp.
    ASSERT_EQ(road.answer("unhashed_count", "{}"), "9");

    std::vector<std::pair<std::string, std::vector<std::int64_t>>> want = {
        {road.hash_of("a1.jpg"), {a1, a2}},
        {road.hash_of("m1.jpg"), {m1, m2}},
        {road.hash_of("s1.jpg"), {s1, s2}}};
    // Groups are answered in hash order, which has nothing to do with the order the files were
    // added, so the expected list is sorted the same way.
    std::sort(want.begin(), want.end());
    auto group = [](const auto& g) {
        return fmt::format(R"({{"hash":"{}","itemIds":[{}]}})", g.first, fmt::join(g.second, ","));
    };
    EXPECT_EQ(road.answer("duplicate_groups", R"({"limit":1000})"),
              Road::J("[" + group(want[0]) + "," + group(want[1]) + "," + group(want[2]) + "]"));
    // Every file was hashed on the way, trashed and companion files included.
    EXPECT_EQ(road.answer("unhashed_count", "{}"), "0");
    // unhashed_count skips trashed and companion rows, so a zero there would not show that they
    // were hashed; the table itself is asked as well.
    EXPECT_EQ(road.library.core_lib.query_int("SELECT count(*) FROM items WHERE quick_hash IS NULL"), 0);

    // The limit is clamped to at least one group.
    for (const char* limit : {"0", "-5", "1"})
        EXPECT_EQ(road.answer("duplicate_groups", fmt::format(R"({{"limit":{}}})", limit)),
                  Road::J("[" + group(want[0]) + "]"))
            << limit;
    EXPECT_EQ(road.answer("duplicate_groups", "{}"),
              "error: invalid args `limit` for command `duplicate_groups`: command duplicate_groups missing "
              "required key limit");
    // A fractional limit is refused rather than rounded or clamped.
    EXPECT_EQ(
        road.answer("duplicate_groups", R"({"limit":1.5})"),
        "error: invalid args `limit` for command `duplicate_groups`: invalid type: floating point `1.5`, "
        "expected i64");
    EXPECT_TRUE(road.sink->events().empty());
}

// Items of an offline folder are neither hashed nor grouped, and the count says so; a closed lock
// hides its items from the groups until it opens.
TEST(DuplicateGroupCommands, OfflineAndLockedItemsStayOut) {
    FactsRoad road;
    const std::string bytes = pattern(100 * kKiB, 9);
    const auto here = road.file_item("x.jpg", bytes);
    const auto twin = road.file_item("y.jpg", bytes);

    const auto away = road.library.core_lib.dir / "card";
    const auto card = road.library.core_lib.add_folder(away.string());
    // Has the bytes of the pair above, so it would be a third member of their group if its folder
    // were reachable.
    road.file_item("x.jpg", bytes, {.folder_id = card}, away);
    road.file_item("z.jpg", pattern(10, 1), {.folder_id = card}, away);
    core::testing::FakeVolumes volumes;
    volumes.unreachable.insert(away.string());
    // The offline folder's files are still on disk, so what keeps them out is the folder's status
    // and not a failed read. The probe has to be in place before the refresh that asks it.
    road.library.core_lib->folders().set_volume_probe(volumes.probe());
    ASSERT_TRUE(road.library.core_lib->folders().refresh_volume_status().has_value());

    const std::string pair =
        Road::J(fmt::format(R"([{{"hash":"{}","itemIds":[{},{}]}}])", road.hash_of("x.jpg"), here, twin));
    EXPECT_EQ(road.answer("duplicate_groups", R"({"limit":10})"), pair);
    // The two files of the offline folder remain unhashed after the call above.
    EXPECT_EQ(road.answer("unhashed_count", "{}"), "2");

    // With one of the two hidden, a single visible item is left, and one item is no group.
    const auto vf = road.library.lock_in_vfolder({twin});
    EXPECT_EQ(road.answer("duplicate_groups", R"({"limit":10})"), "[]");
    ASSERT_TRUE(road.library.core_lib->locks().set_vfolder_unlocked(vf, true).has_value());
    EXPECT_EQ(road.answer("duplicate_groups", R"({"limit":10})"), pair);
}

// The hashing step alone: batches of 200 while the clock is before the 20 s budget's end, ended by
// a batch that stores nothing or fails; the grouping runs in every case.
TEST(DuplicateGroupCommands, HashingIsBoundedByBudgetAndFirstEmptyOrFailedBatch) {
    core::testing::TestLibrary lib;
    const auto a = lib.add_item();
    const auto b = lib.add_item();
    // Both rows get one hash by hand, so grouping has a known result whatever the scripted hashing
    // step answers.
    lib.exec("UPDATE items SET quick_hash='00000000000000aa'");
    const std::vector<core::DuplicateGroup> groups{{"00000000000000aa", {a, b}}};

    using Answer = Result<std::int64_t, core::CoreError>;
    const Answer failed = fail(core::CoreError::sqlite("disk I/O error"));
    struct Case {
        const char* what;
        std::vector<Answer> answers; // then 200 for ever
        std::int64_t ms_per_batch;
        std::size_t batches;
    };
    // With a budget of 20000 ms, batches of 7000 ms end at 7000, 14000 and 21000, so the third is
    // the last. Batches of 10000 ms end at 10000 and 20000; the second lands on the deadline,
    // which no longer counts as before it, so no third starts.
    const Case cases[] = {
        {"nothing to hash", {0}, 1, 1},
        {"ends at the first empty batch", {200, 200, 0, 200}, 1, 3},
        {"ends at a failure", {200, failed, 200}, 1, 2},
        {"a failure first", {failed}, 1, 1},
        {"deadline between batches", {}, 7000, 3},
        {"a batch may end past the deadline", {}, 25000, 1},
        {"exactly at the deadline", {}, 10000, 2},
    };
    for (const auto& c : cases) {
        // A start other than zero shows that the deadline is counted from the first clock reading.
        std::int64_t now = 1'000'000;
        std::deque<Answer> script(c.answers.begin(), c.answers.end());
        std::vector<std::int64_t> limits;
        // Stands in for one batch: it notes the limit asked for, moves the clock as if the batch
        // had taken that long, then gives the next scripted answer. Once the script is used up it
        // keeps storing 200, so the deadline alone can end the loop.
        auto fill = [&](core::Library&, std::int64_t limit) -> Answer {
            limits.push_back(limit);
            now += c.ms_per_batch;
            if (script.empty())
                return 200;
            auto next = script.front();
            script.pop_front();
            return next;
        };
        auto got = hash_then_group(*lib, 10, [&] { return now; }, fill);
        // A failed batch must not become the error of the whole call.
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_EQ(*got, groups) << c.what;
        // Checks the number of batches and the size of each in one comparison.
        EXPECT_EQ(limits, std::vector<std::int64_t>(c.batches, 200)) << c.what;
    }
}

TEST(DuplicateGroupCommands, LimitClampsToTenThousandGroups) {
    core::testing::TestLibrary lib;
    lib.add_item(); // the folder
    // Row numbers run from 0 to 20001, and i/2 is integer division, so the 20002 rows form 10001
    // pairs: one group more than the clamp allows. The literal folder id 1 is the folder made by
    // the line above.
    lib.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<20001) "
             "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, quick_hash, "
             "path_key) "
             "SELECT 1, 'r'||i, 'r'||i, 'jpg', 1, 0, 0, printf('%016x', i/2), 'r'||i FROM n");
    // The clock below stands still, so the deadline never comes; it is the zero answered here that
    // ends the hashing loop.
    auto no_hashing = [](core::Library&, std::int64_t) -> Result<std::int64_t, core::CoreError> { return 0; };
    auto clock = [] { return std::int64_t{0}; };
    const std::pair<std::int64_t, std::size_t> cases[] = {
        {50000, 10000}, {10001, 10000}, {9999, 9999}, {0, 1}};
    for (const auto& [limit, count] : cases) {
        auto got = hash_then_group(*lib, limit, clock, no_hashing);
        ASSERT_TRUE(got.has_value()) << limit;
        EXPECT_EQ(got->size(), count) << limit;
    }
}
