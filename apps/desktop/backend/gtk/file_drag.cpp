/*
 * Turns raw drag callbacks into Enter, Over, Leave and Drop events, for one drag at a time. The
 * drag pointer is only compared, never followed. A leave is held until flush_leave, since a motion
 * or drop of the same drag may still cancel it, and the paths may come before or after the drop.
 */
#include "gtk/file_drag.hpp"

#include <utility>

namespace kesta::app::gtk {

void FileDragTracker::reset() {
    drag_ = nullptr;
    entered_ = leaving_ = dropping_ = false;
    paths_.clear();
}

std::vector<FileDragEvent> FileDragTracker::motion(const void* drag, bool offers_uris, std::int64_t x,
                                                   std::int64_t y) {
    std::vector<FileDragEvent> out;
    if (drag != drag_) {
        // A new drag; one that left without a flush yet has left for good.
        if (leaving_ && entered_)
            out.push_back({FileDragType::Leave, {}, x_, y_});
        reset();
        drag_ = drag;
    }
    leaving_ = false;
    x_ = x;
    y_ = y;
    // While a drag that offers URIs waits for its paths, nothing is reported; data then sends the
    // Enter that names them.
    if (entered_)
        out.push_back({FileDragType::Over, {}, x, y});
    else if (!offers_uris) {
        entered_ = true;
        out.push_back({FileDragType::Enter, {}, x, y});
    }
    return out;
}

std::vector<FileDragEvent> FileDragTracker::data(const void* drag,
                                                 std::optional<std::vector<std::string>> paths) {
    if (drag != drag_ || !paths)
        return {};
    if (dropping_) {
        // The drop came before any data: it goes now, with what arrived.
        FileDragEvent e{FileDragType::Drop, std::move(*paths), x_, y_};
        reset();
        return {std::move(e)};
    }
    if (entered_)
        return {};
    entered_ = true;
    // A copy stays for drop, as the event below takes the argument's contents.
    paths_ = *paths;
    return {{FileDragType::Enter, std::move(*paths), x_, y_}};
}

void FileDragTracker::leave(const void* drag) {
    if (drag == drag_ && drag_)
        leaving_ = true;
}

std::vector<FileDragEvent> FileDragTracker::flush_leave() {
    if (!leaving_)
        return {};
    std::vector<FileDragEvent> out;
    // A drag that never sent Enter ends without a Leave.
    if (entered_)
        out.push_back({FileDragType::Leave, {}, x_, y_});
    reset();
    return out;
}

std::vector<FileDragEvent> FileDragTracker::drop(const void* drag, std::int64_t x, std::int64_t y) {
    if (drag != drag_ || !drag_)
        return {};
    leaving_ = false;
    x_ = x;
    y_ = y;
    // The paths are still to come: data sends the Drop at this position, with no Enter before it.
    if (!entered_) {
        dropping_ = true;
        return {};
    }
    FileDragEvent e{FileDragType::Drop, std::move(paths_), x, y};
    reset();
    return {std::move(e)};
}

} // namespace kesta::app::gtk
