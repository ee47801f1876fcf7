#include "orvanta/schedules/pass_window.h"

#include "platform/datetime.h"

namespace orvanta {

std::int32_t SecondsOfDay(std::string_view time) {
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
    std::int32_t lastSecondOfDay = -2;
    for (std::int64_t second = fromSecond; second <= toSecond; ++second) {
        const platform::LocalDateTime local = platform::ToLocal(second * 1000000000);
        const std::int32_t secondOfDay = local.hour * 3600 + local.minute * 60 + local.second;
        const bool own = second >= ownFromSecond;
        std::string date = platform::FormatDateTime("yyyy/mm/dd", local);
        std::string time = platform::FormatDateTime("hh:nn:ss", local);
        if (!segments.empty() && segments.back().Date == date && segments.back().Own == own &&
            secondOfDay == lastSecondOfDay + 1) {
            segments.back().ToTime = std::move(time);
        } else {
            PassSegment segment;
            segment.Date = std::move(date);
            segment.FromTime = time;
            segment.ToTime = std::move(time);
            segment.WeekDay = MondayFirstWeekDay(local);
            segment.MonthDay = platform::FormatDateTime("dd", local);
            segment.FirstSecond = second;
            segment.Own = own;
            segments.push_back(std::move(segment));
        }
        lastSecondOfDay = secondOfDay;
    }
    return segments;
}

}  // namespace orvanta
