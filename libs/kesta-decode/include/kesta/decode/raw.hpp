#pragma once
// Container scans of camera raw files: Fujifilm RAF, Canon CR3 (through bmff) and TIFF-based raws
// including DNG, and the validation of candidate JPEG ranges that every scan shares.
#include "kesta/base/result.hpp"
#include "kesta/decode/container.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/decode/tiff_meta.hpp"

#include <span>
#include <vector>

namespace kesta::decode::raw {

// The candidates that hold a usable JPEG, clipped to the file, one per offset, ordered by pixel
// count and then byte length, larger first. Never fails: unusable candidates are dropped.
std::vector<EmbeddedJpeg> validate(const Source& source, std::span<const Candidate> candidates);

// Routes by signature: RAF, CR3, else TIFF. A latched read error wins over any result, as Io.
Result<ContainerScan, DecodeError> scan_container(const Source& source);

} // namespace kesta::decode::raw
