#include "web-host/file_drop.hpp"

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

json::Value file_drop_payload(FileDragType type, const std::vector<std::string>& paths, std::int64_t x,
                              std::int64_t y) {
    json::Array list;
    list.reserve(paths.size());
    for (const auto& p : paths)
        list.emplace_back(p);
    json::Object pos;
    pos["x"] = json::Value(x);
    pos["y"] = json::Value(y);
    json::Object o;
    o["type"] = json::Value(std::string(file_drag_type_name(type)));
    o["paths"] = json::Value(std::move(list));
    o["position"] = json::Value(std::move(pos));
    return json::Value(std::move(o));
}

} // namespace kesta::app
