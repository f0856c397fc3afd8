#pragma once
// The image embedding of the work picture: letterboxed into the image model's 224 x 224
// normalised input, its output made unit length, and the linear aesthetic head over it.
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/imgproc.hpp"
#include "kesta/cull/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kesta::cull::ml::clip {

inline constexpr std::uint32_t kSide = 224;
inline constexpr std::size_t kHeadLength = 512;

// Where the work picture goes in the square: its fitted size and top-left corner.
struct Fit {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    friend bool operator==(const Fit&, const Fit&) = default;
};
Fit fit(std::uint32_t width, std::uint32_t height);

// The [1, 3, 224, 224] input: the fitted picture normalised per channel, 0 (the mean) around it.
Result<std::vector<float>, MlError> model_input(imgproc::RgbView work);

// The values divided by their Euclidean length; "clip vision: degenerate embedding" for a length
// that is not finite or not above the float epsilon.
Result<std::vector<float>, MlError> unit_embedding(std::span<const float> values);

// The head's table as the build carries it: 2052 bytes of 512 little-endian weights and the bias,
// or nothing. Defined by the target that carries the models manifest.
std::string_view linear_head_bytes();
// The table as floats; empty when the build has none.
std::span<const float> head_table();

// The head's score of a 512-value embedding with `table` (513 values), or none: another length,
// a short table, or a sum that is not finite.
std::optional<float> aesthetic_head(std::span<const float> embedding, std::span<const float> table);
// The same with the built-in table; none without one.
std::optional<float> aesthetic_head(std::span<const float> embedding);

struct Embedding {
    std::vector<float> values;  // unit length
    std::optional<float> score; // the head's, for 512 values
};
// One run of the image model on the work picture, on one borrowed session; `length` values of
// "image_embeds" are used.
Result<Embedding, MlError> embed(runtime::SessionPool& pool, std::size_t length, imgproc::RgbView work);

} // namespace kesta::cull::ml::clip
