#pragma once
// Preview routes of the dispatcher for the kinds decoded by their own readers (PSD, OpenEXR,
// Radiance, PDF) and for the media files: each returns a finished Preview or the failure that
// decides.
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

// pdf::render_page (already at max_side), finished.
Result<Preview, DecodeError> route_pdf(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                       FileKind kind);

// The video frame, resized and finished.
Result<Preview, DecodeError> route_video(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                         FileKind kind);

// The waveform and the font card are drawn at their final size: finished as they are.
Result<Preview, DecodeError> route_audio(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                         FileKind kind);
Result<Preview, DecodeError> route_font(const std::string& path, std::uint32_t max_side, PreviewMode mode,
                                        FileKind kind);

} // namespace kesta::decode::thumb
