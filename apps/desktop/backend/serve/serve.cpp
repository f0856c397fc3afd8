#include "serve/serve.hpp"

#include "web-host/families.hpp"
#include "kesta/app/run.hpp"
#include "kesta/base/diag.hpp"
#include "serve/headless_windows.hpp"
#include "serve/server.hpp"
#include "shell-core/blocking_pool.hpp"
#include "shell-core/desktop_services.hpp"
#include "shell-core/file_log.hpp"
#include "shell-core/menu_commands.hpp"
#include "shell-core/router.hpp"
#include "web-host/transport_start.hpp"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string_view>
#include <thread>

namespace kesta::app {

namespace {

// What serve mode keeps running between start and stop.
struct ServeRuntime {
    std::unique_ptr<BlockingPool> pool;
    std::unique_ptr<CommandRouter> router;
    std::unique_ptr<ServeServer> server;
    // Waits for SIGINT or SIGTERM; woken with SIGTERM of its own at the stop.
    std::thread signals;
};

sigset_t exit_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

int run_serve(std::uint16_t port) {
    // Blocked before any thread starts, so every thread inherits it and only the waiter below
    // takes these signals.
    sigset_t signals = exit_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // The recording services and the test routes only for tests; otherwise the desktop's own.
    const bool automation = automation_requested();
    Frontend fe = headless_frontend();
    if (!automation)
        fe.services = std::make_shared<DesktopServices>();
    fe.seams.install_log = [] { (void)install_log(); };
    fe.seams.start_services = [](App& app, std::shared_ptr<LibCtx> ctx) {
        start_library_services(app, std::move(ctx), recording_shortcut_service);
    };

    auto rt = std::make_shared<ServeRuntime>();
    fe.start_transport = [rt, port, automation](App& app) -> Result<void, std::string> {
        rt->pool = std::make_unique<BlockingPool>();
        rt->router = std::make_unique<CommandRouter>(app, *rt->pool);
        if (auto r = register_command_families(*rt->router); !r)
            return fail("commands: " + r.error());
        use_headless_windows(app);
        ServeOptions options;
        options.port = port;
        options.test_routes = automation;
        // The test route fires the same menu items as the GTK shell's application menu.
        options.menu_event = on_app_menu_event;
        rt->server =
            std::make_unique<ServeServer>(app, *rt->router, *rt->pool, AssetStore::builtin(), options);
        auto bound = rt->server->start();
        if (!bound)
            return fail(bound.error());
        std::printf("%s\n%s\n", rt->server->banner().c_str(), rt->server->address_line().c_str());
        std::fflush(stdout);

        std::weak_ptr<MainLoop> loop = app.loop_ptr();
        rt->signals = std::thread([loop, &app] {
            sigset_t set = exit_signals();
            int sig = 0;
            if (sigwait(&set, &sig) != 0)
                return;
            // The task runs only while the loop (and with it the App) is still running.
            if (auto l = loop.lock())
                l->post([&app] { request_exit(app, 0); });
        });
        return {};
    };
    fe.stop_transport = [rt] {
        if (rt->signals.joinable()) {
            // The loop has ended, so the waiter's exit request is dropped.
            pthread_kill(rt->signals.native_handle(), SIGTERM);
            rt->signals.join();
        }
        if (rt->server)
            rt->server->stop();
        rt->server.reset();
        rt->router.reset();
        rt->pool.reset();
    };
    return run_app(std::move(fe));
}

} // namespace kesta::app
