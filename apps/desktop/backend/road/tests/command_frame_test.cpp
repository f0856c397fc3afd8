// The frame of library commands: argument order, the `lib` check, the job's outcome, and
// after-effects that run only on success, before the answer, on the job's own library.
#include "road/frame.hpp"

#include "library_commands_support.hpp"

#include "kesta/core/edit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::error_of;
using kesta::app::testing::Road;

namespace {

// A command body in the frame's shape: state, `lib` (where the table says so), then `id`; the job
// answers what `job` gives. Everything it sees is logged.
struct Probe {
    std::mutex mu;
    std::vector<std::string> log;
    LibCtx* job_ctx = nullptr;
    std::shared_ptr<LibCtx> after_ctx;
    std::function<Result<std::int64_t, core::CoreError>(LibCtx&, std::int64_t id)> job =
        [](LibCtx&, std::int64_t id) -> Result<std::int64_t, core::CoreError> { return id * 2; };

    void note(std::string what) {
        std::lock_guard lk(mu);
        log.push_back(std::move(what));
    }
    std::vector<std::string> seen() {
        std::lock_guard lk(mu);
        return log;
    }

    Wrapper wrapper(CurrentLibrary library) {
        return [this, library = std::move(library)](CommandCall& call) {
            cmd::LibArgs a;
            std::int64_t id = 0;
            if (!cmd::take_lib_args(call, library, a) || !cmd::take(call, "id", id))
                return;
            cmd::run_library_job(
                call, a,
                [&](LibCtx& ctx) {
                    note("job");
                    job_ctx = &ctx;
                    return job(ctx, id);
                },
                [&](const std::shared_ptr<LibCtx>& ctx, std::int64_t) {
                    note("after");
                    after_ctx = ctx;
                });
        };
    }
};

// set_url takes `lib`, item_detail does not; both stand in for any command of their kind.
struct FrameRoad {
    explicit FrameRoad(bool with_state = true) : road(with_state) {
        EXPECT_TRUE(road.router.declare(
            Owner::Items, {command<NoArgs, std::int64_t>("set_url", probe.wrapper(road.current())),
                           command<NoArgs, std::int64_t>("item_detail", probe.wrapper(road.current()))}));
    }
    Probe probe;
    Road road;
};

} // namespace

TEST(CommandFrame, ArgumentsAreReadStateThenLibThenOwnKeys) {
    {
        FrameRoad f(false);
        EXPECT_EQ(error_of(f.road.call("set_url", R"({"lib":5})")),
                  "state not managed for field `state` on command `set_url`");
    }
    FrameRoad f;
    const std::string other_lib = R"("lib":"0000000000000000")";
    struct Case {
        std::string args;
        std::string error_prefix;
    } cases[] = {
        // `lib` is read before the command's own keys.
        {R"({"lib":5})", "invalid args `lib` for command `set_url`: "},
        {R"({"lib":[],"id":1})", "invalid args `lib` for command `set_url`: "},
        // A key that cannot be read wins over a `lib` of another library: reading comes first.
        {"{" + other_lib + "}",
         "invalid args `id` for command `set_url`: command set_url missing required key id"},
        {"{" + other_lib + R"(,"id":"1"})", "invalid args `id` for command `set_url`: "},
        {"{" + other_lib + R"(,"id":1.5})", "invalid args `id` for command `set_url`: "},
        {"{" + other_lib + R"(,"id":9223372036854775808})", "invalid args `id` for command `set_url`: "},
    };
    for (const auto& c : cases) {
        const std::string err = error_of(f.road.call("set_url", c.args));
        EXPECT_TRUE(err.starts_with(c.error_prefix)) << c.args << " -> " << err;
        EXPECT_GT(err.size(), c.error_prefix.size() - 1) << c.args;
    }
    EXPECT_TRUE(f.probe.seen().empty());
}

