#pragma once
// Preview routes of the dispatcher for the kinds decoded by their own readers (PSD, OpenEXR,
// Radiance): each returns a finished Preview or the failure that decides.
#include "kesta/decode/file_kind.hpp"
#include "kesta/decode/thumb.hpp"

#include <cstdint>
#include <string>

namespace kesta::decode::thumb {

// psd::decode, and on a decline (any failure but Io) the system decoder; when that answers
// Unsupported, the PSD reader's failure is the one returned.
Result<Preview, DecodeError> route_psd(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                       FileKind kind);

// hdr::decode, resized and finished; failures returned.
Result<Preview, DecodeError> route_hdr(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                       FileKind kind);

} // namespace kesta::decode::thumb
