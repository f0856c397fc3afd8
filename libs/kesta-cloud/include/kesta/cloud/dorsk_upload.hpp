#pragma once
// The unit of an upload list, and the key that tells which tickets may share one batch request.
#include "kesta/cloud/dorsk_upload_records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta::cloud {

// A single body, and each part of a batch, is at most 8 MiB.
inline constexpr std::size_t kMaxUploadBody = 8 * 1024 * 1024;
// Milliseconds of life a ticket must have left at the start of an upload, and at each attempt.
inline constexpr std::int64_t kTicketStartMargin = 60'000;
inline constexpr std::int64_t kTicketAttemptMargin = 30'000;

// One body to put to its ticket; both are the caller's and must outlive the upload call.
struct UploadTask {
    const Upload* upload = nullptr;
    std::span<const std::uint8_t> body;
};

// What the service wrote into a ticket: the photo ("p") and its version ("v", none when missing or
// not a 64-bit integer). Tickets with equal keys may travel in one batch.
struct TicketKey {
    std::string p;
    std::optional<std::int64_t> v;
    friend bool operator==(const TicketKey&, const TicketKey&) = default;
};

// The key of the url's last segment: its part before the first "." as unpadded URL-safe Base64 of a
// JSON object with a string "p"; none otherwise.
std::optional<TicketKey> ticket_key(std::string_view url);

} // namespace kesta::cloud
