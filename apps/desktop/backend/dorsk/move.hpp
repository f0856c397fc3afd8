#pragma once
// Keeps the current library's stored service addresses in line with the client: a server move the
// client followed, and albums still at the service's legacy address while the account lives at a
// studio address. Cheap when there is nothing to do; runs wherever the paired account is read.
#include "kesta/cloud/dorsk_client.hpp"

#include <optional>

namespace kesta::app::dorsk {
class DorskFeature;
} // namespace kesta::app::dorsk

namespace kesta::app::dorsk_move {

inline constexpr std::string_view kLogTarget = "zelvik_kesta_lib::dorsk_move";

// Never fails: what it cannot do is logged and left for the next sync (the note goes back to the
// client, the legacy key leaves the done set). When anything changed, "dorsk-account-changed" then
// "dorsk-albums-changed" go to every window.
void sync(const dorsk::DorskFeature& feature, cloud::DorskClient& client,
          const std::optional<cloud::PairedAccount>& account);

} // namespace kesta::app::dorsk_move
