#pragma once
// The window's native drag events as the page receives them: "file-drop" {type, paths,
// position {x, y}}, with the position in the web view's logical pixels (the page's CSS pixels).
// The GTK window sends them from its drag destination (through its own script, by the handle's
// name), serve mode's test route on request; the composition declares the handle
// (web-host/families.cpp).
#include "road/events.hpp"

#include "kesta/base/json_record.hpp"
#include "kesta/base/json_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

enum class FileDragType { Enter, Over, Drop, Leave };

struct DropPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;
};
struct FileDrop {
    FileDragType type = FileDragType::Leave;
    std::vector<std::string> paths;
    DropPosition position;
};

inline constexpr EventType<FileDrop> file_drop_event{"file-drop", Target::Main};

std::string_view file_drag_type_name(FileDragType type);
std::optional<FileDragType> file_drag_type(std::string_view name);

FileDrop file_drop(FileDragType type, const std::vector<std::string>& paths, std::int64_t x, std::int64_t y);
json::Value file_drop_payload(FileDragType type, const std::vector<std::string>& paths, std::int64_t x,
                              std::int64_t y);

} // namespace kesta::app

template <>
struct kesta::json::Enum<kesta::app::FileDragType> {
    using E = kesta::app::FileDragType;
    static constexpr std::string_view name = "FileDragType";
    static constexpr auto variants =
        names<E>({{E::Enter, "enter"}, {E::Over, "over"}, {E::Drop, "drop"}, {E::Leave, "leave"}});
};

template <>
struct kesta::json::Record<kesta::app::DropPosition> {
    using T = kesta::app::DropPosition;
    static constexpr std::string_view name = "DropPosition";
    static constexpr auto fields = StaticList{req("x", &T::x), req("y", &T::y)};
};

template <>
struct kesta::json::Record<kesta::app::FileDrop> {
    using T = kesta::app::FileDrop;
    static constexpr std::string_view name = "FileDrop";
    static constexpr auto fields =
        StaticList{req("type", &T::type), req("paths", &T::paths), req("position", &T::position)};
};
