/*
 * Checks the shell's helper functions, from path and address checks to export jobs, child
 * processes and the sidecar write job. Pure functions are run over tables of cases, while those
 * that touch the disk work in a temporary folder. FakeSource and RecordingWriter take the place of
 * the library and the sidecar writer, so a test can choose failures and see what was asked for.
 * Work on other threads is awaited through a promise or by polling with a limit, so a fault there
 * fails the test instead of hanging it.
 */
#include "shell-core/shell_helpers.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/state.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/merge.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/export_options.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace app = kesta::app;
namespace core = kesta::core;
namespace fs = std::filesystem;

namespace {

// The temporary stream is closed at the end of the statement, so the content is on disk when the
// function returns. An existing file is replaced; a failed write is not reported.
void touch(const fs::path& p, std::string_view content = "x") {
    std::ofstream(p, std::ios::binary) << content;
}

// A library whose items and locked folders are set by the test.
struct FakeSource : app::ExportSource {
    std::map<std::int64_t, core::Item> items;
    // Checked by id alone: an id can be locked without having an entry in `items`.
    std::set<std::int64_t> locked;
    // Takes precedence over `items`, so such an id fails to read even if it was added.
    std::set<std::int64_t> unreadable;
    bool lock_query_fails = false;

    // Keeps the order and any duplicates of the request, and lets ids through that the library
    // does not know; those show up later in item().
    kesta::Result<std::vector<std::int64_t>, core::CoreError>
    without_locked(std::span<const std::int64_t> ids) override {
        if (lock_query_fails)
            return kesta::fail(core::CoreError::sqlite("database is locked", 5));
        std::vector<std::int64_t> out;
        for (auto id : ids)
            if (!locked.contains(id))
                out.push_back(id);
        return out;
    }
    // Three outcomes are kept apart: a read error, an empty optional for an unknown id, and the
    // item.
    kesta::Result<std::optional<core::Item>, core::CoreError> item(std::int64_t id) override {
        if (unreadable.contains(id))
            return kesta::fail(core::CoreError::sqlite("disk I/O error", 10));
        auto it = items.find(id);
        if (it == items.end())
            return std::optional<core::Item>();
        return std::optional<core::Item>(it->second);
    }
    // The path is only text and no file is created for it. Adding the same id again replaces the
    // item.
    void add(std::int64_t id, std::string name, bool missing = false) {
        core::Item it;
        it.id = id;
        it.name = name;
        it.path = "/pics/" + name;
        it.missing = missing;
        items[id] = it;
    }
};

// The export helpers are used with this small record and with decode::ExportOptions, so they may
// rely only on what both have, such as `file_name`.
struct Options {
    int quality = 90;
    std::optional<std::string> file_name;
};
struct Rename {
    std::string pattern;
    std::uint32_t start = 0;
};

// Puts all three inputs into the result, so a test can read back what it was called with: "W",
// "IMG_0005" and 1 give "W-IMG_0005-1".
std::string fake_rename_stem(std::string_view pattern, std::string_view stem, std::uint32_t n) {
    return std::string(pattern) + "-" + std::string(stem) + "-" + std::to_string(n);
}

} // namespace

