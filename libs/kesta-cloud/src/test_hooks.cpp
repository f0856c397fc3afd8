/*
 * Lets automated tests send cloud traffic to a fake on this machine through environment variables.
 * The overrides exist only in builds with KESTA_TEST_HOOKS and act only while KESTA_AUTOMATION is
 * exactly "1". Otherwise the studio config is left as it was and the Google endpoints are the
 * defaults.
 */
#include "kesta/cloud/test_hooks.hpp"

#include "kesta/cloud/oauth_config.hpp"

#ifdef KESTA_TEST_HOOKS
#include <cstdlib>
#include <string_view>
#endif

namespace kesta::cloud {

#ifdef KESTA_TEST_HOOKS
namespace {

// An unset variable and an empty one look the same to callers. The view points into the
// environment, so text that must last is copied.
std::string_view env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// "host:port:127.0.0.1:port" with both ports decimal: the fake runs on this machine only.
bool loopback_mapping(std::string_view m) {
    auto take = [&](std::string_view& rest) {
        const auto colon = rest.find(':');
        std::string_view part = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        return part;
    };
    auto is_port = [](std::string_view p) {
        return !p.empty() && p.size() <= 5 && p.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::string_view rest = m;
    const auto host = take(rest);
    const auto port = take(rest);
    const auto to_host = take(rest);
    // The last part is taken unsplit, so an extra colon stays in it and fails the digit test.
    const auto to_port = rest;
    return !host.empty() && is_port(port) && to_host == "127.0.0.1" && is_port(to_port);
}

} // namespace

void dorsk_test_overrides(DorskConfig& config) {
    if (env_text("KESTA_AUTOMATION") != "1")
        return;
    if (auto domain = env_text("KESTA_TEST_DORSK_STUDIO_DOMAIN"); !domain.empty())
        config.studio_domain = std::string(domain);
    if (auto ca = env_text("KESTA_TEST_DORSK_CA_FILE"); !ca.empty())
        config.test_routing.ca_file = std::string(ca);
    std::string_view list = env_text("KESTA_TEST_DORSK_CONNECT_TO");
    // Splits at commas, blanks, tabs and line breaks. In "a, b" the comma and the blank leave an
    // empty item between them, which loopback_mapping refuses for its empty host; other malformed
    // items are dropped the same way, without a message.
    while (!list.empty()) {
        const auto end = list.find_first_of(", \t\n");
        const std::string_view item = list.substr(0, end);
        if (loopback_mapping(item))
            config.test_routing.connect_to.emplace_back(item);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
}

Endpoints google_endpoints() {
    if (env_text("KESTA_AUTOMATION") != "1")
        return Endpoints::defaults();
    // The fake on this machine only: "http://127.0.0.1:<port>", one trailing "/" allowed.
    std::string_view base = env_text("KESTA_TEST_GOOGLE_BASE");
    if (base.ends_with('/'))
        base.remove_suffix(1);
    constexpr std::string_view loopback = "http://127.0.0.1:";
    const std::string_view port =
        base.starts_with(loopback) ? base.substr(loopback.size()) : std::string_view();
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
        return Endpoints::defaults();
    const std::string b(base);
    return Endpoints{b + "/o/oauth2/auth", b + "/token",    b + "/revoke",
                     b + "/userinfo",      b + "/drive/v3", b + "/upload/drive/v3"};
}
#else
// Without the hooks the environment is not read at all.
void dorsk_test_overrides(DorskConfig&) {}

Endpoints google_endpoints() {
    return Endpoints::defaults();
}
#endif

} // namespace kesta::cloud
