#pragma once
// Answer bodies sent as they are. cpp-httplib Brotli-compresses every text answer it holds in
// memory, at the encoder's highest quality and again on every request: about a second of processor
// time for each of the interface's larger scripts. The interface's files are stored compressed
// already, and the other answers are small, so the server hands them over unchanged.
#include <httplib.h>

#include <string>
#include <string_view>

namespace kesta::app {

// `body` as the answer, never re-encoded by the server.
void set_body_as_is(httplib::Response& res, std::string body, const std::string& content_type);
// The same for bytes that live as long as the program (the embedded interface).
void set_static_body_as_is(httplib::Response& res, std::string_view body, const std::string& content_type);

// True when an Accept-Encoding value takes "br" (a q of 0 refuses it).
bool accepts_brotli(std::string_view accept_encoding);

} // namespace kesta::app
