#pragma once
// What a conversion makes and how, as the interface sends it. Absent keys take the defaults
// below; the record may also come as an array of its values in field order.
#include "kesta/base/json.hpp"

#include <cstdint>
#include <optional>

namespace kesta::decode {

enum class ConvertKind : std::uint8_t { ToJpg, ToWebp, ToPng, MovToMp4, CompressJpg };

struct ConvertOptions {
    ConvertKind kind = ConvertKind::ToJpg;
    std::uint8_t quality = 90;
    std::optional<std::uint32_t> max_edge; // none: no size limit
    bool lossless = false;
    bool keep_metadata = true;
    bool strip_gps = false;
    friend bool operator==(const ConvertOptions&, const ConvertOptions&) = default;
};

} // namespace kesta::decode

namespace kesta::json {

template <>
struct Enum<decode::ConvertKind> {
    using E = decode::ConvertKind;
    static constexpr std::string_view name = "ConvertKind";
    static constexpr auto variants = names<E>({{E::ToJpg, "toJpg"},
                                               {E::ToWebp, "toWebp"},
                                               {E::ToPng, "toPng"},
                                               {E::MovToMp4, "movToMp4"},
                                               {E::CompressJpg, "compressJpg"}});
};

template <>
struct Record<decode::ConvertOptions> {
    using T = decode::ConvertOptions;
    static constexpr std::string_view name = "ConvertOptions";
    static constexpr auto fields = StaticList{
        req("kind", &T::kind),
        dflt("quality", &T::quality),
        opt("maxEdge", &T::max_edge),
        dflt("lossless", &T::lossless),
        dflt("keepMetadata", &T::keep_metadata),
        dflt("stripGps", &T::strip_gps),
    };
    // [kind, quality, …]: a shorter array leaves the tail at its defaults.
    static constexpr bool seq_form = true;
};

} // namespace kesta::json
