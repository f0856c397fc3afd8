// The "pin" job: the one picture of a pin window, chosen when the pin was opened.
#include "kesta/app/app.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/core/error.hpp"
#include "library/pins.hpp"
#include "library/state.hpp"
#include "schemes/http_range.hpp"
#include "schemes/schemes.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::app {

namespace {

// A whole pinned file is held in memory; past this it is refused rather than read.
constexpr std::uint64_t kPinWholeLimit = kMediaWholeLimit;

// Carries a failed read to serve_pin as the HTTP status and text to answer with, so the readers
// choose the status where the cause is known.
struct ReadFailure {
    int status;
    std::string text;
};

// A file that is gone becomes 404; other I/O errors become 500.
ReadFailure io_failure(core::IoError e) {
    bool missing = e.code == std::errc::no_such_file_or_directory;
    return {missing ? 404 : 500, e.text()};
}

// Exactly `length` bytes at `offset`; a file that ends first is an error.
Result<std::vector<std::uint8_t>, ReadFailure> read_exact(const std::filesystem::path& path,
                                                          std::uint64_t offset, std::uint64_t length) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(io_failure(core::IoError::last_os()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(io_failure(core::IoError::last_os()));
    // Checked before allocating: a stale record must not ask for more than the file holds.
    auto size = static_cast<std::uint64_t>(st.st_size);
    // Written as a subtraction because offset + length could overflow. With a size of 1000, offset
    // 900 and length 200, 200 exceeds the 100 bytes left and the read is refused. The first test
    // keeps size - offset from wrapping.
    if (offset > size || length > size - offset)
        return fail(io_failure(core::IoError::unexpected_eof()));
    // The inclusive end below would be offset - 1 for an empty span, which wraps around at offset
    // 0.
    if (length == 0)
        return std::vector<std::uint8_t>{};
    auto bytes = read_span(fd.get(), offset, offset + length - 1);
    if (!bytes)
        return fail(io_failure(core::IoError::os(bytes.error())));
    // The file can be cut short between fstat and the read; part of a picture is refused, not sent
    // as if it were whole.
    if (bytes->size() != length)
        return fail(io_failure(core::IoError::unexpected_eof()));
    return std::move(*bytes);
}

// The size from fstat refuses a large file before its bytes are read, and the length of what was
// read is checked again afterwards. A file that shrank in between is returned at its new length.
Result<std::vector<std::uint8_t>, ReadFailure> read_whole(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(io_failure(core::IoError::last_os()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(io_failure(core::IoError::last_os()));
    if (static_cast<std::uint64_t>(st.st_size) > kPinWholeLimit)
        return fail(ReadFailure{413, "file too large"});
    // One byte past the limit tells a file that grew since fstat.
    auto bytes = read_span(fd.get(), 0, kPinWholeLimit);
    if (!bytes)
        return fail(io_failure(core::IoError::os(bytes.error())));
    if (bytes->size() > kPinWholeLimit)
        return fail(ReadFailure{413, "file too large"});
    return std::move(*bytes);
}

// Pin pictures go out with no-store, unlike picture_response, which lets the client keep a copy.
Response picture(std::vector<std::uint8_t> bytes, std::string content_type) {
    return Response{200,
                    {{"Content-Type", std::move(content_type)},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Cache-Control", "no-store"}},
                    std::move(bytes)};
}

} // namespace

// The label alone selects the picture: it is the key into Pins, and nothing from the request URI
// reaches this function. Once Pins has no entry for the label, the answer is 404.
Response serve_pin(App& app, std::string_view label) {
    if (label.size() < 4 || !label.starts_with("pin-"))
        return text_response(403, "pin images are served to pin windows only");
    auto pins = app.state<Pins>();
    if (!pins)
        return text_response(503, "pins unavailable");
    auto pin = pins->get(label);
    if (!pin)
        return text_response(404, "pin closed");

    // The three kinds of source differ in how bytes are obtained: Decoded goes through the
    // large-picture cache, Embedded is a span copied out of a file, and WholeFile is sent as it
    // stands with its recorded type.
    if (auto* d = std::get_if<Pin::Decoded>(&pin->source)) {
        auto state = app.state<AppState>();
        if (!state || !state->large)
            return text_response(503, "app not ready");
        // The recorded size and time go to the cache with the path, as in ViewJob::run. 4096 is
        // the side, and 2 is the mode that size_bucket also gives previews.
        auto jpeg = state->large->get_or_make(d->path.string(), d->size,
                                              static_cast<std::uint64_t>(d->mtime_ms), 4096, 2, false);
        if (!jpeg)
            return text_response(415, jpeg.error().text());
        return picture(std::move(*jpeg), "image/jpeg");
    }
    if (auto* e = std::get_if<Pin::Embedded>(&pin->source)) {
        auto bytes = read_exact(e->path, e->offset, e->length);
        if (!bytes)
            return text_response(bytes.error().status, bytes.error().text);
        return picture(std::move(*bytes), "image/jpeg");
    }
    // Decoded and Embedded have returned by now. std::get throws if the source holds something
    // else, so a new kind of source needs its own branch above.
    const auto& w = std::get<Pin::WholeFile>(pin->source);
    auto bytes = read_whole(w.path);
    if (!bytes)
        return text_response(bytes.error().status, bytes.error().text);
    return picture(std::move(*bytes), w.content_type);
}

} // namespace kesta::app
