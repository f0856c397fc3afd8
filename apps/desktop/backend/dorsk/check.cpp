/*
 * Decides whether a new album request may go ahead by running its fields through a fixed sequence
 * of checks and stopping at the first that fails. The order therefore decides which code the user
 * sees when several things are wrong. Text lengths are counted in Unicode scalars rather than
 * bytes, so accented letters do not use up a limit faster. Nothing is changed or normalised:
 * trimming only yields views for judging, and the caller still holds the text as given.
 */
#include "dorsk/check.hpp"
#include "dorsk/refusals.hpp"

#include "kesta/base/utf8.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kesta::app::dorsk {

namespace {

// Covers the C0 range, DEL and the C1 range.
bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Spaces beyond ASCII count too, such as the no-break space U+00A0 and the ideographic space
// U+3000. The zero-width space U+200B does not, so it is not trimmed.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

template <class Pred>
bool any_char(std::string_view s, Pred pred) {
    std::size_t pos = 0;
    while (auto c = utf8::next(s, pos))
        if (pred(*c))
            return true;
    return false;
}

// The end moves only past non-white characters, so inner spaces survive: " a b " gives begin 1 and
// end 4, hence "a b". Text of white space alone gives an empty view.
std::string_view trim_white(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t at = begin;
        if (!is_white(*utf8::next(s, at)))
            break;
        begin = at;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < s.size();) {
        char32_t c = *utf8::next(s, pos);
        if (!is_white(c))
            end = pos;
    }
    return s.substr(begin, end - begin);
}

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Each kind demands exactly its own bounds, and a stray one fails: "min" with a max set is
// refused. "range" 3 to 5 fits but 5 to 3 does not, "exact" needs both bounds equal, and an
// unknown kind never fits.
bool rule_fits(const cloud::SelectionRule& r) {
    const auto& k = r.kind;
    if (k == "none")
        return !r.min && !r.max;
    if (k == "min")
        return r.min && *r.min > 0 && !r.max;
    if (k == "max")
        return r.max && *r.max > 0 && !r.min;
    if (k == "range")
        return r.min && r.max && *r.min > 0 && *r.max > 0 && *r.min <= *r.max;
    if (k == "exact")
        return r.min && r.max && *r.min > 0 && *r.min == *r.max;
    return false;
}

// A name blank after trimming, or longer than 40 characters as given.
bool bad_tag_name(std::span<const cloud::TagOption> tags) {
    return std::any_of(tags.begin(), tags.end(), [](const cloud::TagOption& t) {
        return trim_white(t.name).empty() || utf8::scalar_count(t.name) > 40;
    });
}

// Values are compared exactly, so "Dark" does not pass for "dark".
constexpr std::array<std::string_view, 3> kDownloads{"off", "1000", "2048"};
constexpr std::array<std::string_view, 3> kThemes{"light", "gray", "dark"};
constexpr std::array<std::string_view, 8> kLabels{"red",  "orange", "yellow", "green",
                                                  "aqua", "blue",   "purple", "pink"};
constexpr std::array<std::string_view, 3> kKinds{"wedding", "fashion", "other"};

} // namespace

std::optional<Code> check_request(const cloud::CreateRequest& request, std::span<const std::int64_t> ids) {
    const auto& album = request.album;
    // Running ahead of the photo count, this answers dorsk_bad_request for a request that names a
    // cover but has no photos.
    if (request.cover_item_id && std::find(ids.begin(), ids.end(), *request.cover_item_id) == ids.end())
        return dorsk_codes::bad_request;

    // Length and control characters are judged after trimming: a trailing line break passes, one
    // inside the title does not.
    const std::string_view title = trim_white(album.title);
    if (title.empty() || utf8::scalar_count(title) > 120 || any_char(title, is_control))
        return dorsk_codes::bad_title;
    // The title goes to the studio's lists and the client's gallery as text: one a bidi control
    // turns around, or with parts drawn as nothing, would read otherwise there.
    if (!utf8::reads_as_typed(title))
        return dorsk_codes::title_hidden;

    if (ids.empty())
        return dorsk_codes::no_photos;
    // Exactly 5000 ids pass. Repeated ids count each time.
    if (ids.size() > 5000)
        return dorsk_codes::too_many;

    if (album.access_code) {
        // The code is not trimmed first, so a space at either end refuses it. An absent code
        // passes, while a present but empty one has length 0 and fails.
        const std::size_t n = utf8::scalar_count(*album.access_code);
        if (n < 4 || n > 32 ||
            any_char(*album.access_code, [](char32_t c) { return is_white(c) || is_control(c); }))
            return dorsk_codes::bad_code;
    }

    if (!rule_fits(album.selection_rule))
        return dorsk_codes::bad_rule;

    const auto& package = album.package;
    // Zero is accepted for both, and so is a missing included count.
    if ((package.included_count && *package.included_count < 0) || package.extra_price < 0)
        return dorsk_codes::bad_package;

    if (album.permissions.tags.size() > 20 || bad_tag_name(album.permissions.tags))
        return dorsk_codes::bad_tags;

    // Download and theme must always match a listed value; the picked label and the kind are
    // checked only when given.
    if (!one_of(album.permissions.download, kDownloads) || !one_of(album.theme, kThemes) ||
        (request.kesta.picked_label && !one_of(*request.kesta.picked_label, kLabels)) ||
        (album.kind && !one_of(*album.kind, kKinds)))
        return dorsk_codes::bad_request;

    if (album.welcome && utf8::scalar_count(*album.welcome) > 2000)
        return dorsk_codes::bad_welcome;
    return std::nullopt;
}

} // namespace kesta::app::dorsk