// A root covers itself and what follows it after a slash, so "/pics/ab" is outside "/pics/a". A
// root that already ends in a slash or backslash needs no further separator, but then "/pics/a"
// itself no longer matches "/pics/a/". An empty root covers nothing, and the composed and
// decomposed spellings of a name count as equal in both directions.
TEST(ShellHelpers, UnderAnyRoot) {
    const std::string nfd = "/pics/Cu\xCC\x9Bo\xCC\x9B\xCC\x81i"; // "Cưới" decomposed
    const std::string nfc = "/pics/C\xC6\xB0\xE1\xBB\x9Bi";       // "Cưới" composed
    struct Case {
        std::string path;
        std::vector<std::string> roots;
        bool inside;
    } cases[] = {
        {"/pics/a", {"/pics/a"}, true},     {"/pics/a/b/c.jpg", {"/other", "/pics/a"}, true},
        {"/pics/ab", {"/pics/a"}, false},   {"/pics/a", {"/pics/a/"}, false},
        {"/pics/a/", {"/pics/a/"}, true},   {"/pics/ab", {"/pics/a/"}, false},
        {"/pics", {"/pics/a"}, false},      {"/pics/a\\b", {"/pics/a\\"}, true},
        {"/pics/a\\b", {"/pics/a"}, false}, {"/x", {"", "/y"}, false},
        {nfc + "/1.jpg", {nfd}, true},      {nfd, {nfc}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::under_any_root(c.path, c.roots), c.inside) << c.path;
}

TEST(ShellHelpers, ExportDest) {
    kesta::TempDir dir;
    fs::create_directories(dir / "src" / "sub");
    // Shares its first letters with the source folder "src", so a plain prefix comparison would
    // wrongly refuse it.
    fs::create_directories(dir / "src-other");
    // Lies outside the source folder by name but leads into it, so the destination must be
    // resolved before it is compared.
    fs::create_directory_symlink(dir / "src" / "sub", dir / "link-into-src");
    touch(dir / "file");
    auto lib = core::Library::open(dir / "lib.sqlite");
    ASSERT_TRUE(lib) << lib.error().text();
    ASSERT_TRUE((*lib)->folders().add_folder(dir / "src", "dir"));

    // The helper answers with a resolved path, so the expected one is resolved too in case the
    // temporary folder is itself reached through a link.
    const fs::path base = fs::canonical(dir.path());
    struct Case {
        fs::path dest;
        std::string error; // empty: the canonical path
    } cases[] = {
        {dir / "src" / "sub", "dest-in-source"},
        {dir / "src", "dest-in-source"},
        {dir / "link-into-src", "dest-in-source"},
        {dir / "src" / ".." / "src-other", ""},
        {dir / "src-other", ""},
        {dir / "missing", "destination folder does not exist"},
        {dir / "file", "destination folder does not exist"},
    };
    for (const auto& c : cases) {
        auto r = app::export_dest(**lib, c.dest.native());
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.dest << ": " << r.error();
            // Both accepted cases name the same folder; "src/../src-other" passes through the
            // source folder in its text but not once resolved.
            EXPECT_EQ(*r, base / "src-other");
        } else {
            ASSERT_FALSE(r) << c.dest;
            EXPECT_EQ(r.error(), c.error) << c.dest;
        }
    }
}

