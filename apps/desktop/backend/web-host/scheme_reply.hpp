#pragma once
// Hands a URI scheme's answer to an HTTP response: the scheme's own headers (the length is the
// server's), its bytes or its file span read on demand. Shared by serve mode and the window's media
// listener.
#include "schemes/schemes.hpp"

#include <httplib.h>

namespace kesta::app {

void send_scheme_answer(const httplib::Request& req, httplib::Response& res, Response answer);

// cpp-httplib answers a Range header it cannot read ("bytes=5-2", "bytes=abc") with a bare 416
// before any handler runs, while the schemes have a rule of their own for those (the whole file).
// Installs the server's error and post-routing hooks so that such a GET or HEAD reaches `handler`
// after all; answers the handler to register for the routes.
httplib::Server::Handler pass_unreadable_ranges(httplib::Server& server, httplib::Server::Handler handler);

} // namespace kesta::app
