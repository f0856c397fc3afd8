/*
 * Checks start-up from both ends: most cases call setup directly on an App with a queue loop and
 * recording services, the last ones go through run_app and run_on_thread. Each start works on real
 * files in a temporary home, and the cases compare the folders made, the states registered in the
 * App, the message boxes recorded and the exact text on stderr. A case arranges its files before
 * it starts the App, because setup reads the registry, the lock and the library just once.
 */
#include "start/setup.hpp"

#include "library/applock.hpp"
#include "library/library_registry.hpp"
#include "shell_test_support.hpp"
#include "start/run.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <random>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace kesta::app;
using kesta::app::testing::read_file;
using kesta::app::testing::ScopedHome;
using kesta::app::testing::write_file;

namespace {

// One application start. Cases of a table share one home: the caches are made once.
struct Start {
    // The loop and the services stay ahead of `app`: members are initialised in declaration order,
    // and the App is built from both.
    std::shared_ptr<QueueLoop> loop = std::make_shared<QueueLoop>();
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    App app{loop, services};

    // Runs setup and then the tasks it queued; answers what it wrote to stderr.
    std::string start(const Seams& seams = {}) {
        ::testing::internal::CaptureStderr();
        // A library that cannot be opened still counts as success here; the failure cases see it
        // in stderr, the message box and the absent AppState.
        auto r = setup(app, seams);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        // The failure box is only posted by setup, so boxes() stays empty until the queue is
        // drained.
        loop->drain();
        return ::testing::internal::GetCapturedStderr();
    }
    std::vector<kesta::json::Value> boxes() const { return services->calls("message_box"); }
};

// Permission bits without the file type. A path that cannot be read answers 0, so a folder that
// was never made fails a comparison with 0700.
mode_t mode_of(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string random_bytes(std::size_t n) {
    std::mt19937 gen(20);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// The expected box is spelled out instead of built with library_failure_box, so a change to the
// product name or the wording shows up as a failed test.
kesta::json::Value failure_box(std::string_view error) {
    return kesta::json::Object{
        {"kind", "error"},
        {"title", "Zelvik Ateln"},
        {"text", fmt::format("Không mở được kho ảnh của Zelvik Ateln.\n\n{}\n\nẢnh gốc của "
                             "bạn không bị ảnh hưởng.",
                             error)}};
}

} // namespace

// The fixture of one start in a home of its own.
struct Harness : Start {
    // Made after the App in the base, which is early enough: setup looks the folders up only when
    // start() runs.
    ScopedHome home;
};

TEST(Shell, SetupOnAnEmptyHomeCreatesPrivateFoldersAndTheDefaultLibrary) {
    Harness h;
    EXPECT_EQ(h.start(), "");
    EXPECT_EQ(mode_of(h.home.data()), 0700u);
    EXPECT_EQ(mode_of(h.home.cache() / "thumbs"), 0700u);
    // Only its existence is checked: open_library calls ensure_private_dir for the data and thumbs
    // folders, not for this one.
    EXPECT_TRUE(fs::is_directory(h.home.cache() / "large"));
    EXPECT_TRUE(fs::is_regular_file(h.home.data() / "library.sqlite"));
    EXPECT_FALSE(fs::exists(h.home.data() / "app-lock.json")) << "nothing written for the lock";
    EXPECT_FALSE(fs::exists(h.home.data() / "libraries.json")) << "start-up never saves the registry";

    auto state = h.app.state<AppState>();
    ASSERT_TRUE(state);
    auto ctx = state->ctx();
    // The default name, kept because no registry entry matches the library's path.
    EXPECT_EQ(ctx->name, "Zelvik");
    EXPECT_EQ(ctx->path, h.home.data() / "library.sqlite");
    EXPECT_EQ(ctx->key, libraries::lib_key(h.home.data() / "library.sqlite"));
    EXPECT_EQ(state->data_dir, h.home.data());
    EXPECT_EQ(state->thumbs->dir(), h.home.cache() / "thumbs");
    // The two caches are opened differently: thumbs with open, large with open_lru.
    EXPECT_FALSE(state->thumbs->lru());
    EXPECT_TRUE(state->large->lru());
    EXPECT_EQ(state->warm->size(), warm_threads(kesta::processor_count()));
    EXPECT_EQ(state->warm_net->size(), 1u);
    EXPECT_FALSE(state->volume_check_running.load());

    auto lock = h.app.state<AppLock>();
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->is_locked());
    EXPECT_EQ(lock->path, h.home.data() / "app-lock.json");
    EXPECT_TRUE(h.boxes().empty());
}

TEST(Shell, SetupNamesTheCurrentLibraryFromTheRegistry) {
    struct Case {
        std::string name;
        std::string registry; // {data} stands for the data folder
        std::string want_file;
        std::string want_name;
    };
    // The name comes from the entry whose path same_path matches with the current library, so a
    // trailing or doubled slash still finds it. With "current" null the default library opens, and
    // the "Studio" entry is not used although it is listed. A current path outside the libraries
    // folder leads to the default library too.
    const Case cases[] = {
        {"no current library",
         R"({"current":null,"libraries":[{"name":"Studio","path":"{data}/libraries/S.sqlite"}]})",
         "library.sqlite", "Zelvik"},
        {"entry with a trailing slash",
         R"({"current":"{data}/libraries/S.sqlite","libraries":[{"name":"Studio","path":"{data}/libraries/S.sqlite/"}]})",
         "libraries/S.sqlite", "Studio"},
        {"default under its own name",
         R"({"current":"{data}/library.sqlite","libraries":[{"name":"Nhà","path":"{data}//library.sqlite"}]})",
         "library.sqlite", "Nhà"},
        {"current outside the libraries folder", R"({"current":"/tmp/elsewhere.sqlite","libraries":[]})",
         "library.sqlite", "Zelvik"},
    };
    ScopedHome home;
    for (const auto& c : cases) {
        Start h;
        std::string text = c.registry;
        // Replaces each placeholder, six characters long, until none is left; the loop ends only
        // because the home's path does not contain "{data}" itself.
        for (std::size_t at; (at = text.find("{data}")) != std::string::npos;)
            text.replace(at, 6, home.data().string());
        write_file(home.data() / "libraries.json", text);
        EXPECT_EQ(h.start(), "") << c.name;
        auto state = h.app.state<AppState>();
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ(state->ctx()->path, home.data() / c.want_file) << c.name;
        EXPECT_EQ(state->ctx()->name, c.want_name) << c.name;
        EXPECT_TRUE(fs::is_regular_file(home.data() / c.want_file)) << c.name;
    }
}

TEST(Shell, SetupReadsTheApplicationLock) {
    struct Case {
        std::string name;
        std::optional<std::string> content;
        bool locked, broken, reported;
    };
    // A missing file, an empty object and a null hash all mean unlocked. Content that is not
    // exactly one JSON object is broken, and broken also means locked: damaging the file does not
    // open the application.
    const Case cases[] = {
        {"absent", std::nullopt, false, false, false},
        {"empty object", "{}", false, false, false},
        {"null hash", R"({"hash":null})", false, false, false},
        {"hash set",
         R"({"hash":"$argon2id$v=19$m=19456,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","hint":"h"})",
         true, false, false},
        {"empty", "", true, true, true},
        {"truncated", "{", true, true, true},
        {"array", "[]", true, true, true},
        {"trailing text", R"({"hash":null} {})", true, true, true},
    };
    ScopedHome home;
    for (const auto& c : cases) {
        Start h;
        // The rows share one home, so the file of the row before has to go; otherwise "absent"
        // would depend on its place in the table.
        fs::remove(home.data() / "app-lock.json");
        if (c.content)
            write_file(home.data() / "app-lock.json", *c.content);
        std::string err = h.start();
        auto lock = h.app.state<AppLock>();
        ASSERT_TRUE(lock) << c.name;
        EXPECT_EQ(lock->is_locked(), c.locked) << c.name;
        EXPECT_EQ(lock->broken(), c.broken) << c.name;
        if (c.reported) {
            // Exactly one line: the prefix with the file's path, and a single newline in the whole
            // output.
            EXPECT_TRUE(err.starts_with("[applock] " + (home.data() / "app-lock.json").string() + ": ") &&
                        std::count(err.begin(), err.end(), '\n') == 1)
                << c.name << ": " << err;
        } else {
            EXPECT_EQ(err, "") << c.name;
        }
        EXPECT_TRUE(h.app.state<AppState>()) << c.name << ": the library opens whatever the lock says";
    }
}

TEST(Shell, SetupFailureReportsQueuesTheMessageBoxAndRegistersNoState) {
    struct Case {
        std::string name;
        std::function<void(const ScopedHome&)> arrange;
        std::string error_start; // the "[startup]" line's text begins so
    };
    const Case cases[] = {
        {"library file is not a database",
         [](const ScopedHome& home) { write_file(home.data() / "library.sqlite", random_bytes(4096)); },
         "sqlite: "},
        {"library folder cannot be made",
         [](const ScopedHome& home) {
             // Doubled braces are fmt's escape for literal ones; {0} puts the data folder in
             // twice, so that "current" and the entry name the same path.
             write_file(
                 home.data() / "libraries.json",
                 fmt::format(
                     R"({{"current":"{0}/libraries/gone/x.sqlite","libraries":[{{"name":"X","path":"{0}/libraries/gone/x.sqlite"}}]}})",
                     home.data().string()));
             write_file(home.data() / "libraries", "a file where the folder should be");
         },
         "io: Not a directory (os error 20)"},
        {"cache folder cannot be made",
         [](const ScopedHome& home) {
             // A regular file stands where the cache root should be, so no folder can be made
             // below it.
             write_file(home.root() / "cache-file", "x");
             ::setenv("XDG_CACHE_HOME", (home.root() / "cache-file").c_str(), 1);
         },
         "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        // A new home for each row, since arrange damages it; arrange must run before start().
        Harness h;
        c.arrange(h.home);
        // Empty when there is no library file yet, which turns off the comparison at the end of
        // the row. The random file of the first row is the one that must survive unchanged.
        const std::string before =
            fs::exists(h.home.data() / "library.sqlite") ? read_file(h.home.data() / "library.sqlite") : "";
        bool started = false;
        Seams seams;
        // Setup calls this seam last, after AppState is registered, so a false `started` shows
        // that it returned early.
        seams.start_services = [&](App&, std::shared_ptr<LibCtx>) { started = true; };
        std::string err = h.start(seams);

        // This has to stop the test on failure: the cut below relies on the prefix being there.
        ASSERT_TRUE(err.starts_with("[startup] " + c.error_start)) << c.name << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        // Cuts the 10 characters of "[startup] " and the final newline: "[startup] boom\n" has 15
        // characters, and substr(10, 4) leaves "boom". The message box must carry this same text.
        std::string error = err.substr(10, err.size() - 11);
        EXPECT_EQ(h.boxes(), std::vector<kesta::json::Value>{failure_box(error)}) << c.name;
        EXPECT_FALSE(h.app.state<AppState>()) << c.name;
        // The lock is registered before the library is opened, so it is there even when that
        // fails.
        EXPECT_TRUE(h.app.state<AppLock>()) << c.name;
        EXPECT_FALSE(started) << c.name;
        if (!before.empty()) {
            EXPECT_EQ(read_file(h.home.data() / "library.sqlite"), before) << c.name << ": library untouched";
        }
    }
}

TEST(Shell, SetupDataFolderInTheWayFailsTheLibraryAndBreaksTheLock) {
    Harness h;
    write_file(h.home.root() / "data-file", "x");
    ::setenv("XDG_DATA_HOME", (h.home.root() / "data-file").c_str(), 1);
    std::string err = h.start();
    const std::string lock_path =
        (h.home.root() / "data-file" / "com.zelvik.kesta" / "app-lock.json").string();
    // The lock's line comes first because setup loads the lock before open_library tries to make
    // the data folder. Only the library's failure queues a box.
    EXPECT_EQ(err, "[applock] " + lock_path +
                       ": Not a directory (os error 20)\n[startup] Not a directory (os error 20)\n");
    EXPECT_TRUE(h.app.state<AppLock>()->is_locked()) << "a lock file that cannot be read keeps the lock on";
    EXPECT_FALSE(h.app.state<AppState>());
    EXPECT_EQ(h.boxes().size(), 1u);
}

TEST(Shell, SetupRunsItsSeamsInOrder) {
    Harness h;
    std::vector<std::string> steps;
    Seams seams;
    seams.install_log = [&] { steps.push_back("log"); };
    seams.build_menu = [&](App&) -> kesta::Result<void, std::string> {
        steps.push_back("menu");
        // A menu that fails is reported and start-up goes on, as the later steps show.
        return kesta::fail(std::string("no menu bar"));
    };
    seams.view_pools = [&](unsigned n) {
        steps.push_back(fmt::format("pools {}", n));
        EXPECT_TRUE(h.app.state<AppLock>());
        // Empty pools are accepted: the exit handler that setup registers skips null ones.
        return ViewPools{};
    };
    seams.start_services = [&](App& app, std::shared_ptr<LibCtx> ctx) {
        steps.push_back("services");
        // Holds only because setup registers AppState before it starts the services.
        EXPECT_TRUE(is_current(app, ctx));
    };
    EXPECT_EQ(h.start(seams), "[menu] no menu bar\n");
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "log", "menu", fmt::format("pools {}", kesta::processor_count()), "services"}));
}