TEST(ShellHelpers, ExportJobs) {
    FakeSource src;
    src.add(5, "IMG_0005.CR3");
    src.add(7, "IMG_0007.CR3");
    src.add(9, "IMG_0009.CR3");
    // Known to the library but flagged missing. Id 12, requested below, was never added; both are
    // reported as "file missing".
    src.add(11, "gone.jpg", true);
    src.locked = {7};
    src.unreadable = {13};
    const std::vector<std::int64_t> ids = {5, 7, 9, 11, 12, 13};
    Options opts{80, "Request"};

    // A rename rule numbers by position, skipped ids included.
    auto r = app::export_jobs(src, ids, opts, std::optional<Rename>(Rename{"  W  ", 1}), fake_rename_stem);
    // The pattern is trimmed to "W". Id 9 is third in the request, so with start 1 it gets 1 + 2 =
    // 3 although id 7 before it is locked and yields no job.
    ASSERT_EQ(r.jobs.size(), 2u);
    EXPECT_EQ(r.jobs[0].name, "IMG_0005.CR3");
    EXPECT_EQ(r.jobs[0].path, "/pics/IMG_0005.CR3");
    EXPECT_EQ(r.jobs[0].options.file_name, "W-IMG_0005-1");
    EXPECT_EQ(r.jobs[0].options.quality, 80);
    EXPECT_EQ(r.jobs[1].options.file_name, "W-IMG_0009-3");
    // One message per skipped item, in the order of the request; a read error keeps its own text.
    EXPECT_EQ(r.errors, (std::vector<std::string>{
                            "item 7: folder locked", "item 11: file missing", "item 12: file missing",
                            "item 13: " + core::CoreError::sqlite("disk I/O error", 10).text()}));

    // A blank pattern, or none, leaves the request's file name.
    for (auto rename : {std::optional<Rename>(Rename{"   ", 1}), std::optional<Rename>()}) {
        auto plain = app::export_jobs(src, std::vector<std::int64_t>{5, 9}, opts, rename, fake_rename_stem);
        // Without a rename both items keep the same requested name; telling them apart is not done
        // at this step.
        ASSERT_EQ(plain.jobs.size(), 2u);
        EXPECT_EQ(plain.jobs[0].options.file_name, "Request");
        EXPECT_EQ(plain.jobs[1].options.file_name, "Request");
    }

    // When the lock query fails, nothing counts as unlocked.
    src.lock_query_fails = true;
    auto none =
        app::export_jobs(src, std::vector<std::int64_t>{5}, opts, std::optional<Rename>(), fake_rename_stem);
    // The item is reported as locked, not with the query's error, so a failing query cannot let a
    // locked file out.
    EXPECT_TRUE(none.jobs.empty());
    EXPECT_EQ(none.errors, std::vector<std::string>{"item 5: folder locked"});
    src.lock_query_fails = false;

    // A stem that would leave the destination folder is refused for that item only.
    auto escape = [](std::string_view, std::string_view stem, std::uint32_t) {
        return stem == "IMG_0005" ? std::string("../IMG") : std::string(stem);
    };
    auto unsafe = app::export_jobs(src, std::vector<std::int64_t>{5, 9}, opts,
                                   std::optional<Rename>(Rename{"x", 0}), escape);
    // The item after the refused one is still exported.
    ASSERT_EQ(unsafe.jobs.size(), 1u);
    EXPECT_EQ(unsafe.jobs[0].options.file_name, "IMG_0009");
    EXPECT_EQ(unsafe.errors, std::vector<std::string>{"item 5: invalid file name"});

    // The running number saturates at the largest 32-bit value.
    EXPECT_EQ(app::rename_number(1, 2), 3u);
    // Reaches the maximum exactly; the next line would wrap to 0 without the cap.
    EXPECT_EQ(app::rename_number(UINT32_MAX - 1, 1), UINT32_MAX);
    EXPECT_EQ(app::rename_number(UINT32_MAX - 1, 2), UINT32_MAX);
    // The position is 2^32, which becomes 0 if it is narrowed to 32 bits before the check. The
    // result would then be 0 instead of the maximum.
    EXPECT_EQ(app::rename_number(0, std::uint64_t(UINT32_MAX) + 1), UINT32_MAX);
}

// The same steps with the export records and their own name rules.
TEST(ShellHelpers, ExportJobsWithExportRecords) {
    namespace decode = kesta::decode;
    FakeSource src;
    src.add(5, "IMG_0005.CR3");
    src.add(7, "IMG_0007.CR3");
    // Id 6 is locked and was never added; the lock is what gets reported.
    src.locked = {6};
    decode::ExportOptions opts;
    opts.format = decode::ExportFormat::Png;
    opts.quality = 90;
    const std::vector<std::int64_t> ids = {5, 6, 7};
    // "$O" becomes the source's stem and "%NNN" the number padded to three digits. With start 7
    // the third id gets 7 + 2 = 9, written "009", as the locked id still uses up 008.
    auto r = app::export_jobs(src, ids, opts, std::optional(decode::ExportRename{"Day1-$O-%NNN", 7}),
                              decode::rename_stem);
    ASSERT_EQ(r.jobs.size(), 2u);
    EXPECT_EQ(r.jobs[0].options.file_name, "Day1-IMG_0005-007");
    EXPECT_EQ(r.jobs[1].options.file_name, "Day1-IMG_0007-009");
    // Settings other than the name are carried over into the job.
    EXPECT_EQ(r.jobs[1].options.format, decode::ExportFormat::Png);
    EXPECT_EQ(r.errors, std::vector<std::string>{"item 6: folder locked"});

    kesta::TempDir dir;
    // Only the second job's target exists. The job's name has no extension, so ".png" has to come
    // from the format through target_file_name.
    touch(dir / "Day1-IMG_0007-009.png");
    for (const auto& [job, taken] :
         {std::pair(&r.jobs[0], std::optional<std::string>()),
          std::pair(&r.jobs[1], std::optional<std::string>("Day1-IMG_0007-009.png"))})
        EXPECT_EQ(app::name_taken(dir.path(), job->path, job->options, decode::target_file_name), taken);
    // Original keeps the source's extension.
    opts.format = decode::ExportFormat::Original;
    // The name already ends in a number, and the extension is now taken from the source path,
    // which gives ".CR3".
    opts.file_name = "Day1-IMG_0007-009";
    touch(dir / "Day1-IMG_0007-009.CR3");
    EXPECT_EQ(app::name_taken(dir.path(), fs::path("/pics/IMG_0007.CR3"), opts, decode::target_file_name),
              "Day1-IMG_0007-009.CR3");
}

