#pragma once
// The page's view of a drag over the web view, from the toolkit's drag-destination signals. The
// toolkit gives no "enter" of its own and sends "leave" right before a drop, and the dragged
// paths only arrive with the data the web engine asks for while the drag moves; this turns
// that into "enter" (with the paths), "over", "leave" and "drop" (with the paths). Free of GTK
// so that the order of the signals can be tested on its own.
#include "web-host/file_drop.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app::gtk {

struct FileDragEvent {
    FileDragType type;
    std::vector<std::string> paths;
    std::int64_t x = 0, y = 0;

    bool operator==(const FileDragEvent&) const = default;
};

class FileDragTracker {
public:
    // drag-motion. `drag` tells drags apart; `offers_uris` whether the source offers a uri-list
    // (without one no paths will come, and the drag enters at once without them).
    std::vector<FileDragEvent> motion(const void* drag, bool offers_uris, std::int64_t x, std::int64_t y);
    // drag-data-received with the paths of a uri-list, or nullopt for data of another kind.
    std::vector<FileDragEvent> data(const void* drag, std::optional<std::vector<std::string>> paths);
    // drag-leave: only noted; it is a leave when no drop follows before flush_leave.
    void leave(const void* drag);
    // Called once the toolkit's current signals are through (an idle callback).
    std::vector<FileDragEvent> flush_leave();
    // drag-drop.
    std::vector<FileDragEvent> drop(const void* drag, std::int64_t x, std::int64_t y);

private:
    void reset();

    const void* drag_ = nullptr;
    bool entered_ = false;
    bool leaving_ = false;
    bool dropping_ = false;
    std::vector<std::string> paths_;
    std::int64_t x_ = 0, y_ = 0;
};

} // namespace kesta::app::gtk
