#pragma once
// The sidecar step the Dorsk writes share.
#include "kesta/core/library.hpp"

#include <cstdint>
#include <span>

namespace kesta::core {

// Writes the items' sidecars when the library's XMP write switch is on; answers how many were
// written. Reading the switch or writing fails only with the warning "dorsk: XMP write failed".
std::uint64_t dorsk_write_sidecars(Library& lib, std::span<const std::int64_t> ids);

} // namespace kesta::core