TEST(ShellHelpers, NameTaken) {
    kesta::TempDir dir;
    touch(dir / "Bride.jpg");
    // The link's target does not exist. A check that follows links would call the name free,
    // although an entry with that name is there.
    fs::create_symlink(dir / "nowhere", dir / "Dangling.jpg");
    EXPECT_EQ(app::name_taken(dir.path(), "Bride.jpg"), "Bride.jpg");
    EXPECT_EQ(app::name_taken(dir.path(), "Dangling.jpg"), "Dangling.jpg");
    EXPECT_EQ(app::name_taken(dir.path(), "Groom.jpg"), std::nullopt);
    // This name leads back to the temporary folder itself, which exists. Getting no match shows
    // that a name with a path in it is not looked up outside the folder.
    EXPECT_EQ(app::name_taken(dir.path(), "../" + dir.path().filename().string()), std::nullopt);
    // Stands in for the naming rule: the helper asks it for the final name, here "Bride" plus the
    // source's ".jpg", and then looks that up.
    auto target = [](const fs::path& src, const Options& o) {
        return *o.file_name + src.extension().string();
    };
    EXPECT_EQ(app::name_taken(dir.path(), "/pics/x.jpg", Options{90, "Bride"}, target), "Bride.jpg");
}

TEST(ShellHelpers, ValidWebUrl) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"https://example.com/a?b=c", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"Http://x", true},
        {"http://", true},
        {"", false},
        {"ftp://example.com", false},
        {"https:/example.com", false},
        {"javascript:alert(1)", false},
        {"https://exa mple.com", false},
        {"https://example.com/\t", false},
        {"https://example.com/\x7f", false},
        {"https://example.com/\xC2\x85", false},     // next line
        {"https://example.com/\xC2\xA0", false},     // no-break space
        {"https://example.com/\xE3\x80\x80", false}, // ideographic space
        {"https://example.com/\xE2\x80\xAF", false}, // narrow no-break space
        {"https://example.com/\xC2\x9F", false},     // C1 control
        {"https://example.com/ảnh", true},
        {"https://e.com/" + std::string(4096 - 14, 'a'), true},
        {"https://e.com/" + std::string(4097 - 14, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::valid_web_url(c.text), c.valid) << c.text.substr(0, 40);
}

