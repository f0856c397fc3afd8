#pragma once
// A plug-in's own HTML and SVG as its pages get them. Markup that would make a frame (iframe,
// frame, object, embed, portal, fencedframe), declare an XML entity (whose text is parsed as
// markup where it is used) or apply an XSLT style sheet (whose output is markup of its own) starts
// with "&lt;" in place of its "<", so that the parser reads it as text: no frame element ever
// exists to start a load. The page's scripts meet the same rule in the sandbox script's policy for
// markup from strings. Pure functions.
#include <string>
#include <string_view>

namespace kesta::plugin {

// The text after a "<" opens such markup: a tag whose name (up to white space, "/" or ">"), after
// its last ":", is one of the frame names, "!entity" or "?xml-stylesheet"; ASCII case ignored.
bool opens_frame_markup(std::string_view after_lt);

// The markup with each such "<" written "&lt;"; everything else byte for byte.
std::string without_frames(std::string_view markup);

} // namespace kesta::plugin
