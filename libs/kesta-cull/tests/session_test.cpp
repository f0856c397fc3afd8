// ONNX sessions: the option plan, the provider candidates and their log lines, real sessions of
// the tiny graphs, and the pool's lending rules (with a counting fake and with real sessions).
#include "kesta/cull/runtime.hpp"
#include "kesta/cull/verify.hpp"
#include "runtime_fixture.hpp"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;
using namespace kesta::cull::ml::runtime;
using namespace kesta::cull::testing;
using kesta::fail;
using kesta::Result;
using kesta::log::Level;
using K = SessionOption::Kind;

// The path does not exist. The option plan tests never open it, and the failure test below relies
// on its absence.
SessionSpec spec_of(std::uint32_t threads, ExecutionProvider provider = ExecutionProvider::Cpu,
                    FreeDimensionOverrides overrides = {}) {
    return {"m", fs::path("/m.onnx"), provider, threads, std::move(overrides)};
}

// Drops the values so that a whole plan can be compared by the order of its entries.
std::vector<K> kinds(const std::vector<SessionOption>& plan) {
    std::vector<K> out;
    for (const auto& o : plan)
        out.push_back(o.kind);
    return out;
}

TEST(BuildSession, OptionPlan) {
    const SessionOption spin{K::ConfigEntry, 0, "session.intra_op.allow_spinning", "0"};
    const struct {
        std::uint32_t threads;
        std::int64_t intra;
        bool spinning_entry;
    } cases[] = {{0, 1, false}, {1, 1, false}, {4, 4, true}};
    // Zero threads is raised to 1. The entry that turns spinning off appears for 4 threads but not
    // for a single one. The first three positions are fixed, so they are compared by index after
    // the size check.
    for (const auto& c : cases) {
        const auto plan = session_option_plan(spec_of(c.threads), false);
        ASSERT_GE(plan.size(), 3u);
        EXPECT_EQ(plan[0], (SessionOption{K::OptimizationLevel, 3, {}, {}})) << c.threads;
        EXPECT_EQ(plan[1], (SessionOption{K::IntraThreads, c.intra, {}, {}})) << c.threads;
        EXPECT_EQ(plan[2], (SessionOption{K::InterThreads, 1, {}, {}})) << c.threads;
        EXPECT_EQ(std::count(plan.begin(), plan.end(), spin), c.spinning_entry ? 1 : 0) << c.threads;
    }
    // The whole order, with every optional entry present.
    EXPECT_EQ(kinds(session_option_plan(spec_of(2, ExecutionProvider::DirectMl, {{"N", 8}, {"T", 5}}), true)),
              (std::vector<K>{K::OptimizationLevel, K::IntraThreads, K::InterThreads, K::ConfigEntry,
                              K::MemoryPatternOff, K::Sequential, K::Prepacked, K::FreeDimension,
                              K::FreeDimension}));
    // The overrides close the plan in the order given, so the last entry is T with 5.
    const auto overrides =
        session_option_plan(spec_of(1, ExecutionProvider::Cpu, {{"N", 8}, {"T", 5}}), false);
    EXPECT_EQ(overrides.back(), (SessionOption{K::FreeDimension, 5, "T", {}}));
    // Sequential execution only for DirectML.
    for (auto p : {ExecutionProvider::Cpu, ExecutionProvider::CoreMl, ExecutionProvider::Cuda}) {
        // Two threads as in the full plan above, but with the prepacked flag false, so that entry
        // must be missing too.
        const auto k = kinds(session_option_plan(spec_of(2, p), false));
        EXPECT_EQ(std::count(k.begin(), k.end(), K::Sequential), 0) << display_name(p);
        EXPECT_EQ(std::count(k.begin(), k.end(), K::Prepacked), 0) << display_name(p);
    }
}

