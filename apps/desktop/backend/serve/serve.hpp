#pragma once
// `zelvik-kesta --serve [--port N]`: the same application without a window, on the task-queue
// loop with the desktop's services that work without one (desktop_services.hpp), driven over
// loopback HTTP (server.hpp). Under KESTA_AUTOMATION=1 the recording services answer instead and
// the test routes are on. Never started unless asked for on the command line.
#include <cstdint>

namespace kesta::app {

// Runs serve mode on `port` (0: any free one) to its end; SIGINT and SIGTERM end it with 0.
int run_serve(std::uint16_t port);

} // namespace kesta::app
