#pragma once
// The three records only the Drive upload commands read: how the files go (originals or JPEG
// copies), with whom the new folder is shared, and the finished photos of a Dorsk album in place
// of chosen items. Read only; no command answers them.
#include "kesta/base/json_record.hpp"
#include "kesta/cloud/drive_upload.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kesta::app::drive {

namespace mode {
struct Original {
    friend bool operator==(const Original&, const Original&) = default;
};
struct Jpeg {
    std::uint32_t max_edge = 0;
    std::uint8_t quality = 0;
    friend bool operator==(const Jpeg&, const Jpeg&) = default;
};
} // namespace mode

using Mode = std::variant<mode::Original, mode::Jpeg>;

namespace share {
struct AnyoneWithLink {
    friend bool operator==(const AnyoneWithLink&, const AnyoneWithLink&) = default;
};
struct Emails {
    std::vector<std::string> list;
    friend bool operator==(const Emails&, const Emails&) = default;
};
} // namespace share

using Share = std::variant<share::AnyoneWithLink, share::Emails>;

struct Finals {
    std::int64_t album_id = 0;
    bool with_originals = false;
    friend bool operator==(const Finals&, const Finals&) = default;
};

// What the job is given for JPEG copies: the long edge held to 256..10000, the quality to 1..100.
struct JpegSettings {
    std::uint32_t max_edge = 0;
    std::uint8_t quality = 0;
    friend bool operator==(const JpegSettings&, const JpegSettings&) = default;
};

inline constexpr std::uint32_t kMinEdge = 256;
inline constexpr std::uint32_t kMaxEdge = 10000;
inline constexpr std::uint8_t kMinQuality = 1;
inline constexpr std::uint8_t kMaxQuality = 100;

// None for the originals.
std::optional<JpegSettings> jpeg_settings(const Mode& mode);

// The client's form of the sharing choice; addresses as given (check_request tests them).
cloud::Share cloud_share(const Share& share);

} // namespace kesta::app::drive

namespace kesta::json {

template <>
struct Record<app::drive::mode::Jpeg> {
    using R = app::drive::mode::Jpeg;
    static constexpr std::string_view name = "Mode::Jpeg";
    static constexpr auto fields = StaticList{req("maxEdge", &R::max_edge), req("quality", &R::quality)};
};

template <>
struct Enum<app::drive::Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants =
        StaticList{unit<app::drive::mode::Original>("original"), alt<app::drive::mode::Jpeg>("jpeg")};
};

template <>
struct Enum<app::drive::Share> {
    static constexpr std::string_view name = "Share";
    static constexpr auto tagging = Tagging::Adjacent;
    static constexpr std::string_view tag = "kind";
    static constexpr std::string_view content = "emails";
    static constexpr auto variants =
        StaticList{unit<app::drive::share::AnyoneWithLink>("anyone_with_link", "Share::AnyoneWithLink"),
                   newtype("emails", &app::drive::share::Emails::list, "Share::Emails")};
};

template <>
struct Record<app::drive::Finals> {
    using R = app::drive::Finals;
    static constexpr std::string_view name = "Finals";
    static constexpr auto fields =
        StaticList{req("albumId", &R::album_id), req("withOriginals", &R::with_originals)};
    static constexpr bool seq_form = true;
};

} // namespace kesta::json
