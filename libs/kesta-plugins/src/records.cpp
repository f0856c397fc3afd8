/*
 * Looks up permission names, answers whether a manifest asks for a permission, and builds the
 * error records handed to callers.
 */
#include "kesta/plugins/records.hpp"

#include "kesta/base/product.hpp"

#include <algorithm>

namespace kesta::plugin {

// Returns an empty view for a value that is not in the JSON enum table.
std::string_view permission_name(Permission p) {
    for (const auto& v : json::Enum<Permission>::variants)
        if (v.value == p)
            return v.name;
    return {};
}

bool PluginManifest::asks(Permission p) const {
    return std::find(permissions.begin(), permissions.end(), p) != permissions.end();
}

// For NotFound the detail is dropped, whatever the caller passed.
PluginErrorRecord plugin_error_record(PluginErrorCode code, std::string detail) {
    if (code == PluginErrorCode::NotFound)
        return {code, std::nullopt};
    return {code, std::move(detail)};
}

PluginErrorRecord locked_error_record() {
    return {PluginErrorCode::Locked, std::string(kLockedText)};
}

} // namespace kesta::plugin
