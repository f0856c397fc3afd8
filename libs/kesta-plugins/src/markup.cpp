#include "kesta/plugins/markup.hpp"

#include "kesta/base/ascii.hpp"

#include <algorithm>
#include <array>

namespace kesta::plugin {

namespace {

// What ends a tag name for the HTML tokenizer (a CR reaches it as a line feed) and for XML.
constexpr std::string_view kNameEnd = "\t\n\f\r />";

constexpr std::array<std::string_view, 6> kFrames = {"iframe", "frame",  "object",
                                                     "embed",  "portal", "fencedframe"};

} // namespace

bool opens_frame_markup(std::string_view after_lt) {
    if (ascii_istarts_with(after_lt, "!entity") || ascii_istarts_with(after_lt, "?xml-stylesheet"))
        return true;
    std::string_view name = after_lt.substr(0, std::min(after_lt.find_first_of(kNameEnd), after_lt.size()));
    // An XML prefix names a namespace, and an XHTML frame is a frame whatever its prefix.
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    return std::ranges::any_of(kFrames, [&](std::string_view f) { return ascii_iequals(name, f); });
}

std::string without_frames(std::string_view markup) {
    std::string out;
    out.reserve(markup.size());
    for (std::size_t at = 0;;) {
        const std::size_t lt = markup.find('<', at);
        if (lt == std::string_view::npos) {
            out.append(markup.substr(at));
            return out;
        }
        out.append(markup.substr(at, lt - at));
        out.append(opens_frame_markup(markup.substr(lt + 1)) ? "&lt;" : "<");
        at = lt + 1;
    }
}

} // namespace kesta::plugin
