#pragma once
// Where convert_start puts the new files: beside each source, or all in one folder. Only the
// conversion command reads it.
#include "kesta/base/json.hpp"

#include <filesystem>
#include <variant>

namespace kesta::app {

namespace dest {
struct Beside {
    friend bool operator==(const Beside&, const Beside&) = default;
};
struct Folder {
    std::filesystem::path path;
    friend bool operator==(const Folder&, const Folder&) = default;
};
} // namespace dest

using Dest = std::variant<dest::Beside, dest::Folder>;

} // namespace kesta::app

namespace kesta::json {

template <>
struct Record<app::dest::Folder> {
    static constexpr std::string_view name = "Dest::Folder";
    static constexpr auto fields = StaticList{req("path", &app::dest::Folder::path)};
};

template <>
struct Enum<app::Dest> {
    static constexpr std::string_view name = "Dest";
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants =
        StaticList{unit<app::dest::Beside>("beside"), alt<app::dest::Folder>("folder")};
};

} // namespace kesta::json