TEST(Shell, IsCurrentFollowsTheContextObjectNotItsFile) {
    Harness h;
    auto before_setup = new_ctx(nullptr, "x", "/x");
    EXPECT_FALSE(is_current(h.app, before_setup)) << "no AppState: never current";
    h.start();
    auto state = h.app.state<AppState>();
    ASSERT_TRUE(state);
    auto old_ctx = state->ctx();
    EXPECT_TRUE(is_current(h.app, old_ctx));

    // The switch to the very same file: a new context replaces the old one.
    auto reopened = kesta::core::Library::open_deferred(old_ctx->path);
    ASSERT_TRUE(reopened);
    auto next = new_ctx(*reopened, old_ctx->name, old_ctx->path);
    // Same path, same key: the key cannot tell the two contexts apart, so is_current has to go by
    // the object.
    EXPECT_EQ(next->key, old_ctx->key);
    // Answers the context it replaced, which stays valid here through old_ctx.
    EXPECT_EQ(state->replace_ctx(next), old_ctx);
    EXPECT_FALSE(is_current(h.app, old_ctx));
    EXPECT_TRUE(is_current(h.app, next));
    EXPECT_FALSE(is_current(h.app, nullptr));
}

TEST(Shell, PoolSizesFollowTheProcessorCount) {
    // Half the processors, rounded down and held to 1..4: 1 gives 0 and is raised to 1, 3 gives 1,
    // 12 gives 6 and is cut to 4.
    const std::pair<unsigned, unsigned> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4}, {12, 4}, {16, 4}};
    for (auto [n, warm] : cases)
        EXPECT_EQ(warm_threads(n), warm) << n;
    EXPECT_GE(kesta::processor_count(), 1u);
}

