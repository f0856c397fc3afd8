// Contact sheets: the layout geometry and the sheet written as one PNG or JPEG.
#include "export_folders.hpp"

#include "kesta/decode/export.hpp"
#include "kesta/decode/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kesta::decode {
namespace {

constexpr std::uint32_t kMaxSide = 20'000;
constexpr std::uint64_t kMaxSheetPixels = 150'000'000;
// Bounds the decoded pictures held in memory together, which can add up to more than the finished
// sheet.
constexpr std::uint64_t kMaxDecodedPixels = 450'000'000;

// Layout and decoding both take the edge from here, so pictures are decoded at the same limit the
// cells are built with.
std::uint32_t cell_edge(const CombineOptions& o) {
    return std::clamp<std::uint32_t>(o.cell_edge, 16, kMaxSide);
}

DecodeError too_large() {
    return DecodeError::too_large("combine: result too large, lower the size or the number of pictures");
}

bool sheet_too_large(const SheetLayout& l) {
    // The area needs its own limit: 20,000 by 20,000 passes both side checks but is 400 million
    // pixels. One factor is widened first so that the product is formed in 64 bits.
    return l.width > kMaxSide || l.height > kMaxSide || std::uint64_t{l.width} * l.height > kMaxSheetPixels;
}

} // namespace

// Pure geometry with no pixels touched, so combine_images can call it before decoding as well as
// after. Places come out in the order of the sizes, and the caller pairs them by index.
SheetLayout combine_layout(std::span<const std::pair<std::uint32_t, std::uint32_t>> sizes,
                           const CombineOptions& options) {
    const std::uint32_t g = std::min<std::uint32_t>(options.gap, 500);
    const std::uint32_t L = cell_edge(options);
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(sizes.size(), 0xFFFF'FFFFu));
    SheetLayout out;
    out.places.reserve(sizes.size());
    switch (options.layout) {
    case Layout::Grid: {
        // At least one column, and no more than there are pictures or than eight. Five pictures
        // with 3 columns asked for give 3 columns and, rounded up below, 2 rows; an empty list
        // still gives one cell.
        const std::uint32_t c = options.columns == 0 ? 1 : std::min({options.columns, std::max(n, 1u), 8u});
        const std::uint32_t r = (std::max(n, 1u) + c - 1) / c;
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto [w, h] = sizes[i];
            const double longer = std::max(w, h) == 0 ? 1.0 : static_cast<double>(std::max(w, h));
            // Capped at 1, so a picture smaller than its cell keeps its size and is centred, not
            // enlarged.
            const double scale = std::min(1.0, L / longer);
            const std::uint32_t pw = round_side(w * scale), ph = round_side(h * scale);
            // Cell corner plus half the free space. With edge 200, gap 10 and 2 columns, a 400x200
            // picture at index 3 shrinks to 200x100 and lands at x = 10 + 210 = 220, y = 10 + 210
            // + 50 = 270.
            out.places.push_back({g + (i % c) * (L + g) + (L - pw) / 2, g + (i / c) * (L + g) + (L - ph) / 2, pw, ph});
        }
        out.width = c * L + (c + 1) * g;
        out.height = r * L + (r + 1) * g;
        break;
    }
    case Layout::Horizontal:
    case Layout::Vertical: {
        // The same geometry with the roles of the axes exchanged.
        const bool across = options.layout == Layout::Horizontal;
        // Starts at the largest value so that the first picture replaces it. The strip is as thick
        // as the smallest picture across it, so no picture has to be enlarged to fill it.
        std::uint32_t d = 0xFFFF'FFFFu;
        for (const auto& [w, h] : sizes)
            d = std::min(d, across ? h : w);
        d = n == 0 ? 1 : std::min(d, L);
        // A picture with a zero side would otherwise give a strip with no thickness.
        if (d == 0)
            d = 1;
        std::uint32_t at = g;
        for (const auto& [w, h] : sizes) {
            const std::uint32_t along = across ? w : h, other = across ? h : w;
            // Keeps the proportions at the common thickness: 600x400 in a horizontal strip 300
            // high becomes 450 wide. The product is formed in 64 bits, and a very thin picture
            // still gets one pixel.
            const auto len = static_cast<std::uint32_t>(
                std::max<std::uint64_t>(1, std::uint64_t{d} * along / std::max(other, 1u)));
            out.places.push_back(across ? Placement{at, g, len, d} : Placement{g, at, d, len});
            at += len + g;
        }
        // After the loop the running position already includes the gap behind the last picture, so
        // it is the full length of the sheet.
        out.width = across ? at : d + 2 * g;
        out.height = across ? d + 2 * g : at;
        break;
    }
    }
    return out;
}