// The stem is the trimmed preset name, or the source's stem if nothing is left, or "Preset" if
// there is no stem either. Trimming covers the ideographic space U+3000 too. A byte that is not
// UTF-8 in the source's name becomes U+FFFD, and the flag chooses between ".costyle" and ".xmp".
// The name ".." plus ".costyle" gives the three dots in the last case.
TEST(ShellHelpers, DevelopFileName) {
    struct Case {
        std::string preset;
        fs::path source;
        bool capture_one;
        std::string answer;
    } cases[] = {
        {"  Warm Film ", "/p/IMG_0001.CR3", false, "Warm Film.xmp"},
        {"Warm Film", "/p/IMG_0001.CR3", true, "Warm Film.costyle"},
        {"   ", "/p/IMG_0001.CR3", false, "IMG_0001.xmp"},
        {"\u3000\t", "/p/IMG_0001.CR3", true, "IMG_0001.costyle"},
        {"", "/p/IMG_0001.CR3", true, "IMG_0001.costyle"},
        {"", "/p/\xFF.CR3", false, "\uFFFD.xmp"},
        {"", "/", false, "Preset.xmp"},
        {"", "", true, "Preset.costyle"},
        // Left for the preset writer to clean: it is the one gate for preset names.
        {"a/b:c", "/p/a.jpg", false, "a/b:c.xmp"},
        {"..", "/p/a.jpg", true, "...costyle"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::develop_file_name(c.preset, c.source, c.capture_one), c.answer) << c.preset;
}

TEST(ShellHelpers, MergeDonePayload) {
    kesta::core::MergeReport report;
    // The payload carries the number of folders, not their ids: these three become
    // "sourceFolders":3.
    report.source_folders = {4, 9, 12};
    report.errors = {"folder \"x\": unsafe path, skipped"};
    report.items_added = 120;
    report.items_merged = 3;
    report.vfolders = 2;
    report.smart_folders = 1;
    report.tags = 7;
    // Compares the exact text, which also fixes the key order and the absence of "failed" after a
    // merge that worked.
    EXPECT_EQ(kesta::json::write_value(app::merge_done_payload(&report, std::nullopt)),
              R"({"errors":["folder \"x\": unsafe path, skipped"],"itemsAdded":120,"itemsMerged":3,)"
              R"("smartFolders":1,"sourceFolders":3,"tags":7,"vfolders":2})");
    // Without a report the counters are still there as zeros and `errors` as an empty list, so a
    // receiver finds the same keys plus "failed".
    EXPECT_EQ(
        kesta::json::write_value(app::merge_done_payload(nullptr, std::string_view("no such table: items"))),
        R"({"errors":[],"failed":"no such table: items","itemsAdded":0,"itemsMerged":0,)"
        R"("smartFolders":0,"sourceFolders":0,"tags":0,"vfolders":0})");
}

