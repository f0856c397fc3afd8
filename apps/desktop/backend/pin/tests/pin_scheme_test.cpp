/*
 * Requests pin pictures through a scheme router under various window labels and compares status,
 * body and headers with what each label's record should give. `PinRouter` ties the router's
 * `pin_pictures` callback to `serve_pin`, so a request travels from label to record in the shared
 * `Pins` and on to the source that record names. `sent_body` turns an in-memory body or a file
 * span into one comparable string. The pins and the library state are looked up at request time,
 * so a test may insert, forget or lock between two requests.
 */
#include "pin/scheme.hpp"
#include "pin/state.hpp"
#include "scheme_test_support.hpp"

#include <memory>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace kesta::app;
using namespace kesta::app::testing;

namespace {

// The body as the transport sends it: a whole file comes as a span of the opened file.
std::string sent_body(const Response& r) {
    const auto* span = std::get_if<FileSpan>(&r.body);
    if (!span)
        return r.text();
    // A large span is named by its length alone, so the 400 MiB sparse file of pin-7 is never read
    // into memory here.
    if (span->length > 1024)
        return "<" + std::to_string(span->length) + " bytes>";
    std::string out(span->length, '\0');
    EXPECT_EQ(::pread(span->file->get(), out.data(), out.size(), static_cast<off_t>(span->offset)),
              static_cast<ssize_t>(out.size()));
    return out;
}

// The scheme router as a transport builds it, serving `pins` over the world's state as it is at
// each request.
struct PinRouter {
    PinRouter(SchemeWorld& w, std::shared_ptr<Pins> pins)
        : router(w.app, w.blocking, options(w, std::move(pins))) {}
    static SchemeRouter::Options options(SchemeWorld& w, std::shared_ptr<Pins> pins) {
        SchemeRouter::Options o;
        // The callback shares ownership of `pins` but holds the world by reference, so the world
        // must be declared before the router and outlive it.
        o.pin_pictures = [&w, pins = std::move(pins)](std::string_view label) {
            return pin::serve_pin(*pins, w.app.state<AppState>().get(), label);
        };
        return o;
    }
    SchemeRouter router;
};

} // namespace

TEST(PinScheme, Sources) {
    SchemeWorld w;
    w.open();
    auto pins = std::make_shared<Pins>();
    PinRouter served(w, pins);
    write_file(w.photos / "a.gif", "GIF89a");
    write_file(w.photos / "raw.bin", "headerJPEGtail");
    write_file(w.photos / "short.bin", "abc");
    write_file(w.photos / "p.jpg", "x");
    pins->insert("pin-1", Pin{Pin::WholeFile{"image/gif"}, w.photos / "a.gif"});
    // "header" fills bytes 0 to 5, so offset 6 with length 4 cuts out exactly "JPEG".
    pins->insert("pin-2", Pin{Pin::Embedded{6, 4}, w.photos / "raw.bin"});
    // The range asks for 10 bytes from offset 2 of a 3-byte file; one byte is there, so the answer
    // is an error and not a shortened picture.
    pins->insert("pin-3", Pin{Pin::Embedded{2, 10}, w.photos / "short.bin"});
    pins->insert("pin-4", Pin{Pin::Decoded{}, w.photos / "p.jpg", "p", 1, 0});
    pins->insert("pin-5", Pin{Pin::WholeFile{"image/png"}, w.photos / "missing.png"});
    pins->insert("pin-6", Pin{Pin::Decoded{}, w.photos / "p.bad", "p", 1, 0});
    {
        kesta::UniqueFd fd(::open((w.photos / "huge.png").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        // Sparse: the largest file a pin gives the page whole, which is streamed, never read in.
        ASSERT_EQ(::ftruncate(fd.get(), 419'430'400), 0);
    }
    pins->insert("pin-7", Pin{Pin::WholeFile{"image/png"}, w.photos / "huge.png"});
    write_file(w.photos / "p.bad", "x");

    struct Case {
        const char* label;
        int status;
        std::string body;
        std::string type;
    } cases[] = {
        {"pin-1", 200, "GIF89a", "image/gif"},
        {"pin-2", 200, "JPEG", "image/jpeg"},
        {"pin-3", 500, "failed to fill whole buffer", "text/plain; charset=utf-8"},
        {"pin-4", 200, "JPEG 4096", "image/jpeg"},
        {"pin-5", 404, "No such file or directory (os error 2)", "text/plain; charset=utf-8"},
        {"pin-6", 415, "no embedded preview", "text/plain; charset=utf-8"},
        {"pin-7", 200, "<419430400 bytes>", "image/png"},
        {"pin-9", 404, "pin closed", "text/plain; charset=utf-8"},
        {"main", 403, "pin images are served to pin windows only", "text/plain; charset=utf-8"},
        {"pin", 403, "pin images are served to pin windows only", "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Response r = get(served.router, "pin", c.label, "pin://localhost/img");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(sent_body(r), c.body);
        EXPECT_EQ(r.header("Content-Type"), c.type);
        if (c.status == 200) {
            EXPECT_EQ(r.header("Cache-Control"), "no-store");
            EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        }
    }
    // Two `Decoded` pins were requested but one decode is recorded: pin-4's. The whole files and
    // the embedded range went past the decoder.
    EXPECT_EQ(w.take_decodes(), std::vector<std::string>{"large 4096"});
    Response whole = get(served.router, "pin", "pin-7", "pin://localhost/img");
    const auto* span = std::get_if<FileSpan>(&whole.body);
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(span->offset, 0u);
    EXPECT_EQ(span->length, 419'430'400u);
    ASSERT_TRUE(span->file && *span->file);

    // The lock comes last because pin-1, which answered 200 above, is refused with 423 once it is
    // set.
    auto lock = AppLock::load(w.dir / "app-lock.json");
    w.app.manage(lock);
    lock->set_locked(true);
    EXPECT_EQ(get(served.router, "pin", "pin-1", "pin://localhost/img").status, 423);
}

TEST(PinScheme, WithoutStates) {
    SchemeWorld w;
    // A router no pin feature serves through.
    EXPECT_EQ(get(w.router, "pin", "pin-1", "pin://localhost/img").text(), "pins unavailable");
    auto pins = std::make_shared<Pins>();
    PinRouter served(w, pins);
    // The world was never opened, so there is no library state for a `Decoded` pin. Once the
    // record is forgotten the same request says "pin closed", which shows that the missing record
    // is reported ahead of the missing state.
    pins->insert("pin-1", Pin{Pin::Decoded{}, w.dir / "x.jpg", "x", 1, 0});
    EXPECT_EQ(get(served.router, "pin", "pin-1", "pin://localhost/img").text(), "app not ready");
    pins->forget("pin-1");
    EXPECT_EQ(get(served.router, "pin", "pin-1", "pin://localhost/img").text(), "pin closed");
}
