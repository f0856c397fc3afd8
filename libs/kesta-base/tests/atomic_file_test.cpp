/*
 * Exercises the file helpers against real temporary folders: replacing a file through a temporary
 * beside it, writing and reading in full across short transfers, and setting a damaged file aside.
 * Two seams make rare failures repeatable: a scripted write function passed to write_all, and
 * callbacks in AtomicWrite that make the temporary or look at it before the rename. The script
 * lives in namespace-level variables, so its state has to be reset before each table case.
 * Failures are compared by error code, and several tests then check what the failure left on disk.
 */
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/damaged_file.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// catches a missing file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Counts direct children without descending. Names that start with a dot count too, so a hidden
// temporary left beside a single target makes this 2.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

} // namespace

TEST(AtomicFile, ReplacesContentWithRequestedMode) {
    kesta::TempDir dir;
    auto target = dir / "secret.json";
    ASSERT_TRUE(kesta::write_file_atomic(target, "old", 0644));
    ASSERT_TRUE(kesta::write_file_atomic(target, "{\"new\":true}", 0600));
    EXPECT_EQ(slurp(target), "{\"new\":true}");
    // The mask 0777 drops the file type bits. The mode of the second write has to win over the
    // 0644 of the file it replaces.
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir.path()), 1u) << "no temporary left beside the target";
}

