#pragma once
// Epoch milliseconds as local civil time, and the day arithmetic the card scan's capture times use.
#include <cstdint>
#include <string>

namespace kesta::ingest {

struct LocalTime {
    std::int32_t year = 1970;
    std::uint32_t month = 1;  // 1..12
    std::uint32_t day = 1;    // 1..31
    std::uint32_t hour = 0;   // 0..23
    std::uint32_t minute = 0; // 0..59
    std::uint32_t second = 0; // 0..60
    friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// In the process's time zone; the UTC civil time when the system cannot convert the instant.
// −1 ms belongs to the second before the epoch.
LocalTime local_time(std::int64_t ms);
// "YYYY-MM-DD HH:MM:SS".
std::string time_text(const LocalTime& t);
// The local offset from UTC at the instant, in seconds; 0 when the system cannot tell.
std::int64_t utc_offset_s(std::int64_t ms);
// Days from 1970-01-01 in the proleptic Gregorian calendar; a day past the month's end runs on.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);
// The UTC civil time of whole seconds since the epoch (the inverse of days_from_civil).
LocalTime utc_civil(std::int64_t seconds);

} // namespace kesta::ingest
