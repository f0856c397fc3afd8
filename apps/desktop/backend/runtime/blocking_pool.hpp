#pragma once
// The command jobs' pool is kesta-base's blocking pool, stopped with the App.
#include "kesta/app/threads.hpp"
#include "kesta/base/blocking_pool.hpp"

namespace kesta::app {

using kesta::BlockingPool;

// The options of a transport's command pool: the defaults, with the App's stop token.
BlockingPool::Options command_pool_options(const App& app);

} // namespace kesta::app
