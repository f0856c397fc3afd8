#pragma once
// `zelvik-kesta --serve [--port N]`: the same application without a window, on the task-queue
// loop with the desktop's services that work without one (desktop_services.hpp), driven over
// loopback HTTP (server.hpp). Under KESTA_AUTOMATION=1 the recording services answer instead and
// the test routes are on. Never started unless asked for on the command line.
#include <cstdint>
#include <optional>

namespace kesta::app {

// Runs serve mode on `port` (0: any free one; none: the port of the last start when it is free,
// else any free one, which is kept for the next start) to its end; SIGINT and SIGTERM end it with 0.
// restart_app (outside automation) ends it likewise and then starts `argv` again in this process,
// on the same port with the same main token, so that the open page finds its address again.
int run_serve(std::optional<std::uint16_t> port, int argc = 0, char** argv = nullptr);

// Where a restarted serve mode finds the address it takes over: the environment, which only the
// user's own processes can read, and the variables are removed as soon as they are read.
inline constexpr const char* kServeResumePort = "KESTA_SERVE_RESUME_PORT";
inline constexpr const char* kServeResumeToken = "KESTA_SERVE_RESUME_TOKEN";

} // namespace kesta::app
