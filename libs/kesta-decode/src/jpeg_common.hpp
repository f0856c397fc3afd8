#pragma once
// What the decoder and the encoder share around libjpeg: an error manager that counts warnings
// and turns fatal errors into a jump back to the caller, and a guard for libjpeg calls.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace kesta::decode::jpeg::detail {

struct ErrorMgr {
    jpeg_error_mgr pub; // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    int warnings = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

// Points cinfo's err at `err` with our handlers: warnings are counted, nothing is printed, fatal
// errors keep libjpeg's text and jump back to the active guard.
jpeg_error_mgr* install_errors(ErrorMgr& err);

// Ends the current libjpeg call with our own text, as a fatal error would.
[[noreturn]] void fatal(j_common_ptr cinfo, const char* text);

// Runs body, which makes only libjpeg calls and holds no object with a destructor: a fatal error
// jumps out of it. False when one did; err.message then holds libjpeg's text.
template <class Body>
[[gnu::noinline]] bool guarded(ErrorMgr& err, Body&& body) {
    if (setjmp(err.jump))
        return false;
    body();
    return true;
}

} // namespace kesta::decode::jpeg::detail
