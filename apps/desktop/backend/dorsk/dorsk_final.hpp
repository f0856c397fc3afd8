#pragma once
// The Dorsk commands of an album's conversation and of the finished-photo review: the messages,
// the news the notifier reads from the change cache, the client's evidence pictures, the review
// itself (read, send, reopen, log) and the delivery folders' summary.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

namespace dorsk {
class DorskFeature;
}

// Declares and registers them in the Dorsk family (register_dorsk_commands calls it).
Result<void, std::string> register_dorsk_final_commands(CommandRouter& router, dorsk::DorskFeature& feature);

} // namespace kesta::app
