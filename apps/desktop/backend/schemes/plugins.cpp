/*
 * Maps webview labels to plugin ids, decides whether a label belongs to a plugin that may read
 * items, and builds the answers that carry a file or an error. is_plugin_webview gets its id from
 * id_from_label, which accepts only what valid_plugin_id allows, and then asks the registry about
 * that plugin's state. file_response checks its header values first and falls back to
 * error_response when one cannot be sent.
 */
#include "schemes/plugins.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/plugins/manifest.hpp"
#include "schemes/http_range.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kesta::app {

namespace fs = std::filesystem;

bool valid_plugin_id(std::string_view id) {
    return id != "localhost" && kesta::plugin::valid_id(id);
}

std::optional<std::string> id_from_label(std::string_view label) {
    for (std::string_view prefix : {"plugin:", "plugin-svc:", "plugin-insp:"}) {
        if (!label.starts_with(prefix))
            continue;
        std::string_view rest = label.substr(prefix.size());
        // Labels write "_" where the id has ".", so "plugin:com_example_notes" is tried as
        // "com.example.notes". Refusing a literal dot keeps a second spelling from reaching the
        // same id.
        if (rest.find('.') != std::string_view::npos)
            return std::nullopt;
        std::string id(rest);
        std::replace(id.begin(), id.end(), '_', '.');
        if (!valid_plugin_id(id))
            return std::nullopt;
        return id;
    }
    return std::nullopt;
}

bool plugin_label(std::string_view label) {
    // Wider than id_from_label: "plugin-x" and "plugin:a.b" pass here though neither yields an id.
    return label.starts_with("plugin");
}

bool is_plugin_webview(const PluginRegistry& registry, std::string_view label) {
    auto id = id_from_label(label);
    if (!id)
        return false;
    auto p = registry.get(*id);
    // Being granted is not enough: the plugin must also be free of errors, enabled, and ask for
    // ItemsRead in its manifest.
    return p && !p->error && p->enabled && p->granted && p->manifest.asks(Permission::ItemsRead);
}

std::string_view mime_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/x-icon"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"wasm", "application/wasm"},
    };
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is the name.
    // Cutting at the slash keeps a dot in a directory from counting: "v1.js/readme" has no
    // extension.
    std::string_view name = path.substr(path.rfind('/') + 1);
    std::size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".html", gets the generic type.
    if (dot != std::string_view::npos && dot != 0) {
        const std::string ext = ascii_lower(name.substr(dot + 1));
        for (const auto& [k, t] : table)
            if (k == ext)
                return t;
    }
    return "application/octet-stream";
}

Response error_response(int status, std::string_view text) {
    return Response{status,
                    {{"Content-Type", "text/plain; charset=utf-8"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"X-DNS-Prefetch-Control", "off"}},
                    std::vector<std::uint8_t>(text.begin(), text.end())};
}

// Takes the bytes by value and moves them into the answer, so a caller that moves its buffer in
// avoids a copy.
Response file_response(std::string_view policy, std::string_view content_type,
                       std::vector<std::uint8_t> bytes) {
    // A header value that would break the answer's framing cannot be sent.
    if (!header_text_ok(policy) || !header_text_ok(content_type))
        return error_response(500, "response");
    return Response{200,
                    {{"Content-Type", std::string(content_type)},
                     {"Content-Security-Policy", std::string(policy)},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Cache-Control", "no-store"},
                     {"X-DNS-Prefetch-Control", "off"}},
                    std::move(bytes)};
}

} // namespace kesta::app
