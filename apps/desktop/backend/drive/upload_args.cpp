/*
 * Turns the parsed upload choices into the values the upload job and cloud client take.
 */
#include "drive/upload_args.hpp"

#include <algorithm>

namespace kesta::app::drive {

std::optional<JpegSettings> jpeg_settings(const Mode& mode) {
    const auto* jpeg = std::get_if<mode::Jpeg>(&mode);
    if (!jpeg)
        return std::nullopt;
    // Out-of-range values are pulled to the nearest bound, not refused: edge 100 with quality 0
    // gives 256 and 1.
    return JpegSettings{std::clamp(jpeg->max_edge, kMinEdge, kMaxEdge),
                        std::clamp(jpeg->quality, kMinQuality, kMaxQuality)};
}

cloud::Share cloud_share(const Share& share) {
    cloud::Share out;
    // An empty list still counts as Emails; any other alternative falls to link sharing.
    if (const auto* emails = std::get_if<share::Emails>(&share))
        out.mode = cloud::Share::Emails{emails->list};
    else
        out.mode = cloud::Share::AnyoneWithLink{};
    return out;
}

} // namespace kesta::app::drive