// Needs a process in which nothing has loaded the runtime; any earlier session test in the same
// process would make these builds succeed or fail differently.
TEST(BuildSession, BeforeTheRuntimeEveryCandidateFailsAndIsLogged) {
    in_fresh_process([&] {
        ChildChecks checks;
        const std::string not_loaded =
            "onnx runtime error: ONNX Runtime not loaded (init_runtime was not called)";
        const fs::path model = pack_files() / "face_detection_yunet_2023mar.onnx";
        {
            LogLines log;
            SessionSettings s;
            // CPU is both listed and asked for as the fallback. It must be tried once, which the
            // exact pair of warnings and the count of two lines confirm.
            s.providers = {ExecutionProvider::CoreMl, ExecutionProvider::Cpu};
            s.cpu_fallback = true;
            auto built = build_session("yunet", model, std::nullopt, s);
            // The inner text brings its own "onnx runtime error: " prefix, so the expected message
            // holds that prefix twice, around the model's name.
            checks.eq(built ? std::string("ok") : built.error().display(),
                      "onnx runtime error: yunet: " + not_loaded, "build");
            // CoreML, then CPU, and CPU only once.
            checks.eq(fmt::format("{}", fmt::join(log.messages(Level::Warn), "|")),
                      fmt::format("cull-ml: yunet: CoreML unavailable ({0}), falling back|"
                                  "cull-ml: yunet: CPU unavailable ({0}), falling back",
                                  not_loaded),
                      "warnings");
            // Counts lines of every level, so a stray info line would fail here although the
            // warnings match.
            checks.eq(log.lines().size(), std::size_t{2}, "lines");
            for (const auto& l : log.lines())
                checks.eq(l.target, std::string("kesta_cull::ml::runtime"), "target");
        }
        {
            LogLines log;
            // Default settings yield no candidate at all. That is an error with its own text, and
            // since nothing was tried, nothing is logged.
            auto built = build_session("yunet", model, std::nullopt, SessionSettings{});
            checks.eq(built ? std::string("ok") : built.error().display(),
                      std::string("onnx runtime error: yunet: no execution provider"), "empty list");
            checks.eq(log.lines().size(), std::size_t{0}, "lines for an empty list");
        }
        checks.finish();
    });
}

ml::runtime::ModelBytes verified_bytes(std::string_view id) {
    ml::manifest::CacheSettings::set(std::nullopt, false);
    auto v = ml::manifest::verify_model(pack_files(), id);
    // Two layers to test: verification can fail, or succeed without giving a model. Both become
    // null, which the tests check before using the bytes.
    if (!v || !*v)
        return nullptr;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move((*v)->bytes));
}

// A batch of `n` face crops through a face-mesh session; answers the two outputs' shapes.
Result<std::vector<std::vector<std::int64_t>>, std::string> run_mesh(const Session& session, std::int64_t n) {
    // Errors are passed on as plain text, so a test can tell a refused batch size from a result.
    // The tensor buffer is a local that lives until the function returns, past the run that reads
    // it.
    auto memory = cpu_memory_info();
    if (!memory)
        return fail(memory.error());
    // The element count must equal the product of the shape: 8 crops need 8 * 3 * 256 * 256 =
    // 1,572,864 floats.
    std::vector<float> pixels(static_cast<std::size_t>(n) * 3 * 256 * 256, 0.5f);
    const std::int64_t shape[] = {n, 3, 256, 256};
    auto input = tensor_over(*memory, std::span(pixels), shape);
    if (!input)
        return fail(input.error());
    auto names = input_names(session);
    if (!names)
        return fail(names.error());
    // The value is moved in after construction, because a braced initialiser list could only copy
    // its elements.
    std::vector<Value> inputs;
    inputs.push_back(std::move(*input));
    // The order asked for here is the order of the returned shapes, so index 0 belongs to
    // "Identity".
    const std::string outs[] = {"Identity", "Identity_1"};
    auto outputs = run(session, *names, inputs, outs);
    if (!outputs)
        return fail(outputs.error());
    std::vector<std::vector<std::int64_t>> shapes;
    for (const auto& o : *outputs) {
        auto s = tensor_shape(o);
        if (!s)
            return fail(s.error());
        shapes.push_back(*s);
    }
    return shapes;
}

