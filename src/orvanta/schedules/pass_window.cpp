/*
 * Turns a stretch of epoch seconds into runs of local time that can be compared as text, and reads
 * times of day and weekdays as numbers. SplitIntoLocalDates walks from the first second to the
 * last and closes a segment where the date ends, the clock jumps or ownership changes. The
 * segments follow each other without gap or overlap, and no state is kept between calls.
 */
#include "orvanta/schedules/pass_window.h"

#include <algorithm>

#include "platform/datetime.h"

namespace orvanta {

std::int32_t SecondsOfDay(std::string_view time) {
    // The length is tested first, so the fixed positions read below exist. "08:30:15" gives 8*3600
    // + 30*60 + 15 = 30615.
    if (time.size() != 8 || time[2] != ':' || time[5] != ':') return -1;
    const auto field = [&](std::size_t at) {
        const char hi = time[at];
        const char lo = time[at + 1];
        if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return -1;
        return (hi - '0') * 10 + (lo - '0');
    };
    const int hours = field(0);
    const int minutes = field(3);
    const int seconds = field(6);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return -1;
    return hours * 3600 + minutes * 60 + seconds;
}

std::int32_t MondayFirstWeekDay(const platform::LocalDateTime& t) { return t.weekday == 0 ? 7 : t.weekday; }

std::vector<PassSegment> SplitIntoLocalDates(std::int64_t fromSecond, std::int64_t toSecond,
                                             std::int64_t ownFromSecond) {
    std::vector<PassSegment> segments;
    const auto secondsOfDay = [](const platform::LocalDateTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; };
    for (std::int64_t second = fromSecond; second <= toSecond;) {
        const platform::LocalDateTime first = platform::ToLocal(second * 1000000000);
        const std::int32_t firstOfDay = secondsOfDay(first);
        // A run goes on while the local time counts on second by second within one date:
        // to the end of the day, unless the clock changes first (daylight saving).
        const auto counts = [&](std::int64_t s) {
            const platform::LocalDateTime t = platform::ToLocal(s * 1000000000);
            return t.year == first.year && t.month == first.month && t.day == first.day &&
                   secondsOfDay(t) - firstOfDay == s - second;
        };
        // At 23:59:50 firstOfDay is 86390, so the run can reach at most 9 seconds further.
        std::int64_t last = std::min(toSecond, second + (86399 - firstOfDay));
        // Cut here so that one Own flag holds for the whole segment: from 100 with ownFromSecond
        // 103 gives 100..102, then 103 onwards.
        if (second < ownFromSecond) last = std::min(last, ownFromSecond - 1);
        if (!counts(last)) {
            std::int64_t good = second;
            std::int64_t bad = last;
            // good always counts (second itself does) and bad never does, so when they are
            // neighbours good is the last second before the clock change.
            while (bad - good > 1) {
                const std::int64_t middle = good + (bad - good) / 2;
                (counts(middle) ? good : bad) = middle;
            }
            last = good;
        }
        PassSegment segment;
        segment.Date = platform::FormatDateTime("yyyy/mm/dd", first);
        segment.FromTime = platform::FormatDateTime("hh:nn:ss", first);
        segment.ToTime = platform::FormatDateTime("hh:nn:ss", platform::ToLocal(last * 1000000000));
        segment.WeekDay = MondayFirstWeekDay(first);
        segment.MonthDay = platform::FormatDateTime("dd", first);
        segment.FirstSecond = second;
        segment.Own = second >= ownFromSecond;
        segments.push_back(std::move(segment));
        second = last + 1;
    }
    return segments;
}

}  // namespace orvanta
