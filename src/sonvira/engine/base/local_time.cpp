/*
 * Converts calendar fields to 100 ns counts and back by way of a day number. A date first becomes
 * days since 1970, is then shifted to 1601, and the time of day is added; the way back undoes
 * these steps in reverse order.
 */
#include "sonvira/engine/base/local_time.h"

namespace sonvira {
namespace {

constexpr std::int64_t kDay = 86400 * kFileTimeSecond;

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // January and February count as the end of the previous year, so a leap day is the last day of
    // its year and shifts no later month.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March: 1 March gives 0 and 1 April gives (153 + 2) / 5 = 31.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// 1601-01-01 counted from 1970-01-01.
const std::int64_t kEpoch1601 = DaysFromCivil(1601, 1, 1);

}  // namespace

LocalFileTime ToLocalFileTime(const platform::LocalDateTime& t) {
    const std::int64_t days = DaysFromCivil(t.year, t.month, t.day) - kEpoch1601;
    const std::int64_t ms = ((static_cast<std::int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
    return days * kDay + ms * 10000;
}

platform::LocalDateTime FromLocalFileTime(LocalFileTime time) {
    std::int64_t days = time / kDay;
    std::int64_t rest = time % kDay;
    // Division truncates towards zero, so a count before 1601 leaves a negative rest. A count of
    // -1 becomes day -1 with a rest of kDay - 1, the last instant of 1600.
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    // Civil date from days since 1970 (the inverse of DaysFromCivil).
    const std::int64_t z = days + kEpoch1601 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last day of an era, 146096, gives 145999
    // / 365 = 399 and not 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    platform::LocalDateTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Months run from March = 0, so 9 is December and 10 is January, which belongs to the next
    // calendar year.
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    const std::int64_t ms = rest / 10000;
    t.hour = static_cast<int>(ms / 3600000);
    t.minute = static_cast<int>(ms / 60000 % 60);
    t.second = static_cast<int>(ms / 1000 % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    // 1601-01-01 was a Monday.
    t.weekday = static_cast<int>((days % 7 + 7 + 1) % 7);
    return t;
}

LocalFileTime LocalFileTimeNow(const platform::Clock& clock) { return ToLocalFileTime(clock.LocalNow()); }

std::int64_t DayNumber(const platform::LocalDateTime& t) { return ToLocalFileTime(t) / kDay; }

}  // namespace sonvira
