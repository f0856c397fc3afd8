#pragma once
// The Pinterest window's pure parts: the texts the page script shows, the window's title and the
// layout of its two web views.
#include "kesta/app/pins_records.hpp"

#include <string>

namespace kesta::app::pinterest {

inline constexpr int kSideWidth = 248;

// Every text without code points below 32 or from 127 to 159, at most 120 kept.
WebLabels clean(WebLabels labels);

// The title label when it shows anything, else "Pinterest".
std::string window_title(const WebLabels& labels);

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Layout {
    Rect side;
    Rect page;
    friend bool operator==(const Layout&, const Layout&) = default;
};

// The side panel takes at most half the width, up to 248; the page the rest, at least 1.
Layout layout_webviews(int width, int height);

} // namespace kesta::app::pinterest
