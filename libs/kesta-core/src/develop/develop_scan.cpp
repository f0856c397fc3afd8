// The lenient scanner behind develop settings. It is deliberately not the XMP tokenizer of the
// sidecar code: other editors write these files loosely, and any construct that does not close
// simply ends the scan with what was found so far.
#include "kesta/base/utf8.hpp"
#include "kesta/core/develop.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace kesta::core::develop {

namespace {

// ASCII white space only, used between attributes. The end of a tag's name is found by the wider
// Unicode test in first_white_space.
constexpr bool attr_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Offset of the first Unicode white-space character, or the size.
std::size_t first_white_space(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t at = pos;
        const auto cp = utf8::next(s, pos);
        // A sequence that cannot be decoded ends the search too, so a tag's name stops before the
        // first malformed byte.
        if (!cp || u_isUWhiteSpace(static_cast<UChar32>(*cp)))
            return at;
    }
    return s.size();
}

// Expects a body that starts with '#', without the "&" and ";". "#65" and "#x41" both give 'A';
// only a lower-case x selects hexadecimal.
std::optional<char32_t> char_reference(std::string_view body) {
    int base = 10;
    body.remove_prefix(1); // '#'
    if (body.starts_with('x')) {
        base = 16;
        body.remove_prefix(1);
    }
    // from_chars accepts no plus sign, so one is removed here: "#+65" reads as 65. A minus sign
    // still fails, as the target is unsigned.
    if (body.starts_with('+'))
        body.remove_prefix(1);
    if (body.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, base);
    // The whole body must be digits. "#65z" parses as 65 but stops early, so it is refused, as is
    // a number too large for 32 bits.
    if (ec != std::errc() || end != body.data() + body.size())
        return std::nullopt;
    // Surrogates and values above 0x10FFFF are not Unicode scalar values and have no valid UTF-8
    // form.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return static_cast<char32_t>(value);
}

// try_emplace leaves an existing entry alone, so the first value found for a key wins over later
// ones.
void add_first(std::map<std::string, std::string>& map, std::string_view key, std::string value) {
    map.try_emplace(std::string(key), std::move(value));
}

} // namespace

std::vector<DevelopTag> scan_tags(std::string_view text) {
    std::vector<DevelopTag> tags;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            // Searched from the "<" itself, so "<!-->" closes itself.
            const std::size_t close = text.find("-->", i);
            if (close == std::string_view::npos)
                break;
            i = close + 3;
            continue;
        }
        // Declarations and processing instructions end at the first ">", even one inside quotes,
        // unlike the tags below.
        if (rest.starts_with("<?") || rest.starts_with("<!")) {
            const std::size_t close = text.find('>', i);
            if (close == std::string_view::npos)
                break;
            i = close + 1;
            continue;
        }
        std::size_t j = i + 1;
        char quote = 0;
        // A ">" inside quotes does not end the tag: in <a b="x>y"> the last character closes it. A
        // quote that never closes runs to the end of the text and so ends the scan.
        for (; j < text.size(); ++j) {
            const char c = text[j];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (j >= text.size())
            break;
        DevelopTag tag;
        std::string_view inner = text.substr(i + 1, j - i - 1);
        if (inner.starts_with('/')) {
            tag.closing = true;
            inner.remove_prefix(1);
        }
        if (inner.ends_with('/')) {
            tag.self_closing = true;
            inner.remove_suffix(1);
        }
        const std::size_t name_end = first_white_space(inner);
        tag.name = inner.substr(0, name_end);
        tag.attrs = inner.substr(name_end);
        // Half-open offsets into text: "<a>" found at 5 has start 5 and end 8. The content of an
        // element therefore runs from its opening tag's end to its closing tag's start.
        tag.start = i;
        tag.end = j + 1;
        tags.push_back(tag);
        i = j + 1;
    }
    return tags;
}

// The returned names are views into s, so s must outlive them; the values are decoded copies.
// Duplicates are kept in order, and the callers decide which one counts.
std::vector<std::pair<std::string_view, std::string>> split_attrs(std::string_view s) {
    std::vector<std::pair<std::string_view, std::string>> out;
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto skip_space = [&] {
        while (i < n && attr_space(s[i]))
            ++i;
    };
    while (true) {
        while (i < n && (attr_space(s[i]) || s[i] == '/'))
            ++i;
        if (i >= n)
            break;
        const std::size_t name_start = i;
        while (i < n && !attr_space(s[i]) && s[i] != '=')
            ++i;
        const std::string_view name = s.substr(name_start, i - name_start);
        skip_space();
        // A name without "=" is dropped. The position is already past it, so the loop still moves
        // forward.
        if (i >= n || s[i] != '=')
            continue;
        ++i;
        skip_space();
        if (i >= n)
            break;
        // An unquoted value is not taken. Its text is read again as the next name, so a=b c="d"
        // yields only c.
        if (s[i] != '"' && s[i] != '\'')
            continue;
        const char quote = s[i++];
        std::size_t close = s.find(quote, i);
        // Without a closing quote the value runs to the end of the attribute text.
        if (close == std::string_view::npos)
            close = n;
        std::string value = decode_entities(s.substr(i, close - i));
        i = close < n ? close + 1 : n;
        if (!name.empty())
            out.emplace_back(name, std::move(value));
    }
    return out;
}

