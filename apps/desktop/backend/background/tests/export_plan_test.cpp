// Where an export may go and which items it takes, with the rename rule's numbering.
#include "background/export_run.hpp"
#include "desktop/shell_helpers.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/export_options.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace app = kesta::app;
namespace core = kesta::core;
namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the file is on disk when the next
// check looks for it. The parent folder has to exist already, as a stream makes no folders.
void put_plan_file(const fs::path& p, std::string_view content = "x") {
    std::ofstream(p, std::ios::binary) << content;
}

// A library whose items and locked folders are set by the test.
struct FakeSource : app::ExportSource {
    // An id with no entry here reads as a row that does not exist, which is how the tests ask for
    // item 12.
    std::map<std::int64_t, core::Item> items;
    // Read by without_locked alone: item() still answers for a locked id, so the lock filter is
    // what keeps it out of an export.
    std::set<std::int64_t> locked;
    std::set<std::int64_t> unreadable;
    bool lock_query_fails = false;

    kesta::Result<std::vector<std::int64_t>, core::CoreError>
    without_locked(std::span<const std::int64_t> ids) override {
        // The query fails as a whole, with no partial list of ids to fall back on.
        if (lock_query_fails)
            return kesta::fail(core::CoreError::sqlite("database is locked", 5));
        std::vector<std::int64_t> out;
        // Keeps the order asked for and lets unknown ids through, so that a missing item is
        // reported by the later lookup and not taken for a locked one.
        for (auto id : ids)
            if (!locked.contains(id))
                out.push_back(id);
        return out;
    }
    kesta::Result<std::optional<core::Item>, core::CoreError> item(std::int64_t id) override {
        // Looked at before the items, so an unreadable id needs no entry of its own.
        if (unreadable.contains(id))
            return kesta::fail(core::CoreError::sqlite("disk I/O error", 10));
        auto it = items.find(id);
        // No row is a success without a value, apart from a failed read: id 12 ends as "file
        // missing", id 13 with the database's error text.
        if (it == items.end())
            return std::optional<core::Item>();
        return std::optional<core::Item>(it->second);
    }
    // The path need not exist on disk; the missing flag stands for a lost file. Adding an id again
    // replaces its item.
    void add(std::int64_t id, std::string name, bool missing = false) {
        core::Item it;
        it.id = id;
        it.name = name;
        it.path = "/pics/" + name;
        it.missing = missing;
        items[id] = it;
    }
};

// Options of the test's own type, so export_jobs is tried apart from the decoder's records;
// quality must come through unchanged while a rename replaces file_name.
struct PlanOptions {
    int quality = 90;
    std::optional<std::string> file_name;
};
struct PlanRename {
    std::string pattern;
    std::uint32_t start = 0;
};

// Joins its three arguments visibly, so an expected name shows which pattern, stem and number were
// passed in.
std::string fake_rename_stem(std::string_view pattern, std::string_view stem, std::uint32_t n) {
    return std::string(pattern) + "-" + std::string(stem) + "-" + std::to_string(n);
}

// An item behind a closed lock, with the code the page reads.
app::Failure locked_item_error(std::int64_t id) {
    return app::Failure(app::RefusalCode::folder_locked, fmt::format("item {}: folder locked", id));
}

} // namespace

TEST(ShellHelpers, ExportDest) {
    kesta::TempDir dir;
    fs::create_directories(dir / "src" / "sub");
    // Shares its leading text with "src" but lies beside it, so a plain string prefix test would
    // wrongly refuse it.
    fs::create_directories(dir / "src-other");
    // The link's own path lies outside the source; the refusal depends on resolving it first.
    fs::create_directory_symlink(dir / "src" / "sub", dir / "link-into-src");
    put_plan_file(dir / "file");
    auto lib = core::Library::open(dir / "lib.sqlite");
    ASSERT_TRUE(lib) << lib.error().text();
    ASSERT_TRUE((*lib)->folders().add_folder(dir / "src", "dir"));

    // The temporary folder may itself sit behind a link, so the expected path is resolved as well.
    const fs::path base = fs::canonical(dir.path());
    const auto inside = app::Failure::of(app::RefusalCode::dest_in_source);
    struct Case {
        fs::path dest;
        app::Failure error; // empty: the canonical path
    } cases[] = {
        {dir / "src" / "sub", inside},
        {dir / "src", inside},
        {dir / "link-into-src", inside},
        {dir / "src" / ".." / "src-other", ""},
        {dir / "src-other", ""},
        {dir / "missing", "destination folder does not exist"},
        {dir / "file", "destination folder does not exist"},
    };
    for (const auto& c : cases) {
        auto r = app::export_dest(**lib, c.dest.native());
        if (c.error.message.empty()) {
            ASSERT_TRUE(r) << c.dest << ": " << r.error().message;
            // Both accepted rows lead to the same folder; a new accepted row that leads elsewhere
            // needs its own expected path.
            EXPECT_EQ(*r, base / "src-other");
        } else {
            ASSERT_FALSE(r) << c.dest;
            EXPECT_EQ(r.error().message, c.error.message) << c.dest;
            EXPECT_EQ(r.error().code, c.error.code) << c.dest;
        }
    }
}

