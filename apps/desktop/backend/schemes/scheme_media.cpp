// The "media" job: an item's own file, whole when small, otherwise in pieces of at most 4 MiB.
#include "kesta/app/app.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/core/error.hpp"
#include "library/state.hpp"
#include "schemes/http_range.hpp"
#include "schemes/plugins.hpp"
#include "schemes/schemes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::app {

namespace {

std::string os_text(int err) {
    return core::IoError::os(err).text();
}

// The value comes back only when it equals a list entry byte for byte. A missing header, text that
// header_text_ok turns down or an unlisted origin gives nullopt, and the font then goes out
// without an Access-Control-Allow-Origin header.
std::optional<std::string> font_origin(const Request& request, const std::vector<std::string>& origins) {
    auto origin = find_header(request.headers, "Origin");
    if (!origin || !header_text_ok(*origin))
        return std::nullopt;
    if (std::find(origins.begin(), origins.end(), *origin) == origins.end())
        return std::nullopt;
    return std::string(*origin);
}

Response unsatisfiable(std::uint64_t size) {
    return Response{416, {{"Content-Range", fmt::format("bytes */{}", size)}}, std::vector<std::uint8_t>{}};
}

} // namespace

// handle_media has checked the lock and the window before this runs on a pool thread. Library, id,
// access and media type are settled before the file is opened, so a refused item is not opened
// here.
Response serve_media(App& app, const Request& request, std::string_view label,
                     const std::vector<std::string>& page_origins) {
    auto state = app.state<AppState>();
    if (!state)
        return text_response(503, "library not open");
    auto ctx = state->ctx();
    UriParts uri = parse_uri(request.uri);
    // A missing "l" is accepted, but an empty one or one that differs from the open library's key
    // is refused, because after a switch the same id may name another item.
    if (auto l = request_lib(uri); l && (l->empty() || *l != ctx->key))
        return text_response(409, "library switched");
    auto id = request_id(uri);
    if (!id)
        return text_response(400, "bad id");
    auto known = ctx->known(*id);
    if (!known)
        return text_response(404, "unknown id");
    if (auto refused = scheme_refusal(*ctx, *id)) {
        // A plug-in page hears of a locked item only as an unknown one.
        if (plugin_label(label))
            return text_response(404, "unknown id");
        return text_response(refused->status, refused->text);
    }
    auto ext = file_extension(known->path.filename().native());
    auto type = ext ? media_type(*ext) : std::nullopt;
    if (!type)
        return text_response(415, "not a web media type");

    UniqueFd file(::open(known->path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return text_response(404, os_text(errno));
    struct stat st{};
    if (::fstat(file.get(), &st) != 0)
        return text_response(404, os_text(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);

    std::optional<std::string_view> range = find_header(request.headers, "Range");
    // A Range that fails the text check is passed on as if the header were absent; it does not
    // fail the request.
    if (range && !header_text_ok(*range))
        range.reset();
    RangeRequest r = parse_range(range, size);

    int status = 200;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    switch (r.kind) {
    case RangeRequest::Kind::Unsatisfiable:
        return unsatisfiable(size);
    case RangeRequest::Kind::Full:
        // A large file asked for without a range is answered with its first piece as a 206, which
        // bounds the memory used. Content-Range then tells the client the full size. The end is
        // inclusive, hence the minus one.
        if (size > kMediaWholeLimit) {
            status = 206;
            end = kMediaPiece - 1;
        } else {
            // An empty file keeps end at 0 because size - 1 would wrap around. The read below is
            // skipped and a 200 with an empty body goes out.
            end = size == 0 ? 0 : size - 1;
        }
        break;
    case RangeRequest::Kind::Partial:
        status = 206;
        start = r.start;
        end = r.end;
        break;
    }

    std::vector<std::uint8_t> bytes;
    if (size > 0 || status == 206) {
        auto read = read_span(file.get(), start, end);
        if (!read)
            return text_response(500, os_text(read.error()));
        bytes = std::move(*read);
    }
    // The file may have shrunk since fstat: the headers describe what was read.
    if (status == 206 && bytes.empty())
        return unsatisfiable(size);

    Response out;
    out.status = status;
    out.headers = {{"Content-Type", std::string(*type)},
                   {"Accept-Ranges", "bytes"},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Cache-Control", "no-cache"},
                   {"Content-Length", std::to_string(bytes.size())}};
    if (type->starts_with("font/")) {
        if (auto origin = font_origin(request, page_origins)) {
            out.headers.emplace_back("Access-Control-Allow-Origin", *origin);
            out.headers.emplace_back("Vary", "Origin");
        }
    }
    // The last position comes from the bytes read, not from the range asked for: a start of 100
    // with 50 bytes read gives "bytes 100-149". The empty case has returned above, so the
    // subtraction cannot wrap.
    if (status == 206)
        out.headers.emplace_back("Content-Range",
                                 fmt::format("bytes {}-{}/{}", start, start + bytes.size() - 1, size));
    out.body = std::move(bytes);
    return picture_guarded(*ctx, *id) ? never_stored(std::move(out)) : out;
}

} // namespace kesta::app
