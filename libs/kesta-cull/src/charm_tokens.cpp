/*
 * Scores a picture with a neural model that takes tokens instead of a fixed-size image. aesthetic
 * drives the path: model_picture shrinks the picture and splits it into colour planes, tokenize
 * cuts it into patches, and run feeds them to a session. Large pictures keep their sharpest
 * regions at full detail and halve the rest. The patch values, position rows and scale ids are
 * parallel arrays, so each token must be appended to all three in the same order, the class token
 * first.
 */
#include "kesta/cull/charm.hpp"

#include "kesta/cull/imgproc.hpp"
#include "kesta/cull/outputs.hpp"

#include <fftw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <complex>
#include <mutex>
#include <numeric>

namespace kesta::cull::ml::charm {

namespace {

constexpr std::size_t kMaxSide = 1024;

MlError charm_error(std::string text) {
    return MlError::runtime("charm: " + std::move(text));
}

// The FFTW planner is not thread-safe; executing a made plan on new arrays is.
std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

// Rounds up to a multiple of m, which must not be 0: up_to(30, 28) is 56, and 56 stays 56.
std::size_t up_to(std::size_t v, std::size_t m) {
    return (v + m - 1) / m * m;
}

void append(std::vector<float>& to, std::span<const float> values) {
    to.insert(to.end(), values.begin(), values.end());
}

} // namespace

// Crops as well as pads: each target side may be smaller or larger than the source. Content stays
// at the top left and new space is zero, so black.
PlanarImage pad_planes(const PlanarImage& image, std::size_t rows, std::size_t cols) {
    PlanarImage out{std::vector<float>(3 * rows * cols, 0.0f), rows, cols};
    const std::size_t r = std::min(rows, image.rows), c = std::min(cols, image.cols);
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t y = 0; y < r; ++y)
            std::copy_n(image.data.begin() + static_cast<std::ptrdiff_t>((p * image.rows + y) * image.cols),
                        c, out.data.begin() + static_cast<std::ptrdiff_t>((p * rows + y) * cols));
    return out;
}

// r and c count steps of `size`, not pixels, and the square must lie wholly inside the image. The
// values come out plane by plane.
std::vector<float> patch(const PlanarImage& image, std::size_t r, std::size_t c, std::size_t size) {
    std::vector<float> out;
    out.reserve(3 * size * size);
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t y = 0; y < size; ++y) {
            const auto from =
                image.data.begin() +
                static_cast<std::ptrdiff_t>((p * image.rows + r * size + y) * image.cols + c * size);
            out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(size));
        }
    return out;
}

// One set of buffers reused for every transform, so an object can serve only one call at a time.
struct RegionSharpness::Plan {
    fftw_complex* in = nullptr;
    fftw_complex* out = nullptr;
    fftw_plan plan = nullptr;
};

RegionSharpness::RegionSharpness() : plan_(std::make_unique<Plan>()) {
    // Held for the whole set-up because making a plan is a planner call.
    std::lock_guard lock(planner_lock());
    plan_->in = fftw_alloc_complex(kRegion);
    plan_->out = fftw_alloc_complex(kRegion);
    plan_->plan =
        fftw_plan_dft_1d(static_cast<int>(kRegion), plan_->in, plan_->out, FFTW_FORWARD, FFTW_ESTIMATE);
}

RegionSharpness::~RegionSharpness() {
    // Destroying a plan touches the planner's shared state too, so it needs the same lock.
    std::lock_guard lock(planner_lock());
    if (plan_->plan)
        fftw_destroy_plan(plan_->plan);
    fftw_free(plan_->in);
    fftw_free(plan_->out);
}

