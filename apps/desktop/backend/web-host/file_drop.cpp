#include "web-host/file_drop.hpp"

#include "kesta/base/json.hpp"

#include <array>
#include <utility>

namespace kesta::app {

namespace {
constexpr std::array<std::pair<FileDragType, std::string_view>, 4> kNames{{
    {FileDragType::Enter, "enter"},
    {FileDragType::Over, "over"},
    {FileDragType::Drop, "drop"},
    {FileDragType::Leave, "leave"},
}};
} // namespace

std::string_view file_drag_type_name(FileDragType type) {
    for (const auto& [t, name] : kNames)
        if (t == type)
            return name;
    return "leave";
}

std::optional<FileDragType> file_drag_type(std::string_view name) {
    for (const auto& [t, n] : kNames)
        if (n == name)
            return t;
    return std::nullopt;
}

FileDrop file_drop(FileDragType type, const std::vector<std::string>& paths, std::int64_t x, std::int64_t y) {
    return FileDrop{std::string(file_drag_type_name(type)), paths, DropPosition{x, y}};
}

json::Value file_drop_payload(FileDragType type, const std::vector<std::string>& paths, std::int64_t x,
                              std::int64_t y) {
    auto v = json::to_value(file_drop(type, paths, x, y));
    return v ? std::move(*v) : json::Value();
}

} // namespace kesta::app
