// The seconds one pass of the schedule runner reads, as runs of local time within one
// date: the due rules compare dates and times of day as text, so a pass that reads
// seconds on both sides of midnight tests each side with its own date and weekday.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace orvanta {

// Consecutive local seconds of one date, FromTime to ToTime inclusive.
struct PassSegment {
    std::string Date;              // "yyyy/mm/dd"
    std::string FromTime;          // "hh:nn:ss"
    std::string ToTime;            // "hh:nn:ss"
    std::int32_t WeekDay = 0;      // 1 Monday .. 7 Sunday
    std::string MonthDay;          // "01" .. "31"
    std::int64_t FirstSecond = 0;  // epoch second of FromTime
    // False for seconds an earlier pass already read, read again only for the rows
    // that are still waiting for a seat.
    bool Own = true;
};

// The epoch seconds from..to (inclusive) as segments; seconds before ownFrom are not own.
// A clock that repeats or skips local times (daylight saving) starts a new segment.
std::vector<PassSegment> SplitIntoLocalDates(std::int64_t fromSecond, std::int64_t toSecond,
                                             std::int64_t ownFromSecond);

// Seconds since midnight of "hh:nn:ss", or -1 when the text is not a time of day in that form.
std::int32_t SecondsOfDay(std::string_view time);

// 1 Monday .. 7 Sunday.
std::int32_t MondayFirstWeekDay(const platform::LocalDateTime& t);

}  // namespace orvanta
