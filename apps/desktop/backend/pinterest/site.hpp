#pragma once
// The site the Pinterest window shows, as the build sets it (KESTA_PINTEREST_* cache variables):
// its home page, the host of its pictures, the bridge host the page script navigates to, the
// identifier of the window's own web data store and the domains whose pages count as the site's.
// Tests pass a Site of their own.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kesta::app::pinterest {

struct Site {
    std::string home;
    std::string image_host;
    std::string bridge_host;
    std::array<std::uint8_t, 16> store_id{};
    std::vector<std::string> domains;
};

// The build's settings.
const Site& built_site();

} // namespace kesta::app::pinterest
