// The XMP tokenizer and reference decoding. Delimiters are ASCII, so byte searches are safe on
// UTF-8; every offset is checked against the text before it is read.
#include "kesta/base/utf8.hpp"
#include "kesta/core/xmp_read.hpp"
#include "xmp_internal.hpp"

#include <algorithm>
#include <charconv>

namespace kesta::core::xmp {

namespace {

// The code point of a numeric reference body ("#65", "#x41"), or none.
std::optional<char32_t> numeric_reference(std::string_view body) {
    // A body without "#" is no numeric reference; the empty result makes unescape keep its "&" as
    // written.
    if (body.empty() || body.front() != '#')
        return std::nullopt;
    body.remove_prefix(1);
    int base = 10;
    if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
        base = 16;
        body.remove_prefix(1);
    }
    if (!body.empty() && body.front() == '+')
        body.remove_prefix(1);
    if (body.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, base);
    // The digits must reach the end of the body: "#65z" stops at the "z" and gives none, as does a
    // number too large for 32 bits.
    if (ec != std::errc() || end != body.data() + body.size())
        return std::nullopt;
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they must not reach
    // utf8::append.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return static_cast<char32_t>(value);
}

} // namespace

// Cuts the text into tokens in one pass from left to right. Each branch moves pos past what it
// consumed, and the first malformed construct ends the whole call with an error, not with a
// partial list. Text keeps its references undecoded, and nothing here checks that start and end
// tags match.
Result<std::vector<Tok>, CoreError> tokenize(std::string_view text) {
    // Every "<" gives at most one token and ends at most one text token before it: reserving that
    // bound once spares the growth copies, which cost most on large packets.
    std::vector<Tok> out;
    // For "a<b>c" the bound is 2 * 1 + 1 = 3, which text, tag and text fill exactly.
    out.reserve(2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) + 1);
    const std::size_t n = text.size();
    std::size_t pos = 0;
    auto remaining = [&](std::size_t at) { return n - at; };
    while (pos < n) {
        if (text[pos] != '<') {
            std::size_t end = text.find('<', pos);
            if (end == std::string_view::npos)
                end = n;
            out.emplace_back(Text{text.substr(pos, end - pos), false});
            pos = end;
            continue;
        }
        const std::string_view rest = text.substr(pos);
        // The comment and CDATA tests must stay ahead of the "<!" test below, which matches both
        // and would end them at the first ">". Comments, instructions and declarations give no
        // token, so "a<!--x-->b" yields two text tokens, "a" and "b".
        if (remaining(pos) >= 4 && rest.starts_with("<!--")) {
            const std::size_t close = text.find("-->", pos);
            if (close == std::string_view::npos)
                return fail(xmp_error("unterminated comment"));
            pos = close + 3;
            continue;
        }
        if (remaining(pos) >= 9 && rest.starts_with("<![CDATA[")) {
            // The search starts after the nine-byte opener, so an empty section gives an empty
            // text token. The true flag marks text from CDATA, where "&" is an ordinary character.
            const std::size_t close = text.find("]]>", pos + 9);
            if (close == std::string_view::npos)
                return fail(xmp_error("unterminated CDATA"));
            out.emplace_back(Text{text.substr(pos + 9, close - (pos + 9)), true});
            pos = close + 3;
            continue;
        }
        if (rest.starts_with("<?")) {
            const std::size_t close = text.find("?>", pos);
            if (close == std::string_view::npos)
                return fail(xmp_error("unterminated processing instruction"));
            pos = close + 2;
            continue;
        }
        if (rest.starts_with("<!")) {
            const std::size_t close = text.find('>', pos);
            if (close == std::string_view::npos)
                return fail(xmp_error("unterminated declaration"));
            pos = close + 1;
            continue;
        }
        if (rest.starts_with("</")) {
            const std::size_t close = text.find('>', pos);
            if (close == std::string_view::npos)
                return fail(xmp_error("unterminated end tag"));
            out.emplace_back(EndTag{pos, close + 1});
            pos = close + 1;
            continue;
        }

        StartTag tag;
        tag.start = pos;
        std::size_t at = pos + 1;
        while (at < n && !is_tag_space(text[at]) && text[at] != '/' && text[at] != '>')
            ++at;
        if (at == pos + 1 && at < n)
            return fail(xmp_error("empty tag name"));
        if (at >= n)
            return fail(xmp_error(at == pos + 1 ? "empty tag name" : "unterminated tag"));
        tag.name = text.substr(pos + 1, at - (pos + 1));
        // attrs_end stays right after the name, or after the closing quote of the last attribute,
        // and so leaves out the space and "/" before the ">". For "<a b="c" />" at offset 0 it
        // goes from 2 to 8, while tag.end becomes 11.
        tag.attrs_end = at;
        for (;;) {
            while (at < n && is_tag_space(text[at]))
                ++at;
            if (at >= n)
                return fail(xmp_error("unterminated tag"));
            if (text[at] == '>') {
                ++at;
                break;
            }
            if (text[at] == '/') {
                if (at + 1 < n && text[at + 1] == '>') {
                    tag.self_closing = true;
                    at += 2;
                    break;
                }
                return fail(xmp_error("stray '/' in tag"));
            }
            Attr attr;
            attr.start = at;
            std::size_t name_end = at;
            // The name also stops at "/" and ">", so a bare attribute as in "<a b>" fails at the
            // "=" test instead of swallowing the end of the tag.
            while (name_end < n && !is_tag_space(text[name_end]) && text[name_end] != '/' &&
                   text[name_end] != '=' && text[name_end] != '>')
                ++name_end;
            if (name_end == at)
                return fail(xmp_error("bad attribute"));
            attr.name = text.substr(at, name_end - at);
            at = name_end;
            while (at < n && is_tag_space(text[at]))
                ++at;
            if (at >= n || text[at] != '=')
                return fail(xmp_error("bad attribute"));
            ++at;
            while (at < n && is_tag_space(text[at]))
                ++at;
            if (at >= n || (text[at] != '"' && text[at] != '\''))
                return fail(xmp_error("attribute value is not quoted"));
            const char quote = text[at];
            // Only the same kind of quote ends the value, so the other kind and ">" may appear
            // inside it. The value keeps its references undecoded.
            const std::size_t close = text.find(quote, at + 1);
            if (close == std::string_view::npos)
                return fail(xmp_error("unterminated attribute value"));
            attr.value = text.substr(at + 1, close - (at + 1));
            attr.end = close + 1;
            at = close + 1;
            tag.attrs_end = attr.end;
            tag.attrs.push_back(attr);
        }
        tag.end = at;
        pos = at;
        out.emplace_back(std::move(tag));
    }
    return out;
}

