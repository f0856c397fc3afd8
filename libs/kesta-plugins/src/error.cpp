/*
 * Builds plug-in errors from system error codes and turns each kind into the text shown for it.
 */
#include "kesta/plugins/error.hpp"

#include <fmt/format.h>

namespace kesta::plugin {

PluginError PluginError::from(std::error_code ec) {
    return core(fmt::format("io: {}", ec.message()));
}

std::string PluginError::text() const {
    switch (kind) {
    case ErrorKind::PermissionDenied:
        return fmt::format("permission denied: {}", detail);
    case ErrorKind::Invalid:
        return fmt::format("invalid: {}", detail);
    case ErrorKind::NotFound:
        // Any detail is left out.
        return "not found";
    case ErrorKind::Limit:
        return fmt::format("limit: {}", detail);
    case ErrorKind::Core:
        return fmt::format("core: {}", detail);
    }
    // Reached only if kind holds a value outside the enumerators.
    return fmt::format("core: {}", detail);
}

} // namespace kesta::plugin