TEST(BuildSession, TinyGraphsRunOnceTheRuntimeIsLoaded) {
    load_test_runtime();
    const auto mesh = verified_bytes("face-mesh");
    ASSERT_TRUE(mesh);
    LogLines log;
    // No provider is listed, so the fallback flag alone supplies CPU as the candidate.
    SessionSettings settings;
    settings.cpu_fallback = true;
    settings.threads = 4;
    auto built = build_session("face-mesh", mesh, std::nullopt, settings);
    ASSERT_TRUE(built) << built.error().display();
    EXPECT_EQ(log.messages(Level::Info), std::vector<std::string>{"cull-ml: face-mesh on CPU"});
    EXPECT_EQ(built->spec.threads, 4u);
    auto shapes = run_mesh(built->session, 8);
    ASSERT_TRUE(shapes) << shapes.error();
    // The batch of 8 appears as the first dimension of both outputs, so the graph's batch size is
    // free unless an override fixes it.
    EXPECT_EQ(*shapes, (std::vector<std::vector<std::int64_t>>{{8, 1434}, {8, 1}}));

    // A free dimension fixed by an override holds the session to it.
    settings.free_dimension_overrides = {{"N", 2}};
    auto fixed = build_session("face-mesh", mesh, std::nullopt, settings);
    ASSERT_TRUE(fixed) << fixed.error().display();
    // The same session accepts a batch of 2 and refuses 8, which the session without the override
    // has just run.
    EXPECT_TRUE(run_mesh(fixed->session, 2));
    EXPECT_FALSE(run_mesh(fixed->session, 8));
}

// The environment runs a thread of its own: at exit it must be stopped before the library's own
// objects are destroyed, or that thread reads them after they are freed (a crash as the program
// ends). The check is registered before the runtime loads, so it runs after the library's exit
// work; a session still alive at exit keeps the environment.
TEST(BuildSession, AtExitTheEnvironmentIsReleasedBeforeTheLibraryEndsUnlessASessionLives) {
    for (const bool keep_one : {false, true}) {
        SCOPED_TRACE(keep_one ? "a session left alive" : "every session released");
        // std::atexit takes a plain function pointer, so its lambda cannot capture anything. A
        // static carries the choice of this round into the handler.
        static bool kept;
        kept = keep_one;
        in_fresh_process([&] {
            // Exit handlers run in reverse order of registration. Registering before
            // load_test_runtime() puts this check after whatever the load itself registers.
            std::atexit([] {
                // Linux lists one entry per thread in this folder. If it cannot be read the count
                // stays 0, and the check for exactly one thread fails instead of passing
                // unnoticed.
                std::size_t tasks = 0;
                std::error_code ec;
                for (auto it = fs::directory_iterator("/proc/self/task", ec);
                     !ec && it != fs::directory_iterator(); it.increment(ec))
                    ++tasks;
                const bool released = runtime_state().env == nullptr;
                // Goes to standard error so that the numbers appear in the death test's report
                // when the exit code is not 0.
                std::fprintf(stderr, "threads at exit: %zu, environment released: %d\n", tasks, released);
                std::fflush(stderr);
                // A session kept alive keeps its own workers too.
                std::_Exit((kept ? !released : released && tasks == 1) ? 0 : 3);
            });
            load_test_runtime();
            const auto mesh = verified_bytes("face-mesh");
            SessionSettings settings;
            settings.cpu_fallback = true;
            settings.threads = 2;
            auto built = build_session("face-mesh", mesh, std::nullopt, settings);
            // _Exit skips the exit handlers, so a failed setup ends with code 4 and cannot be
            // mistaken for the handler's code 3.
            if (!built || !run_mesh(built->session, 2))
                std::_Exit(4);
            // std::exit does not destroy the locals of running functions. The session therefore
            // has to be reset by hand, or it would still be alive in the handler in both rounds.
            if (kept)
                new Session(std::move(built->session)); // never released
            else
                built->session.reset();
            std::exit(0);
        });
    }
}

