#pragma once
// Small JSON documents the library keeps in item columns and settings: palettes, colour
// triples, name lists and the smart-folder icon map; plus two list steps over file paths.
#include "kesta/base/json.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::json {

using Rgb = std::array<std::uint8_t, 3>;

struct PaletteColor {
    Rgb rgb{};
    float ratio = 0;
    friend bool operator==(const PaletteColor&, const PaletteColor&) = default;
};

template <>
struct Record<PaletteColor> {
    static constexpr std::string_view name = "PaletteColor";
    static constexpr auto fields =
        StaticList{req("rgb", &PaletteColor::rgb), req("ratio", &PaletteColor::ratio)};
    static constexpr bool seq_form = true;
};

// Smart folder id to icon name, in ascending order of the id.
using IconMap = std::map<std::int64_t, std::string>;

// An array of colours, each an object {"rgb", "ratio"} or an array [rgb, ratio].
Result<std::vector<PaletteColor>, Error> parse_palette(std::string_view text);
// Compact; a ratio that is not finite is written as null.
std::string write_palette(std::span<const PaletteColor> palette);

// Exactly three integers 0..255.
Result<Rgb, Error> parse_rgb(std::string_view text);
std::string write_rgb(const Rgb& rgb);

Result<std::vector<std::string>, Error> parse_string_list(std::string_view text);
std::string write_string_list(std::span<const std::string> list);

// Keys are quoted signed 64-bit integers; an id given twice keeps its later name.
Result<IconMap, Error> parse_smart_folder_icons(std::string_view text);
std::string write_smart_folder_icons(const IconMap& icons);

// Position of the first path whose extension is "mov" in any letter case. A final name without
// a dot, or whose only dot is its first character, has no extension.
std::optional<std::size_t> motion_clip_position(std::span<const std::string> paths);

// The distinct parent folders of the given file paths, compared component by component; a root
// or an empty path adds nothing.
std::set<std::filesystem::path> parent_folders(std::span<const std::string> paths);

} // namespace kesta::json
