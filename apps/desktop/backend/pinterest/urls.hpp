#pragma once
// The address rules of the Pinterest window's bridge: which addresses are pages and pictures of
// the site, the values of a bridge request's query, the picture's title, and the addresses a save
// tries, largest stored version first. Every parse is the URL Standard's (kesta::url).
#include "pinterest/site.hpp"

#include "kesta/base/url.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::pinterest {

// Longer texts are never parsed as a page or picture address.
inline constexpr std::size_t kMaxAddress = 2048;
inline constexpr std::size_t kMaxTitle = 300;

// The first value of `key` in the address's query, form-decoded ("+" a space, invalid UTF-8 as
// U+FFFD); none when no piece has that key.
std::optional<std::string> query_param(const url::Url& address, std::string_view key);

// A page of the site: "https", no user information, no written port, the host one of the
// site's domains or below one.
bool is_pinterest_url(const Site& site, const url::Url& address);
std::optional<url::Url> parse_pinterest_url(const Site& site, std::string_view text);
// A picture on the site's image host.
std::optional<url::Url> parse_image_url(const Site& site, std::string_view text);

// Control characters removed, at most 300 kept, trimmed; none when nothing is left.
std::optional<std::string> clean_title(std::string_view text);

// "/originals/…" and "/736x/…" on the image host when the first path segment is "originals" or
// a size ("236x", "60x60"), then the address itself unless it is one of those.
std::vector<std::string> candidates(const Site& site, const url::Url& image);

} // namespace kesta::app::pinterest
