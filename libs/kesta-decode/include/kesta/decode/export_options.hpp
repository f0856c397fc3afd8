#pragma once
// What an export and a contact sheet are asked to do, as the interface sends it: the options
// records, their choices and their JSON descriptions. The records only carry the values; the
// limits (JPEG quality, sheet cell sizes, watermark scale) are applied by the renderer, and a
// file name or watermark path is made safe where it is used.
#include "kesta/base/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kesta::decode {

enum class ExportFormat : std::uint8_t { Jpeg, Png, Webp, Tiff, Original };

enum class SizeMode : std::uint8_t { MaxWidth, MaxHeight, MaxLongEdge, MaxShortEdge, MinWidth, MinHeight };

// A resize rule: which edge `px` bounds, and from which side.
struct Size {
    SizeMode mode = SizeMode::MaxLongEdge;
    std::uint32_t px = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

enum class WatermarkPos : std::uint8_t {
    TopLeft,
    Top,
    TopRight,
    Left,
    Center,
    Right,
    BottomLeft,
    Bottom,
    BottomRight,
    Tile
};

// A mark drawn onto a picture. Sizes are fractions of the picture's shorter side; the values are
// taken as given and limited when drawn.
struct Watermark {
    std::optional<std::string> text;
    std::optional<std::string> image; // path of a picture file
    WatermarkPos pos = WatermarkPos::BottomRight;
    float opacity = 0;
    float scale = 0;
    float margin = 0;
    std::array<std::uint8_t, 3> color{};
    friend bool operator==(const Watermark&, const Watermark&) = default;
};

struct ExportOptions {
    ExportFormat format = ExportFormat::Jpeg;
    std::optional<std::uint32_t> max_edge; // used only without `size`
    std::optional<Size> size;
    std::uint8_t quality = 0;
    std::optional<Watermark> watermark;
    bool keep_metadata = false;
    bool strip_gps = false;
    std::optional<std::string> file_name;     // stem to write under instead of the source's
    std::optional<std::array<float, 4>> crop; // x, y, width, height as fractions of the picture

    // The size rule in force: `size`, else (MaxLongEdge, max_edge); px 0 counts as no rule.
    std::optional<Size> effective_size() const;

    friend bool operator==(const ExportOptions&, const ExportOptions&) = default;
};

// Names the exported files: "$O" is the source's name, "%N…" the running number from `start`.
struct ExportRename {
    std::string pattern;
    std::uint32_t start = 0;
    friend bool operator==(const ExportRename&, const ExportRename&) = default;
};

// What an export does with an item whose target name is taken; none behaves as KeepBoth.
enum class ExportConflict : std::uint8_t { KeepBoth, Skip };

enum class Layout : std::uint8_t { Horizontal, Vertical, Grid };

// A contact sheet; the destination folder travels beside it.
struct CombineOptions {
    Layout layout = Layout::Grid;
    std::uint32_t columns = 2;
    std::uint32_t gap = 0;
    std::uint32_t cell_edge = 1600;
    std::array<std::uint8_t, 3> background{255, 255, 255};
    ExportFormat format = ExportFormat::Jpeg; // PNG sheet for Png, JPEG for every other value
    std::uint8_t quality = 90;
    std::optional<std::string> file_name;
    friend bool operator==(const CombineOptions&, const CombineOptions&) = default;
};

// The watermark an album's stored settings hold under "watermark".
struct StoredWatermark {
    enum class State : std::uint8_t {
        Absent,     // no settings object, no key, or null
        Read,       // `watermark` holds it
        Unreadable, // `failure` holds the reader's text
    };
    State state = State::Absent;
    Watermark watermark;
    std::string failure;
};

// Looks up "watermark" in the stored settings of an album and reads it. Callers that only draw
// the mark treat Unreadable as Absent.
StoredWatermark stored_watermark(const json::Value& settings);

} // namespace kesta::decode

