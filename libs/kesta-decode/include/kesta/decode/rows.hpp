#pragma once
// Pictures handed over in bands of rows, top first, so that what keeps less than the picture (a
// reduction for a thumbnail, tiles written to disk as they come) never needs it whole: the
// decoders that can give their rows as they decode them do, and the others give the picture they
// hold in bands.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace kesta::decode::rows {

// Rows y .. y + count of a picture, 8-bit RGBA (or RGB, where a decoder holds that and the
// picture is opaque: `channels` 3), `stride` bytes apart. The receiver may change RGBA pixels in
// place (RGB ones are the decoder's own, only to be read); they are gone once it returns.
struct Band {
    std::uint32_t y = 0;
    std::uint32_t count = 0;
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    unsigned channels = 4;
};

// Called once per band, in order; a failure ends the decode with it.
using Sink = std::function<Result<void, DecodeError>(const Band&)>;

// The bands of a picture held whole, `rows` at a time.
Result<void, DecodeError> hand_over(RgbaImage& image, std::uint32_t rows, const Sink& sink);

// The opaque composite over white of every pixel of an RGBA band, as the whole decode makes it.
void over_white(const Band& band, std::uint32_t width, bool premultiplied);

// Shrinks rows as they come by the largest whole factor that keeps the longer side at least
// `min_side`: each output pixel the rounded mean of its square of pixels (fewer at the right and
// bottom edges), opaque. Holds one row of sums besides its output.
class Reducer {
public:
    Reducer(std::uint32_t width, std::uint32_t height, std::uint32_t min_side);
    std::uint32_t factor() const { return k_; }
    // Bands must come in order and cover the picture.
    Result<void, DecodeError> add(const Band& band);
    // The output, once every row came.
    RgbaImage take() { return std::move(out_); }

private:
    void emit();

    std::uint32_t width_, height_, k_;
    std::uint32_t next_ = 0; // the next input row
    std::uint32_t held_ = 0; // input rows summed into `sums_`
    std::vector<std::uint32_t> sums_;
    RgbaImage out_;
};

// The factor a Reducer of this picture and side takes.
std::uint32_t reduction_factor(std::uint32_t width, std::uint32_t height, std::uint32_t min_side);

} // namespace kesta::decode::rows
