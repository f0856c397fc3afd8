#include "gtk/script_reply.hpp"

#include "web-host/page_protocol.hpp"

#include <memory>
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
    if (reply.ok && reply.bytes) {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(*reply.bytes));
        auto deliver = [r, bytes] {
            // The ArrayBuffer owns its copy of the bytes until JavaScript lets it go.
            auto* held = new std::vector<std::uint8_t>(std::move(*bytes));
            held->reserve(1); // never a null data pointer, even for no bytes
            JSCValue* value = jsc_value_new_array_buffer(
                r.ctx, held->data(), held->size(),
                [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, held);
            release(r, value);
        };
        if (loop.is_loop_thread())
            deliver();
        else
            loop.post(deliver);
        return;
    }
    std::string text = json::write_value(envelope(std::move(reply)));
    auto deliver = [r, text] { release(r, jsc_value_new_from_json(r.ctx, text.c_str())); };
    if (loop.is_loop_thread())
        deliver();
    else
        loop.post(deliver); // a loop that has ended drops the answer with its page
}

} // namespace kesta::app::gtk
