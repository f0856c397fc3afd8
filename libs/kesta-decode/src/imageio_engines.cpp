// The bridge's engine choice, and the engines it does not take from the platform layer: our JPEG
// decoder (reduced-scale decode, Exif thumbnails) and the codec front end.
#include "imageio_internal.hpp"

#include "kesta/base/mapped_file.hpp"
#include "kesta/decode/codec.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/generic.hpp"
#include "kesta/decode/jpeg.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/decode/tiff_meta.hpp"

#include <cstring>

namespace kesta::decode::imageio::detail {
namespace {

// The size test runs first, so a short head gives false instead of a read past its end; "ftyp" at
// 4 needs at least 8 bytes.
bool starts(std::span<const std::uint8_t> b, std::string_view magic, std::size_t at = 0) {
    return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// The bytes an Input stands for: its buffer, or the file mapped.
class InputBytes {
public:
    explicit InputBytes(const is::Input& input) : input_(input) {
        // The mapping is made exactly when there is no buffer, and span() relies on that when it
        // dereferences map_.
        if (!input_.bytes)
            map_ = std::make_unique<MappedFile>(input_.path);
    }
    // The view points into data held through this object, so it must not be used once the object
    // is gone.
    std::span<const std::uint8_t> span() const {
        return input_.bytes ? std::span(*input_.bytes) : map_->bytes();
    }
    const is::Input& input() const { return input_; }

private:
    is::Input input_;
    std::unique_ptr<MappedFile> map_;
};

// start() has to succeed before the other calls mean anything: it fills size_ and exif_.
// thumbnail() leaves both unchanged, so it can be called repeatedly.
class JpegEngine final : public is::Decoder {
public:
    explicit JpegEngine(const is::Input& input) : data_(input) {}

    std::optional<is::Error> start() {
        const auto bytes = data_.span();
        const jpeg::MarkerSummary summary = jpeg::walk_markers(bytes);
        // A frame with a zero side counts as no picture. Empty data is reported as CannotOpen,
        // other data without a usable frame as NoImage.
        if (!summary.sof || summary.sof->width == 0 || summary.sof->height == 0)
            return is::Error{bytes.empty() ? is::Failure::CannotOpen : is::Failure::NoImage, {}};
        size_ = is::PixelSize{summary.sof->width, summary.sof->height};
        exif_ = summary.exif;
        return std::nullopt;
    }

    std::optional<is::PixelSize> image_size() override { return size_; }

    // Unless `always` is set, the embedded Exif thumbnail is tried first; if there is none or it
    // fails to decode, the main picture is decoded instead.
    std::optional<is::Image> thumbnail(std::uint32_t max_side, bool always) override {
        if (data_.input().is_partial())
            return std::nullopt;
        const auto bytes = data_.span();
        const Exif exif = read_exif(bytes);
        std::optional<is::Image> out;
        // subspan does no bounds check of its own; read_exif has already proved that this range
        // lies inside bytes.
        if (!always && exif.thumbnail)
            out = decode(bytes.subspan(exif.thumbnail->offset, exif.thumbnail->length), max_side, true);
        if (!out)
            out = decode(bytes, max_side, false);
        if (!out)
            return std::nullopt;
        // Orientation and colour profile come from the outer file even when the pixels came from
        // the embedded thumbnail.
        out->orientation = exif.orientation;
        out->colour.icc = icc_of_jpeg(bytes);
        return out;
    }

private:
    struct Exif {
        int orientation = 1;
        std::optional<ByteRange> thumbnail; // within the file's bytes
    };

    // Any failure leaves the defaults, orientation 1 and no thumbnail, so damaged Exif data does
    // not stop the main picture from being decoded.
    Exif read_exif(std::span<const std::uint8_t> bytes) const {
        Exif out;
        // The length is compared with what remains after the offset, because offset + length could
        // wrap. The offset test must come first to keep that subtraction from going below zero.
        if (!exif_ || exif_->offset > bytes.size() || exif_->length > bytes.size() - exif_->offset)
            return out;
        const auto block = bytes.subspan(exif_->offset, exif_->length);
        const auto meta =
            read_tiff_meta(Source::from_bytes(std::vector<std::uint8_t>(block.begin(), block.end())), 0);
        if (!meta)
            return out;
        out.orientation = meta->orientation.value_or(1);
        for (const Candidate& c : meta->candidates) {
            // At least 4 bytes are required, so reading t[0] and t[1] below stays in range.
            if (c.length < 4 || c.offset > block.size() || c.length > block.size() - c.offset)
                continue;
            const auto t = block.subspan(c.offset, c.length);
            if (t[0] == 0xFF && t[1] == 0xD8) {
                // Candidate offsets count from the start of the Exif block, so the block's own
                // offset is added: a block at 30 with a candidate at 200 gives 230 in the file.
                out.thumbnail = ByteRange{exif_->offset + c.offset, c.length};
                break;
            }
        }
        return out;
    }

    static std::optional<is::Image> decode(std::span<const std::uint8_t> jpeg, std::uint32_t max_side,
                                           bool embedded) {
        // With no explicit scale, max_side picks the reduction, in eighths if the switch allows
        // it. The result may be larger than max_side, and a small embedded thumbnail is not
        // enlarged.
        auto img = jpeg::decode_scaled(jpeg, max_side, std::nullopt, true, false, false);
        if (!img)
            return std::nullopt;
        is::Image out;
        out.width = img->width;
        out.height = img->height;
        out.rgba = std::move(img->pixels);
        out.from_thumbnail = embedded;
        return out;
    }

    InputBytes data_;
    std::optional<is::PixelSize> size_;
    std::optional<ByteRange> exif_;
};

// start() opens a decoder and copies its header. The first thumbnail() uses up that decoder, while
// header_ stays for image_size() and later requests.
class FrontEndEngine final : public is::Decoder {
public:
    explicit FrontEndEngine(const is::Input& input) : input_(input) {}

    std::optional<is::Error> start() {
        auto opened = open();
        if (!opened)
            return is::Error{is::Failure::CannotOpen, opened.error().detail()};
        decoder_ = std::move(*opened);
        header_ = decoder_->header();
        return std::nullopt;
    }

    std::optional<is::PixelSize> image_size() override {
        return is::PixelSize{header_.width, header_.height};
    }

    // Both arguments are ignored: the picture comes back at the size the decoder delivers, and
    // fitting it to a limit is left to the caller.
    std::optional<is::Image> thumbnail(std::uint32_t, bool) override {
        if (input_.is_partial())
            return std::nullopt;
        // A decoder reads its picture once; a second request opens the data again.
        if (!decoder_) {
            auto opened = open();
            if (!opened)
                return std::nullopt;
            decoder_ = std::move(*opened);
        }
        // The move leaves decoder_ null even if the read below fails, so the next request takes
        // the reopening path.
        auto decoder = std::move(decoder_);
        auto rgba = decoder->read_rgba();
        if (!rgba)
            return std::nullopt;
        // Transparency is flattened onto white. Premultiplied colours already contain the alpha
        // factor, and the straight formula would apply it twice.
        if (header_.has_alpha) {
            if (header_.premultiplied)
                composite_premultiplied_over_white(*rgba);
            else
                composite_over_white(*rgba);
        }
        is::Image out;
        out.width = rgba->width;
        out.height = rgba->height;
        out.rgba = std::move(rgba->pixels);
        out.orientation = header_.orientation;
        out.colour.icc = header_.icc;
        return out;
    }

private:
    Result<std::unique_ptr<codec::ImageDecoder>, DecodeError> open() const {
        return input_.bytes ? codec::open_bytes(*input_.bytes) : codec::open(input_.path);
    }

    is::Input input_;
    std::unique_ptr<codec::ImageDecoder> decoder_;
    codec::Header header_;
};

} // namespace

// The order of the tests decides: "ftyp" content that the system does not support as HEIF goes on
// to the later tests and may end at Raw.
Route choose(std::span<const std::uint8_t> head, FileKind kind, is::ImageSystem& system) {
    if (starts(head, "ftyp", 4) && system.heif_supported(head))
        return Route::Heif;
    if (starts(head, "\xff\xd8\xff"))
        return Route::Jpeg;
    // first() needs a count within the span, hence the min for heads shorter than 16 bytes.
    if (const auto format = codec::sniff(head.first(std::min<std::size_t>(head.size(), 16)))) {
        // Many camera raw files carry a TIFF signature too, so the content cannot settle this and
        // the file kind does.
        if (*format == codec::Format::Tiff)
            return kind == FileKind::Raw ? Route::Raw : Route::FrontEnd;
        if (*format != codec::Format::Jpeg)
            return Route::FrontEnd;
    }
    if (starts(head, "8BPS"))
        return Route::Psd;
    return Route::Raw;
}

Result<std::unique_ptr<is::Decoder>, is::Error> open_jpeg(const is::Input& input) {
    return is::start_decoder<JpegEngine>(input);
}

Result<std::unique_ptr<is::Decoder>, is::Error> open_front_end(const is::Input& input) {
    return is::start_decoder<FrontEndEngine>(input);
}

Result<std::unique_ptr<is::Decoder>, is::Error> open_route(Route route, const is::Input& input,
                                                           is::ImageSystem& system) {
    switch (route) {
    case Route::Heif:
        return system.open(is::Engine::Heif, input);
    case Route::Jpeg:
        return open_jpeg(input);
    case Route::FrontEnd:
        return open_front_end(input);
    case Route::Psd:
        return system.open(is::Engine::Psd, input);
    case Route::Raw:
        // Raw leaves the switch and shares the final return, which would also serve a value
        // outside the enum.
        break;
    }
    return system.open(is::Engine::Raw, input);
}

} // namespace kesta::decode::imageio::detail