TEST(BuildSession, QuantisedClipGraphRunsFromBytesInMemory) {
    load_test_runtime();
    const auto clip = verified_bytes("clip-vision");
    ASSERT_TRUE(clip);
    // The container is kept in a local as well as in the settings, because the second session at
    // the end is given the same one.
    auto container = make_prepacked_weights();
    ASSERT_TRUE(container) << container.error();
    SessionSettings settings;
    settings.cpu_fallback = true;
    settings.prepacked = *container;
    // The bytes are handed over directly; the session spec's source is a path that does not exist.
    auto built = build_session("clip-vision", fs::path("/nonexistent/clip.onnx"), std::span(*clip), settings);
    ASSERT_TRUE(built) << built.error().display();
    auto names = input_names(built->session);
    ASSERT_TRUE(names) << names.error();
    // The graph's input has a name other than the usual "pixel_values", so the run below has to
    // use the name read from the session; a fixed one would not match.
    ASSERT_EQ(names->size(), 1u);
    EXPECT_NE(names->front(), "pixel_values");

    auto memory = cpu_memory_info();
    ASSERT_TRUE(memory);
    // 3 * 224 * 224 = 150,528 values in a repeating ramp: element 254 becomes 254/255 and element
    // 255 starts again at 0, so the input stays from 0 to below 1 and is not uniform.
    std::vector<float> pixels(3 * 224 * 224);
    std::iota(pixels.begin(), pixels.end(), 0.0f);
    for (auto& p : pixels)
        p = std::fmod(p, 255.0f) / 255.0f;
    const std::int64_t shape[] = {1, 3, 224, 224};
    std::vector<Value> inputs;
    inputs.push_back(std::move(*tensor_over(*memory, std::span(pixels), shape)));
    const std::string outs[] = {"image_embeds"};
    auto out = run(built->session, *names, inputs, outs);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*tensor_shape(out->front()), (std::vector<std::int64_t>{1, 512}));
    auto values = float_data(out->front());
    ASSERT_TRUE(values);
    // The shape alone would also fit an output that was never filled in, so at least one value
    // must differ from zero.
    EXPECT_TRUE(std::any_of(values->begin(), values->end(), [](float v) { return v != 0.0f; }));

    // A second session from the session spec shares the container.
    auto second = create_session(built->spec, std::span(*clip), container->get());
    // The spec still names the path that does not exist, so the bytes have to be passed again.
    // Success shows that the spec of a built session can be reused together with a container
    // already in use.
    EXPECT_TRUE(second) << second.error();
}

TEST(BuildSession, FailuresCarryTheRuntimesText) {
    load_test_runtime();
    const fs::path missing = "/nonexistent/face-mesh.onnx";
    // create_session answers the library's bare text. build_session below puts the error prefix
    // and the model name in front of it, while its warning quotes the bare text.
    auto from_path = create_session(spec_of(1), std::nullopt, nullptr);
    ASSERT_FALSE(from_path);
    EXPECT_EQ(from_path.error(), "File at `/m.onnx` does not exist");

    LogLines log;
    SessionSettings settings;
    settings.cpu_fallback = true;
    auto built = build_session("face-mesh", missing, std::nullopt, settings);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().display(),
              "onnx runtime error: face-mesh: File at `/nonexistent/face-mesh.onnx` does not exist");
    EXPECT_EQ(log.messages(Level::Warn),
              std::vector<std::string>{"cull-ml: face-mesh: CPU unavailable (File at "
                                       "`/nonexistent/face-mesh.onnx` does not exist), falling back"});

    // Five bytes that do not form a model, handed over in memory so that the failure comes from
    // parsing and not from opening a file.
    const std::vector<std::uint8_t> junk = {0x08, 0x01, 0xff, 0xff, 0xff};
    auto garbage = build_session("junk", std::make_shared<const std::vector<std::uint8_t>>(junk),
                                 std::nullopt, settings);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().display().starts_with("onnx runtime error: junk: "))
        << garbage.error().display();
    // The wording after the prefix belongs to the library and is not compared; it only must not be
    // empty.
    EXPECT_GT(garbage.error().display().size(), std::string("onnx runtime error: junk: ").size());
}

