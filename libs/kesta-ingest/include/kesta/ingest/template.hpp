#pragma once
// Naming templates: text with tokens in braces ("{date} {show}", "{seq:3}") expanded for one
// file, then made into a safe file stem or relative folder. All pure: no I/O, no state.
// (The namespace is `naming`: `template` is a keyword.)
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::ingest::naming {

// What a template may name, for one file.
struct NameCtx {
    std::string show;
    std::string client;
    std::string card;
    std::string camera;
    std::string original;     // card file name without folders and extension
    std::string segment;      // empty outside every segment
    std::int64_t shot_ms = 0; // clock offset applied
    std::int64_t show_ms = 0;
    std::uint64_t seq = 0;
    std::uint64_t segno = 0; // from 1; 0 outside every segment
};

// The characters FAT, exFAT and NTFS refuse in a name besides the separators: < > : " | ? *.
bool refused_by_portable_disks(char32_t cp);
// The tokens replaced by their values; unknown tokens vanish, an unclosed brace stays as text.
std::string expand(std::string_view tmpl, const NameCtx& ctx);
// A text value: slash, colon, backslash and control characters to "-", then trimmed.
std::string clean_value(std::string_view value);
// A piece of expanded text as one name, or nothing when only dots, spaces or controls remain;
// at most 120 characters (Unicode scalar values).
std::optional<std::string> name_part(std::string_view text);
// Never empty and never holds "/" or "\": falls back to `original`, then "file". Rendering stops at
// the 120-character cut, so its cost is bounded by the template's length whatever the values; the
// characters FAT, exFAT and NTFS refuse (< > : " | ? *) become "-", in literal text too.
std::string render_stem(std::string_view tmpl, const NameCtx& ctx);
// Relative, possibly empty; no component is "." or "..". Each component is rendered as a stem is
// (its cut, the refused characters), "/" and "\" separating them.
std::filesystem::path render_folder(std::string_view tmpl, const NameCtx& ctx);
// The names (trimmed, ASCII lower-cased) of the tokens that are none of the fifteen, each once,
// in order of first appearance; an empty name is listed as "".
std::vector<std::string> unknown_tokens(std::string_view tmpl);

} // namespace kesta::ingest::naming
