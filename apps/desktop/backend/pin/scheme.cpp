// The "pin" job: the one picture of a pin window, chosen when the pin was opened.
#include "pin/scheme.hpp"

#include "library/state.hpp"
#include "schemes/http_range.hpp"

#include "kesta/base/handles.hpp"
#include "kesta/core/error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace kesta::app {

namespace {

// Why a file could not be read, already in the form serve_pin passes to text_response.
struct ReadFailure {
    int status;
    std::string text;
};

ReadFailure io_failure(core::IoError e) {
    // A file that has gone is a 404; other failures, a file that ends too early among them, are a
    // 500.
    bool missing = e.code == std::errc::no_such_file_or_directory;
    return {missing ? 404 : 500, e.text()};
}

// Exactly `length` bytes at `offset`; a file that ends first is an error.
Result<std::vector<std::uint8_t>, ReadFailure> read_exact(const std::filesystem::path& path,
                                                          std::uint64_t offset, std::uint64_t length) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(io_failure(core::IoError::last_os()));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(io_failure(core::IoError::last_os()));
    // Checked before allocating: a stale record must not ask for more than the file holds.
    auto size = static_cast<std::uint64_t>(st.st_size);
    // Comparing with size - offset avoids the sum offset + length, which could wrap; the first
    // test keeps the subtraction itself from wrapping. With size 1000 and offset 900, a length of
    // 200 fails because 200 > 100.
    if (offset > size || length > size - offset)
        return fail(io_failure(core::IoError::unexpected_eof()));
    // The range below is given by its last byte, so a zero length at offset 0 would make that end
    // wrap.
    if (length == 0)
        return std::vector<std::uint8_t>{};
    auto bytes = read_span(fd.get(), offset, offset + length - 1);
    if (!bytes)
        return fail(io_failure(core::IoError::os(bytes.error())));
    // The file can shrink between fstat and the read.
    if (bytes->size() != length)
        return fail(io_failure(core::IoError::unexpected_eof()));
    return std::move(*bytes);
}

// The whole file as a span the transport streams: a pinned file may be hundreds of MiB.
Result<FileSpan, ReadFailure> open_whole(const std::filesystem::path& path) {
    // The span takes a share of the descriptor, so the file stays open while the span lives, even
    // if its path is removed meanwhile.
    auto fd = std::make_shared<const UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!*fd)
        return fail(io_failure(core::IoError::last_os()));
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0)
        return fail(io_failure(core::IoError::last_os()));
    // Opening for reading also succeeds on a directory, which has no bytes to stream.
    if (!S_ISREG(st.st_mode))
        return fail(ReadFailure{404, "not a file"});
    return FileSpan{path, 0, static_cast<std::uint64_t>(st.st_size), std::move(fd)};
}

Response picture(std::variant<std::vector<std::uint8_t>, FileSpan> body, std::string content_type) {
    return Response{200,
                    {{"Content-Type", std::move(content_type)},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Cache-Control", "no-store"}},
                    std::move(body)};
}

} // namespace

// The label is the whole request: it must carry the pin prefix (else 403), then name a pin still
// held (else 404). After that the source fixed by choose decides where the bytes come from.
Response pin::serve_pin(const Pins& pins, const AppState* state, std::string_view label) {
    if (label.size() < 4 || !label.starts_with("pin-"))
        return text_response(403, "pin images are served to pin windows only");
    auto pin = pins.get(label);
    if (!pin)
        return text_response(404, "pin closed");

    if (std::holds_alternative<Pin::Decoded>(pin->source)) {
        // Only this arm needs the library's state; the other two read the file directly and work
        // without it.
        if (!state || !state->large)
            return text_response(503, "app not ready");
        auto jpeg = state->large->get_or_make(pin->path.string(), pin->size,
                                              static_cast<std::uint64_t>(pin->mtime_ms), 4096, 2, false);
        if (!jpeg)
            return text_response(415, jpeg.error().text());
        return picture(std::move(*jpeg), "image/jpeg");
    }
    if (auto* e = std::get_if<Pin::Embedded>(&pin->source)) {
        auto bytes = read_exact(pin->path, e->offset, e->length);
        if (!bytes)
            return text_response(bytes.error().status, bytes.error().text);
        return picture(std::move(*bytes), "image/jpeg");
    }
    const auto& w = std::get<Pin::WholeFile>(pin->source);
    auto span = open_whole(pin->path);
    if (!span)
        return text_response(span.error().status, span.error().text);
    // The type was fixed when the pin was opened, while the length is the file's present one, from
    // fstat.
    return picture(std::move(*span), w.content_type);
}

} // namespace kesta::app
