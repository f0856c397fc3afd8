#pragma once
// Desktop notifications through the freedesktop notification service (libnotify).
#include "kesta/base/result.hpp"

#include <string>
#include <string_view>

namespace kesta::platform {

// Shows one notification with a title and a body; the error is the service's message.
Result<void, std::string> show_notification(std::string_view title, std::string_view body);

} // namespace kesta::platform
