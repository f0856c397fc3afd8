#pragma once
// Access to the Dorsk service for commands, jobs and threads: the shared client with the paired
// account, the name this computer pairs under, and the studio-name refresh.
#include "library/early_states.hpp"
#include "road/refusal.hpp"

#include "kesta/base/result.hpp"
#include "kesta/cloud/dorsk_client.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::app::dorsk {

class DorskFeature;

inline constexpr std::string_view kLogTarget = "zelvik_kesta_lib::dorsk";

struct Paired {
    std::shared_ptr<cloud::DorskClient> client;
    cloud::PairedAccount account;
};

// The client with the account as read, after a server move noted by the client has been followed
// in the current library; dorsk_not_paired without a pairing, the display text when it cannot be
// read.
Result<Paired, Failure> paired_client(const DorskFeature& feature);
// The form the upload paths call; the same as paired_client.
Result<Paired, Failure> sending_client(const DorskFeature& feature);

// "Zelvik Ateln – {HOST}", untrimmed, or the machine's host name when HOST is not set; "Zelvik
// Ateln" when the value is blank. `host_name` stands in for gethostname() in tests.
std::string default_device_name(const std::function<std::optional<std::string>()>& host_name = {});

// At most once a minute of the state's clock: a "dorsk-me" thread of the Dorsk feature asks the
// service for the studio and emits "dorsk-account-changed" when its name differs from `shown`.
// Never fails.
// Answers whether a thread was started.
bool refresh_studio_name(DorskFeature& feature, std::string_view shown);

} // namespace kesta::app::dorsk
