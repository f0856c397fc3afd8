#pragma once
// How a command's reply goes back over a script-message handler with replies: the envelope
// {ok, value} or {ok:false, error} as a JavaScript value, or an ArrayBuffer in place of the
// envelope for a byte answer. Both of the shell's channels answer this way.
#include "kesta/app/main_loop.hpp"
#include "road/responder.hpp"

#include <webkit2/webkit2.h>

namespace kesta::app::gtk {

// A reply the page waits for. Holds its own references until it is answered, once.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;

    static PendingReply hold(WebKitScriptMessageReply* reply, JSCValue* message) {
        return {webkit_script_message_reply_ref(reply),
                JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
    }
};

// Delivers the reply on the loop thread (at once when called there); a loop that has ended drops
// it with its page.
void answer(MainLoop& loop, PendingReply pending, Reply reply);

} // namespace kesta::app::gtk