namespace kesta::json {

template <>
struct Enum<decode::ExportFormat> {
    using E = decode::ExportFormat;
    static constexpr std::string_view name = "ExportFormat";
    static constexpr auto variants = names<E>({{E::Jpeg, "jpeg"},
                                               {E::Png, "png"},
                                               {E::Webp, "webp"},
                                               {E::Tiff, "tiff"},
                                               {E::Original, "original"}});
};

template <>
struct Enum<decode::SizeMode> {
    using E = decode::SizeMode;
    static constexpr std::string_view name = "SizeMode";
    static constexpr auto variants = names<E>({{E::MaxWidth, "maxWidth"},
                                               {E::MaxHeight, "maxHeight"},
                                               {E::MaxLongEdge, "maxLongEdge"},
                                               {E::MaxShortEdge, "maxShortEdge"},
                                               {E::MinWidth, "minWidth"},
                                               {E::MinHeight, "minHeight"}});
};

template <>
struct Record<decode::Size> {
    using T = decode::Size;
    static constexpr std::string_view name = "Size";
    static constexpr auto fields = StaticList{req("mode", &T::mode), req("px", &T::px)};
};

template <>
struct Enum<decode::WatermarkPos> {
    using E = decode::WatermarkPos;
    static constexpr std::string_view name = "WatermarkPos";
    static constexpr auto variants = names<E>({{E::TopLeft, "topLeft"},
                                               {E::Top, "top"},
                                               {E::TopRight, "topRight"},
                                               {E::Left, "left"},
                                               {E::Center, "center"},
                                               {E::Right, "right"},
                                               {E::BottomLeft, "bottomLeft"},
                                               {E::Bottom, "bottom"},
                                               {E::BottomRight, "bottomRight"},
                                               {E::Tile, "tile"}});
};

template <>
struct Record<decode::Watermark> {
    using T = decode::Watermark;
    static constexpr std::string_view name = "Watermark";
    static constexpr auto fields = StaticList{
        opt("text", &T::text),       opt("image", &T::image), req("pos", &T::pos),
        req("opacity", &T::opacity), req("scale", &T::scale), req("margin", &T::margin),
        req("color", &T::color),
    };
};

template <>
struct Record<decode::ExportOptions> {
    using T = decode::ExportOptions;
    static constexpr std::string_view name = "ExportOptions";
    static constexpr auto fields = StaticList{
        req("format", &T::format),       opt("maxEdge", &T::max_edge),
        opt("size", &T::size),           req("quality", &T::quality),
        opt("watermark", &T::watermark), req("keepMetadata", &T::keep_metadata),
        req("stripGps", &T::strip_gps),  opt("fileName", &T::file_name),
        opt("crop", &T::crop),
    };
};

template <>
struct Record<decode::ExportRename> {
    using T = decode::ExportRename;
    static constexpr std::string_view name = "ExportRename";
    static constexpr auto fields = StaticList{req("pattern", &T::pattern), req("start", &T::start)};
};

template <>
struct Enum<decode::ExportConflict> {
    using E = decode::ExportConflict;
    static constexpr std::string_view name = "ExportConflict";
    static constexpr auto variants = names<E>({{E::KeepBoth, "keepBoth"}, {E::Skip, "skip"}});
};

template <>
struct Enum<decode::Layout> {
    using E = decode::Layout;
    static constexpr std::string_view name = "Layout";
    static constexpr auto variants =
        names<E>({{E::Horizontal, "horizontal"}, {E::Vertical, "vertical"}, {E::Grid, "grid"}});
};

template <>
struct Record<decode::CombineOptions> {
    using T = decode::CombineOptions;
    static constexpr std::string_view name = "CombineOptions";
    static constexpr auto fields = StaticList{
        req("layout", &T::layout),       dflt("columns", &T::columns),       dflt("gap", &T::gap),
        dflt("cellEdge", &T::cell_edge), dflt("background", &T::background), req("format", &T::format),
        dflt("quality", &T::quality),    opt("fileName", &T::file_name),
    };
};

} // namespace kesta::json
