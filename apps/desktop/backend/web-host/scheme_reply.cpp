#include "web-host/scheme_reply.hpp"

#include "web-host/http_body.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/handles.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace kesta::app {

namespace {

// The request a route handler is running on this thread, until its answer has been written.
thread_local const httplib::Request* tl_routed = nullptr;

} // namespace

void send_scheme_answer(const httplib::Request& req, httplib::Response& res, Response answer) {
    // The scheme has answered the Range itself; the server must not cut the body again.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.status = answer.status;
    std::string content_type = "application/octet-stream";
    for (const auto& [k, v] : answer.headers) {
        if (ascii_iequals(k, "Content-Type"))
            content_type = v;
        else if (!ascii_iequals(k, "Content-Length"))
            res.set_header(k, v);
    }
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&answer.body)) {
        set_body_as_is(res, std::string(bytes->begin(), bytes->end()), content_type);
        return;
    }
    const FileSpan& span = std::get<FileSpan>(answer.body);
    std::shared_ptr<const UniqueFd> fd = span.file;
    if (!fd || !*fd)
        fd = std::make_shared<const UniqueFd>(::open(span.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!*fd) {
        res.status = 500;
        res.set_header("Cache-Control", "no-store");
        res.set_content("the file can not be read", "text/plain; charset=utf-8");
        return;
    }
    const std::uint64_t base = span.offset;
    res.set_content_provider(span.length, content_type,
                             [fd, base](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 char buf[64 * 1024];
                                 std::size_t n = std::min(length, sizeof buf);
                                 const auto got = pread_full(fd->get(), buf, n, base + offset);
                                 if (!got || *got == 0)
                                     return false;
                                 return sink.write(buf, *got);
                             });
}

httplib::Server::Handler pass_unreadable_ranges(httplib::Server& server, httplib::Server::Handler handler) {
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([handler](const httplib::Request& req, httplib::Response& res) {
            // Only the library's own refusal is taken back: it alone comes before any route ran.
            if (res.status != 416 || tl_routed == &req || (req.method != "GET" && req.method != "HEAD"))
                return httplib::Server::HandlerResponse::Unhandled;
            // What the library managed to read of the header must not cut the answer either.
            const_cast<httplib::Request&>(req).ranges.clear();
            res = httplib::Response();
            res.version = "HTTP/1.1";
            tl_routed = &req;
            handler(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response&) { tl_routed = nullptr; });
    return [handler](const httplib::Request& req, httplib::Response& res) {
        tl_routed = &req;
        handler(req, res);
    };
}

} // namespace kesta::app
