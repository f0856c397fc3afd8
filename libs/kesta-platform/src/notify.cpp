/*
 * Shows a desktop notification through libnotify and returns the error text if that fails. The
 * library is initialised on the first call and the result is kept, so a failed start is not tried
 * again.
 */
#include "kesta/platform/notify.hpp"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>

namespace kesta::platform {

Result<void, std::string> show_notification(std::string_view title, std::string_view body) {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = notify_init("Zelvik Kesta"); });
    if (!ready)
        return fail(std::string("notifications unavailable"));
    // A string_view need not end in a null character, which the C calls require.
    const std::string t(title), b(body);
    std::unique_ptr<NotifyNotification, void (*)(NotifyNotification*)> n(
        notify_notification_new(t.c_str(), b.c_str(), nullptr),
        [](NotifyNotification* p) { g_object_unref(p); });
    if (!n)
        return fail(std::string("notifications unavailable"));
    GError* err = nullptr;
    if (!notify_notification_show(n.get(), &err)) {
        std::string text = err && err->message ? err->message : "notifications unavailable";
        if (err)
            g_error_free(err);
        return fail(std::move(text));
    }
    return {};
}

} // namespace kesta::platform
