/*
 * Builds the policy text from a list of directives chosen by transport, and makes the style nonce
 * and puts it into the page. Both forms of the policy start from the same list; the one with a
 * nonce extends it before joining. The nonce given to the policy and the one written into the page
 * must be the same value, or the browser refuses the inline style.
 */
#include "web-host/csp.hpp"

#include "kesta/base/base64.hpp"
#include "kesta/base/random.hpp"

#include <fmt/core.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kesta::app {

namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<Directive> directives(Transport t) {
    const bool app = t == Transport::AppScheme;
    std::vector<std::string> img{"'self'", "data:", "blob:"};
    std::vector<std::string> media{"'self'", "blob:"};
    std::vector<std::string> font{"'self'"};
    std::vector<std::string> connect{"'self'"};
    if (app) {
        // Each scheme in its own form and in the loopback-host form of web views that serve
        // custom schemes over http.
        img.insert(img.end(), {"thumb:", "preview:", "pin:", "media:", "http://thumb.localhost",
                               "http://preview.localhost", "http://pin.localhost", "http://media.localhost"});
        media.insert(media.end(), {"media:", "http://media.localhost"});
        font.insert(font.end(), {"media:", "http://media.localhost"});
        connect.insert(connect.end(), {"ipc:", "http://ipc.localhost"});
    }
    std::vector<std::string> frames{"https://www.youtube-nocookie.com", "https://player.vimeo.com"};
    for (int port = 41620; port <= 41629; ++port)
        frames.push_back(fmt::format("http://127.0.0.1:{}/embed/", port));
    // Fetch directives that are not listed fall back to default-src. base-uri and form-action have
    // no such fallback and would be unrestricted if left out.
    return {
        {"default-src", {"'self'"}},
        {"img-src", img},
        {"media-src", media},
        {"font-src", font},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", {"'self'"}},
        {"connect-src", connect},
        {"frame-src", frames},
        {"object-src", {"'none'"}},
        {"base-uri", {"'none'"}},
        {"form-action", {"'none'"}},
    };
}

std::string join(const std::vector<Directive>& ds) {
    std::string out;
    for (const auto& d : ds) {
        // The separator goes before every directive but the first, so the text reads "default-src
        // 'self'; img-src 'self' data: blob:" and has no trailing semicolon.
        if (!out.empty())
            out += "; ";
        out += d.name;
        for (const auto& s : d.sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

} // namespace

std::string content_security_policy(Transport transport) {
    return join(directives(transport));
}

std::string content_security_policy(Transport transport, std::string_view style_nonce,
                                    std::optional<std::uint16_t> plugin_port) {
    auto ds = directives(transport);
    for (auto& d : ds) {
        // Once style-src holds a nonce, browsers that know nonces ignore its 'unsafe-inline', so
        // inline style elements need the matching attribute.
        if (d.name == "style-src")
            d.sources.push_back(fmt::format("'nonce-{}'", style_nonce));
        if (d.name == "frame-src" && plugin_port)
            d.sources.push_back(fmt::format("http://*.localhost:{}", *plugin_port));
    }
    return join(ds);
}

Result<std::string, std::string> new_style_nonce() {
    std::array<unsigned char, 16> bytes{};
    // Without random bytes there is no nonce at all: the error goes to the caller and no fixed
    // value stands in. Sixteen bytes become 24 Base64 characters.
    if (auto r = fill_random(bytes); !r)
        return fail(r.error().message());
    return base64_encode(bytes);
}

std::string with_style_nonce(std::string_view html, std::string_view nonce) {
    std::string out;
    out.reserve(html.size() + nonce.size());
    for (std::size_t pos = 0;;) {
        std::size_t hit = html.find(kStyleNoncePlaceholder, pos);
        if (hit == std::string_view::npos) {
            out.append(html.substr(pos));
            return out;
        }
        out.append(html.substr(pos, hit - pos));
        out.append(nonce);
        // The search goes on behind the placeholder in the source text, so an inserted nonce is
        // never scanned again. A page without a placeholder comes back unchanged.
        pos = hit + kStyleNoncePlaceholder.size();
    }
}

} // namespace kesta::app
