#pragma once
// Every fallible operation answers a Result; no exception crosses a module boundary.
#include <expected>
#include <system_error>

namespace kesta {

template <class T, class E>
using Result = std::expected<T, E>;

template <class E>
constexpr std::unexpected<std::decay_t<E>> fail(E&& e) {
    return std::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

// The error of the current errno as a std::error_code.
inline std::error_code last_os_error() { return {errno, std::system_category()}; }

} // namespace kesta
