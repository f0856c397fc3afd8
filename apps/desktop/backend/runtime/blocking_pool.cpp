/*
 * Fills default blocking pool options with the stop token of the App's threads.
 */
#include "runtime/blocking_pool.hpp"

namespace kesta::app {

BlockingPool::Options command_pool_options(const App& app) {
    BlockingPool::Options options;
    options.stop = app_threads(app).threads().token();
    return options;
}

} // namespace kesta::app
