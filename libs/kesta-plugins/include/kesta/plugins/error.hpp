#pragma once
// The one error of plug-in work: five kinds, each with the display text that callers show or store.
#include <string>
#include <system_error>

namespace kesta::core {
class CoreError;
}

namespace kesta::plugin {

enum class ErrorKind { PermissionDenied, Invalid, NotFound, Limit, Core };

struct PluginError {
    ErrorKind kind = ErrorKind::Invalid;
    std::string detail; // empty for NotFound

    static PluginError permission_denied(std::string detail) {
        return {ErrorKind::PermissionDenied, std::move(detail)};
    }
    static PluginError invalid(std::string detail) { return {ErrorKind::Invalid, std::move(detail)}; }
    static PluginError not_found() { return {ErrorKind::NotFound, {}}; }
    static PluginError limit(std::string detail) { return {ErrorKind::Limit, std::move(detail)}; }
    static PluginError core(std::string detail) { return {ErrorKind::Core, std::move(detail)}; }
    // A system I/O failure: core, "io: " and the system's own text.
    static PluginError from(std::error_code ec);
    // A library failure: invalid keeps the text of an invalid argument, not found drops the text
    // (a plug-in learns nothing of what is missing), every other kind is core with the display text.
    static PluginError from(const core::CoreError& e);

    // "permission denied: {}", "invalid: {}", "not found", "limit: {}", "core: {}".
    std::string text() const;

    friend bool operator==(const PluginError&, const PluginError&) = default;
};

} // namespace kesta::plugin
