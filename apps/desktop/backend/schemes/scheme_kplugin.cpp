// The "kplugin" job: files of an installed plug-in, served to that plug-in's own web views only.
#include "kesta/base/ascii.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/plugins/markup.hpp"
#include "kesta/plugins/paths.hpp"
#include "schemes/plugins.hpp"
#include "schemes/schemes.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::app {

namespace {

constexpr std::string_view kBadUrl = "bad plugin url";
constexpr std::size_t kReadChunk = 16 * 1024;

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

enum class ReadOutcome { Ok, Failed, TooLarge };

ssize_t read_some(int fd, std::uint8_t* to, std::size_t n) {
    ssize_t got;
    do
        got = ::read(fd, to, n);
    while (got < 0 && errno == EINTR);
    return got;
}

// What the descriptor holds: the size it had when checked is read into a buffer of that size, so
// a small file never costs the limit's worth of memory; a file that grew since is read on, and
// refused once past the limit.
ReadOutcome read_all(int fd, std::uint64_t size, std::vector<std::uint8_t>& out) {
    out.resize(static_cast<std::size_t>(size));
    std::size_t have = 0;
    while (have < out.size()) {
        ssize_t n = read_some(fd, out.data() + have, out.size() - have);
        if (n < 0)
            return ReadOutcome::Failed;
        if (n == 0) {
            out.resize(have); // shrank since
            return ReadOutcome::Ok;
        }
        have += static_cast<std::size_t>(n);
    }
    std::uint8_t more[kReadChunk];
    for (;;) {
        ssize_t n = read_some(fd, more, sizeof more);
        if (n < 0)
            return ReadOutcome::Failed;
        if (n == 0)
            return ReadOutcome::Ok;
        if (out.size() + static_cast<std::size_t>(n) > kPluginFileLimit)
            return ReadOutcome::TooLarge;
        out.insert(out.end(), more, more + n);
    }
}

} // namespace

Response serve_plugin_file(const std::shared_ptr<PluginRegistry>& registry, const Request& request,
                           std::string_view label) {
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
    if (!registry)
        return error_response(503, "plugins unavailable");
    auto listing = registry->get(id);
    if (!listing || listing->error || !listing->enabled || !listing->granted)
        return error_response(403, "plugin not enabled");
    std::string policy = csp_for(listing->manifest, true);

    // The registry's own walk, kept open: the descriptor it checked (no link followed on the way,
    // the final entry a regular file) is the one read, so nothing swapped in since is served.
    const std::string_view rel = file.empty() ? std::string_view("index.html") : file;
    auto opened = kesta::plugin::open_in_folder(registry->plugins_dir() / std::string(id), rel);
    if (!opened)
        return error_response(404, opened.error().text());
    const struct stat& st = opened->st;
    if (!S_ISREG(st.st_mode))
        return error_response(404, "not a file");
    if (static_cast<std::uint64_t>(st.st_size) > kPluginFileLimit)
        return error_response(413, "file too large");
    std::vector<std::uint8_t> bytes;
    switch (read_all(opened->fd.get(), static_cast<std::uint64_t>(st.st_size), bytes)) {
    case ReadOutcome::Ok:
        break;
    case ReadOutcome::TooLarge:
        return error_response(413, "file too large");
    case ReadOutcome::Failed:
        return error_response(404, "unreadable");
    }
    const std::string_view type = mime_for(opened->path.string());
    // Documents the engine parses as markup never hold a frame; a script's markup meets the page
    // policy's Trusted Types instead.
    if (type.starts_with("text/html") || type == "image/svg+xml") {
        std::string text = kesta::plugin::without_frames(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        bytes.assign(text.begin(), text.end());
    }
    return file_response(policy, type, std::move(bytes));
}

} // namespace kesta::app
