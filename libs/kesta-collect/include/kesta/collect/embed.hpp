#pragma once
// The embed pages: a small HTML document that frames a saved video's player, so the application's
// bookmark view can play it from the loopback origin its own policy already allows.
#include "kesta/collect/http.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta::collect {

// The two players the pages frame; the application's own policy frames the same two.
inline constexpr std::string_view kYoutubePlayerOrigin = "https://www.youtube-nocookie.com";
inline constexpr std::string_view kVimeoPlayerOrigin = "https://player.vimeo.com";

// The player address for the path after "/embed/" ("youtube/{id}", "youtube/{id}/{start}",
// "vimeo/{id}"); none for any other path.
std::optional<std::string> embed_player_url(std::string_view rest);

// The HTML document around one player address (ids and start times need no escaping).
std::string embed_page(std::string_view player_url);

// The page's Content-Security-Policy, framed only by `ui_origins`.
std::string embed_policy(std::span<const std::string> ui_origins);

Headers embed_headers(std::string policy);

} // namespace kesta::collect
