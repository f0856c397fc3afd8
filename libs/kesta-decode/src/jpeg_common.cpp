/*
 * Puts our handlers on libjpeg's standard error manager and finds the enclosing ErrorMgr again
 * from the err pointer. Both on_error_exit and fatal store a text, then jump back into guarded().
 */
#include "jpeg_common.hpp"

#include <cstring>

namespace kesta::decode::jpeg::detail {
namespace {

ErrorMgr& mgr(j_common_ptr cinfo) {
    return *reinterpret_cast<ErrorMgr*>(cinfo->err);
}

void on_error_exit(j_common_ptr cinfo) {
    ErrorMgr& err = mgr(cinfo);
    (*cinfo->err->format_message)(cinfo, err.message);
    // libjpeg requires that error_exit does not return. The jump is valid only while the guarded()
    // call that set it is running.
    std::longjmp(err.jump, 1);
}

void on_emit_message(j_common_ptr cinfo, int level) {
    // Level -1 is a warning (damaged but decodable data); higher levels are traces.
    if (level < 0) {
        ErrorMgr& err = mgr(cinfo);
        ++err.warnings;
        ++cinfo->err->num_warnings;
    }
}

void on_output_message(j_common_ptr) {}

} // namespace

jpeg_error_mgr* install_errors(ErrorMgr& err) {
    jpeg_error_mgr* pub = jpeg_std_error(&err.pub);
    pub->error_exit = on_error_exit;
    pub->emit_message = on_emit_message;
    pub->output_message = on_output_message;
    return pub;
}

void fatal(j_common_ptr cinfo, const char* text) {
    ErrorMgr& err = mgr(cinfo);
    std::snprintf(err.message, sizeof err.message, "%s", text);
    std::longjmp(err.jump, 1);
}

} // namespace kesta::decode::jpeg::detail
