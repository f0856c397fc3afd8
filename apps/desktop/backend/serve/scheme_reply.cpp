/*
 * Copies a scheme's status and headers into the HTTP response, then attaches the body in one of
 * two ways. Bytes in memory are set at once; a file span is opened here and read piece by piece as
 * the server asks for it.
 */
#include "serve/scheme_reply.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/handles.hpp"

#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace kesta::app {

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
        res.set_content(reinterpret_cast<const char*>(bytes->data()), bytes->size(), content_type);
        return;
    }
    const FileSpan& span = std::get<FileSpan>(answer.body);
    // The provider runs after this function has returned, so its shared ownership keeps the
    // descriptor open until the last copy of the lambda is gone.
    auto fd = std::make_shared<UniqueFd>(::open(span.path.c_str(), O_RDONLY | O_CLOEXEC));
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
                                 // Offsets count from the start of the span: with base 1000,
                                 // offset 65536 reads at file position 66536. A short read is
                                 // fine, as the next call continues after the bytes written.
                                 ssize_t got = ::pread(fd->get(), buf, n, static_cast<off_t>(base + offset));
                                 // Zero means the file ended before the span did; the announced
                                 // length can't be met, so the transfer is broken off.
                                 if (got <= 0)
                                     return false;
                                 return sink.write(buf, static_cast<std::size_t>(got));
                             });
}

} // namespace kesta::app
