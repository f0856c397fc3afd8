// Loading ONNX Runtime: the checked private copy and the once-per-process decision. Cases that need
// an undecided or failed state run in a fresh child process.
#include "kesta/cull/pack.hpp"
#include "kesta/cull/runtime.hpp"
#include "runtime_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

// ONNX Runtime keeps a few objects of its process-wide state until exit (the library is never
// unloaded); ctest runs this program without the suppression file of scripts/run-tests.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer asks for this text when it looks for leaks. The format is one "leak:pattern"
    // per line, and the pattern matches as a substring of a module, function or source file name
    // in the allocation's stack, so the versioned library name libonnxruntime.so.1 is covered as
    // well.
    return "leak:libonnxruntime.so\n";
}

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;
using namespace kesta::cull::testing;
using kesta::TempDir;
using Status = ml::runtime::RuntimeState::Status;

// Used both to read the good library from the test pack and to name the file in the made-up packs.
// The damage test spells the same name out in its expected error text.
constexpr std::string_view kRuntime = "libonnxruntime.so.1";

// A pack folder holding only a runtime file of the given bytes (none: no file).
void runtime_only_pack(const fs::path& folder, const std::optional<std::string>& bytes) {
    // An absent file and an empty one are different inputs: nullopt writes nothing, while an empty
    // string would create a file of zero bytes.
    fs::create_directories(folder);
    if (bytes)
        write_bytes(folder / kRuntime, *bytes);
}

// The folder check sits inside the loop, so a folder left by the first call is reported for call 0
// and not blamed on the second.
TEST(RuntimeCopy, LoadsTwiceAndLeavesNoPrivateFolder) {
    TempDir parent("kesta-run");
    // The parent is a folder of this test's own, so whatever the copy leaves behind shows up
    // there. Locals go in reverse order, which restores the variable before the folder object is
    // destroyed.
    ScopedEnv run("XDG_RUNTIME_DIR", parent.path().string());
    for (int call = 0; call < 2; ++call) {
        auto loaded = pack::load_runtime_copy(pack_files());
        ASSERT_TRUE(loaded) << "call " << call << ": " << loaded.error().display();
        EXPECT_TRUE(private_folders(parent.path()).empty()) << "call " << call;
    }
    EXPECT_EQ(ml::runtime::runtime_state().status, Status::Ready);
    EXPECT_NE(ml::runtime::runtime_state().env, nullptr);
}

// Runs in the shared test process, where an earlier test may already have loaded the runtime. The
// damage has to be reported even then, so a Ready state must not short-cut the check of the pack's
// file.
TEST(RuntimeCopy, DamagedRuntimeFileFailsBeforeAnyFolder) {
    const std::string good = read_bytes(pack_files() / kRuntime);
    // With at least two bytes the "short" case still holds something. For a size of 2 the altered
    // byte is index 1, which is in range.
    ASSERT_GT(good.size(), 1u);
    std::string altered = good;
    altered[altered.size() / 2] ^= 0x01;
    // Flipping one bit in the middle keeps the length, so this case can be told from the good file
    // only by its content, unlike the "short" and "longer" ones.
    const struct {
        const char* what;
        std::optional<std::string> bytes;
    } cases[] = {
        {"absent", std::nullopt},
        {"short", good.substr(0, good.size() - 1)},
        {"longer", good + "x"},
        {"altered", altered},
    };
    // New folders per case keep one case's file or leftovers from deciding the next. The parent
    // must be completely empty, which is stricter than finding no private folder in it.
    for (const auto& c : cases) {
        TempDir parent("kesta-run"), pack("kesta-pack");
        ScopedEnv run("XDG_RUNTIME_DIR", parent.path().string());
        runtime_only_pack(pack.path(), c.bytes);
        auto loaded = pack::load_runtime_copy(pack.path());
        ASSERT_FALSE(loaded) << c.what;
        EXPECT_EQ(loaded.error().kind, pack::PackError::Kind::Damaged) << c.what;
        EXPECT_EQ(loaded.error().display(), "downloaded file is damaged: libonnxruntime.so.1") << c.what;
        EXPECT_TRUE(fs::is_empty(parent.path())) << c.what;
    }
}

TEST(RuntimeCopy, ConcurrentLoadsShareTheFirstOutcome) {
    // The child ends through checks.finish(), whose exit code depends on the collected failures
    // alone. A failed gtest assertion in the body would not reach the parent, hence ChildChecks
    // here.
    in_fresh_process([&] {
        ChildChecks checks;
        TempDir parent("kesta-run");
        ScopedEnv run("XDG_RUNTIME_DIR", parent.path().string());
        // Sized before the threads start: each thread holds a reference to its own element, which
        // growing the vector would invalidate. No two threads write the same string, so no lock is
        // needed.
        std::vector<std::string> answers(6);
        {
            // The inner scope ends by joining the jthreads, so the answers are complete before the
            // loop below reads them.
            std::vector<std::jthread> threads;
            for (auto& answer : answers)
                threads.emplace_back([&answer] {
                    auto loaded = pack::load_runtime_copy(pack_files());
                    answer = loaded ? "ok" : loaded.error().display();
                });
        }
        for (const auto& answer : answers)
            checks.eq(answer, std::string("ok"), "concurrent load");
        checks.truth(private_folders(parent.path()).empty(), "a private folder was left");
        checks.truth(ml::runtime::runtime_state().status == Status::Ready, "runtime not ready");
        checks.finish();
    });
}