TEST(CommandFrame, LibMustNameTheOpenLibraryByteForByte) {
    FrameRoad f;
    const std::string key = f.road.ctx->key;
    std::string upper = key;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == key) // a key of digits only has no capitals; change one digit instead
        upper.back() = upper.back() == '0' ? '1' : '0';

    struct Case {
        std::string lib; // the JSON member, or empty for none
        bool runs;
    } cases[] = {
        {"", true},
        {R"("lib":null,)", true},
        {"\"lib\":\"" + key + "\",", true},
        {R"("lib":"",)", false},
        {"\"lib\":\"" + upper + "\",", false},
        {"\"lib\":\"" + key + " \",", false},
    };
    for (const auto& c : cases) {
        const std::size_t jobs_before = f.probe.seen().size();
        Reply r = f.road.call("set_url", "{" + c.lib + R"("id":21})");
        if (c.runs) {
            EXPECT_TRUE(r.ok) << c.lib;
            EXPECT_EQ(r.body, json::Value(42)) << c.lib;
        } else {
            const std::string err = error_of(r);
            EXPECT_EQ(err, "Kho ảnh vừa đổi, thao tác bị huỷ") << c.lib;
            EXPECT_EQ(err.size(), 44u);
            EXPECT_EQ(f.probe.seen().size(), jobs_before) << "no job and no after-effect: " << c.lib;
        }
    }

    // A command that does not take `lib` neither reads nor compares it.
    for (const char* args : {R"({"lib":"0000000000000000","id":1})", R"({"lib":5,"id":1})"}) {
        Reply r = f.road.call("item_detail", args);
        EXPECT_TRUE(r.ok) << args;
    }
}

TEST(CommandFrame, AfterEffectsRunOnlyOnSuccessAndBeforeTheAnswer) {
    FrameRoad f;
    // The responder looks at the log at the moment the answer is given.
    auto call_seeing_log = [&](std::string_view args) {
        std::promise<std::pair<Reply, std::vector<std::string>>> p;
        auto fut = p.get_future();
        f.road.router.call(CallContext{"main", "main", true}, "set_url", *json::from_json<json::Value>(args),
                           Responder([&](Reply r) { p.set_value({std::move(r), f.probe.seen()}); }));
        EXPECT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return fut.get();
    };

    auto [ok, log_ok] = call_seeing_log(R"({"id":4})");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.body, json::Value(8));
    EXPECT_EQ(log_ok, (std::vector<std::string>{"job", "after"}));

    struct Case {
        std::function<Result<std::int64_t, core::CoreError>(LibCtx&, std::int64_t)> job;
        std::string answer;
    } cases[] = {
        {[](LibCtx&, std::int64_t id) -> Result<std::int64_t, core::CoreError> {
             return fail(core::item_not_found(id));
         },
         "not found: item 4"},
        {[](LibCtx&, std::int64_t) -> Result<std::int64_t, core::CoreError> {
             return fail(core::CoreError::invalid_argument("rating 6 not in 0..=5"));
         },
         "invalid argument: rating 6 not in 0..=5"},
        {[](LibCtx&, std::int64_t) -> Result<std::int64_t, core::CoreError> {
             throw std::runtime_error("the job broke");
         },
         "task: the job broke"},
    };
    for (auto& c : cases) {
        f.probe.job = c.job;
        const std::size_t before = f.probe.seen().size();
        auto [r, log] = call_seeing_log(R"({"id":4})");
        EXPECT_EQ(error_of(r), c.answer);
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_EQ(log.back(), "job") << "no after-effect after a failure";
    }
}

TEST(CommandFrame, TheCallKeepsItsLibraryAcrossASwitch) {
    FrameRoad f;
    core::testing::TestLibrary other;
    auto other_ctx = new_ctx(other.lib, "Other", other.file());
    // The library is switched while the job runs: the job finishes on its own library and the
    // after-effects get that library, not the one that is current by then.
    f.probe.job = [&](LibCtx&, std::int64_t id) -> Result<std::int64_t, core::CoreError> {
        f.road.state->replace_ctx(other_ctx);
        return id;
    };
    Reply r = f.road.call("set_url", f.road.with_lib(R"("id":3)"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(f.probe.job_ctx, f.road.ctx.get());
    EXPECT_EQ(f.probe.after_ctx, f.road.ctx);
    EXPECT_EQ(f.road.state->ctx(), other_ctx);

    // The next call with the old key is refused.
    EXPECT_EQ(error_of(f.road.call("set_url", f.road.with_lib(R"("id":3)"))), lib_switched_text);
}
