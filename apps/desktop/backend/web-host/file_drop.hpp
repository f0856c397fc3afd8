#pragma once
// The window's native drag events as the page receives them: "file-drop" {type, paths,
// position {x, y}}, with the position in the web view's logical pixels (the page's CSS pixels).
// The GTK window sends them from its drag destination, serve mode's test route on request.
#include "kesta/base/json_value.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

inline constexpr std::string_view kFileDropEvent = "file-drop";

enum class FileDragType { Enter, Over, Drop, Leave };

std::string_view file_drag_type_name(FileDragType type);
std::optional<FileDragType> file_drag_type(std::string_view name);

json::Value file_drop_payload(FileDragType type, const std::vector<std::string>& paths, std::int64_t x,
                              std::int64_t y);

} // namespace kesta::app
