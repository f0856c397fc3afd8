/*
 * Computes where a pin window goes and fills in the window's fixed traits; place works in doubles
 * and window_spec turns the result into whole numbers.
 */
#include "pin/pin.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kesta::app::pin {

Placement place(std::uint32_t w, std::uint32_t h, const ScreenArea& screen, std::uint64_t n) {
    double pw = w, ph = h;
    // An unknown size gets a 3:2 shape, which also keeps the divisions below from dividing by
    // zero.
    if (w == 0 || h == 0) {
        pw = 3;
        ph = 2;
    }
    // On a 1440 × 900 screen a 6000 × 4000 picture gives min(0.096, 0.09), so the window is 540 ×
    // 360.
    const double scale = std::min(0.4 * screen.width / pw, 0.4 * screen.height / ph);
    double width = pw * scale, height = ph * scale;
    // Each side on its own: a long thin picture gets a window of other proportions.
    if (width < 160)
        width = std::min(screen.width, 160.0);
    if (height < 160)
        height = std::min(screen.height, 160.0);
    // std::round takes halves away from zero.
    width = std::round(width);
    height = std::round(height);
    // Numbers start at 1: pin 1 is centred, pin 2 adds 28 to x and y, and pin 9 is centred again.
    const double k = static_cast<double>((n - 1) % 8);
    return {width, height, screen.x + (screen.width - width) / 2 + 28 * k,
            screen.y + (screen.height - height) / 2 + 28 * k};
}

WindowSpec window_spec(std::string label, std::string title, const Placement& at) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.title = std::move(title);
    spec.width = static_cast<int>(at.width);
    spec.height = static_cast<int>(at.height);
    spec.position = std::pair{static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y))};
    spec.min_size = std::pair{120, 90};
    spec.decorated = false;
    spec.keep_above = true;
    spec.all_workspaces = true;
    spec.resizable = true;
    spec.shadow = true;
    spec.focus_on_show = true;
    spec.transparent = false;
    spec.first_click_acts = true;
    spec.shell_file_drops = false;
    return spec;
}

} // namespace kesta::app::pin
