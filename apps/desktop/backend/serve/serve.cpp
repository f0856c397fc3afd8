#include "serve/serve.hpp"

#include "background/window_events.hpp"
#include "collect/feature.hpp"
#include "commands/shell_commands.hpp"
#include "desktop/desktop_services.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/base/diag.hpp"
#include "log/file_log.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "road/menu_commands.hpp"
#include "road/router.hpp"
#include "runtime/blocking_pool.hpp"
#include "serve/exit_signals.hpp"
#include "serve/headless_windows.hpp"
#include "serve/page_windows.hpp"
#include "serve/plugin_pages.hpp"
#include "serve/serve_port.hpp"
#include "serve/server.hpp"
#include "serve/start_command.hpp"
#include "start/run.hpp"
#include "web-host/families.hpp"
#include "web-host/features.hpp"
#include "web-host/transport_start.hpp"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace kesta::app {

namespace {

// What serve mode keeps running between start and stop.
struct ServeRuntime {
    std::unique_ptr<BlockingPool> pool;
    std::unique_ptr<CommandRouter> router;
    std::unique_ptr<ServeServer> server;
    // SIGINT and SIGTERM ask the loop for the exit.
    std::unique_ptr<ExitSignals> signals;
    // restart_app asked for a restart; the address it keeps.
    std::atomic<bool> restart{false};
    Responder restart_call;
    std::uint16_t port = 0;
    std::string token;
};

sigset_t exit_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Serve mode has no menu bar or tray; restart_app starts the program again on the same address.
// Under automation the restart is recorded instead, as the other shell calls are.
class ServeControls final : public ShellControls {
public:
    ServeControls(App& app, std::shared_ptr<ServeRuntime> rt, bool automation, PluginEvents exit_events)
        : app_(app), rt_(std::move(rt)), automation_(automation), exit_events_(std::move(exit_events)) {}
    Result<void, std::string> set_menu_language(bool) override { return {}; }
    Result<void, std::string> set_tray_icon(bool) override { return {}; }
    void restart(Responder call) override {
        if (automation_) {
            if (auto* recording = dynamic_cast<RecordingServices*>(&app_.services()))
                recording->record(std::string(command_names::restart_app), json::Object{});
            call.ok(json::Value());
            return;
        }
        // Kept unanswered until the program is replaced: an answer would race the server's stop,
        // which cuts the bodies of answers still on their way.
        rt_->restart_call = std::move(call);
        rt_->restart = true;
        app_.loop().post([&app = app_, events = exit_events_] { request_exit(app, 0, events); });
    }

private:
    App& app_;
    std::shared_ptr<ServeRuntime> rt_;
    bool automation_;
    PluginEvents exit_events_;
};

// The address a restarted program takes over, read once and removed from the environment so that
// no program started from here inherits the token.
struct Resume {
    std::uint16_t port = 0;
    std::string token;
};

std::optional<Resume> take_resume() {
    const char* port = std::getenv(kServeResumePort);
    const char* token = std::getenv(kServeResumeToken);
    std::optional<Resume> out;
    if (port && token) {
        Resume r;
        std::string_view p(port);
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), r.port);
        if (ec == std::errc() && end == p.data() + p.size() && r.port != 0) {
            r.token = token;
            out = std::move(r);
        }
    }
    ::unsetenv(kServeResumePort);
    ::unsetenv(kServeResumeToken);
    return out;
}

// Replaces the process with a fresh start of the same program and arguments; the port and the
// token go through the environment, which other users cannot read, never the command line.
void reexec(int argc, char** argv, const ServeRuntime& rt) {
    std::vector<char*> args;
    for (int i = 0; i < argc && argv; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    ::setenv(kServeResumePort, std::to_string(rt.port).c_str(), 1);
    ::setenv(kServeResumeToken, rt.token.c_str(), 1);
    // The new program starts with the signal mask a fresh process has.
    sigset_t signals = exit_signals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", args.data());
    diag("serve", "restart: {}", std::strerror(errno));
    ::unsetenv(kServeResumePort);
    ::unsetenv(kServeResumeToken);
}

} // namespace