// A pool of numbered fake sessions whose maker counts its calls.
struct FakeMaker {
    // Atomic because the maker runs on whichever thread borrows. Session numbers start at 1, since
    // the tests give the pool its first session themselves, as 0 or 7.
    std::atomic<int> calls{0};
    std::atomic<int> next{1};
    std::function<bool(int call)> fails = [](int) { return false; };
    BasicSessionPool<int>::Maker maker() {
        // The function holds a pointer to this object, so the fake must outlive the pool; the
        // tests declare it first.
        return [this]() -> Result<int, std::string> {
            // Calls count from 0 and include failed ones, but a failure uses up no session number:
            // if call 0 fails, call 1 still makes session 1.
            const int call = calls++;
            if (fails(call))
                return fail(std::string("boom"));
            return next++;
        };
    }
};

// Waits for the pool to count `n` borrowers waiting; a yield loop over observable state, not a sleep.
void until_waiting(const BasicSessionPool<int>& pool, std::size_t n) {
    // Returning means the other thread is registered as waiting, not merely started, so the step
    // that follows really meets a blocked borrower. It never returns if fewer than n borrowers
    // come to wait.
    while (pool.waiting() < n)
        std::this_thread::yield();
}

TEST(SessionPool, LimitOneMakesTheSecondBorrowerWaitForTheSameSession) {
    FakeMaker fake;
    BasicSessionPool<int> pool("fake", 0, 1, fake.maker());
    auto first = pool.acquire();
    ASSERT_TRUE(first);
    // -1 is a number no session here has, so a borrower that never got one cannot pass for session
    // 0.
    int second_got = -1;
    std::jthread second([&] { second_got = *pool.with([](int& s) { return s; }); });
    until_waiting(pool, 1);
    {
        // Moving the guard into this small scope destroys it at the closing brace, which returns
        // the session and lets the waiter go on. *first itself lives until the end of the test.
        auto done = std::move(*first);
    }
    second.join();
    // The waiter got the very session that was returned. With a limit of 1 the maker is never
    // called.
    EXPECT_EQ(second_got, 0);
    EXPECT_EQ(fake.calls, 0);
    EXPECT_EQ(pool.created(), 1u);
    EXPECT_EQ(pool.idle(), 1u);
}

TEST(SessionPool, GrowsToItsLimitThenLendsTheLastReturned) {
    FakeMaker fake;
    BasicSessionPool<int> pool("fake", 0, 3, fake.maker());
    // Optionals let the test give back the guards one at a time and in an order of its choosing.
    std::optional<BasicSessionPool<int>::Guard> held[3];
    for (auto& h : held)
        h.emplace(std::move(*pool.acquire()));
    // Three loans but two calls: the first loan is session 0, which the pool was built with.
    EXPECT_EQ(fake.calls, 2);
    EXPECT_EQ(pool.created(), 3u);
    int fourth_got = -1;
    std::jthread fourth([&] { fourth_got = *pool.with([](int& s) { return s; }); });
    until_waiting(pool, 1);
    // The number is read before the guard goes, since the session cannot be asked for it
    // afterwards.
    const int middle = held[1]->session();
    held[1].reset();
    fourth.join();
    EXPECT_EQ(fourth_got, middle);
    EXPECT_EQ(fake.calls, 2);
    // The free sessions form a stack: the one returned last goes out first.
    held[2].reset();
    // At this point the free stack holds the middle session and then the one from held[2]. held[0]
    // goes on top, so it is the one lent next.
    const int last = held[0]->session();
    held[0].reset();
    EXPECT_EQ(*pool.with([](int& s) { return s; }), last);
    EXPECT_EQ(pool.idle(), 3u);
    EXPECT_EQ(pool.created(), 3u);
}

