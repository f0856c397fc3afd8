#pragma once
// UTF-8 text helpers over ICU. Invalid input sequences are replaced by U+FFFD wherever a helper
// has to decode; callers that must refuse bad input check is_valid_utf8 first.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::utf8 {

bool is_valid(std::string_view s);
bool is_ascii(std::string_view s);

// Decodes the code point at `pos` and advances past it; an invalid sequence yields U+FFFD and
// advances one byte. Returns none at the end of the text.
std::optional<char32_t> next(std::string_view s, std::size_t& pos);
void append(std::string& out, char32_t cp);
// The number of Unicode scalar values, as lengths in characters are counted; an invalid sequence
// counts as the one U+FFFD that next() reads for it.
std::size_t scalar_count(std::string_view s);

// The bytes as UTF-8 text: valid text as it is, otherwise every invalid sequence becomes U+FFFD.
// For texts from the system (paths, labels, file contents) that are shown or stored.
std::string lossy(std::string_view s);

std::string to_nfc(std::string_view s);
std::string to_nfd(std::string_view s);
bool is_nfc(std::string_view s);

// Full lower-case mapping of the root locale ("İ" becomes "i̇"), with its context rules.
std::string to_lower_full(std::string_view s);
// Full lower-case mapping of one code point on its own (no context, so no final-sigma rule).
void append_lower_full(std::string& out, char32_t cp);

// Strips leading and trailing characters with the Unicode White_Space property.
std::string_view trim(std::string_view s);
// The Unicode White_Space property, as trim tests it.
bool is_white_space(char32_t cp);

// General categories Mn, Mc and Me.
bool is_combining_mark(char32_t cp);
// False for general categories Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs other than U+0020.
bool is_printable(char32_t cp);
// The Bidi_Control property: the marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) that make a text read in another order than it is stored.
bool is_bidi_control(char32_t cp);
// The Default_Ignorable_Code_Point property: characters a renderer draws as nothing (zero-width
// spaces and joiners, the bidi controls, variation selectors, Hangul fillers, tag characters ...).
bool is_default_ignorable(char32_t cp);
// General categories Cc, Cf, Zl and Zp: controls, format characters and line or paragraph
// separators, none of which belongs in a single line of drawn text.
bool is_control_or_format(char32_t cp);
// A name reads as it was typed: it holds no control character (U+0000 to U+001F, U+007F to U+009F)
// and no default-ignorable one, so no bidi control turns it around and no zero-width character
// hides a part of it. The one rule for names the studio gives that others see as text (album
// titles, Drive folder names).
bool reads_as_typed(std::string_view s);
// The Grapheme_Extend property (combining marks that never start a character of their own).
bool is_grapheme_extend(char32_t cp);

} // namespace kesta::utf8
