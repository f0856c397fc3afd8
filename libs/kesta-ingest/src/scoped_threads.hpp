#pragma once
// A scope of worker threads that all end before it returns. Each worker runs `body` once; the
// bodies share their work through a counter of their own, so fewer threads than asked (the system
// may refuse some) still cover all of it, and when none starts the caller's thread runs `body`.
#include <cstddef>
#include <functional>
#include <string_view>

namespace kesta::ingest::detail {

// Answers how many threads ran `body` (at least 1).
std::size_t run_scoped(std::size_t threads, std::string_view name, const std::function<void()>& body);

} // namespace kesta::ingest::detail
