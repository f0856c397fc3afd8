#pragma once
// `zelvik-kesta --serve [--port N]`: the same application without a window, on the task-queue
// loop with the desktop's services that work without one (desktop_services.hpp), driven over
// loopback HTTP (server.hpp). Under KESTA_AUTOMATION=1 the recording services answer instead and
// the test routes are on. Never started unless asked for on the command line.
#include "kesta/app/app.hpp"
#include "kesta/app/state.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace kesta::app {

struct ServeArgs {
    bool serve = false;
    std::uint16_t port = 0;
};

// Reads `--serve` and `--port N` (also `--port=N`); every other argument is ignored, and so is a
// port without `--serve`. Fails for a port that is not a number from 0 to 65535.
Result<ServeArgs, std::string> parse_serve_args(int argc, char** argv);

// Closes every folder lock of the library just opened and registers the same for the exit: a
// lock is open only while the application that opened it runs. For either shell, right after
// setup opened the library.
void close_folder_locks(App& app, const std::shared_ptr<LibCtx>& ctx);

// Runs serve mode to its end; SIGINT and SIGTERM end it with 0.
int run_serve(const ServeArgs& args);

} // namespace kesta::app
