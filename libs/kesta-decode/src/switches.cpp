/*
 * Turns environment variables into on/off switches: the enum value picks both the variable's name
 * and its cached slot, and the variable is read once, on first use, so later changes to the
 * environment go unseen.
 */
#include "kesta/decode/switches.hpp"

#include <array>
#include <cstdlib>
#include <mutex>

namespace kesta::decode {
namespace {

// Indexed by the numeric value of Switch, so the order here must follow the enumerators.
constexpr std::array<std::string_view, kSwitchCount> kNames = {
    "ZELVIK_JPEG_EIGHTHS",    "ZELVIK_RESIZE_SIMD",      "ZELVIK_RESIZE_BANDS", "ZELVIK_JPEG_STRIPS",
    "ZELVIK_JPEG_PAR_ENCODE", "ZELVIK_HEIC_GRID_THUMBS", "ZELVIK_CACHE_SHARE",
};

struct SwitchSlot {
    std::once_flag once;
    bool on = true;
};

} // namespace

std::string_view switch_name(Switch s) {
    return kNames[static_cast<std::size_t>(s)];
}

// Only exactly 0 or 1 decides; an unset variable or any other text, such as "true", gives the
// fallback.
bool parse_switch(std::optional<std::string_view> value, bool fallback) {
    if (!value)
        return fallback;
    if (*value == "0")
        return false;
    if (*value == "1")
        return true;
    return fallback;
}

bool switch_on(Switch s) {
    static std::array<SwitchSlot, kSwitchCount> slots;
    auto& slot = slots[static_cast<std::size_t>(s)];
    std::call_once(slot.once, [&] {
        // The name is a literal, so data() is NUL-terminated.
        const char* v = std::getenv(switch_name(s).data());
        slot.on = parse_switch(v ? std::optional<std::string_view>(v) : std::nullopt);
    });
    return slot.on;
}

} // namespace kesta::decode
