// The fields the library takes from a packet: rating, colour label and keywords. Elements are
// recognised by namespace URI and local name, never by the prefix a packet happens to use.
#include "kesta/base/utf8.hpp"
#include "kesta/core/xmp_read.hpp"
#include "xmp_internal.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kesta::core::xmp {

namespace {

// A namespace to assume for a prefix that a packet uses without declaring it; resolve_name turns
// to this table after the declared prefixes.
struct Fallback {
    std::string_view prefix;
    std::string_view ns;
};
// "xmp" and "xap" lead to the same URI, so both spellings are recognised as the same elements.
constexpr std::array<Fallback, 5> kFallbacks = {{
    {"xmp", kNsXmp},
    {"xap", kNsXmp},
    {"dc", kNsDc},
    {"rdf", kNsRdf},
    {"lr", kNsLr},
}};

// One colour label: `id` is the library's own name, `xmp` the spelling for a packet, and `reads`
// the spellings accepted from one. Slots of `reads` that are not filled stay empty views.
struct LabelName {
    std::string_view id;
    std::string_view xmp;
    std::array<std::string_view, 4> reads;
};
// The `reads` spellings must be lower case, because label_from_xmp lowers the packet's text and
// not the table. The first match wins, so a spelling belongs in one row.
constexpr std::array<LabelName, 8> kLabels = {{
    {"red", "Red", {"red"}},
    {"orange", "Orange", {"orange"}},
    {"yellow", "Yellow", {"yellow"}},
    {"green", "Green", {"green"}},
    {"blue", "Blue", {"blue"}},
    {"purple", "Purple", {"purple", "violet"}},
    {"pink", "Pink", {"pink", "magenta"}},
    {"aqua", "Aqua", {"aqua", "cyan", "teal", "turquoise"}},
}};

} // namespace

// The map is flat: a later declaration of a prefix replaces the earlier one. The default namespace
// is kept under the empty prefix, where resolve_name looks up names without a colon.
void collect_namespaces(PrefixMap& map, const std::vector<Attr>& attrs) {
    for (const Attr& a : attrs) {
        if (a.name == "xmlns")
            map[std::string()] = unescape(a.value);
        else if (a.name.starts_with("xmlns:"))
            map[std::string(a.name.substr(6))] = unescape(a.value);
    }
}

// A declaration in the packet goes before the fallback table, so a packet that binds "xmp" to some
// other URI is taken at its word. With neither, the namespace comes back empty and the local name
// is kept.
ResolvedName resolve_name(const PrefixMap& map, std::string_view qualified) {
    std::string_view prefix;
    std::string_view local = qualified;
    if (const auto colon = qualified.find(':'); colon != std::string_view::npos) {
        prefix = qualified.substr(0, colon);
        local = qualified.substr(colon + 1);
    }
    if (auto it = map.find(prefix); it != map.end())
        return ResolvedName{it->second, local};
    for (const Fallback& f : kFallbacks)
        if (f.prefix == prefix)
            return ResolvedName{std::string(f.ns), local};
    return ResolvedName{std::string(), local};
}

