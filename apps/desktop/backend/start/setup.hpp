#pragma once
// The start-up work that runs once on the loop thread when the loop is ready: log, menu, the
// application lock, then the current library with its caches, pools, LibCtx and AppState. A
// library that cannot be opened never stops the program: it is reported, a message box is queued,
// and the application runs on without AppState.
#include "kesta/app/app.hpp"
#include "kesta/base/processors.hpp"
#include "kesta/base/product.hpp"
#include "kesta/base/result.hpp"
#include "library/state.hpp"
#include "runtime/lifo_pool.hpp"

#include <functional>
#include <memory>
#include <string>

namespace kesta::app {

// The steps whose code lives with other parts of the shell; an empty one is skipped.
struct Seams {
    // Installs the application log; quiet when its folder cannot be made.
    std::function<void()> install_log;
    // Builds and installs the application menu; the error text is reported as "[menu] {}".
    std::function<Result<void, std::string>(App&)> build_menu;
    // Starts "view" (n workers held to 2..8, 192 waiting) and "view-net" (4 workers, 96 waiting).
    // A worker that cannot start throws, which ends the process.
    std::function<ViewPools(unsigned processors)> view_pools;
    // Starts the background services of the open library.
    std::function<void(App&, std::shared_ptr<LibCtx>)> start_services;
};

inline constexpr std::string_view kLockFileName = "app-lock.json";
inline constexpr std::string_view kFailureTitle = kProductName;

// Threads of the data-parallel pool "warm": n/2, at least 1, at most 4.
unsigned warm_threads(unsigned processors);

// The message box of a library that cannot be opened.
MessageBox library_failure_box(std::string_view error);

// Fails only when the data folder cannot be resolved; the caller ends the process then.
Result<void, std::string> setup(App& app, const Seams& seams);

} // namespace kesta::app
