#pragma once
// Hands a URI scheme's answer to an HTTP response: the scheme's own headers (the length is the
// server's), its bytes or its file span read on demand. Shared by serve mode and the window's media
// listener.
#include "shell-core/schemes.hpp"

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace kesta::app {

void send_scheme_answer(const httplib::Request& req, httplib::Response& res, Response answer);

} // namespace kesta::app
