#pragma once
// The road of one plug-in call: which plug-in calls (from the label of the calling web view, never
// from the page), whether it may, its window methods, its count of calls in flight, and its job on
// the library. Every failure is a PluginError that the page receives as the error object; a failed
// call logs nothing and sends no event.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/plugins/error.hpp"
#include "road/router.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace kesta::app::plugins {

class PluginsFeature;

using kesta::plugin::PluginError;

// A method's JSON result, or the raw bytes of files.read.
struct RawBytes {
    std::string data;
};
using CallAnswer = std::variant<json::Value, RawBytes>;

// The whole call, on the blocking pool that runs the command: a successful write sends
// "library-changed" once before this returns, and the call's slot is already given back then.
Result<CallAnswer, PluginError> plugin_call(PluginsFeature& feature, const CallContext& caller,
                                            std::string_view method, const json::Value& args);

// "window.show", "window.hide", "window.close" and "window.setTitle" on the caller's own window,
// with the page events that go with them; null on success.
Result<json::Value, PluginError> run_window_method(PluginsFeature& feature, const CallContext& caller,
                                                   std::string_view method, const json::Value& args);

// A title as a window may show it: control characters (U+0000–U+001F, U+007F–U+009F) dropped, at
// most 200 characters kept.
std::string clean_title(std::string_view title);

} // namespace kesta::app::plugins