Result<std::filesystem::path, DecodeError> combine_images(const std::vector<std::string>& paths,
                                                          const CombineOptions& options,
                                                          const std::filesystem::path& destination,
                                                          const SheetDecoder& decode) {
    if (paths.size() < 2)
        return fail(DecodeError::unsupported("combine: need at least two pictures"));
    auto dest = detail::canonical_folder(destination, "combine: destination is not a folder");
    if (!dest)
        return fail(dest.error());
    // Refused before any decoding, so a sheet is never written into a folder that one of its
    // sources lies in.
    for (const auto& p : paths)
        if (detail::parent_is(p, *dest))
            return fail(DecodeError::unsupported("combine: destination is a source's own folder"));
    const std::uint32_t L = cell_edge(options);
    // A grid's size depends only on the number of cells and the edge, so an oversized one is
    // refused before the slow decoding. The length of a strip depends on the pictures and has to
    // wait.
    if (options.layout == Layout::Grid) {
        const std::vector<std::pair<std::uint32_t, std::uint32_t>> cells(paths.size(), {L, L});
        if (sheet_too_large(combine_layout(cells, options)))
            return fail(too_large());
    }

    std::vector<RgbaImage> pictures;
    pictures.reserve(paths.size());
    std::uint64_t total = 0;
    for (const auto& p : paths) {
        auto got = decode ? decode(p, L) : decode_source(p, file_kind(p), L, SizeMode::MaxLongEdge);
        if (!got)
            return fail(got.error());
        RgbaImage picture = std::move(got->picture);
        const std::uint32_t longer = std::max(picture.width, picture.height);
        // The edge passed to the decoder is not taken for granted; anything longer is shrunk here,
        // so the total below counts limited pictures.
        if (longer > L) {
            const double s = static_cast<double>(L) / longer;
            const std::uint32_t tw = round_side(picture.width * s), th = round_side(picture.height * s);
            auto fitted = resize_picture(std::move(picture), tw, th);
            if (!fitted)
                return fail(fitted.error());
            picture = std::move(*fitted);
        }
        total += std::uint64_t{picture.width} * picture.height;
        // Checked after every picture, so decoding stops as soon as the sum passes the limit.
        if (total > kMaxDecodedPixels)
            return fail(too_large());
        pictures.push_back(std::move(picture));
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (const auto& p : pictures)
        sizes.emplace_back(p.width, p.height);
    // Worked out from the decoded sizes, and checked before the sheet's pixels are allocated.
    const SheetLayout layout = combine_layout(sizes, options);
    if (sheet_too_large(layout))
        return fail(too_large());

    RgbaImage sheet{layout.width, layout.height, {}};
    sheet.pixels.resize(sheet.byte_size());
    const auto [br, bg, bb] = options.background;
    // Fills the gaps and the free parts of cells with opaque background; the pictures are then
    // copied over it.
    for (std::size_t i = 0; i < sheet.pixels.size(); i += 4) {
        sheet.pixels[i] = br;
        sheet.pixels[i + 1] = bg;
        sheet.pixels[i + 2] = bb;
        sheet.pixels[i + 3] = 255;
    }
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const Placement& at = layout.places[i];
        // Strips in particular need this second resize, because their common thickness is known
        // only once all pictures have been decoded.
        auto placed = resize_picture(std::move(pictures[i]), at.width, at.height);
        if (!placed)
            return fail(placed.error());
        // Placements lie inside the sheet by construction; the clamp guards the copy all the same.
        const std::uint32_t cols = std::min(at.width, sheet.width - std::min(at.x, sheet.width));
        // Copied row by row because the sheet's rows are longer than the picture's; each pixel
        // takes 4 bytes.
        for (std::uint32_t r = 0; r < at.height && at.y + r < sheet.height; ++r)
            std::memcpy(sheet.pixels.data() + (std::size_t{at.y} + r) * sheet.row_bytes() + std::size_t{at.x} * 4,
                        placed->pixels.data() + std::size_t{r} * placed->row_bytes(), std::size_t{cols} * 4);
        // Drops the entry's contents as soon as it has been placed, so the sources do not pile up
        // beside the sheet.
        pictures[i] = {};
    }

    // Any format other than PNG is written as JPEG, and the extension below follows the same
    // choice.
    const bool png = options.format == ExportFormat::Png;
    auto bytes = encode_picture(sheet, png ? ExportFormat::Png : ExportFormat::Jpeg, options.quality, std::nullopt,
                                std::nullopt);
    if (!bytes)
        return fail(bytes.error());
    const std::string_view ext = png ? "png" : "jpg";
    std::string stem = options.file_name ? sanitize_stem(*options.file_name) : std::string();
    // Covers both a name that was not given and one that has nothing left after sanitizing.
    if (stem.empty())
        stem = "Combined";
    // An extension already typed into the name is stripped first, so that it does not appear
    // twice.
    return write_unique(destination, strip_repeated_extension(stem, ext), ext, paths.front(), *bytes);
}

} // namespace kesta::decode