// Mean level in decibels over the 2D spectra of the three planes; fine detail raises it. Expects 3
// * n * n values, plane after plane. The 2D transform is built from the one 1D plan, first along
// rows and then along columns.
double RegionSharpness::operator()(std::span<const float> region) {
    constexpr std::size_t n = kRegion;
    std::complex<double> rows[n][n];
    double sum = 0.0;
    for (std::size_t p = 0; p < 3; ++p) {
        const float* plane = region.data() + p * n * n;
        for (std::size_t y = 0; y < n; ++y) {
            for (std::size_t x = 0; x < n; ++x) {
                plan_->in[x][0] = plane[y * n + x];
                plan_->in[x][1] = 0.0;
            }
            fftw_execute(plan_->plan);
            for (std::size_t k = 0; k < n; ++k)
                rows[y][k] = {plan_->out[k][0], plan_->out[k][1]};
        }
        // Columns can start only when all rows of the plane are transformed, hence the
        // intermediate array.
        for (std::size_t k = 0; k < n; ++k) {
            for (std::size_t y = 0; y < n; ++y) {
                plan_->in[y][0] = rows[y][k].real();
                plan_->in[y][1] = rows[y][k].imag();
            }
            fftw_execute(plan_->plan);
            // A bin of exactly zero gives minus infinity, which carries through to the mean and
            // places the region among the least sharp.
            for (std::size_t j = 0; j < n; ++j)
                sum += 20.0 * std::log10(std::hypot(plan_->out[j][0], plan_->out[j][1]));
        }
    }
    return sum / static_cast<double>(3 * n * n);
}