// Whole numbers take an exact integer route; what fails there goes through a checked decimal route
// and is rounded. So "4" gives 4, "-1" gives -1, "3.5" gives 4 and "1e1" gives 10, while "4 stars"
// gives nothing. The range 0 to 5 is not applied here but in wanted_change.
std::optional<std::int64_t> parse_rating(std::string_view text) {
    const std::string_view t = utf8::trim(text);
    if (t.empty())
        return std::nullopt;
    {
        std::string_view digits = t;
        bool negative = false;
        if (digits.front() == '+' || digits.front() == '-') {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        // A lone sign leaves no digits, falls through and is refused below for want of a mantissa.
        // Digits too large for 64 bits also fall through: "9223372036854775808" becomes a double
        // and is capped at the integer maximum.
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
            // Parsed with its sign so that the most negative value fits.
            std::int64_t value = 0;
            // from_chars takes a minus sign but no plus, so "+5" is rebuilt as "5".
            const std::string signed_text = (negative ? "-" : "") + std::string(digits);
            const auto [end, ec] =
                std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
            if (ec == std::errc() && end == signed_text.data() + signed_text.size())
                return value;
        }
    }
    // A decimal number: optional sign, digits with an optional fraction, optional exponent. No
    // hexadecimal forms, infinities or NaN words.
    std::string_view s = t;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Digits on both sides of the point are counted together, so ".5" and "5." pass while "."
    // alone does not.
    std::size_t mantissa = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++mantissa;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++mantissa;
    }
    if (mantissa == 0)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++exp_digits;
        if (exp_digits == 0)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    // The plus sign is dropped for from_chars here too; `s` has at least one character, since
    // empty text returned at the top.
    const std::string owned(s[0] == '+' ? s.substr(1) : s);
    double value = 0;
    const auto [end, ec] = std::from_chars(owned.data(), owned.data() + owned.size(), value);
    if (end != owned.data() + owned.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Overflow saturates below; underflow is zero.
        const bool tiny = owned.find_first_of("eE") != std::string::npos &&
                          owned.find('-', owned.find_first_of("eE")) != std::string::npos;
        if (tiny)
            return 0;
        value = owned.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    if (!std::isfinite(value))
        return std::nullopt;
    const double rounded = std::round(value); // halves away from zero
    // As a double the literal rounds up to 2^63, one more than the type holds. Comparing with >=
    // therefore catches each value whose cast would be undefined.
    if (rounded >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

// The id must match exactly, with no trimming or case folding. The view returned points into the
// constant table, so it stays valid.
std::optional<std::string_view> label_to_xmp(std::string_view label_id) {
    for (const LabelName& l : kLabels)
        if (l.id == label_id)
            return l.xmp;
    return std::nullopt;
}

std::optional<std::string_view> label_from_xmp(std::string_view text) {
    const std::string lower = utf8::to_lower_full(utf8::trim(text));
    // Empty slots are passed over; otherwise blank text would equal the first unfilled slot and
    // come back as "red". With text " Violet ", the lowered and trimmed "violet" finds the purple
    // row.
    for (const LabelName& l : kLabels)
        for (std::string_view r : l.reads)
            if (!r.empty() && r == lower)
                return l.id;
    return std::nullopt;
}

// Walks the tokens once, keeping a stack of the open elements so that text can be judged by where
// it stands. A field left unset means the packet did not mention it, while an empty keyword list
// means it was there without entries; wanted_change treats the two differently. When rating or
// label occurs more than once, the last usable one stays.
Result<SidecarFields, CoreError> parse_fields(std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens)
        return fail(std::move(tokens).error());
    SidecarFields out;
    PrefixMap prefixes;
    std::vector<ResolvedName> stack;
    // Looks at all open elements and not just the parent, because a list item usually sits in an
    // rdf:Bag between itself and the subject element.
    auto inside = [&](std::string_view ns, std::string_view local) {
        for (const ResolvedName& r : stack)
            if (is_name(r, ns, local))
                return true;
        return false;
    };
    for (const Tok& tok : *tokens) {
        if (const auto* start = std::get_if<StartTag>(&tok)) {
            // Must run before the name is resolved, since an element may declare the very prefix
            // it is written with.
            collect_namespaces(prefixes, start->attrs);
            ResolvedName name = resolve_name(prefixes, start->name);
            if (is_name(name, kNsRdf, "Description")) {
                for (const Attr& a : start->attrs) {
                    const ResolvedName an = resolve_name(prefixes, a.name);
                    if (is_name(an, kNsXmp, "Rating")) {
                        // A rating that does not parse leaves an earlier good one in place.
                        if (auto r = parse_rating(unescape(a.value)))
                            out.rating = r;
                    } else if (is_name(an, kNsXmp, "Label")) {
                        out.label = std::string(utf8::trim(unescape(a.value)));
                    }
                }
            } else if (is_name(name, kNsDc, "subject")) {
                // Created only if absent, so a second subject element adds to the first one's
                // keywords.
                if (!out.keywords)
                    out.keywords.emplace();
            } else if (is_name(name, kNsLr, "hierarchicalSubject")) {
                if (!out.hierarchical)
                    out.hierarchical.emplace();
            } else if (is_name(name, kNsXmp, "Label") && start->self_closing) {
                // A self-closing label brings no text, so the empty value, which can clear the
                // library's label, is recorded here.
                out.label = std::string();
            }
            if (!start->self_closing)
                stack.push_back(std::move(name));
        } else if (std::holds_alternative<EndTag>(tok)) {
            // End tags are not compared by name; a surplus one finds the stack empty and is
            // ignored.
            if (!stack.empty())
                stack.pop_back();
        } else {
            const Text& t = std::get<Text>(tok);
            if (stack.empty())
                continue;
            // Entities have no meaning inside CDATA, so "&amp;" stays as written there and becomes
            // "&" elsewhere.
            const std::string decoded = t.cdata ? std::string(t.raw) : unescape(t.raw);
            const std::string_view value = utf8::trim(decoded);
            if (value.empty())
                continue;
            // Text counts for the innermost open element only.
            const ResolvedName& top = stack.back();
            if (is_name(top, kNsXmp, "Rating")) {
                if (auto r = parse_rating(value))
                    out.rating = r;
            } else if (is_name(top, kNsXmp, "Label")) {
                out.label = std::string(value);
            } else if (is_name(top, kNsRdf, "li")) {
                if (inside(kNsDc, "subject")) {
                    if (!out.keywords)
                        out.keywords.emplace();
                    out.keywords->emplace_back(value);
                } else if (inside(kNsLr, "hierarchicalSubject")) {
                    if (!out.hierarchical)
                        out.hierarchical.emplace();
                    out.hierarchical->emplace_back(value);
                }
            }
        }
    }
    return out;
}

} // namespace kesta::core::xmp
