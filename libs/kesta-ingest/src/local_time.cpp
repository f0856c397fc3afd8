/*
 * Turns millisecond timestamps into calendar fields and text, and calendar dates into day numbers
 * counted from 1970-01-01. Local time comes from the system's time zone rules; when the system
 * cannot convert a value, the fields are computed as UTC and the offset is given as 0, so the two
 * answers still agree.
 */
#include <kesta/ingest/local_time.hpp>

#include <ctime>

#include <fmt/format.h>

namespace kesta::ingest {
namespace {

// Rounds down where plain division rounds toward zero, so times before 1970 fall in the right
// second and day: -1 ms over 1000 gives -1, not 0. The divisor must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool local_tm(std::int64_t ms, std::tm& out) {
    const std::int64_t s = floor_div(ms, 1000);
    const auto t = static_cast<std::time_t>(s);
    // Where time_t is narrower than 64 bits, a value that does not survive the cast is refused
    // rather than converted to a wrong date.
    if (static_cast<std::int64_t>(t) != s)
        return false;
    return ::localtime_r(&t, &out) != nullptr;
}

} // namespace

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and so day
    // 0.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - 400 * era;
    // (month + 9) mod 12, non-negative for any month the callers pass (1..12).
    const std::int64_t mp = ((month + 9) % 12 + 12) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
    return 146097 * era + doe - 719468;
}

// The inverse of days_from_civil, with the time of day split off first. For -1 the day is -1 and
// sod 86399, which gives 1969-12-31 23:59:59.
LocalTime utc_civil(std::int64_t seconds) {
    const std::int64_t days = floor_div(seconds, 86400);
    const std::int64_t sod = seconds - days * 86400;
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    LocalTime t;
    t.year = static_cast<std::int32_t>(y);
    t.month = static_cast<std::uint32_t>(m);
    t.day = static_cast<std::uint32_t>(d);
    t.hour = static_cast<std::uint32_t>(sod / 3600);
    t.minute = static_cast<std::uint32_t>(sod % 3600 / 60);
    t.second = static_cast<std::uint32_t>(sod % 60);
    return t;
}

LocalTime local_time(std::int64_t ms) {
    std::tm tm{};
    if (!local_tm(ms, tm))
        return utc_civil(floor_div(ms, 1000));
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = static_cast<std::uint32_t>(tm.tm_mon + 1);
    t.day = static_cast<std::uint32_t>(tm.tm_mday);
    t.hour = static_cast<std::uint32_t>(tm.tm_hour);
    t.minute = static_cast<std::uint32_t>(tm.tm_min);
    t.second = static_cast<std::uint32_t>(tm.tm_sec);
    return t;
}

std::string time_text(const LocalTime& t) {
    const std::string date = fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
    return fmt::format("{} {:02}:{:02}:{:02}", date, t.hour, t.minute, t.second);
}

std::int64_t utc_offset_s(std::int64_t ms) {
    std::tm tm{};
    if (!local_tm(ms, tm))
        return 0;
    // Seconds east of UTC at that very moment, daylight saving included, so it can differ between
    // two timestamps of one zone; UTC+7 gives 25200.
    return tm.tm_gmtoff;
}

} // namespace kesta::ingest
