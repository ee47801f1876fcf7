/*
 * Checks how date patterns become text and how a clock set by hand drives the current time. The
 * clock test works through a scoped override, so the code under test reads the manual clock as the
 * default one.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/datetime.h"

namespace {

TEST(FormatDateTime, PatternsThatTheProgramWrites) {
    platform::LocalDateTime t;
    t.year = 2026;
    t.month = 3;
    t.day = 7;
    t.hour = 9;
    t.minute = 5;
    t.second = 4;
    t.millisecond = 42;
    const struct {
        // Minutes are nn because mm is the month: with month 3 and minute 5, mm gives 03 and nn
        // gives 05. A single letter drops the leading zero.
        const char* pattern;
        const char* expected;
    } cases[] = {
        {"yyyy/mm/dd hh:nn:ss", "2026/03/07 09:05:04"},
        {"hh:nn:ss.zzz", "09:05:04.042"},
        {"yyyymm", "202603"},
        {"yyyymmdd", "20260307"},
        {"mmdd", "0307"},
        {"yyyy", "2026"},
        {"hh", "09"},
        {"yyyy/m/d h:n:s", "2026/3/7 9:5:4"},
        {"yy", "26"},
        {"\"at\" hh", "at 09"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::FormatDateTime(c.pattern, t), c.expected) << c.pattern;
}

TEST(Clock, ManualClockDrivesNowTextAndLocalRoundTrips) {
    platform::LocalDateTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 31;
    t.hour = 23;
    t.minute = 59;
    t.second = 59;
    platform::ManualClock clock;
    clock.SetLocal(t);
    platform::ScopedClockOverride use(clock);
    EXPECT_EQ(platform::NowText(platform::kDateTimePattern), "2026/12/31 23:59:59");
    // One second past the last of the year carries through every field, from 23:59:59 to 00:00:00
    // on 1 January.
    clock.AdvanceMs(1000);
    EXPECT_EQ(platform::NowText(platform::kDateTimePattern), "2027/01/01 00:00:00");
    EXPECT_EQ(platform::DefaultClock().LocalNow().weekday, 5);  // a Friday
}

}  // namespace
