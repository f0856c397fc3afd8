#pragma once
// The sidecar writer of the "xmp-write" thread, bound to the library of the edit's context.
#include "desktop/shell_helpers.hpp"

namespace kesta::app {

// Writers whose switches come from Library::xmp_settings and whose writes run write_xmp_inner.
SidecarWriters library_sidecar_writers();

} // namespace kesta::app
