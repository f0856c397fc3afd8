/*
 * Turns a short path such as "youtube/abc123/90" or "vimeo/12345" into a player address, wraps an
 * address in a bare page with one iframe, and builds the headers sent with such a page. embed_page
 * inserts its argument into the HTML without escaping, so it has to be given an address in the
 * form embed_player_url returns, where the caller's part is limited to letters, digits, '-' and
 * '_'. The text from embed_policy goes into embed_headers as the Content-Security-Policy.
 */
#include "kesta/collect/embed.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <vector>

namespace kesta::collect {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The explicit ASCII ranges keep out quotes, '&', '%' and the like, so an accepted id can go into
// the URL unescaped.
bool youtube_id(std::string_view s) {
    return s.size() >= 6 && s.size() <= 20 && std::ranges::all_of(s, [](char c) {
               return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
           });
}

bool digits(std::string_view s, std::size_t min, std::size_t max) {
    return s.size() >= min && s.size() <= max && std::ranges::all_of(s, is_digit);
}

// Returns at least one piece, even for empty input, so pieces[0] exists for the caller. Empty
// pieces are kept: "vimeo/123/" gives three, which embed_player_url refuses. The pieces are views
// into the input.
std::vector<std::string_view> split_slash(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto cut = s.find('/');
        out.push_back(s.substr(0, cut));
        if (cut == std::string_view::npos)
            return out;
        s.remove_prefix(cut + 1);
    }
}

} // namespace

std::optional<std::string> embed_player_url(std::string_view rest) {
    const auto pieces = split_slash(rest);
    if (pieces[0] == "youtube" && (pieces.size() == 2 || pieces.size() == 3) && youtube_id(pieces[1])) {
        auto url = fmt::format("{}/embed/{}?autoplay=1&rel=0&playsinline=1", kYoutubePlayerOrigin, pieces[1]);
        if (pieces.size() == 3) {
            // Seven digits at most keep std::stoul within range. "0090" adds "&start=90", "000"
            // adds nothing, and an empty third piece is refused.
            if (!digits(pieces[2], 1, 7))
                return std::nullopt;
            // Leading zeros are allowed; only the value 0 means "from the start".
            const auto start = std::stoul(std::string(pieces[2]));
            if (start != 0)
                url += fmt::format("&start={}", start);
        }
        return url;
    }
    if (pieces[0] == "vimeo" && pieces.size() == 2 && digits(pieces[1], 3, 12))
        return fmt::format("{}/video/{}?dnt=1", kVimeoPlayerOrigin, pieces[1]);
    return std::nullopt;
}

std::string embed_page(std::string_view player_url) {
    return fmt::format("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Video</title><style>"
                       "html,body{{margin:0;height:100%;background:#000;overflow:hidden}}"
                       "iframe{{border:0;width:100%;height:100%;display:block}}</style></head>"
                       "<body><iframe src=\"{}\" allow=\"autoplay; encrypted-media; picture-in-picture; "
                       "fullscreen\" allowfullscreen referrerpolicy=\"strict-origin-when-cross-origin\">"
                       "</iframe></body></html>\n",
                       player_url);
}

std::string embed_policy(std::span<const std::string> ui_origins) {
    std::string ancestors;
    for (const auto& origin : ui_origins) {
        // An origin holding a separator would end the directive early and add one of its own.
        if (origin.empty() || origin.find_first_of("; ,\t\r\n") != std::string::npos)
            continue;
        // Each origin brings its own leading space, since the format string has none after
        // "frame-ancestors".
        ancestors += ' ';
        ancestors += origin;
    }
    // No origin at all must still forbid framing, not leave the directive empty.
    if (ancestors.empty())
        ancestors = " 'none'";
    return fmt::format("default-src 'none'; style-src 'unsafe-inline'; script-src 'none'; frame-src {} {}; "
                       "frame-ancestors{}; base-uri 'none'; form-action 'none'",
                       kYoutubePlayerOrigin, kVimeoPlayerOrigin, ancestors);
}

Headers embed_headers(std::string policy) {
    return {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "strict-origin-when-cross-origin"},
        {"Content-Security-Policy", std::move(policy)},
    };
}

} // namespace kesta::collect
