#pragma once
// A command road over a library generated for a benchmark: the App with its state, the router with
// its blocking pool and one command family, bound to the library context over that App. Calls wait for their
// answer; the work runs on a pool thread, so the benchmarks using it report wall-clock time.
#include "background/library_context.hpp"
#include "road/router.hpp"
#include "runtime/blocking_pool.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "library/state.hpp"

#include <benchmark/benchmark.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

namespace kesta::app::bench {

class CommandRoad {
public:
    using Family = std::function<Result<void, std::string>(CommandRouter&, LibraryContextPtr)>;

    // `fill` writes the library's contents; when it or anything else fails, `ok` stays false.
    CommandRoad(const char* dir_name, const std::function<bool(core::Library&)>& fill, Family family)
        : dir_(dir_name) {
        auto lib = core::Library::open_deferred(dir_ / "library.sqlite");
        if (!lib || !fill(**lib))
            return;
        AppState::Parts parts;
        parts.data_dir = dir_.path();
        parts.current = new_ctx(*lib, "Bench", dir_ / "library.sqlite");
        app_.manage(std::make_shared<AppState>(std::move(parts)));
        ok = static_cast<bool>(family(router_, std::make_shared<LibraryContext>(app_)));
    }

    Reply call(std::string_view name, const json::Value& args) {
        std::promise<Reply> p;
        auto f = p.get_future();
        router_.call(CallContext{"main", "main", true}, name, args,
                     Responder([&p](Reply r) { p.set_value(std::move(r)); }));
        return f.get();
    }

    bool ok = false;

private:
    TempDir dir_;
    App app_{std::make_shared<QueueLoop>(), std::make_shared<RecordingServices>()};
    BlockingPool pool_;
    CommandRouter router_{app_, pool_};
};

// One call per iteration; a failed call ends the benchmark with its text.
inline void run_calls(benchmark::State& state, CommandRoad* road, std::string_view name,
                      std::string_view args_json) {
    if (!road || !road->ok)
        return state.SkipWithError("library could not be built");
    auto args = json::from_json<json::Value>(args_json);
    if (!args)
        return state.SkipWithError("bad arguments");
    for (auto _ : state) {
        Reply r = road->call(name, *args);
        if (!r.ok)
            return state.SkipWithError(r.body.as_string() ? r.body.as_string()->c_str() : "failed");
        benchmark::DoNotOptimize(r);
    }
}

} // namespace kesta::app::bench