Result<PlanarImage, MlError> model_picture(analysis::RgbView input) {
    if (input.width == 0 || input.height == 0)
        return fail(charm_error("empty image"));
    // Declared out here because `input` is later pointed at its pixels and must stay valid until
    // the planes are filled.
    std::optional<imgproc::RgbImage> resized;
    if (std::max(input.width, input.height) > kMaxSide) {
        // The tighter side decides, which keeps the proportions: 2048 by 1000 gives a factor of
        // 0.5 and 1024 by 500.
        const double s = std::min(static_cast<double>(kMaxSide) / input.width,
                                  static_cast<double>(kMaxSide) / input.height);
        // Cut, not rounded, so a side never passes 1024.
        const auto w = static_cast<std::uint32_t>(std::max(1.0, std::floor(input.width * s)));
        // A very thin picture would be cut to 0 here, so a side stays at least 1: 5000 by 2
        // becomes 1024 by 1.
        const auto h = static_cast<std::uint32_t>(std::max(1.0, std::floor(input.height * s)));
        auto out = imgproc::crop_resize(
            input, {0, 0, static_cast<double>(input.width), static_cast<double>(input.height)}, w, h,
            imgproc::Filter::CatmullRom);
        if (!out)
            return fail(std::move(out.error()));
        resized = std::move(*out);
        input = imgproc::view_of(*resized);
    }
    const std::size_t plane = std::size_t{input.width} * input.height;
    // Runs after the resize, so it checks whichever buffer is read below.
    if (input.pixels.size() < plane * 3)
        return fail(charm_error("picture buffer too short"));
    PlanarImage out{std::vector<float>(3 * plane), input.height, input.width};
    // From interleaved bytes to separate planes in the range 0 to 1.
    for (std::size_t i = 0; i < plane; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            out.data[c * plane + i] = static_cast<float>(input.pixels[i * 3 + c]) / 255.0f;
    return out;
}

// Small pictures become a plain grid of patches, all with scale id 0. Larger ones are split into
// regions: a coarse region becomes one token, and a fine one becomes four.
Result<CharmInput, MlError> tokenize(const PlanarImage& picture, const PosTable& table) {
    const std::size_t dim = table.dim();
    CharmInput in;
    in.patches.assign(kPatchValues, 0.0f); // the class token
    append(in.pos, table.class_row());
    in.scale_ids.push_back(0);

    const std::size_t gw = (picture.cols + kPatch - 1) / kPatch, gh = (picture.rows + kPatch - 1) / kPatch;
    // Sides are rounded up to whole patches, and the padding fills the incomplete ones.
    if (gw * gh <= kMaxSmallGrid) {
        const PlanarImage padded = pad_planes(picture, kPatch * gh, kPatch * gw);
        for (std::size_t r = 0; r < gh; ++r)
            for (std::size_t c = 0; c < gw; ++c)
                append(in.patches, patch(padded, r, c, kPatch));
        append(in.pos, *table.grid(gh, gw));
        // The new size includes the class token already present.
        in.scale_ids.resize(1 + gh * gw, 0);
        in.tokens = static_cast<std::int64_t>(in.scale_ids.size());
        return in;
    }

    // Whole regions: grow to the next multiple of 28 when that adds no more than cutting loses.
    const std::size_t rw = picture.cols % kRegion, rh = picture.rows % kRegion;
    // Compares the products of the remainders. With 10 and 20 left over, cutting counts 200 and
    // growing 18 * 8 = 144, so both sides grow. With 10 and 0 it is 10 against 18, so the columns
    // are cut. A tie grows.
    const std::size_t down = (rh ? rh : 1) * (rw ? rw : 1);
    const std::size_t up = (rw ? kRegion - rw : 1) * (rh ? kRegion - rh : 1);
    const std::size_t cols = up <= down ? up_to(picture.cols, kRegion) : picture.cols - rw;
    const std::size_t rows = up <= down ? up_to(picture.rows, kRegion) : picture.rows - rh;
    const PlanarImage image = pad_planes(picture, rows, cols);
    const std::size_t R = rows / kRegion, C = cols / kRegion;
    // Also keeps the subtraction that selects the fine regions from wrapping below zero.
    if (R * C < kFineRegions)
        return fail(charm_error(fmt::format("{} regions, fewer than {}", R * C, kFineRegions)));

    std::vector<std::vector<float>> regions(R * C);
    std::vector<double> sharpness(R * C);
    RegionSharpness sharp;
    for (std::size_t i = 0; i < R * C; ++i) {
        regions[i] = patch(image, i / C, i % C, kRegion);
        sharpness[i] = sharp(regions[i]);
    }
    std::vector<std::size_t> order(R * C);
    std::iota(order.begin(), order.end(), 0);
    // strong_order ranks NaN and infinities as well, where a plain less-than on NaN would break
    // the sort's requirements. On equal sharpness the later region ends up nearer the fine end.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::strong_order(sharpness[a], sharpness[b]) < 0;
    });
    std::vector<bool> fine(R * C, false);
    // The order is ascending, so the sharpest regions are the last ones.
    for (std::size_t k = R * C - kFineRegions; k < R * C; ++k)
        fine[order[k]] = true;

    // Coarse tokens take their positions from a grid with one cell per region, fine ones from a
    // grid twice as dense each way.
    const PosTable::Grid coarse_grid = table.grid(R, C);
    for (std::size_t i = 0; i < R * C; ++i) {
        if (fine[i])
            continue;
        for (std::size_t p = 0; p < 3; ++p) {
            const std::vector<double> plane(
                regions[i].begin() + static_cast<std::ptrdiff_t>(p * kRegion * kRegion),
                regions[i].begin() + static_cast<std::ptrdiff_t>((p + 1) * kRegion * kRegion));
            // Halves the region to the size of one patch. The kernel has negative weights, so
            // values can fall slightly outside 0 to 1.
            for (const double v : bicubic_resize(plane, kRegion, kRegion, kPatch, 2.0, 2.0, kPatch))
                in.patches.push_back(static_cast<float>(v));
        }
        append(in.pos, std::span(*coarse_grid).subspan(i * dim, dim));
        in.scale_ids.push_back(0);
    }
    const PosTable::Grid fine_grid = table.grid(2 * R, 2 * C);
    for (std::size_t i = 0; i < R * C; ++i) {
        if (!fine[i])
            continue;
        const std::size_t r = i / C, c = i % C;
        // Top left, top right, bottom left, bottom right.
        for (const auto& [dr, dc] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 0}, std::pair{1, 1}}) {
            const std::size_t pr = 2 * r + dr, pc = 2 * c + dc;
            append(in.patches, patch(image, pr, pc, kPatch));
            // A row of the fine grid has 2 * C cells. With C = 4, region 5 is at row 1, column 1;
            // its first patch is at (2, 2), which is cell 2 * 8 + 2 = 18.
            append(in.pos, std::span(*fine_grid).subspan((pr * 2 * C + pc) * dim, dim));
        }
    }
    // Added in one go, which works because all fine tokens come after all coarse ones.
    in.scale_ids.resize(in.scale_ids.size() + 4 * kFineRegions, 1);
    in.tokens = static_cast<std::int64_t>(in.scale_ids.size());
    return in;
}

