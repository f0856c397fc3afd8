/*
 * Turns a plug-in error into the JSON object a page receives: the kind becomes a record code, the
 * record is written as JSON, and an object built by hand takes its place if that fails.
 */
#include "plugins/errors.hpp"

#include "kesta/base/json.hpp"
#include "kesta/plugins/records.hpp"

namespace kesta::app::plugins {

namespace {

// Core leaves the switch and shares the last return with any value outside the listed kinds, so
// the function has an answer for every input.
kesta::plugin::PluginErrorCode code_of(kesta::plugin::ErrorKind kind) {
    using kesta::plugin::ErrorKind;
    using kesta::plugin::PluginErrorCode;
    switch (kind) {
    case ErrorKind::PermissionDenied:
        return PluginErrorCode::PermissionDenied;
    case ErrorKind::Invalid:
        return PluginErrorCode::Invalid;
    case ErrorKind::NotFound:
        return PluginErrorCode::NotFound;
    case ErrorKind::Limit:
        return PluginErrorCode::Limit;
    case ErrorKind::Core:
        break;
    }
    return PluginErrorCode::Core;
}

} // namespace

json::Value err_json(const kesta::plugin::PluginError& error) {
    auto written = json::to_value(kesta::plugin::plugin_error_record(code_of(error.kind), error.detail));
    if (written)
        return std::move(*written);
    // Built from plain values without the record writer that has just failed, so the page still
    // gets a code and a message.
    json::Object fallback;
    fallback["code"] = json::Value("core");
    fallback["message"] = json::Value(error.text());
    return json::Value(std::move(fallback));
}

json::Value inspector_disabled() {
    json::Object o;
    o["code"] = json::Value("inspectorDisabled");
    o["message"] = json::Value("plugin inspector blocks are disabled in this version");
    return json::Value(std::move(o));
}

} // namespace kesta::app::plugins