TEST(ShellHelpers, SpawnSystemReapsAndReportsStartFailures) {
    kesta::TempDir dir;
    app::ThreadGroup reapers;
    const fs::path pid_file = dir / "pid";
    // The shell writes its own process id to a side file and then renames it, so the loop below
    // sees either no file or the whole number.
    const std::vector<std::string> args = {"-c", "echo $$ > '" + pid_file.string() + ".tmp' && mv '" +
                                                     pid_file.string() + ".tmp' '" + pid_file.string() + "'"};
    ASSERT_TRUE(app::spawn_system(reapers, "sh", args));
    // The child ends on its own; the "reap" thread must collect it, leaving no zombie behind.
    std::string pid;
    // At most 2000 waits of 5 ms, about ten seconds. Reading from a file that is not there yet
    // leaves `pid` empty, and the loop goes on.
    for (int i = 0; i < 2000 && pid.empty(); ++i) {
        std::ifstream(pid_file) >> pid;
        if (pid.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(pid.empty());
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        // A child that has ended but was not waited for keeps its entry in /proc, so the entry
        // disappears only once it is reaped.
        gone = !fs::exists("/proc/" + pid);
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone) << "child " << pid << " was not reaped";

    // A program that cannot be started is reported in the return value, with the system's text and
    // error number, and not from the reaper thread.
    auto missing = app::spawn_system(reapers, "kesta-no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "kesta-no-such-program: No such file or directory (os error 2)");

    // A child still running at the stop does not hold its reaper: the exit never waits for it.
    const std::vector<std::string> slow = {"30"};
    ASSERT_TRUE(app::spawn_system(reapers, "sleep", slow));
    // The reaper of the finished shell is no longer listed; the one entry belongs to the sleeping
    // child.
    EXPECT_EQ(reapers.running(), std::vector<std::string>{"reap"});
    // The child sleeps for 30 seconds and the limit is 5, so a reaper that simply waited for its
    // child could not end in time. An empty answer means that no thread was left over.
    EXPECT_TRUE(reapers.stop_and_join(std::chrono::steady_clock::now() + std::chrono::seconds(5)).empty());
}

// Covers two known keys and one other. It expects a machine on which neither program is found.
TEST(ShellHelpers, FindStudioAppFindsNothingHere) {
    for (auto key : {"photoshop", "captureOne", "other"})
        EXPECT_EQ(app::find_studio_app(key), std::nullopt);
}

namespace {

// Records what the write job asks for. The job may run on another thread, so a test that uses
// xmp_after reads the fields only after `done` is ready, or when no thread was started.
struct RecordingWriter : app::SidecarWriter {
    std::vector<bool> settings; // answers of writing_on, in order; then true
    // Counts calls of writing_on and is also the index into `settings`.
    std::size_t reads = 0;
    std::vector<std::vector<std::int64_t>> batches;
    // If not empty, write() fails with this text, but only after the batch has been recorded.
    std::string fail_with;
    std::string thread;
    std::promise<void> done;

    kesta::Result<bool, std::string> writing_on() override {
        const std::size_t i = reads++;
        return i < settings.size() ? settings[i] : true;
    }
    kesta::Result<void, std::string> write(std::span<const std::int64_t> ids) override {
        batches.emplace_back(ids.begin(), ids.end());
        // Linux limits a thread name to 15 characters plus the closing zero, hence 16.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread = name;
        // A promise may be fulfilled once, so this compares with exactly 3. `thread` is set before
        // it, which lets the waiting test read it without a lock. A job with fewer than three
        // batches never fulfils the promise.
        if (batches.size() == 3)
            done.set_value();
        if (!fail_with.empty())
            return kesta::fail(fail_with);
        return {};
    }
};

// Ids run from 1 to n, so the first id of a batch tells where it began: 501 is the start of the
// second batch of 500.
std::vector<std::int64_t> iota_ids(std::size_t n) {
    std::vector<std::int64_t> ids(n);
    for (std::size_t i = 0; i < n; ++i)
        ids[i] = static_cast<std::int64_t>(i + 1);
    return ids;
}

} // namespace

TEST(ShellHelpers, XmpWriteBatchesAndRereadsSettings) {
    {
        RecordingWriter w;
        app::xmp_write_job(w, iota_ids(1201));
        // 1201 ids split into 500, 500 and 201.
        ASSERT_EQ(w.batches.size(), 3u);
        EXPECT_EQ(w.batches[0].size(), 500u);
        EXPECT_EQ(w.batches[0].front(), 1);
        EXPECT_EQ(w.batches[1].front(), 501);
        EXPECT_EQ(w.batches[2].size(), 201u);
        EXPECT_EQ(w.reads, 4u); // once at the start, then before each batch
    }
    {
        // Writing switched off while the job runs skips the batches of that time.
        RecordingWriter w;
        // The first answer is for the start of the job and the other three for the batches. The
        // false one falls on ids 501 to 1000, so the second batch recorded starts at 1001.
        w.settings = {true, true, false, true};
        app::xmp_write_job(w, iota_ids(1201));
        ASSERT_EQ(w.batches.size(), 2u);
        EXPECT_EQ(w.batches[1].front(), 1001);
    }
    {
        RecordingWriter w;
        w.settings = {false};
        app::xmp_write_job(w, iota_ids(10));
        EXPECT_TRUE(w.batches.empty());
        // Switched off at the start, the job ends after that one question and does not ask again
        // for the batch.
        EXPECT_EQ(w.reads, 1u);
    }
    {
        RecordingWriter w;
        w.fail_with = "sidecar is read-only";
        ::testing::internal::CaptureStderr();
        app::xmp_write_job(w, iota_ids(3));
        // The job returns nothing to its caller, so a failed write shows up as this one line on
        // stderr.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[xmp] write: sidecar is read-only\n");
    }
}

TEST(ShellHelpers, XmpAfterRunsOnItsOwnThread) {
    auto w = std::make_shared<RecordingWriter>();
    app::ThreadGroup owner;
    // Without ids no thread is started, and the settings are not even read.
    EXPECT_FALSE(app::xmp_after(owner, w, {}));
    EXPECT_EQ(w->reads, 0u);
    auto finished = w->done.get_future();
    // 1001 ids make batches of 500, 500 and 1, the fewest ids that reach the third batch and so
    // fulfil the promise.
    EXPECT_TRUE(app::xmp_after(owner, w, iota_ids(1001)));
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(w->thread, "xmp-write");
}

TEST(ShellHelpers, XmpAfterWritesForTheLibraryOfTheEdit) {
    kesta::TempDir dir;
    // The lambda returns a value, so it has to use EXPECT; ASSERT needs a function that returns
    // void.
    auto open = [&](const char* name) {
        auto lib = core::Library::open_deferred(dir / name);
        EXPECT_TRUE(lib) << lib.error().text();
        return app::new_ctx(*lib, name, dir / name);
    };
    auto edited = open("a.sqlite");
    auto current = open("b.sqlite");
    app::App shell(std::make_shared<app::QueueLoop>(), std::make_shared<app::RecordingServices>());
    app::AppState::Parts parts;
    parts.data_dir = dir.path();
    // Only `current` is given to the app state, so a helper that looked there for the library
    // would bind the wrong one.
    parts.current = current;
    shell.manage(std::make_shared<app::AppState>(std::move(parts)));

    // Until the sidecar writer is registered, edits start no thread.
    EXPECT_FALSE(app::xmp_after(shell, edited, {1, 2}));

    // Shared, because the write thread uses the writer while this test keeps it for `done`.
    auto writer = std::make_shared<RecordingWriter>();
    std::shared_ptr<app::LibCtx> bound;
    shell.manage(
        std::make_shared<app::SidecarWriters>(app::SidecarWriters{[&](std::shared_ptr<app::LibCtx> ctx) {
            // Keeps the library the writer was asked for, which is what this test is about.
            bound = ctx;
            return std::static_pointer_cast<app::SidecarWriter>(writer);
        }}));
    EXPECT_FALSE(app::xmp_after(shell, edited, {}));
    // With no ids the factory is not called at all, so no writer is made for an edit that changed
    // nothing.
    EXPECT_EQ(bound, nullptr);
    auto finished = writer->done.get_future();
    ASSERT_TRUE(app::xmp_after(shell, edited, iota_ids(1001)));
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(bound, edited); // not the library that is current now
}

// The pictures folder is preferred and the home folder used if there is none. Inside it the name
// is "Zelvik", unless a folder "Zelvik Kesta" already exists, which then wins. The base is
// resolved where that is possible, hence `base` in the expected paths. With neither folder there
// is no answer.
TEST(ShellHelpers, MediaDir) {
    kesta::TempDir dir;
    fs::create_directories(dir / "Pictures");
    fs::create_directories(dir / "home");
    const fs::path base = fs::canonical(dir.path());
    EXPECT_EQ(app::media_dir(dir / "Pictures", dir / "home"), base / "Pictures" / "Zelvik");
    fs::create_directory(dir / "Pictures" / "Zelvik Kesta");
    EXPECT_EQ(app::media_dir(dir / "Pictures", dir / "home"), base / "Pictures" / "Zelvik Kesta");
    EXPECT_EQ(app::media_dir(std::nullopt, dir / "home"), base / "home" / "Zelvik");
    // A base that cannot be resolved is used as it is.
    EXPECT_EQ(app::media_dir(dir / "nowhere", std::nullopt), dir / "nowhere" / "Zelvik");
    EXPECT_FALSE(app::media_dir(std::nullopt, std::nullopt));
}

namespace {

// Runs in a fresh process: GLib reads the XDG folders once per process.
int trash_in_fresh_process() {
    // Local to this function so that the folder is removed on return; the caller then ends the
    // process with _Exit, which runs no destructors. The variables are set before the first GLib
    // call, and the exit codes 1 to 3 tell which step failed.
    kesta::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    fs::create_directories(dir / "data");
    touch(dir / "IMG_1.jpg", "pixels");
    auto r = app::trash_one(dir / "IMG_1.jpg");
    if (!r) {
        std::fprintf(stderr, "trash failed: %s\n", r.error().text().c_str());
        return 1;
    }
    // Both halves are needed: a plain delete would also remove the source, and a copy would also
    // fill the trash.
    if (fs::exists(dir / "IMG_1.jpg") || !fs::exists(dir / "data" / "Trash" / "files" / "IMG_1.jpg"))
        return 2;
    // This file was never created. Trashing it has to give an error with a text, not count as
    // done.
    auto missing = app::trash_one(dir / "IMG_2.jpg");
    if (missing || missing.error().text().empty())
        return 3;
    return 0;
}

} // namespace

TEST(ShellHelpersDeathTest, TrashOneMovesToTheUsersTrash) {
    // This style starts the test program again for the child instead of only forking, so GLib
    // there has not yet read the folders of the parent's environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(trash_in_fresh_process()), ::testing::ExitedWithCode(0), "");
}
