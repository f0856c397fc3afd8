// The "kplugin" job: files of an installed plug-in, served to that plug-in's own web views only.
#include "kesta/app/app.hpp"
#include "kesta/base/ascii.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/utf8.hpp"
#include "schemes/http_range.hpp"
#include "schemes/plugins.hpp"
#include "schemes/schemes.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::app {

namespace {

constexpr std::uint64_t kPluginFileLimit = 52'428'800;
// Larger files go out through the transport in pieces instead of as one buffer.
constexpr std::uint64_t kPluginStreamFrom = 1'048'576;
constexpr std::string_view kBadUrl = "bad plugin url";

// Every "%" needs two hex digits; the bytes must be UTF-8.
std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size())
            return std::nullopt;
        int hi = hex_value(s[i + 1]);
        int lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!utf8::is_valid(out))
        return std::nullopt;
    return out;
}

} // namespace

Response serve_plugin_file(App& app, const Request& request, std::string_view label) {
    if (request.method != "GET" && request.method != "HEAD")
        return error_response(405, "method not allowed");
    UriParts uri = parse_uri(request.uri);
    auto decoded = percent_decode(uri.path);
    if (!decoded || !uri.host)
        return error_response(400, kBadUrl);
    std::string_view path = *decoded;
    while (path.starts_with('/'))
        path.remove_prefix(1);

    std::string_view id;
    std::string_view file;
    if (*uri.host == "localhost" || *uri.host == "kplugin.localhost") {
        std::size_t slash = path.find('/');
        id = path.substr(0, slash);
        file = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    } else {
        id = *uri.host;
        file = path;
    }
    if (!valid_plugin_id(id))
        return error_response(400, kBadUrl);
    if (id_from_label(label) != id)
        return error_response(403, "plugin files are served to that plugin's own window only");
    auto registry = app.state<PluginRegistry>();
    if (!registry)
        return error_response(503, "plugins unavailable");
    auto listing = registry->get(id);
    if (!listing || listing->error || !listing->enabled || !listing->granted)
        return error_response(403, "plugin not enabled");
    std::string policy = csp_for(listing->manifest, true);
    auto resolved = registry->resolve_file(id, file.empty() ? std::string_view("index.html") : file);
    if (!resolved)
        return error_response(404, resolved.error().text());

    struct stat st {};
    if (::lstat(resolved->c_str(), &st) != 0)
        return error_response(404, "not found");
    if (!S_ISREG(st.st_mode))
        return error_response(404, "not a file");
    if (static_cast<std::uint64_t>(st.st_size) > kPluginFileLimit)
        return error_response(413, "file too large");
    // O_NOFOLLOW: a link swapped in after lstat is refused, not followed.
    auto fd = std::make_shared<const UniqueFd>(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!*fd)
        return error_response(404, "unreadable");
    // The open file decides from here: what lstat saw may have been replaced since.
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode))
        return error_response(404, "unreadable");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kPluginFileLimit)
        return error_response(413, "file too large");
    if (size > kPluginStreamFrom) {
        Response r = file_response(policy, plugin_content_type(*resolved), {});
        if (r.status == 200)
            r.body = FileSpan{*resolved, 0, size, std::move(fd)};
        return r;
    }
    std::vector<std::uint8_t> bytes;
    if (size > 0) {
        auto read = read_span(fd->get(), 0, size - 1);
        if (!read)
            return error_response(404, "unreadable");
        bytes = std::move(*read);
    }
    return file_response(policy, plugin_content_type(*resolved), std::move(bytes));
}

} // namespace kesta::app
