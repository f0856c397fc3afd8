#pragma once
// The start of the program: the early shared states, the configuration built on a thread with a
// large stack, then the loop with setup as its first work. Exit codes: 0 for a normal end, 101
// when the context thread fails, setup fails, or an exception reaches the loop.
#include "kesta/app/app.hpp"
#include "kesta/app/automation.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"
#include "road/run_events.hpp"
#include "start/setup.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kesta::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// What drives the shell core: the GTK shell, serve mode, or the headless default.
struct Frontend {
    std::shared_ptr<MainLoop> loop;
    std::shared_ptr<ShellServices> services;
    // Builds the built-in configuration; runs on its own thread with an 8 MiB stack.
    std::function<void()> build_context;
    Seams seams;
    // Starts the transport on the loop thread once setup has returned; an error ends the run with
    // kFailureExit. Empty: nothing drives the shell (the headless default).
    std::function<Result<void, std::string>(App&)> start_transport;
    // Stops the transport and joins its threads by the deadline, after the exit has been handled and
    // while the App still exists (its stop asked for already); answers the names of the threads
    // still running then, which keep the App alive.
    std::function<std::vector<std::string>(Deadline)> stop_transport;
};

// A task queue with recording services and the window "main"; no background services start
// unless the caller sets Seams::start_services.
Frontend headless_frontend();

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it. The error text says
// why the thread could not start, or what `fn` threw.
Result<void, std::string> run_on_thread(std::size_t stack_bytes, const std::function<void()>& fn);

// Runs the application to its end and answers the exit code. The exit itself (a waiting AI edit
// declined, the bridge stopped, folder locks closed) is handled when the loop has ended.
int run_app(Frontend frontend);

// An exit request: tells the plug-ins (the composition's, web-host's plugin_events), then ends the
// loop with `code`. On the loop thread.
void request_exit(App& app, int code, const PluginEvents& plugins);

// From now on an exception that escapes a thread ends the process with kFailureExit, after a
// "[panic]" line, instead of an abort.
void end_on_terminate();

} // namespace kesta::app
