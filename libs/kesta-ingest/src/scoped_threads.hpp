#pragma once
// A scope of worker threads that all end before it returns. Each worker runs `body` once; the
// bodies share their work through a counter of their own, so fewer threads than asked (the system
// may refuse some) still cover all of it, and when none starts the caller's thread runs `body`.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <pthread.h>

#include <kesta/base/result.hpp>

namespace kesta::ingest::detail {

// Starts a joinable thread running entry(arg); the system's text when it refuses.
using ThreadStarter = std::function<Result<pthread_t, std::string>(void* (*entry)(void*), void* arg)>;

// Answers how many threads ran `body` (at least 1).
std::size_t run_scoped(std::size_t threads, std::string_view name, const std::function<void()>& body);
// The same with the threads started by `start` (tests refuse some).
std::size_t run_scoped(std::size_t threads, std::string_view name, const std::function<void()>& body,
                       const ThreadStarter& start);

} // namespace kesta::ingest::detail