TEST(Shell, RunSetsUpTheAppAndEndsWithTheRequestedCode) {
    ScopedHome home;
    Frontend fe = headless_frontend();
    bool checked = false;
    // Called at the end of setup, on the loop, so AppState must be registered by now; the quit
    // from here supplies the exit code.
    fe.seams.start_services = [&](App& app, std::shared_ptr<LibCtx>) {
        checked = static_cast<bool>(app.state<AppState>());
        app.loop().quit(0);
    };
    EXPECT_EQ(run_app(fe), 0);
    EXPECT_TRUE(checked);
}

TEST(Shell, RunMapsFailuresToExitCode101) {
    ScopedHome home;
    {
        Frontend fe = headless_frontend();
        bool setup_ran = false;
        fe.build_context = [] { throw std::runtime_error("bad configuration"); };
        // The log is setup's first step, so this flag shows whether setup began at all; a failed
        // context makes run_app return before the loop runs.
        fe.seams.install_log = [&] { setup_ran = true; };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_app(fe), kFailureExit);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "[startup] the application context failed while it was being built: bad configuration\n");
        EXPECT_FALSE(setup_ran);
    }
    {
        Frontend fe = headless_frontend();
        fe.seams.start_services = [](App& app, std::shared_ptr<LibCtx>) {
            // Posted instead of thrown on the spot, so the exception comes from a later task of
            // the loop and not from setup.
            app.loop().post([] { throw std::logic_error("handler bug"); });
        };
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run_app(fe), kFailureExit);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[panic] main loop: handler bug\n");
    }
}

TEST(Shell, ContextThreadHasAnEightMebibyteStack) {
    std::size_t stack = 0;
    // run_on_thread joins before it returns, so the lambda may write `stack` by reference and no
    // lock is needed.
    auto r = run_on_thread(kContextStackBytes, [&] {
        pthread_attr_t attr;
        // A failed ASSERT leaves only the lambda; `stack` then stays 0 and the size check below
        // fails.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(r);
    EXPECT_GE(stack, kContextStackBytes);
    // An exception on the thread does not end the process: it is caught there and comes back as
    // the error text.
    auto thrown = run_on_thread(kContextStackBytes, [] { throw std::runtime_error("no"); });
    EXPECT_EQ(thrown, kesta::fail(std::string("no")));
}
