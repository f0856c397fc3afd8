#pragma once
// Where the owners of threads put a handle they cannot join: a thread that ignored its stop, or
// the very thread that is letting its own owner go.
#include <thread>

namespace kesta::app {

// Keeps the handle, reachable and never joined, until the process ends.
void keep_unjoined(std::jthread thread);

} // namespace kesta::app
