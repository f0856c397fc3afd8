#pragma once
// The fixed table of registered commands. Names are matched whole and case-sensitively; lookup
// branches on the name's length and then searches the few names of that length, so a call's name
// is matched without allocating.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kesta::app {

// The command families; each registers the handlers of its own rows. A feature's family is its
// own, so that its test can hold what it registers to the table's rows of that family.
enum class Owner : std::uint8_t {
    Shell,
    Library,
    Items,
    Tags,
    Actions,
    Convert,
    Capture,
    Iptc,
    Ingest,
    Cull,
    Dorsk,
    Drive,
    Collect,
    Plugins,
    Locks,
    Pins,
    Pinterest,
    Ai,
};

std::string_view owner_name(Owner owner);

enum class Arm : std::uint8_t { Sync, Async };

struct CommandRow {
    std::string_view name;
    Owner owner;
    Arm arm;
    bool takes_lib; // refuses a `lib` that is not the open library's key
};

namespace detail {
inline constexpr bool Sync = true, Async = false, TakesLib = true, NoLib = false;

// A plain array first: deducing a std::array from the rows would fold a check over all of them,
// which clang refuses past 256 elements.
inline constexpr CommandRow command_rows[] = {
#define KESTA_COMMAND(name, owner, sync, lib)                                                                \
    CommandRow{#name, Owner::owner, sync ? Arm::Sync : Arm::Async, lib},
#include "road/commands.def"
#undef KESTA_COMMAND
};

} // namespace detail

inline constexpr std::array commands = std::to_array(detail::command_rows);

// Each command's name as a constant, for the road and the transports, which treat a few commands
// apart: they name it from the table, so the name cannot drift from the row it means. Tests above
// the features name a feature's command the same way, so its quoted name stays in its own folder.
namespace command_names {
#define KESTA_COMMAND(name, owner, sync, lib) inline constexpr std::string_view name = #name;
#include "road/commands.def"
#undef KESTA_COMMAND
} // namespace command_names
inline constexpr std::size_t command_count = commands.size();
inline constexpr std::size_t min_name_length = 7;
inline constexpr std::size_t max_name_length = 27;

namespace detail {

// Row indexes ordered by (length, name), and for each length the first position of that length.
struct LengthIndex {
    std::array<std::uint16_t, command_count> order{};
    std::array<std::uint16_t, max_name_length + 2> start{};
};

consteval LengthIndex build_length_index() {
    LengthIndex ix;
    for (std::size_t i = 0; i < command_count; ++i)
        ix.order[i] = static_cast<std::uint16_t>(i);
    std::sort(ix.order.begin(), ix.order.end(), [](std::uint16_t a, std::uint16_t b) {
        const auto &x = commands[a].name, &y = commands[b].name;
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    std::size_t pos = 0;
    for (std::size_t len = 0; len <= max_name_length + 1; ++len) {
        while (pos < command_count && commands[ix.order[pos]].name.size() < len)
            ++pos;
        ix.start[len] = static_cast<std::uint16_t>(pos);
    }
    return ix;
}

inline constexpr LengthIndex length_index = build_length_index();

consteval bool table_is_sound() {
    for (std::size_t i = 0; i < command_count; ++i) {
        const auto& r = commands[i];
        if (r.name.size() < min_name_length || r.name.size() > max_name_length)
            return false;
        for (char c : r.name)
            if (!((c >= 'a' && c <= 'z') || c == '_'))
                return false;
        if (i > 0) {
            const auto& p = commands[length_index.order[i - 1]].name;
            const auto& q = commands[length_index.order[i]].name;
            if (p == q)
                return false;
        }
    }
    return length_index.start[max_name_length + 1] == command_count;
}

static_assert(table_is_sound(), "command names must be distinct, 7 to 27 of [a-z_]");

} // namespace detail

// The row index of `name`, or nothing for an unregistered name.
constexpr std::optional<std::size_t> find_command(std::string_view name) {
    const std::size_t n = name.size();
    if (n < min_name_length || n > max_name_length)
        return std::nullopt;
    const auto& ix = detail::length_index;
    const auto* first = ix.order.data() + ix.start[n];
    const auto* last = ix.order.data() + ix.start[n + 1];
    // Names of one length sorted by bytes: a binary search of at most five steps.
    const auto* it = std::lower_bound(
        first, last, name, [](std::uint16_t i, std::string_view k) { return commands[i].name < k; });
    if (it == last || commands[*it].name != name)
        return std::nullopt;
    return *it;
}

} // namespace kesta::app
