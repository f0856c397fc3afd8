#include "web-host/file_drop.hpp"

#include "kesta/base/json.hpp"

#include <utility>

namespace kesta::app {

// The names are the payload's own, so the shell's script and serve mode's route name them alike.
std::string_view file_drag_type_name(FileDragType type) {
    for (const auto& v : json::Enum<FileDragType>::variants)
        if (v.value == type)
            return v.name;
    return "leave";
}

std::optional<FileDragType> file_drag_type(std::string_view name) {
    for (const auto& v : json::Enum<FileDragType>::variants)
        if (v.name == name)
            return v.value;
    return std::nullopt;
}

FileDrop file_drop(FileDragType type, const std::vector<std::string>& paths, std::int64_t x, std::int64_t y) {
    return FileDrop{type, paths, DropPosition{x, y}};
}

json::Value file_drop_payload(FileDragType type, const std::vector<std::string>& paths, std::int64_t x,
                              std::int64_t y) {
    auto v = json::to_value(file_drop(type, paths, x, y));
    return v ? std::move(*v) : json::Value();
}

} // namespace kesta::app