TEST(RuntimeCopy, UnusableParentFailsCreateAndLeavesTheStateUndecided) {
    // Needs a new process because the state must still be undecided when the first case runs, and
    // the last part then expects a real load to succeed.
    in_fresh_process([&] {
        ChildChecks checks;
        TempDir scratch("kesta-run");
        // A path below a plain file cannot be created by any user, root included, which a folder
        // with its permissions removed would not guarantee.
        write_bytes(scratch / "plain-file", "x");
        const fs::path blocked = scratch / "plain-file" / "below";
        // The first case has a usable cache folder and must fail all the same: an absolute runtime
        // folder that cannot be used is not replaced by the cache. In the other two the cache path
        // is the blocked one, so an error naming it shows that the cache was chosen.
        const struct {
            const char* what;
            std::optional<std::string> runtime_dir;
            std::string cache_home;
        } cases[] = {
            {"runtime dir under a file", blocked.string(), (scratch / "cache").string()},
            {"no runtime dir, cache under a file", std::nullopt, blocked.string()},
            {"relative runtime dir is ignored", "relative/run", blocked.string()},
        };
        for (const auto& c : cases) {
            ScopedEnv run("XDG_RUNTIME_DIR", c.runtime_dir);
            ScopedEnv cache("XDG_CACHE_HOME", c.cache_home);
            auto loaded = pack::load_runtime_copy(pack_files());
            checks.truth(!loaded, std::string(c.what) + ": loaded");
            if (!loaded) {
                checks.eq(loaded.error().kind == pack::PackError::Kind::Other, true, c.what);
                // Compared as a prefix because the path in the message may go on below the blocked
                // folder.
                checks.truth(loaded.error().display().starts_with("cannot create " + blocked.string()),
                             std::string(c.what) + ": " + loaded.error().display());
            }
            // Checked after each case, since a decided state would make the following cases answer
            // an old outcome instead of trying their own folders.
            checks.truth(ml::runtime::runtime_state().status == Status::Undecided,
                         std::string(c.what) + ": state decided");
        }
        // Without a runtime folder the copy goes to the cache folder, made private on the way.
        ScopedEnv run("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv cache("XDG_CACHE_HOME", (scratch / "cache").string());
        auto loaded = pack::load_runtime_copy(pack_files());
        checks.truth(loaded.has_value(), loaded ? "" : loaded.error().display());
        const fs::path app_cache = scratch / "cache" / "com.zelvik.kesta";
        struct stat st{};
        // The mask drops the file type bits from st_mode and leaves the permissions. stat comes
        // first in the condition, so st is read only when it was filled.
        checks.truth(::stat(app_cache.c_str(), &st) == 0 && (st.st_mode & 0777) == 0700,
                     "cache folder not 0700");
        checks.truth(private_folders(app_cache).empty(), "a private folder was left in the cache folder");
        checks.finish();
    });
}

// Three calls must give the same text: the failing one, a load from the intact pack, and an init
// with the library that would otherwise load.
TEST(InitRuntime, FirstFailureIsKeptForTheProcess) {
    in_fresh_process([&] {
        ChildChecks checks;
        const std::string text = "onnx runtime error: cannot initialise ONNX Runtime: ONNX Runtime library "
                                 "not found: /nonexistent";
        auto first = ml::runtime::init_runtime("/nonexistent");
        checks.eq(first ? std::string("ok") : first.error().display(), text, "init");
        checks.truth(ml::runtime::runtime_state().status == Status::Failed, "state not failed");
        TempDir parent("kesta-run");
        ScopedEnv run("XDG_RUNTIME_DIR", parent.path().string());
        // The pack is good and the parent folder usable, so only the remembered failure can
        // produce this text. The check below adds that the refused load leaves no copy behind.
        auto copy = pack::load_runtime_copy(pack_files());
        checks.eq(copy ? std::string("ok") : copy.error().display(), text, "load of the good pack");
        checks.truth(private_folders(parent.path()).empty(), "a private folder was left");
        auto again = ml::runtime::init_runtime(pack_files() / kRuntime);
        checks.eq(again ? std::string("ok") : again.error().display(), text, "init with the real library");
        checks.finish();
    });
}

TEST(InitRuntime, LoaderFailuresCarryTheLoadersText) {
    TempDir scratch("kesta-lib");
    write_bytes(scratch / "not-a-library.so", "plain text, no ELF header");
    fs::create_directories(scratch / "folder.so");
    // A real shared object without the entry point.
    const fs::path zlib = "/lib/x86_64-linux-gnu/libz.so.1";
    // Each row pairs a path with text its error must contain. A folder exists but is answered as
    // "not found"; for the other two only the path or the missing symbol is compared, since the
    // rest of the wording comes from the system's loader.
    const struct {
        fs::path path;
        std::string inside;
    } cases[] = {
        {scratch / "folder.so", "ONNX Runtime library not found: " + (scratch / "folder.so").string()},
        {scratch / "not-a-library.so", (scratch / "not-a-library.so").string()},
        {zlib, "OrtGetApiBase"},
    };
    for (const auto& c : cases) {
        // The zlib path exists only on some systems; elsewhere that row is skipped while the two
        // scratch rows still run.
        if (!fs::exists(c.path))
            continue;
        // One process per row, because the first failure is kept: in a shared process the later
        // rows would answer with the folder's text.
        in_fresh_process([&] {
            ChildChecks checks;
            auto loaded = ml::runtime::init_runtime(c.path);
            const std::string text = loaded ? "ok" : loaded.error().display();
            checks.truth(text.starts_with("onnx runtime error: cannot initialise ONNX Runtime: "), text);
            checks.truth(text.find(c.inside) != std::string::npos, text + " lacks " + c.inside);
            checks.truth(ml::runtime::runtime_state().status == Status::Failed, "state not failed");
            checks.finish();
        });
    }
}

} // namespace
