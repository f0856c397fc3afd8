#pragma once
// SIGINT and SIGTERM as an orderly exit, whichever thread the kernel hands them to. A thread that a
// linked library starts before main() has both signals unblocked, so a blocked mask and sigwait
// alone would let the default action end the process there; a real handler does not depend on it.
#include "kesta/base/handles.hpp"
#include "kesta/base/result.hpp"

#include <functional>
#include <string>
#include <thread>

namespace kesta::app {

class ExitSignals {
public:
    // Installs the handler and starts the waiter, which calls `on_signal` once on its own thread
    // for the first SIGINT or SIGTERM. One instance at a time per process.
    static Result<std::unique_ptr<ExitSignals>, std::string> start(std::function<void()> on_signal);
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;
    // Stops and joins the waiter. The handler stays: a late signal is then recorded and ignored,
    // never the default end of the process in the middle of the exit's clean-up.
    ~ExitSignals();

private:
    ExitSignals() = default;
    void wait(std::function<void()> on_signal);

    UniqueFd stop_;
    std::thread waiter_;
};

} // namespace kesta::app
