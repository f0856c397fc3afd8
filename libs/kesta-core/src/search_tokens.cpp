/*
 * Folds text and cuts it into words at each character that is neither alphabetic nor numeric, then
 * joins such words into a full-text query in which each is a quoted prefix term. The tokens "ab"
 * and "12" become "ab"* "12"*, and an empty list gives an empty query.
 */
#include "kesta/core/item_query.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/core/text.hpp"

#include <unicode/uchar.h>

namespace kesta::core {

namespace {

bool is_alphanumeric(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

} // namespace

std::vector<std::string> search_tokens(std::string_view text) {
    const std::string folded = fold_vietnamese(text);
    std::vector<std::string> tokens;
    std::string current;
    std::size_t pos = 0;
    while (auto cp = utf8::next(folded, pos)) {
        if (is_alphanumeric(*cp)) {
            utf8::append(current, *cp);
        } else if (!current.empty()) {
            tokens.push_back(std::move(current));
            // A moved-from string has unspecified content, so the clear guarantees that the next
            // word starts empty.
            current.clear();
        }
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    return tokens;
}

std::string fts_prefix_query(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& token : tokens) {
        if (!out.empty())
            out += ' ';
        // Tokens hold only letters and digits, so no quote needs doubling.
        out += '"';
        out += token;
        out += "\"*";
    }
    return out;
}

} // namespace kesta::core