// `dim` must be the row width of the table the tokens were made with, since the position shape is
// built from it.
Result<float, MlError> run(const CharmInput& input, std::size_t dim, runtime::Session& session) {
    auto memory = runtime::cpu_memory_info();
    if (!memory)
        return fail(charm_error("patches: " + memory.error()));
    const std::int64_t n = input.tokens;
    const std::int64_t patches_shape[] = {1, n, 3, static_cast<std::int64_t>(kPatch),
                                          static_cast<std::int64_t>(kPatch)};
    const std::int64_t pos_shape[] = {1, n, static_cast<std::int64_t>(dim)};
    const std::int64_t scale_shape[] = {1, n};
    // The runtime only reads inputs; its tensor calls take mutable data all the same.
    auto& mutable_input = const_cast<CharmInput&>(input);
    // Filled in the same order as the input names below; the two lists are matched by position.
    std::vector<runtime::Value> values;
    auto patches = runtime::tensor_over(*memory, std::span(mutable_input.patches), patches_shape);
    if (!patches)
        return fail(charm_error("patches: " + patches.error()));
    values.push_back(std::move(*patches));
    auto pos = runtime::tensor_over(*memory, std::span(mutable_input.pos), pos_shape);
    if (!pos)
        return fail(charm_error("pos: " + pos.error()));
    values.push_back(std::move(*pos));
    auto scales = runtime::tensor_over(*memory, std::span(mutable_input.scale_ids), scale_shape);
    if (!scales)
        return fail(charm_error("scale: " + scales.error()));
    values.push_back(std::move(*scales));

    auto names = runtime::output_names(session);
    if (!names)
        return fail(charm_error("run: " + names.error()));
    const std::string in_names[] = {"patches", "pos_embed", "scale_ids"};
    auto out = runtime::run(session, in_names, values, *names);
    if (!out)
        return fail(charm_error("run: " + out.error()));
    const RunOutputs outputs{std::move(*names), std::move(*out)};
    auto score = output_values(outputs, "score", 1);
    if (!score)
        return fail(std::move(score.error()));
    return (*score)[0];
}

// Each step's error is passed on unchanged. The model's 1, 3 and 5 map to 1, 5.5 and 10, and
// nothing is clamped, so a score outside 1 to 5 gives a value outside 1 to 10.
Result<float, MlError> aesthetic(runtime::SessionPool& pool, const PosTable& table, analysis::RgbView input) {
    auto picture = model_picture(input);
    if (!picture)
        return fail(std::move(picture.error()));
    auto tokens = tokenize(*picture, table);
    if (!tokens)
        return fail(std::move(tokens.error()));
    // The tokens are ready before a session is requested, so none is held during the picture work.
    auto score = pool.with([&](runtime::Session& s) { return run(*tokens, table.dim(), s); });
    if (!score)
        return fail(std::move(score.error()));
    if (!std::isfinite(*score))
        return fail(charm_error("score is not finite"));
    // The model scores 1 to 5; the aesthetic value runs from 1 to 10.
    return (*score - 1.0f) * 2.25f + 1.0f;
}

} // namespace kesta::cull::ml::charm
