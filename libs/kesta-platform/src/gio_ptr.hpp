/*
 * Gives each kind of GLib memory its matching release call through unique_ptr deleters: errors,
 * object references and g_malloc'd strings.
 */
#pragma once
// Owning pointers for the GLib objects the GIO wrappers hold.
#include <gio/gio.h>

#include <memory>
#include <string>

namespace kesta::platform::gio {

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(void* o) const { g_object_unref(o); }
};
struct Free {
    void operator()(char* s) const { g_free(s); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using FilePtr = std::unique_ptr<GFile, ObjectUnref>;
using CharPtr = std::unique_ptr<char, Free>;
// Holds one reference, dropped on destruction; a borrowed pointer needs g_object_ref first.
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Copies the text, so the result outlives the error.
inline std::string message_of(const GError* e, const char* fallback) {
    return e && e->message ? std::string(e->message) : std::string(fallback);
}

} // namespace kesta::platform::gio
