#include "start/run.hpp"

#include "desktop/sidecar_writers.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/pool.hpp"
#include "road/event_bus.hpp"
#include "road/run_events.hpp"
#include "runtime/lifo_pool.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace kesta::app {

namespace {

std::string what_of(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

struct ThreadCall {
    const std::function<void()>* fn;
    std::exception_ptr error;
};

void* thread_main(void* arg) {
    auto* call = static_cast<ThreadCall*>(arg);
    try {
        (*call->fn)();
    } catch (...) {
        call->error = std::current_exception();
    }
    return nullptr;
}

} // namespace

Frontend headless_frontend() {
    auto services = std::make_shared<RecordingServices>();
    services->add_window("main");
    Seams seams;
    seams.view_pools = make_view_pools;
    return Frontend{std::make_shared<QueueLoop>(), std::move(services), nullptr, std::move(seams), {}, {}};
}

Result<void, std::string> run_on_thread(std::size_t stack_bytes, const std::function<void()>& fn) {
    ThreadCall call{&fn, nullptr};
    auto thread = start_thread(stack_bytes, false, thread_main, &call);
    if (!thread)
        return fail(std::move(thread).error());
    pthread_join(*thread, nullptr);
    if (call.error)
        return fail(what_of(call.error));
    return {};
}

int run_app(Frontend fe) {
    try {
        auto app = std::make_shared<App>(fe.loop, fe.services);
        app->manage(std::make_shared<EventBus>());
        // Before any transport starts, so edits over either write their sidecars.
        app->manage(std::make_shared<SidecarWriters>(library_sidecar_writers()));

        if (fe.build_context) {
            if (auto r = run_on_thread(kContextStackBytes, fe.build_context); !r) {
                diag("startup", "the application context failed while it was being built: {}", r.error());
                return kFailureExit;
            }
        }

        // No command or event is handled before setup has returned: it is the loop's first work.
        int code = fe.loop->run([&] {
            if (auto r = setup(*app, fe.seams); !r) {
                diag("startup", "setup failed: {}", r.error());
                fe.loop->quit(kFailureExit);
                return;
            }
            if (fe.start_transport) {
                if (auto r = fe.start_transport(*app); !r) {
                    diag("startup", "{}", r.error());
                    fe.loop->quit(kFailureExit);
                }
            }
        });
        on_run_event(*app, RunEvent::Exit, {});
        // One stop budget for the transport's jobs and every background thread. The App's stop is
        // asked for first, so that running command jobs see it while the transport stops.
        const Deadline deadline = std::chrono::steady_clock::now() + kStopBudget;
        app_threads(*app).threads().request_stop();
        std::vector<std::string> left;
        if (fe.stop_transport)
            left = fe.stop_transport(deadline);
        for (const auto& name : left)
            diag("exit", "thread did not stop: {}", name);
        // Every background thread is asked to stop and joined, within the stop budget; then the
        // App goes. A thread that did not stop is named, and may still use the App: only then is
        // the App kept, reachable, until the process ends.
        if (!stop_app_threads(*app, deadline) || !left.empty()) {
            static auto* kept = new std::vector<std::shared_ptr<App>>;
            kept->push_back(std::move(app));
        }
        return code;
    } catch (...) {
        diag("panic", "{}", what_of(std::current_exception()));
        return kFailureExit;
    }
}

void request_exit(App& app, int code, const PluginEvents& plugins) {
    on_run_event(app, RunEvent::ExitRequested, plugins);
    app.loop().quit(code);
}

void end_on_terminate() {
    // An exception that escapes any other thread ends the process like a failure, not an abort.
    std::set_terminate([] {
        std::string why = "terminate called";
        if (auto e = std::current_exception())
            why = what_of(e);
        diag("panic", "{}", why);
        ::_exit(kFailureExit);
    });
}

} // namespace kesta::app
