/*
 * Prepares what the Pinterest window is opened with: label texts, a title and the rectangles of
 * its two views.
 */
#include "pinterest/open.hpp"

#include "kesta/base/utf8.hpp"

#include <algorithm>

namespace kesta::app::pinterest {

namespace {

constexpr std::size_t kMaxLabel = 120;

std::string clean_text(std::string_view text) {
    std::string out;
    std::size_t kept = 0, pos = 0;
    while (kept < kMaxLabel) {
        const auto cp = utf8::next(text, pos);
        if (!cp)
            break;
        // Skipped code points do not count towards the limit, since only appended ones raise kept.
        if (*cp < 32 || (*cp >= 127 && *cp <= 159))
            continue;
        utf8::append(out, *cp);
        ++kept;
    }
    return out;
}

} // namespace

WebLabels clean(WebLabels l) {
    for (std::string* s :
         {&l.title, &l.save, &l.saving, &l.saved_short, &l.saved, &l.duplicate, &l.failed, &l.busy, &l.open})
        *s = clean_text(*s);
    if (l.activate)
        *l.activate = clean_text(*l.activate);
    return l;
}

std::string window_title(const WebLabels& labels) {
    // Trimming serves only this test; a title with outer spaces is returned with them.
    if (utf8::trim(labels.title).empty())
        return "Pinterest";
    return labels.title;
}

// A width of 1000 gives 248 and 752, 300 gives 150 and 150, and 0 gives 0 and 1.
Layout layout_webviews(int width, int height) {
    const int side = std::min(width / 2, kSideWidth);
    return {{0, 0, side, height}, {side, 0, std::max(width - side, 1), height}};
}

} // namespace kesta::app::pinterest