TEST(AtomicFile, FailureMidwayKeepsOldContentAndRemovesTemporary) {
    kesta::TempDir dir;
    auto target = dir / "libraries.json";
    ASSERT_TRUE(kesta::write_file_atomic(target, "old content"));
    // The callback gets the open descriptor and puts 15 bytes in it before it reports the error,
    // so the failure arrives with a partly filled temporary.
    auto r = kesta::write_file_atomic(target, [](int fd) {
        (void)kesta::write_all(fd, "half of the new");
        return std::make_error_code(std::errc::no_space_on_device);
    });
    ASSERT_FALSE(r);
    // Comparing with std::errc goes by meaning, so a system-category code for the same errno would
    // match as well.
    EXPECT_EQ(r.error(), std::errc::no_space_on_device);
    EXPECT_EQ(slurp(target), "old content");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, VanishedFolderFailsWithoutCreatingIt) {
    kesta::TempDir dir;
    auto target = dir / "gone" / "state.json";
    auto r = kesta::write_file_atomic(target, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(AtomicFile, TargetWithoutFileNameIsRefused) {
    kesta::TempDir dir;
    // Appending an empty path leaves a trailing separator, so the target's filename() is empty.
    auto r = kesta::write_file_atomic(dir.path() / "", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::invalid_argument);
}

namespace {

// A scripted write(2): each call takes the next step (bytes taken, or -1 with an errno); past the
// script every call fails with EOVERFLOW, so a loop that never ends shows as that error.
struct WriteStep {
    // Zero stands for a write that takes nothing. For a negative result, error becomes errno.
    ssize_t result;
    int error = 0;
};
// These three are shared between scripted_write and the test: the steps to play, the calls made so
// far and the bytes accepted so far.
std::vector<WriteStep> write_script;
std::size_t write_calls = 0;
std::string written;

// The descriptor is ignored, which is why the test can pass -1 to write_all.
ssize_t scripted_write(int, const void* buf, std::size_t count) {
    if (write_calls >= write_script.size()) {
        // Calls past the script are counted too, so one call too many also shows in the expected
        // call count.
        ++write_calls;
        errno = EOVERFLOW;
        return -1;
    }
    WriteStep step = write_script[write_calls++];
    if (step.result < 0) {
        errno = step.error;
        return -1;
    }
    // A step larger than what is offered is cut to the offer, as write(2) never reports more than
    // count.
    std::size_t took = std::min(count, static_cast<std::size_t>(step.result));
    written.append(static_cast<const char*>(buf), took);
    return static_cast<ssize_t>(took);
}

} // namespace

TEST(WriteAll, ShortWritesInterruptionsAndStalls) {
    struct Case {
        const char* name;
        std::vector<WriteStep> script;
        std::errc expected; // errc{} for success
        std::string expected_written;
        std::size_t expected_calls;
    };
    // In the first row the steps of 2, 1 and 3 bytes take "ab", "c" and "def": 3 calls for 6
    // bytes. In the third row the second call takes nothing and must end the loop with io_error;
    // another try would raise the count to 3 and bring back EOVERFLOW.
    const std::vector<Case> cases = {
        {"short writes continue", {{2}, {1}, {3}}, std::errc{}, "abcdef", 3},
        {"EINTR is retried", {{-1, EINTR}, {6}}, std::errc{}, "abcdef", 2},
        {"a write that takes nothing fails at once", {{2}, {0}}, std::errc::io_error, "ab", 2},
        {"a full disk is the system's error", {{3}, {-1, ENOSPC}}, std::errc::no_space_on_device, "abc", 2},
    };
    for (const auto& c : cases) {
        write_script = c.script;
        write_calls = 0;
        written.clear();
        std::error_code ec = kesta::write_all(-1, "abcdef", scripted_write);
        if (c.expected == std::errc{})
            EXPECT_FALSE(ec) << c.name << ": " << ec.message();
        else
            EXPECT_TRUE(ec == c.expected) << c.name << ": " << ec.message();
        EXPECT_EQ(written, c.expected_written) << c.name;
        EXPECT_EQ(write_calls, c.expected_calls) << c.name;
    }
    // Nothing to write calls nothing.
    write_script.clear();
    // With an empty script even a single call would be counted and fail with EOVERFLOW.
    write_calls = 0;
    EXPECT_FALSE(kesta::write_all(-1, "", scripted_write));
    EXPECT_EQ(write_calls, 0u);
}

TEST(FileText, ReadsWholeOrCutFilesAndKeepsTheSystemError) {
    kesta::TempDir dir;
    // Larger than one read, so the cut falls inside a later read.
    std::string big(200'000, 'x');
    // Index 150,000 is the last byte that a limit of 150,001 keeps, so a cut one byte short loses
    // the 'y' and fails the comparison.
    big[150'000] = 'y';
    ASSERT_TRUE(kesta::write_file_atomic(dir / "big", big, 0644));
    EXPECT_EQ(*kesta::read_file_text(dir / "big"), big);

    bool truncated = false;
    auto cut = kesta::read_file_text(dir / "big", 150'001, &truncated);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, big.substr(0, 150'001));
    EXPECT_TRUE(truncated);
    // A limit equal to the file's size is no cut. The flag is still true from the call before, so
    // it has to be written as false, not just left alone.
    auto exact = kesta::read_file_text(dir / "big", big.size(), &truncated);
    EXPECT_EQ(exact->size(), big.size());
    EXPECT_FALSE(truncated);

    auto missing = kesta::read_file_text(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    auto folder = kesta::read_file_text(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

TEST(AtomicFile, DamagedFileIsSetAsideOverAnOlderOne) {
    kesta::TempDir dir;
    const fs::path file = dir.path() / "state.json";
    EXPECT_EQ(kesta::damaged_path(file), dir.path() / "state.json.bad");

    // Nothing there: nothing to keep, and no failure.
    auto none = kesta::set_aside_damaged(file);
    // The outer result tells failure from success, the inner bool whether a file was moved.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    std::ofstream(dir.path() / "state.json.bad") << "older damage";
    std::ofstream(file) << "{broken";
    auto moved = kesta::set_aside_damaged(file);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(*moved);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(slurp(kesta::damaged_path(file)), "{broken");

    // A folder standing at the .bad name refuses the rename, and the file stays where it was.
    std::ofstream(file) << "{again";
    // The .bad file from the first move still holds the name, so it has to go before a folder can
    // be created there.
    fs::remove(kesta::damaged_path(file));
    fs::create_directory(kesta::damaged_path(file));
    std::ofstream(kesta::damaged_path(file) / "x") << "x";
    auto refused = kesta::set_aside_damaged(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(slurp(file), "{again");
}

TEST(AtomicFile, TemporaryNameSyncAndLastLookAreTheCallers) {
    kesta::TempDir dir;
    const fs::path target = dir.path() / "entry.jpg";
    std::ofstream(target) << "old";
    // Empty prefix and suffix give the default template ".entry.jpg.XXXXXX". Given ones are used
    // as they stand around the X's: ".entry.jpg.7.1.XXXXXX.tmp".
    struct Case {
        std::string prefix, suffix;
        bool sync;
        std::string name_start, name_end;
    } cases[] = {
        {"", "", true, ".entry.jpg.", "XXXXXX"},
        {".entry.jpg.7.1.", ".tmp", false, ".entry.jpg.7.1.", "XXXXXX.tmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        std::string made;
        // No file has size -1, so the value shows when before_rename did not run or fstat failed.
        off_t seen = -1;
        kesta::AtomicWrite how{.mode = 0600, .prefix = c.prefix, .suffix = c.suffix, .sync = c.sync};
        // The name is recorded before mkostemps overwrites the X's in place, so made holds the
        // template. suffix_len is the number of characters after the X's, 4 for ".tmp"; with a
        // wrong length mkostemps would not find them.
        how.make = [&](char* name, int suffix_len) {
            made = fs::path(name).filename().string();
            return ::mkostemps(name, suffix_len, O_CLOEXEC);
        };
        how.before_rename = [&](int fd) {
            struct stat st {};
            if (::fstat(fd, &st) == 0)
                seen = st.st_size;
        };
        ASSERT_TRUE(kesta::write_file_atomic(target, "new " + c.suffix, how));
        EXPECT_TRUE(made.starts_with(c.name_start) && made.ends_with(c.name_end)) << made;
        // The content must be complete by the time of the last look: "new " plus the suffix is 4
        // bytes in the first case and 8 in the second.
        EXPECT_EQ(seen, static_cast<off_t>(4 + c.suffix.size()));
        EXPECT_EQ(slurp(target), "new " + c.suffix);
        EXPECT_EQ(entries(dir.path()), 1u);
    }

    // A temporary that cannot be made leaves the target as it was.
    kesta::AtomicWrite taken;
    // The -1 only signals failure; the reason travels in errno and has to come back unchanged as
    // the error value.
    taken.make = [](char*, int) {
        errno = EEXIST;
        return -1;
    };
    auto r = kesta::write_file_atomic(target, "lost", taken);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().value(), EEXIST);
    EXPECT_EQ(slurp(target), "new .tmp");
}

TEST(PreadFull, ReadsTheRangeUntilItIsInOrTheFileEnds) {
    kesta::TempDir dir;
    std::string text(100'000, 'a');
    // The repeating alphabet makes neighbouring bytes differ, so a range read from a slightly
    // wrong offset shows.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(kesta::write_file_atomic(dir / "f", text, 0644));
    const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Case {
        std::uint64_t offset;
        std::size_t n;
        std::size_t got;
    };
    // At offset 99,990 only 10 of the 64 bytes exist, so 10 is the answer. Starting at the end or
    // past it is a success with 0 bytes, not an error.
    const Case cases[] = {
        {0, 100'000, 100'000}, {7, 10, 10}, {99'990, 64, 10}, {100'000, 64, 0}, {500'000, 64, 0}, {3, 0, 0},
    };
    for (const auto& c : cases) {
        std::string out(c.n, '\0');
        auto got = kesta::pread_full(fd, out.data(), c.n, c.offset);
        ASSERT_TRUE(got) << c.offset;
        ASSERT_EQ(*got, c.got) << c.offset;
        // substr throws when its start lies past the end, so the offset 500,000 is clamped to
        // 100,000, which yields an empty string.
        EXPECT_EQ(out.substr(0, *got), text.substr(std::min<std::size_t>(c.offset, text.size()), c.got));
    }
    char byte = 0;
    // 2^63 is one more than a signed 64-bit file offset can hold, so it must be refused rather
    // than turn negative in a cast.
    auto past = kesta::pread_full(fd, &byte, 1, std::uint64_t{1} << 63);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), std::errc::value_too_large);
    ::close(fd);
    auto closed = kesta::pread_full(fd, &byte, 1, 0);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), std::errc::bad_file_descriptor);

    // The kernel's symbol table answers each read with about a page: the range is read on after
    // each short read.
    const int proc = ::open("/proc/kallsyms", O_RDONLY | O_CLOEXEC);
    // The table may be absent or closed to this process; the check is then skipped, not failed.
    if (proc >= 0) {
        std::string one(65'536, '\0'), all(65'536, '\0');
        const ssize_t first = ::pread(proc, one.data(), one.size(), 0);
        auto got = kesta::pread_full(proc, all.data(), all.size(), 0);
        ::close(proc);
        ASSERT_TRUE(got);
        // Only a short first read shows that pread_full went on reading.
        if (first > 0 && static_cast<std::size_t>(first) < one.size()) {
            EXPECT_EQ(*got, all.size());
            EXPECT_EQ(all.substr(0, static_cast<std::size_t>(first)),
                      one.substr(0, static_cast<std::size_t>(first)));
        }
    }
}
