#pragma once
// The culling's refusal codes: a run holds the slot; the model pack is not installed, or a model
// file is damaged; the culling helper did not start or stopped; any other failure of a run; the
// pack's download found no network or failed, or a pack job holds its slot; a model of a kind
// this build cannot run. Each answers its code's word as its whole text.
#include "road/refusal.hpp"

namespace kesta::app::cull_codes {

inline constexpr Code busy = code<"cull_busy", "cull-busy">;
inline constexpr Code pack_missing = code<"cull_pack_missing", "cull-pack-missing">;
inline constexpr Code pack_damaged = code<"cull_pack_damaged", "cull-pack-damaged">;
inline constexpr Code helper_failed = code<"cull_helper_failed", "cull-helper-failed">;
inline constexpr Code failed = code<"cull_failed", "cull-failed">;
inline constexpr Code pack_offline = code<"cull_pack_offline", "cull-pack-offline">;
inline constexpr Code pack_failed = code<"cull_pack_failed", "cull-pack-failed">;
inline constexpr Code pack_busy = code<"cull_pack_busy", "cull-pack-busy">;
inline constexpr Code unsupported = code<"cull_unsupported", "cull-unsupported">;

} // namespace kesta::app::cull_codes
