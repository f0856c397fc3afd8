/*
 * Converts palettes, single colours, string lists and icon maps between JSON text and typed
 * values, and answers two questions about lists of paths. The parse functions hand any reader
 * error on to the caller, while the writers share one helper that turns the result into a plain
 * string. The path functions look at the text alone: they never touch the disk.
 */
#include "kesta/core/json_documents.hpp"
#include "kesta/base/ascii.hpp"

namespace kesta::json {
namespace {

std::string must_write(const Result<std::string, Error>& r) {
    // These documents hold no strict paths, so writing cannot fail.
    return r ? *r : std::string();
}

} // namespace

Result<std::vector<PaletteColor>, Error> parse_palette(std::string_view text) {
    return from_json<std::vector<PaletteColor>>(text);
}

std::string write_palette(std::span<const PaletteColor> palette) {
    return must_write(to_json(std::vector<PaletteColor>(palette.begin(), palette.end())));
}

Result<Rgb, Error> parse_rgb(std::string_view text) {
    return from_json<Rgb>(text);
}

std::string write_rgb(const Rgb& rgb) {
    return must_write(to_json(rgb));
}

Result<std::vector<std::string>, Error> parse_string_list(std::string_view text) {
    return from_json<std::vector<std::string>>(text);
}

std::string write_string_list(std::span<const std::string> list) {
    return must_write(to_json(std::vector<std::string>(list.begin(), list.end())));
}

Result<IconMap, Error> parse_smart_folder_icons(std::string_view text) {
    return from_json<IconMap>(text);
}

std::string write_smart_folder_icons(const IconMap& icons) {
    return must_write(to_json(icons));
}

std::optional<std::size_t> motion_clip_position(std::span<const std::string> paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string_view p = paths[i];
        auto slash = p.rfind('/');
        std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
        // A path that ends in a slash leaves an empty name, so "clip.mov/" does not count as a
        // clip.
        if (name.empty() || name == "." || name == "..")
            continue;
        auto dot = name.rfind('.');
        // A dot in front marks a hidden name, not an extension: ".mov" is passed over, while
        // "x.MOV" matches.
        if (dot == std::string_view::npos || dot == 0)
            continue;
        std::string_view ext = name.substr(dot + 1);
        if (ascii_iequals(ext, "mov"))
            return i;
    }
    return std::nullopt;
}

std::set<std::filesystem::path> parent_folders(std::span<const std::string> paths) {
    std::set<std::filesystem::path> out;
    for (const auto& s : paths) {
        std::filesystem::path p(s);
        if (!p.has_relative_path())
            continue; // a root or an empty path
        // "a.jpg" has an empty parent and adds nothing; "/a.jpg" adds "/".
        std::filesystem::path parent = p.parent_path();
        if (!parent.empty())
            out.insert(std::move(parent));
    }
    return out;
}

} // namespace kesta::json