// Decodes in a single pass, so "&amp;lt;" becomes "&lt;" and not "<". A reference it does not know
// stays as written.
std::string decode_entities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        i = amp + 1;
        // The body may hold at most 10 characters before its ";".
        const std::size_t semi = s.substr(i, 11).find(';');
        if (semi == std::string_view::npos) {
            out += '&';
            continue;
        }
        const std::string_view body = s.substr(i, semi);
        std::optional<char32_t> cp;
        if (body == "lt")
            cp = U'<';
        else if (body == "gt")
            cp = U'>';
        else if (body == "amp")
            cp = U'&';
        else if (body == "quot")
            cp = U'"';
        else if (body == "apos")
            cp = U'\'';
        else if (body.starts_with('#'))
            cp = char_reference(body);
        // Only the "&" is emitted here. The scan goes on right after it, so the rest is copied as
        // ordinary text and may hold a valid reference of its own.
        if (!cp) {
            out += '&';
            continue;
        }
        utf8::append(out, *cp);
        i += semi + 1;
    }
    return out;
}

// Settings come in two forms: as crs: attributes on an element of another name, or as crs:
// elements with content. Both go into one map without the prefix, and the earliest in the text
// wins.
std::map<std::string, std::string> xmp_develop_settings(std::string_view text) {
    std::map<std::string, std::string> map;
    const std::vector<DevelopTag> tags = scan_tags(text);
    // Closing tags by name, so that finding an element's end stays linear on hostile input.
    std::unordered_map<std::string_view, std::vector<std::size_t>> closings;
    for (std::size_t k = 0; k < tags.size(); ++k)
        if (tags[k].closing && tags[k].name.starts_with("crs:"))
            closings[tags[k].name].push_back(k);

    for (std::size_t k = 0; k < tags.size(); ++k) {
        const DevelopTag& tag = tags[k];
        if (tag.closing)
            continue;
        if (tag.name.starts_with("crs:") && tag.name.size() > 4) {
            // An element that closes itself or has no later closing tag contributes nothing, and
            // its attributes are not read either.
            if (tag.self_closing)
                continue;
            const auto found = closings.find(tag.name);
            if (found == closings.end())
                continue;
            // The indices were pushed in ascending order, which the binary search needs. It picks
            // the first closing tag after k, without counting nested elements of the same name.
            const auto next = std::upper_bound(found->second.begin(), found->second.end(), k);
            if (next == found->second.end())
                continue;
            const DevelopTag& close = tags[*next];
            const std::string_view raw = utf8::trim(text.substr(tag.end, close.start - tag.end));
            // Content with child markup is stored raw, entities included, because decoding could
            // turn "&lt;" into something that looks like a tag. Plain content is decoded.
            add_first(map, tag.name.substr(4),
                      raw.find('<') == std::string_view::npos ? decode_entities(raw) : std::string(raw));
            k = *next; // what lies inside the element is not looked at
            continue;
        }
        if (tag.name == "crs:")
            continue;
        for (auto& [name, value] : split_attrs(tag.attrs))
            if (name.starts_with("crs:"))
                add_first(map, name.substr(4), std::move(value));
    }
    return map;
}

// Reads E tags inside SL or DL lists: <SL><E K="a" V="1"/></SL> gives a = 1, while the same E
// outside a list is ignored.
std::map<std::string, std::string> cos_settings(std::string_view text) {
    std::map<std::string, std::string> map;
    std::size_t depth = 0;
    for (const DevelopTag& tag : scan_tags(text)) {
        const bool list = tag.name == "SL" || tag.name == "DL";
        if (list && tag.closing) {
            // A stray closing tag at depth 0 is ignored; the unsigned counter would otherwise wrap
            // and every later E would count as inside a list.
            if (depth > 0)
                --depth;
        } else if (list && !tag.self_closing) {
            ++depth;
        } else if (tag.name == "E" && !tag.closing && depth > 0) {
            std::optional<std::string> key;
            std::string value;
            // Within one tag the last K and V win, while across tags add_first keeps the first
            // entry. Without K the tag is dropped; without V the value is empty.
            for (auto& [name, v] : split_attrs(tag.attrs)) {
                if (name == "K")
                    key = std::move(v);
                else if (name == "V")
                    value = std::move(v);
            }
            if (key)
                add_first(map, *key, std::move(value));
        }
    }
    return map;
}

} // namespace kesta::core::develop