TEST(ShellHelpers, ExportJobs) {
    FakeSource src;
    src.add(5, "IMG_0005.CR3");
    src.add(7, "IMG_0007.CR3");
    src.add(9, "IMG_0009.CR3");
    src.add(11, "gone.jpg", true);
    src.locked = {7};
    src.unreadable = {13};
    const std::vector<std::int64_t> ids = {5, 7, 9, 11, 12, 13};
    PlanOptions opts{80, "Request"};

    // A rename rule numbers by position, skipped ids included.
    auto r =
        app::export_jobs(src, ids, opts, std::optional<PlanRename>(PlanRename{"  W  ", 1}), fake_rename_stem);
    ASSERT_EQ(r.jobs.size(), 2u);
    EXPECT_EQ(r.jobs[0].name, "IMG_0005.CR3");
    EXPECT_EQ(r.jobs[0].path, "/pics/IMG_0005.CR3");
    // The blanks around "  W  " are gone before the stem function sees the pattern.
    EXPECT_EQ(r.jobs[0].options.file_name, "W-IMG_0005-1");
    EXPECT_EQ(r.jobs[0].options.quality, 80);
    // Item 9 is third in the request, at position 2, so it gets 1 + 2 = 3 although locked item 7
    // before it was dropped.
    EXPECT_EQ(r.jobs[1].options.file_name, "W-IMG_0009-3");
    EXPECT_EQ(r.errors, (std::vector<app::Failure>{
                            locked_item_error(7), "item 11: file missing", "item 12: file missing",
                            "item 13: " + core::CoreError::sqlite("disk I/O error", 10).text()}));

    // A blank pattern, or none, leaves the request's file name.
    for (auto rename : {std::optional<PlanRename>(PlanRename{"   ", 1}), std::optional<PlanRename>()}) {
        auto plain = app::export_jobs(src, std::vector<std::int64_t>{5, 9}, opts, rename, fake_rename_stem);
        ASSERT_EQ(plain.jobs.size(), 2u);
        EXPECT_EQ(plain.jobs[0].options.file_name, "Request");
        EXPECT_EQ(plain.jobs[1].options.file_name, "Request");
    }

    // When the lock query fails, nothing counts as unlocked.
    src.lock_query_fails = true;
    auto none = app::export_jobs(src, std::vector<std::int64_t>{5}, opts, std::optional<PlanRename>(),
                                 fake_rename_stem);
    EXPECT_TRUE(none.jobs.empty());
    // Item 5 is not in the locked set, yet it is refused just like a locked one.
    EXPECT_EQ(none.errors, std::vector<app::Failure>{locked_item_error(5)});
    // Put back so that the next case gets past the lock filter to the stem check.
    src.lock_query_fails = false;

    // A stem that would leave the destination folder is refused for that item only.
    auto escape = [](std::string_view, std::string_view stem, std::uint32_t) {
        return stem == "IMG_0005" ? std::string("../IMG") : std::string(stem);
    };
    auto unsafe = app::export_jobs(src, std::vector<std::int64_t>{5, 9}, opts,
                                   std::optional<PlanRename>(PlanRename{"x", 0}), escape);
    ASSERT_EQ(unsafe.jobs.size(), 1u);
    EXPECT_EQ(unsafe.jobs[0].options.file_name, "IMG_0009");
    EXPECT_EQ(unsafe.errors, std::vector<app::Failure>{"item 5: invalid file name"});

    // The running number saturates at the largest 32-bit value.
    EXPECT_EQ(app::rename_number(1, 2), 3u);
    EXPECT_EQ(app::rename_number(UINT32_MAX - 1, 1), UINT32_MAX);
    EXPECT_EQ(app::rename_number(UINT32_MAX - 1, 2), UINT32_MAX);
    // The position is 2^32 here; cut to 32 bits before the clamp it would become 0 and the result
    // 0.
    EXPECT_EQ(app::rename_number(0, std::uint64_t(UINT32_MAX) + 1), UINT32_MAX);
}

// The same steps with the export records and their own name rules.
TEST(ShellHelpers, ExportJobsWithExportRecords) {
    namespace decode = kesta::decode;
    FakeSource src;
    src.add(5, "IMG_0005.CR3");
    src.add(7, "IMG_0007.CR3");
    // Id 6 has no item either, but the lock is reported in place of a missing file.
    src.locked = {6};
    decode::ExportOptions opts;
    opts.format = decode::ExportFormat::Png;
    opts.quality = 90;
    const std::vector<std::int64_t> ids = {5, 6, 7};
    auto r = app::export_jobs(src, ids, opts, std::optional(decode::ExportRename{"Day1-$O-%NNN", 7}),
                              decode::rename_stem);
    ASSERT_EQ(r.jobs.size(), 2u);
    EXPECT_EQ(r.jobs[0].options.file_name, "Day1-IMG_0005-007");
    // Position 2 from a start of 7 gives 9, which %NNN pads to three digits.
    EXPECT_EQ(r.jobs[1].options.file_name, "Day1-IMG_0007-009");
    EXPECT_EQ(r.jobs[1].options.format, decode::ExportFormat::Png);
    EXPECT_EQ(r.errors, std::vector<app::Failure>{locked_item_error(6)});

    kesta::TempDir dir;
    // Matches the second job's target alone, so the first finds its name free.
    put_plan_file(dir / "Day1-IMG_0007-009.png");
    for (const auto& [job, taken] :
         {std::pair(&r.jobs[0], std::optional<std::string>()),
          std::pair(&r.jobs[1], std::optional<std::string>("Day1-IMG_0007-009.png"))})
        EXPECT_EQ(app::name_taken(dir.path(), job->path, job->options, decode::target_file_name), taken);
    // Original keeps the source's extension.
    opts.format = decode::ExportFormat::Original;
    opts.file_name = "Day1-IMG_0007-009";
    put_plan_file(dir / "Day1-IMG_0007-009.CR3");
    // The .png from above is still in the folder, so the answer shows that the extension counts in
    // the comparison.
    EXPECT_EQ(app::name_taken(dir.path(), fs::path("/pics/IMG_0007.CR3"), opts, decode::target_file_name),
              "Day1-IMG_0007-009.CR3");
}
