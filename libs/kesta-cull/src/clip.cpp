/*
 * Turns a picture into a normalised CLIP image embedding and, where possible, an aesthetic score.
 * embed drives the path: model_input letterboxes and normalises the pixels, a session leased from
 * the pool runs the network, unit_embedding scales the output to length one, and aesthetic_head
 * applies a linear head to it. The head's weights are loaded once and shared by later calls.
 * Errors in the run end embed with a failure, while a head that cannot be applied only leaves the
 * score empty.
 */
#include "kesta/cull/clip.hpp"

#include "kesta/cull/outputs.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kesta::cull::ml::clip {

namespace {

constexpr float kMean[3] = {0.48145467f, 0.4578275f, 0.40821072f};
constexpr float kStd[3] = {0.2686295f, 0.2613026f, 0.2757771f};
constexpr std::size_t kPlane = std::size_t{kSide} * kSide;

// The lower bound of 1 keeps a very thin picture from losing a whole side to rounding.
std::uint32_t fitted(std::uint32_t side, double s) {
    return std::clamp<std::uint32_t>(decode::round_side(side * s), 1, kSide);
}

} // namespace

Fit fit(std::uint32_t width, std::uint32_t height) {
    // The longer side sets the scale, so a 4000 by 1000 picture fills the full width and about a
    // quarter of the height. The 1u avoids dividing by zero for an empty picture.
    const double s = static_cast<double>(kSide) / std::max({width, height, 1u});
    Fit f;
    f.width = fitted(width, s);
    f.height = fitted(height, s);
    f.left = (kSide - f.width) / 2;
    f.top = (kSide - f.height) / 2;
    return f;
}

Result<std::vector<float>, MlError> model_input(imgproc::RgbView work) {
    const Fit f = fit(work.width, work.height);
    auto picture =
        imgproc::crop_resize(work, {0, 0, static_cast<double>(work.width), static_cast<double>(work.height)},
                             f.width, f.height, imgproc::Filter::CatmullRom);
    if (!picture)
        return fail(std::move(picture.error()));
    // Zero is the mean colour after normalisation, so the untouched bars around the picture read
    // as neutral rather than black.
    std::vector<float> in(3 * kPlane, 0.0f);
    const std::uint8_t* px = picture->pixels.data();
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x, px += 3) {
            const std::size_t at = std::size_t{f.top + y} * kSide + f.left + x;
            // Interleaved bytes become three consecutive planes. A red byte of 255 becomes (1 -
            // 0.48145467) / 0.2686295, about 1.93.
            for (std::size_t c = 0; c < 3; ++c)
                in[c * kPlane + at] = (static_cast<float>(px[c]) / 255.0f - kMean[c]) / kStd[c];
        }
    return in;
}

Result<std::vector<float>, MlError> unit_embedding(std::span<const float> values) {
    float sum = 0.0f;
    for (const float v : values)
        sum += v * v;
    const float n = std::sqrt(sum);
    // Also catches NaN values and a sum of squares that overflowed to infinity; dividing by a
    // near-zero length would only amplify noise.
    if (!std::isfinite(n) || n <= 1.1920929e-7f)
        return fail(MlError::runtime("clip vision: degenerate embedding"));
    std::vector<float> out(values.begin(), values.end());
    for (float& v : out)
        v /= n;
    return out;
}

std::span<const float> head_table() {
    static const std::vector<float> table = [] {
        const std::string_view bytes = linear_head_bytes();
        std::vector<float> t;
        // A wrong size yields an empty table, which aesthetic_head answers with no score.
        if (bytes.size() != (kHeadLength + 1) * sizeof(float))
            return t;
        t.resize(kHeadLength + 1);
        static_assert(std::endian::native == std::endian::little, "the table is little-endian");
        std::memcpy(t.data(), bytes.data(), bytes.size());
        return t;
    }();
    return table;
}

std::optional<float> aesthetic_head(std::span<const float> embedding, std::span<const float> table) {
    if (embedding.size() != kHeadLength || table.size() != kHeadLength + 1)
        return std::nullopt;
    // Negative zero is the exact identity of float addition, so the first product keeps its sign
    // even when it is -0.
    float sum = -0.0f;
    for (std::size_t i = 0; i < kHeadLength; ++i)
        sum += table[i] * embedding[i];
    // The last table entry is the bias, which is why the table is one longer than the embedding.
    sum += table[kHeadLength];
    if (!std::isfinite(sum))
        return std::nullopt;
    return sum;
}

std::optional<float> aesthetic_head(std::span<const float> embedding) {
    return aesthetic_head(embedding, head_table());
}

Result<Embedding, MlError> embed(runtime::SessionPool& pool, std::size_t length, imgproc::RgbView work) {
    auto in = model_input(work);
    if (!in)
        return fail(std::move(in.error()));
    auto memory = runtime::cpu_memory_info();
    if (!memory)
        return fail(MlError::runtime("clip input: " + memory.error()));
    const std::int64_t shape[] = {1, 3, kSide, kSide};
    auto tensor = runtime::tensor_over(*memory, std::span(*in), shape);
    if (!tensor)
        return fail(MlError::runtime("clip input: " + tensor.error()));
    // Declared outside the block so the lease ends before the outputs are processed; the initial
    // failure is a placeholder that the run overwrites.
    Result<RunOutputs, std::string> outputs = fail(std::string());
    {
        auto lease = pool.acquire();
        if (!lease)
            return fail(std::move(lease.error()));
        auto names = runtime::input_names(lease->session());
        if (!names || names->empty())
            return fail(
                MlError::runtime("clip vision: " + (names ? std::string("no input") : names.error())));
        outputs = run_all_outputs(lease->session(), names->front(), *tensor);
    }
    if (!outputs)
        return fail(MlError::runtime("clip vision: " + outputs.error()));
    auto values = output_values(*outputs, "image_embeds", length);
    if (!values)
        return fail(std::move(values.error()));
    auto unit = unit_embedding(values->first(length));
    if (!unit)
        return fail(std::move(unit.error()));
    Embedding out;
    // The score must be computed before the next line moves the vector away.
    out.score = aesthetic_head(*unit);
    out.values = std::move(*unit);
    return out;
}

} // namespace kesta::cull::ml::clip
