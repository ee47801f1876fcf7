// Date and time texts in the patterns the program writes: "yyyy/mm/dd hh:nn:ss",
// "hh:nn:ss.zzz", "yyyymm", "yyyymmdd", "mmdd", "hh" ...
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"

namespace platform {

// Pattern letters: yyyy (4-digit year), yy, mm / m (month), dd / d (day), hh / h (hour,
// 24-hour clock), nn / n (minute), ss / s (second), zzz / z (millisecond). Any other
// character is copied; text between double or single quotes is copied without the quotes.
std::string FormatDateTime(std::string_view pattern, const LocalDateTime& t);

// The same of the current moment of DefaultClock().
std::string NowText(std::string_view pattern);

// "yyyy/mm/dd hh:nn:ss": the form stored in the database and compared as text.
inline constexpr std::string_view kDateTimePattern = "yyyy/mm/dd hh:nn:ss";
// The form of the time written in front of event lines.
inline constexpr std::string_view kEventTimePattern = "hh:nn:ss.zzz";
// The program's default date-time text (short date "yyyy/m/d", long time "hh:nn:ss"),
// passed by catch blocks to the error report.
inline constexpr std::string_view kDefaultDateTimePattern = "yyyy/m/d hh:nn:ss";

inline std::string DefaultDateTimeText() { return NowText(kDefaultDateTimePattern); }

}  // namespace platform