int run_serve(std::optional<std::uint16_t> port, int argc, char** argv) {
    // Blocked before this code starts any thread, so that our own threads keep their system calls
    // uninterrupted; a thread a library started earlier may still take them, and the handler that
    // ExitSignals installs turns that into the same orderly exit.
    sigset_t signals = exit_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::optional<Resume> resume = take_resume();
    if (resume)
        port = resume->port;

    // The recording services and the test routes only for tests; otherwise the desktop's own.
    const bool automation = automation_requested();
    Frontend fe = headless_frontend();
    // A tab's windows: the main page and the windows it draws.
    auto page_windows = std::make_shared<PageWindows>();
    if (!automation)
        fe.services = tab_services(page_windows);
    fe.seams.install_log = [] { (void)install_log(); };
    fe.seams.start_services = [](App& app, std::shared_ptr<LibCtx> ctx) {
        start_library_services(app, std::move(ctx), recording_shortcut_service);
    };

    auto rt = std::make_shared<ServeRuntime>();
    const std::string again = start_command_of(argc, argv);
    fe.start_transport = [rt, port, automation, resume, page_windows,
                          again](App& app) -> Result<void, std::string> {
        rt->pool = std::make_unique<BlockingPool>(command_pool_options(app));
        rt->router = std::make_unique<CommandRouter>(app, *rt->pool);
        auto composed = register_command_families(*rt->router, app);
        if (!composed)
            return fail("commands: " + composed.error());
        const FeatureSet& features = **composed;
        rt->router->declare_event(page_window_event.decl());
        // The page events of plug-in views: the server's streams read them, the windows push them.
        auto events = std::make_shared<PluginPageEvents>();
        if (automation) {
            use_headless_windows(app, events);
        } else {
            app.manage(page_windows);
            page_windows->set_tell(page_window_tell(app));
            page_windows->on_gone([&app](std::string_view label) {
                app.loop().post([&app, l = std::string(label)] {
                    on_window_event(app, l, WindowEvent{WindowEventKind::Destroyed, false});
                });
            });
            app.manage<WindowHost>(page_window_host(page_windows, events));
        }
        const PluginEvents exit_events = plugin_events(features);
        app.manage<ShellControls>(std::make_shared<ServeControls>(app, rt, automation, exit_events));
        ServeOptions options;
        options.port = port.value_or(0);
        // Without a port of its own the page keeps the address it had, and so its preferences.
        const auto port_file = port ? std::nullopt : serve_port_file();
        if (port_file)
            options.preferred_port = remembered_port(*port_file).value_or(0);
        if (resume)
            options.main_token = resume->token;
        options.test_routes = automation;
        options.start_command = again;
        // The page's menu bar (and the test route) fires the same items as the GTK shell's menu,
        // Lock Now among them.
        register_menu_hooks(app);
        options.menu_event = on_app_menu_event;
        rt->server = std::make_unique<ServeServer>(app, *rt->router, *rt->pool, AssetStore::builtin(),
                                                   options, serve_parts(features, events));
        auto bound = rt->server->start();
        if (!bound)
            return fail(bound.error());
        rt->port = *bound;
        if (port_file && options.preferred_port != rt->port)
            remember_port(*port_file, rt->port);
        // Pages served from here may frame the collection server's embed pages.
        features.collect->ui_origins()->add("http://127.0.0.1:" + std::to_string(rt->port));
        rt->token = rt->server->main_session().token;
        std::printf("%s\n%s\n", rt->server->banner().c_str(), rt->server->address_line().c_str());
        std::fflush(stdout);

        std::weak_ptr<MainLoop> loop = app.loop_ptr();
        auto signals = ExitSignals::start([loop, &app, exit_events] {
            // The task runs only while the loop (and with it the App) is still running.
            if (auto l = loop.lock())
                l->post([&app, exit_events] { request_exit(app, 0, exit_events); });
        });
        if (!signals)
            return fail(signals.error());
        rt->signals = std::move(*signals);
        return {};
    };
    fe.stop_transport = [rt](Deadline deadline) {
        // The loop has ended, so a signal from now on asks for nothing.
        rt->signals.reset();
        // No new call gets in, and a request waiting for its answer is let go.
        if (rt->server)
            rt->server->stop();
        // Queued jobs are answered "task: cancelled"; the router stays until the running ones have
        // ended, since they use its wrappers.
        std::vector<std::string> left = rt->pool ? rt->pool->stop(deadline) : std::vector<std::string>{};
        if (!left.empty()) {
            // Still running: what they use stays, unreachable, until the process ends.
            (void)rt->pool.release();
            (void)rt->router.release();
            (void)rt->server.release();
            return left;
        }
        rt->server.reset();
        rt->router.reset();
        rt->pool.reset();
        return left;
    };
    int code = run_app(std::move(fe));
    if (code == 0 && rt->restart)
        reexec(argc, argv, *rt);
    return code;
}

} // namespace kesta::app
