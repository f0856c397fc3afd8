/*
 * Decodes, repairs, normalizes, lowercases, trims and classifies UTF-8 text using ICU. Most
 * scanning loops run on next(), which turns malformed bytes into U+FFFD, and append() is its
 * encoding counterpart. Normalization and whole-string lowercasing go through a UTF-16
 * UnicodeString and back. ICU indexes with int32_t, so input lengths have to fit that type.
 */
#include "kesta/base/utf8.hpp"
#include "kesta/base/ascii.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace kesta::utf8 {

bool is_valid(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // Tests ICU's negative error value directly, because next() would make a malformed
        // sequence look like a genuine, valid U+FFFD.
        if (c < 0)
            return false;
    }
    return true;
}

bool is_ascii(std::string_view s) {
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // pass the test.
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// Empty only at the end of input. Malformed bytes still advance pos, so loops over it terminate:
// "a\xFFb" yields 'a', U+FFFD, 'b', a scalar_count of 3.
std::optional<char32_t> next(std::string_view s, std::size_t& pos) {
    if (pos >= s.size())
        return std::nullopt;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t len = static_cast<int32_t>(s.size());
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c;
    U8_NEXT(p, i, len, c);
    pos = static_cast<std::size_t>(i);
    return c < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(c);
}

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0, pos = 0;
    while (next(s, pos))
        ++n;
    return n;
}

void append(std::string& out, char32_t cp) {
    char buf[4];
    int32_t n = 0;
    UBool err = false;
    U8_APPEND(buf, n, 4, static_cast<UChar32>(cp), err);
    // Set for surrogates and values above 0x10FFFF; the bytes written instead encode U+FFFD.
    if (err) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buf, static_cast<std::size_t>(n));
}

std::string lossy(std::string_view s) {
    if (is_valid(s))
        return std::string(s);
    std::string out;
    // A lone bad byte grows to three, so the slack covers four of them before a reallocation.
    out.reserve(s.size() + 8);
    std::size_t pos = 0;
    while (auto cp = next(s, pos))
        append(out, *cp);
    return out;
}

namespace {

icu::UnicodeString from_utf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The getter chooses the form, and ICU owns the instance it returns, so it must not be deleted. On
// an ICU error the input comes back unchanged.
std::string normalize(std::string_view s, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* norm = instance(err);
    if (U_FAILURE(err))
        return std::string(s);
    icu::UnicodeString out = norm->normalize(from_utf8(s), err);
    if (U_FAILURE(err))
        return std::string(s);
    return to_utf8(out);
}

} // namespace

std::string to_nfc(std::string_view s) {
    // ASCII is already in both NFC and NFD, so the UTF-16 round trip can be skipped.
    if (is_ascii(s))
        return std::string(s);
    return normalize(s, &icu::Normalizer2::getNFCInstance);
}

std::string to_nfd(std::string_view s) {
    if (is_ascii(s))
        return std::string(s);
    return normalize(s, &icu::Normalizer2::getNFDInstance);
}

bool is_nfc(std::string_view s) {
    if (is_ascii(s))
        return true;
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(err);
    if (U_FAILURE(err))
        return false;
    bool yes = norm->isNormalized(from_utf8(s), err);
    return U_SUCCESS(err) && yes;
}

std::string to_lower_full(std::string_view s) {
    icu::UnicodeString u = from_utf8(s);
    // The root locale keeps results independent of the process locale, so 'I' becomes 'i' even
    // under Turkish settings. Whole-string context applies: a word-final capital sigma gets its
    // final form, which append_lower_full cannot do.
    u.toLower(icu::Locale::getRoot());
    return to_utf8(u);
}

void append_lower_full(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += ascii_lower(static_cast<char>(cp));
        return;
    }
    UChar src[2];
    int32_t n = 0;
    UBool err = false;
    U16_APPEND(src, n, 2, static_cast<UChar32>(cp), err);
    if (err) {
        append(out, cp);
        return;
    }
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = u_strToLower(dst, 8, src, n, "", &status);
    if (U_FAILURE(status) || len > 8) {
        append(out, cp);
        return;
    }
    // One code point may lowercase to several: U+0130 gives 'i' followed by U+0307.
    for (int32_t i = 0; i < len;) {
        UChar32 c;
        U16_NEXT(dst, i, len, c);
        append(out, static_cast<char32_t>(c));
    }
}

bool is_white_space(char32_t cp) {
    return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

// Returns a view into s, so the caller's buffer must outlive it. Malformed bytes count as
// non-space and stop trimming.
std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t at = begin;
        char32_t c = *next(s, at);
        if (!u_isUWhiteSpace(static_cast<UChar32>(c)))
            break;
        begin = at;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        // Skips continuation bytes (10xxxxxx). For 61 C2 A0, start moves from 2 to 1, C2 A0
        // decodes as a no-break space, and end becomes 1.
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        std::size_t at = start;
        char32_t c = *next(s, at);
        // A decode that stops before end means the tail is malformed, so it is kept.
        if (at != end || !u_isUWhiteSpace(static_cast<UChar32>(c)))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool is_combining_mark(char32_t cp) {
    auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
    return (mask & (U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ME_MASK)) != 0;
}

bool is_printable(char32_t cp) {
    // U+0020 belongs to the space-separator category masked out below, so it needs this exception;
    // U+00A0 stays unprintable.
    if (cp == U' ')
        return true;
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
    return (mask & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK | U_GC_CN_MASK | U_GC_ZL_MASK |
                    U_GC_ZP_MASK | U_GC_ZS_MASK)) == 0;
}

bool is_bidi_control(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_BIDI_CONTROL) != 0;
}

bool is_default_ignorable(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

bool is_control_or_format(char32_t cp) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
    return (mask & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK)) != 0;
}

// Tab and newline also fail here, while an empty string passes.
bool reads_as_typed(std::string_view s) {
    std::size_t pos = 0;
    while (auto cp = next(s, pos))
        if (*cp <= 0x1F || (*cp >= 0x7F && *cp <= 0x9F) || is_default_ignorable(*cp))
            return false;
    return true;
}

// Differs from is_combining_mark: U+200C extends a grapheme without being a mark, and many spacing
// marks do not qualify.
bool is_grapheme_extend(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
}

} // namespace kesta::utf8
