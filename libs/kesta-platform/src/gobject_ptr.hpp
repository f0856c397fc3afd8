// Ownership of GObject references, for the sources that hold GLib objects.
#pragma once

#include <glib-object.h>

#include <memory>

namespace kesta::platform {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p)
            g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace kesta::platform
