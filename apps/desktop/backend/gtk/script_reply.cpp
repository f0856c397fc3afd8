#include "gtk/script_reply.hpp"

#include "web-host/page_protocol.hpp"

#include "kesta/base/base64.hpp"
#include "kesta/base/json_value.hpp"

#include <string>
#include <vector>

namespace kesta::app::gtk {

namespace {

void release(PendingReply r, JSCValue* value) {
    webkit_script_message_reply_return_value(r.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(r.reply);
    g_object_unref(r.ctx);
}

} // namespace

void answer(MainLoop& loop, PendingReply r, Reply reply) {
    // A byte answer travels as base64 in the envelope's "bytes": an ArrayBuffer handed to the reply
    // reaches the page as an empty object, so the page side turns the text back into one.
    std::string text;
    if (reply.ok && reply.bytes) {
        json::Object env;
        env.emplace("ok", true);
        env.emplace("bytes", base64_encode(*reply.bytes));
        text = json::write_value(json::Value(std::move(env)));
    } else {
        text = json::write_value(envelope(std::move(reply)));
    }
    auto deliver = [r, text] { release(r, jsc_value_new_from_json(r.ctx, text.c_str())); };
    if (loop.is_loop_thread())
        deliver();
    else
        loop.post(deliver); // a loop that has ended drops the answer with its page
}

} // namespace kesta::app::gtk
