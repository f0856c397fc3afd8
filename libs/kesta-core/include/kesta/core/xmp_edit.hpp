#pragma once
// Editing XMP packets with the least change: the rating, colour label and keywords of a picture are
// written by replacing the byte spans of those properties and inserting what is missing; every
// other byte (other properties, develop settings, comments, xpacket wrappers, layout and line ends)
// stays as it was, since other photo editors read the same files. Pure functions on text.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core::xmp {

// The packet used when a picture has no sidecar yet (200 bytes, six lines).
inline constexpr std::string_view kXmpTemplate =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Zelvik\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\">\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n";

// What a picture's packet must say.
struct XmpEdit {
    std::vector<std::string> keywords; // the item's tag names; cleaned before writing
    std::int64_t rating = 0;           // written clamped to 0..5
    std::optional<std::string> label;  // library colour-label id ("red" ... "aqua"); none clears
};

// The whole new text of `current` (none: the template) carrying the edit's values. Fails with the
// tokenizer's "xmp: ..." message, "xmp: no rdf:Description to edit", "xmp: unbalanced tags" or
// "xmp: overlapping edits"; on failure nothing of the edit is returned.
Result<std::string, CoreError> edit_xmp(std::optional<std::string_view> current, const XmpEdit& edit);

// "<{property}>" holding an rdf:Bag of the escaped items, indented for a child of a description.
// Callers never pass an empty list: no items means the property is removed instead.
std::string write_bag(std::string_view property, std::string_view rdf_prefix,
                      std::span<const std::string> items);

} // namespace kesta::core::xmp
