/*
 * Checks the calendar arithmetic by itself first, then the conversion of millisecond times in a
 * few named time zones. ScopedTz sets the zone for each block, so the results do not depend on the
 * machine's own setting.
 */
#include "card_builder.hpp"

#include <kesta/ingest/local_time.hpp>

#include <gtest/gtest.h>

namespace kesta::ingest {
namespace {

using testing::ScopedTz;

TEST(LocalTime, DaysFromCivilFollowsTheProlepticCalendar) {
    struct Case {
        std::int64_t y, m, d, days;
    };
    // A day past the end of its month simply counts on: 30 February 2024 gives 19783, the same as
    // 1 March.
    const Case cases[] = {{1970, 1, 1, 0},       {1969, 12, 31, -1},   {2000, 3, 1, 11017},
                          {2000, 2, 29, 11016},  {1900, 3, 1, -25508}, {2024, 2, 30, 19783},
                          {1600, 1, 1, -135140}, {2200, 12, 31, 84370}};
    for (const auto& c : cases) {
        EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        // Such a day cannot come back as it went in, so February days after the 28th skip the
        // return trip.
        if (c.d <= 28 || c.m != 2) {
            EXPECT_EQ(utc_civil(c.days * 86400),
                      (LocalTime{static_cast<std::int32_t>(c.y), static_cast<std::uint32_t>(c.m),
                                 static_cast<std::uint32_t>(c.d), 0, 0, 0}));
        }
    }
}

TEST(LocalTime, ConvertsInTheProcessTimeZone) {
    {
        ScopedTz tz("UTC");
        for (std::int64_t ms : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1714558830999},
                                std::int64_t{-86400000}, std::int64_t{7289654399000}}) {
            EXPECT_EQ(utc_offset_s(ms), 0);
            // Times before 1970 must round down. For -1 ms, (-1 - 999) / 1000 is -1 second,
            // whereas -1 / 1000 would give 0.
            EXPECT_EQ(local_time(ms), utc_civil(ms >= 0 ? ms / 1000 : (ms - 999) / 1000)) << ms;
        }
        EXPECT_EQ(local_time(-1), (LocalTime{1969, 12, 31, 23, 59, 59}));
        EXPECT_EQ(time_text(local_time(1714558830999)), "2024-05-01 10:20:30");
    }
    {
        ScopedTz tz("Asia/Ho_Chi_Minh");
        EXPECT_EQ(utc_offset_s(1714558830000), 7 * 3600);
        // The zone kept +08:00 in 1970.
        EXPECT_EQ(utc_offset_s(-1), 8 * 3600);
        EXPECT_EQ(local_time(-1), (LocalTime{1970, 1, 1, 7, 59, 59})) << "one second before the epoch";
        EXPECT_EQ(time_text(local_time(1714558830000)), "2024-05-01 17:20:30");
    }
    {
        ScopedTz tz("Europe/Berlin");
        // Mid-January has winter time, one hour ahead; 1 July has summer time, two hours.
        EXPECT_EQ(utc_offset_s(1705316400000), 3600);
        EXPECT_EQ(utc_offset_s(1719828000000), 7200);
    }
    EXPECT_EQ(time_text(LocalTime{5, 1, 2, 3, 4, 5}), "0005-01-02 03:04:05");
}

} // namespace
} // namespace kesta::ingest