TEST(SessionPool, FailedCreationFreesItsSlotAndWakesAWaiter) {
    FakeMaker fake;
    // The failure rule needs the pool, but the pool is built from the maker that holds the rule.
    // The pointer is filled in once the pool exists and before a call can reach the maker.
    BasicSessionPool<int>* self = nullptr;
    // The first creation fails only once another borrower waits for the slot it holds.
    fake.fails = [&](int call) {
        if (call != 0)
            return false;
        // Runs inside the maker, so it ends only if another borrower can enter the pool and start
        // waiting while a creation is under way.
        until_waiting(*self, 1);
        return true;
    };
    // Session 0 stays lent to first throughout, which leaves exactly one slot for the failing
    // borrower and the waiter to compete for.
    BasicSessionPool<int> pool("fake", 0, 2, fake.maker());
    self = &pool;
    auto first = pool.acquire();
    ASSERT_TRUE(first);
    std::string failed_text;
    int waiter_got = -1;
    std::jthread failing([&] {
        auto r = pool.acquire();
        failed_text = r ? "ok" : r.error().display();
    });
    std::jthread waiter([&] {
        // Starts once the failing borrower holds the slot, so it has to wait.
        while (fake.calls < 1)
            std::this_thread::yield();
        waiter_got = *pool.with([](int& s) { return s; });
    });
    failing.join();
    waiter.join();
    EXPECT_EQ(failed_text, "onnx runtime error: fake: boom");
    // Call 0 failed and used no number, so the waiter's own call 1 makes session 1. It gets there
    // only if the failure both frees the slot and wakes it.
    EXPECT_EQ(waiter_got, 1); // made by the waiter itself
    EXPECT_EQ(fake.calls, 2);
    // Session 0 and the waiter's session; the failed creation is not counted.
    EXPECT_EQ(pool.created(), 2u);
}

TEST(SessionPool, WorkThatThrowsOrFailsReturnsItsSession) {
    FakeMaker fake;
    BasicSessionPool<int> pool("fake", 7, 2, fake.maker());
    // The exception passes through to the caller, and the session must be idle again afterwards.
    EXPECT_THROW(pool.with([](int&) -> int { throw std::runtime_error("work"); }), std::runtime_error);
    EXPECT_EQ(pool.idle(), 1u);
    // Work that itself returns a Result with MlError is not wrapped a second time: its error is
    // read directly from what with() answers.
    auto failed = pool.with([](int& s) -> Result<int, ml::MlError> {
        return fail(ml::MlError::runtime(fmt::format("run {}", s)));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "onnx runtime error: run 7");
    // Session 7 is lent once more after both failures, so neither cost the pool its session.
    EXPECT_EQ(*pool.with([](int& s) { return s; }), 7);
    EXPECT_EQ(fake.calls, 0);

    // A failed acquisition answers instead of the work.
    fake.fails = [](int) { return true; };
    // Holding the only session forces the next borrower to create one, which the limit of 2 allows
    // and the maker now refuses.
    auto held = pool.acquire();
    bool ran = false;
    auto refused = pool.with([&](int&) { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "onnx runtime error: fake: boom");
    EXPECT_FALSE(ran);
    // The refused creation gave its slot back, so only session 7 counts.
    EXPECT_EQ(pool.created(), 1u);
}

TEST(SessionPool, RealSessionsUnderManyBorrowers) {
    load_test_runtime();
    const auto mesh = verified_bytes("face-mesh");
    ASSERT_TRUE(mesh);
    SessionSettings settings;
    settings.cpu_fallback = true;
    auto built = build_session("face-mesh", mesh, std::nullopt, settings);
    ASSERT_TRUE(built) << built.error().display();
    SessionPool pool(std::move(*built), nullptr, 3);
    EXPECT_EQ(pool.spec().name, "face-mesh");
    std::atomic<int> good{0};
    {
        // The latch holds the six threads until the last has arrived, so they compete for three
        // sessions at once. It is declared before the threads, which are joined first, so none can
        // touch it after its end.
        std::latch start(6);
        std::vector<std::jthread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                start.arrive_and_wait();
                for (int i = 0; i < 2; ++i) {
                    // run_mesh fails with a plain string, so its Result stays nested inside the
                    // pool's. The check below tests the loan first, then the run, and only then
                    // reads the shapes.
                    auto shapes = pool.with([](Session& s) { return run_mesh(s, 1); });
                    if (shapes && *shapes && (**shapes)[0] == std::vector<std::int64_t>{1, 1434})
                        ++good;
                }
            });
    }
    // Six threads with two runs each, all of which must succeed.
    EXPECT_EQ(good, 12);
    // How many sessions get made depends on timing, so only the limit is checked. With the threads
    // joined, each one made must be idle again.
    EXPECT_LE(pool.created(), 3u);
    EXPECT_EQ(pool.idle(), pool.created());
}

} // namespace
