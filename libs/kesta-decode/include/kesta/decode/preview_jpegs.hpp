#pragma once
// The preview route of JPEG data: the cheapest embedded or whole-file JPEG that satisfies the
// request, passed through when it already fits, otherwise decoded at a reduced scale, resized,
// turned upright and finished.
#include "kesta/base/result.hpp"
#include "kesta/decode/container.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/decode/thumb.hpp"

#include <cstdint>
#include <string_view>

namespace kesta::decode::thumb {

// JPEG data up to this size may be served as it is.
inline constexpr std::uint64_t kPassThroughLimit = 8388608;

// The scan's JPEGs as candidates. `path` serves only for logging. Only an Io failure of reading a
// candidate stops the search; without candidates the answer is NoPreview.
Result<Preview, DecodeError> preview_from_jpegs(std::string_view path, const Source& source,
                                                const ContainerScan& scan, std::uint32_t max_side,
                                                PreviewMode mode);

} // namespace kesta::decode::thumb
