/*
 * Binds one global shortcut through keybinder and runs a callback for each press. Registering,
 * unregistering and asking all go through on_main, which blocks the caller until the main thread
 * has the result, so bound_ needs no lock. start_shortcut_service only hands the hotkey to the
 * App; the keys are grabbed once register_key is called.
 */
#include "gtk/capture_hotkey.hpp"

#include "capture/feature.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <keybinder.h>

#include <future>
#include <memory>

namespace kesta::app::gtk {

namespace {

// Keybinder and GDK belong to the main thread; a caller elsewhere waits for it there.
template <class F>
auto on_main(F&& f) -> decltype(f()) {
    if (g_main_context_is_owner(g_main_context_default()))
        return f();
    using R = decltype(f());
    // The call lives on this stack frame and is passed by address, which holds because
    // answer.get() waits until the callback has run. The main thread must not itself be waiting
    // for this caller, or neither goes on.
    struct Call {
        F f;
        std::promise<R> done;
    } call{std::forward<F>(f), {}};
    auto answer = call.done.get_future();
    g_main_context_invoke(
        nullptr,
        +[](gpointer p) -> gboolean {
            auto* c = static_cast<Call*>(p);
            c->done.set_value(c->f());
            return G_SOURCE_REMOVE;
        },
        &call);
    return answer.get();
}

bool x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

} // namespace

KeybinderHotkey::KeybinderHotkey(std::function<void()> on_press) : on_press_(std::move(on_press)) {}

// Keybinder holds a bare pointer to this object, so the binding has to go first.
KeybinderHotkey::~KeybinderHotkey() {
    (void)unregister_key();
}

bool KeybinderHotkey::registered() const {
    return on_main([this] { return bound_; });
}

Result<void, std::string> KeybinderHotkey::register_key() {
    return on_main([this]() -> Result<void, std::string> {
        if (bound_)
            return {};
        if (!x11_display())
            return fail(std::string("global shortcuts need X11"));
        // The static runs keybinder_init once, and only after the display has proved to be X11.
        static const bool initialised = (keybinder_init(), true);
        (void)initialised;
        auto handler = +[](const char*, void* p) {
            auto* self = static_cast<KeybinderHotkey*>(p);
            if (self->on_press_)
                self->on_press_();
        };
        if (!keybinder_bind(kCaptureKeys, handler, this))
            return fail(std::string("Ctrl+Alt+E is taken by another program"));
        bound_ = true;
        return {};
    });
}

Result<void, std::string> KeybinderHotkey::unregister_key() {
    return on_main([this]() -> Result<void, std::string> {
        if (bound_)
            keybinder_unbind_all(kCaptureKeys);
        bound_ = false;
        return {};
    });
}

Result<void, std::string> start_shortcut_service(App& app, std::weak_ptr<capture::CaptureFeature> feature) {
    app.manage(std::static_pointer_cast<CaptureHotkey>(std::make_shared<KeybinderHotkey>([feature] {
        // The weak pointer does not keep the feature alive; a press after it is gone does nothing.
        if (auto f = feature.lock())
            f->on_shortcut();
    })));
    return {};
}

} // namespace kesta::app::gtk
