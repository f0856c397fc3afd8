#pragma once
// The product's name as users read it, and the fixed texts made from it, joined at compile time
// so that every such text stays a plain string_view constant.
#include <array>
#include <cstddef>
#include <string_view>

namespace kesta {

inline constexpr std::string_view kProductName = "Zelvik Ateln";

namespace detail {
template <const std::string_view&... Parts>
struct Joined {
    static constexpr auto chars = [] {
        std::array<char, (Parts.size() + ... + 0)> out{};
        std::size_t at = 0;
        for (std::string_view part : {Parts...})
            for (char c : part)
                out[at++] = c;
        return out;
    }();
    static constexpr std::string_view value{chars.data(), chars.size()};
};
} // namespace detail

// The parts, each a constexpr string_view with static storage, as one constant.
template <const std::string_view&... Parts>
inline constexpr std::string_view joined = detail::Joined<Parts...>::value;

namespace detail {
inline constexpr std::string_view is_locked = " is locked";
} // namespace detail
// What a command or a plug-in call answers while the application is locked.
inline constexpr std::string_view kLockedText = joined<kProductName, detail::is_locked>;

} // namespace kesta
