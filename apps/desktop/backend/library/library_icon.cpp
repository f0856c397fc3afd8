#include "library/library_icon.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/log.hpp"
#include "kesta/core/error.hpp"
#include "kesta/decode/codec_as.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/lanczos.hpp"
#include "kesta/decode/png_encode.hpp"
#include "library/path_parts.hpp"
#include "library/state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace kesta::app::libraries {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLibraryIconLog = "zelvik_kesta_lib::libraries";

// The lower-cased extension of the last component, when it has one that is not the whole name.
std::optional<std::string> extension_of(const fs::path& source) {
    std::string_view text = source.native();
    if (auto slash = text.rfind('/'); slash != std::string_view::npos)
        text.remove_prefix(slash + 1);
    if (text == "..")
        return std::nullopt;
    auto dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return ascii_lower(text.substr(dot + 1));
}

// PNG, GIF and WebP keep their transparency and go through their own decoder, whose header
// checks refuse pictures too large to hold before anything is allocated.
Result<decode::RgbaImage, decode::DecodeError> decode_source(const fs::path& source) {
    const auto ext = extension_of(source);
    std::optional<decode::codec::Format> format;
    if (ext == "png")
        format = decode::codec::Format::Png;
    else if (ext == "gif")
        format = decode::codec::Format::Gif;
    else if (ext == "webp")
        format = decode::codec::Format::Webp;

    if (format) {
        auto decoder = decode::codec::open_as(source.native(), *format);
        if (!decoder)
            return fail(std::move(decoder).error());
        return (*decoder)->read_rgba();
    }

    auto rgb = decode::decode_rgb(source.native(), kIconDecodeSide);
    if (!rgb)
        return fail(std::move(rgb).error());
    decode::RgbaImage out{rgb->width, rgb->height, {}};
    const std::size_t n = std::size_t{rgb->width} * rgb->height;
    if (rgb->pixels.size() < n * 3)
        return fail(decode::DecodeError::decode("pixel buffer size"));
    out.pixels.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        std::copy_n(rgb->pixels.data() + i * 3, 3, out.pixels.data() + i * 4);
        out.pixels[i * 4 + 3] = 255;
    }
    return out;
}

// The centred square, shrunk to kIconSide when larger; never enlarged.
Result<decode::RgbaImage, std::string> square(const decode::RgbaImage& image) {
    const std::uint32_t s = std::min(image.width, image.height);
    if (s == 0)
        return fail(std::string("empty image"));
    if (!image.holds_pixels())
        return fail(std::string("pixel buffer size"));
    const decode::PixelRect area{(image.width - s) / 2, (image.height - s) / 2, s, s};
    if (s > kIconSide) {
        auto r = decode::lanczos3(image, area, kIconSide, kIconSide);
        if (!r)
            return fail(r.error().text());
        return std::move(*r);
    }
    decode::RgbaImage out{s, s, {}};
    out.pixels.resize(out.byte_size());
    for (std::uint32_t y = 0; y < s; ++y)
        std::copy_n(image.pixels.data() + (std::size_t{area.top} + y) * image.row_bytes() +
                        std::size_t{area.left} * 4,
                    out.row_bytes(), out.pixels.data() + std::size_t{y} * out.row_bytes());
    return out;
}

} // namespace

fs::path icon_path(const fs::path& library) {
    fs::path icon = library;
    icon.replace_extension("icon.png");
    return icon;
}

Result<void, std::string> set_icon(const fs::path& library, const fs::path& source) {
    auto picture = decode_source(source);
    if (!picture)
        return fail(picture.error().text());
    auto icon = square(*picture);
    if (!icon)
        return fail(std::move(icon).error());
    auto png = decode::png::encode_rgba(*icon);
    if (!png)
        return fail(png.error().text());
    // A private sibling under an unpredictable name, synced and renamed over the old icon.
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    if (auto w = write_file_atomic(icon_path(library), bytes, 0644); !w)
        return fail(core::IoError{w.error(), {}}.text());
    return {};
}

Result<void, std::string> clear_icon(const fs::path& library) {
    if (std::remove(icon_path(library).c_str()) != 0 && errno != ENOENT)
        return fail(core::IoError::last_os().text());
    return {};
}

Result<std::vector<LibraryInfo>, std::string> set_library_icon(AppState& state, const fs::path& library,
                                                               const std::optional<fs::path>& source) {
    auto file = state.registry().hold();
    const Registry registry = file->load();
    auto entry = std::find_if(registry.libraries.begin(), registry.libraries.end(),
                              [&](const Entry& e) { return same_path(e.path.native(), library.native()); });
    if (entry == registry.libraries.end())
        return fail(std::string("library not found"));
    auto done = source ? set_icon(entry->path, *source) : clear_icon(entry->path);
    if (!done) {
        log::warn(kLibraryIconLog, "library icon: {}", done.error());
        return fail(std::move(done).error());
    }
    return infos(registry);
}

} // namespace kesta::app::libraries
