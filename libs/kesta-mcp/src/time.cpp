/*
 * Turns milliseconds since 1970 into a UTC timestamp by integer arithmetic alone, dropping the
 * fraction of a second.
 */
#include "kesta/mcp/read_tools.hpp"

#include <fmt/format.h>

namespace kesta::mcp {

namespace {

// Plain division rounds towards zero, which is wrong before 1970: -1 ms must fall in second -1 and
// print as 1969-12-31T23:59:59Z, not as second 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0))
        --q;
    return q;
}

} // namespace

std::string iso_utc(std::int64_t ms) {
    const std::int64_t s = floor_div(ms, 1000);
    const std::int64_t d = floor_div(s, 86400);
    const std::int64_t r = s - 86400 * d;
    // Days to a civil date by 400-year eras, the year starting on 1 March.
    const std::int64_t z = d + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t e = z - 146097 * era;
    const std::int64_t y = (e - e / 1460 + e / 36524 - e / 146096) / 365;
    const std::int64_t n = e - (365 * y + y / 4 - y / 100);
    const std::int64_t mp = (5 * n + 2) / 153;
    const std::int64_t day = n - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February end a year that began the March before, so they take the next number:
    // day 0 gives y 369, era 4 and month 1, hence 369 + 1600 + 1 = 1970.
    const std::int64_t year = y + 400 * era + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, r / 3600, r % 3600 / 60,
                       r % 60);
}

} // namespace kesta::mcp
