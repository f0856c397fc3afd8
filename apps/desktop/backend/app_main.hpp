#pragma once
// The choice of front end, the only place that knows them all: serve mode when the command line
// asks for it, the GTK shell when a display is named, the headless default otherwise.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kesta::app {

struct ServeArgs {
    bool serve = false;
    // Given on the command line (0: any free one); none: the port of the last start when free.
    std::optional<std::uint16_t> port;
};

// Reads `--serve` and `--port N` (also `--port=N`); every other argument is ignored, and so is a
// port without `--serve`. Fails for a port that is not a number from 0 to 65535.
Result<ServeArgs, std::string> parse_serve_args(int argc, char** argv);

// True when a display server is named in the environment.
bool display_available();

// The program's one entry: runs the application and ends the process with its exit code. Only
// `--serve [--port N]` changes anything (loopback serve mode); other arguments are ignored.
[[noreturn]] void run(int argc = 0, char** argv = nullptr);

} // namespace kesta::app
