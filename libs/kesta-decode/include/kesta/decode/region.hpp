#pragma once
// Parts of a large picture decoded from its file without decoding the rest: a baseline JPEG by
// its iMCU rows and columns (entered at the restart marker above the part when the file has
// them), a TIFF by the strips or tiles under the part. A part equals the same rectangle of the
// picture as the whole-picture decode gives it (libjpeg's accurate decode for JPEG, the codec
// front end's for TIFF), turned upright by the file's orientation: rectangles are in upright
// coordinates. Nothing is colour-converted, as no preview is.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/image.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kesta::decode::region {

struct Rect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// An open picture: its file stays open, so every part comes from the file that was indexed, and
// parts may be read from any number of threads at once.
class Picture {
public:
    virtual ~Picture() = default;
    // The upright size.
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    int orientation() const { return orientation_; }
    // The pixels a whole decode of the file holds at once: the picture's own, or for a raw
    // mosaic its samples (a DNG develops one pixel from each 2x2 block).
    virtual std::uint64_t whole_pixels() const { return std::uint64_t{width_} * height_; }

    // Opaque RGBA of `r`, which must lie inside the picture ("region: outside the picture").
    Result<RgbaImage, DecodeError> read(const Rect& r) const;

    // Builds what makes later parts quick (a JPEG without restart markers: the walk of its data
    // that lets a part start at its own row, about as long as decoding half the picture's rows
    // to reach a part). Parts read before it is done take the slower way; a second call while
    // one runs, or after, returns at once.
    virtual void prepare() const {}
    // True while parts would be quicker after prepare().
    virtual bool needs_prepare() const { return false; }
    // What prepare() built, as a record to keep for a later run (empty while there is nothing to
    // keep), and the way back: a record made of this very file that adds up is taken instead of
    // preparing; any other is refused (false) and changes nothing, as a part entered at a wrong
    // place decodes garbage.
    virtual std::vector<std::uint8_t> prepared_record() const { return {}; }
    virtual bool use_prepared_record(std::span<const std::uint8_t>) const { return false; }

protected:
    Picture(std::uint32_t stored_width, std::uint32_t stored_height, int orientation);
    // The stored (not yet turned) rectangle, inside the stored picture.
    virtual Result<RgbaImage, DecodeError> read_stored(const Rect& stored) const = 0;

private:
    std::uint32_t stored_width_, stored_height_;
    std::uint32_t width_, height_;
    int orientation_;
};

// The rectangle of the stored picture that holds the upright rectangle `r` of a picture stored
// as `stored_width` x `stored_height` with EXIF orientation 1 to 8.
Rect stored_rect(const Rect& r, std::uint32_t stored_width, std::uint32_t stored_height, int orientation);

// Opens a baseline (sequential, single-scan) JPEG, a TIFF of 8- or 16-bit RGB, RGB with alpha
// or grey, or a DNG the fast development takes (its picture is that development's, read from the
// stored tiles or strips under a part, each of no more than 16 Mi samples), by the file's own signature. A
// DNG the fast development declines is Unsupported. Everything else, and every such file whose parts this
// cannot read, is Unsupported; an unreadable file is Io. Pictures over the decoders' 200,000,000
// pixels are refused as the whole decode refuses them.
Result<std::shared_ptr<const Picture>, DecodeError> open(const std::string& path);

// From the header alone: whether the picture at `path` opens as one whose parts wait for
// prepare() (a baseline JPEG without a restart interval). False for anything else or on failure.
bool needs_walk(const std::string& path);

// The whole picture reduced so that its longer side is at least `min_side`: read in bands of whole
// rows and each band shrunk by the largest whole factor that keeps that side (each output pixel
// the rounded mean of a square of pixels), so no more than a band of full-size pixels is held at a
// time. A factor of 1 gives the picture itself.
Result<RgbaImage, DecodeError> reduced(const Picture& picture, std::uint32_t min_side);

} // namespace kesta::decode::region