// Decodes once, left to right, and does not rescan its output: "&amp;lt;" becomes "&lt;", not "<".
// What is not a known reference stays as it is, so bad input is no error here.
std::string unescape(std::string_view text) {
    if (text.find('&') == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        // A name is at most nine bytes, so the ";" is looked for only that far: text full of bare
        // "&" stays linear.
        const std::size_t semi = text.substr(0, std::min(text.size(), amp + 11)).find(';', amp + 1);
        if (semi == std::string_view::npos) {
            out.push_back('&');
            pos = amp + 1;
            continue;
        }
        // For "&#x41;" at offset 0, semi is 5 and the body is "#x41", which gives "A" and moves
        // pos to 6.
        const std::string_view body = text.substr(amp + 1, semi - amp - 1);
        const char* named = body == "lt"     ? "<"
                            : body == "gt"   ? ">"
                            : body == "amp"  ? "&"
                            : body == "quot" ? "\""
                            : body == "apos" ? "'"
                                             : nullptr;
        if (named) {
            out.append(named);
            pos = semi + 1;
        } else if (auto cp = numeric_reference(body)) {
            utf8::append(out, *cp);
            pos = semi + 1;
        } else {
            // Only the "&" is consumed, not the text up to the ";", since a real reference may
            // start in between: "&x&lt;" first has the body "x&lt", keeps its "&", and ends up as
            // "&x<".
            out.push_back('&');
            pos = amp + 1;
        }
    }
    return out;
}

} // namespace kesta::core::xmp
