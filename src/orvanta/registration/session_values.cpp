/*
 * Turns a local date and time into day and millisecond numbers and the text built from them, and
 * compares, lowers and pads short texts. Both day numbers come from one civil-date count and
 * differ only by a constant. No function here keeps state between calls.
 */
#include "orvanta/registration/session_values.h"

#include <charconv>

namespace orvanta {
namespace {

// Days from 1 January 1970 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months 10 and 11 of the year before, which puts the leap day
    // last. 1 January 1970 becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and 584388 +
    // 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t kDaysFrom1899To1970 = 25569;
// 1 January of year 1 lies at -693593 counted from 30 December 1899, so adding this makes it day
// 1.
constexpr std::int64_t kDaysFromYearOneTo1899 = 693594;
constexpr double kMsPerDay = 86400000.0;

std::int64_t DateNumber(const platform::LocalDateTime& t) {
    return DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) + kDaysFrom1899To1970;
}

}  // namespace

std::int32_t TimeStampTime(const platform::LocalDateTime& t) {
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

std::int32_t TimeStampDate(const platform::LocalDateTime& t) {
    return static_cast<std::int32_t>(DateNumber(t) + kDaysFromYearOneTo1899);
}

std::string DateTimeNumberText(const platform::LocalDateTime& t) {
    // A five-digit day leaves ten decimals, finer than one millisecond (about 0.0000000116 day).
    // Noon on 1 January 1970 gives "25569.5".
    const double value = static_cast<double>(DateNumber(t)) + TimeStampTime(t) / kMsPerDay;
    // The text of printf's "%.15g", without its formatting machinery.
    char buf[40];
    const std::to_chars_result end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    return std::string(buf, end.ptr);
}

std::string SessionLocalTag(const platform::LocalDateTime& t, std::int32_t seatId) {
    return DateTimeNumberText(t) + "." + std::to_string(seatId);
}

namespace {
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

std::string WithFill(std::string_view text) {
    std::string out(text);
    // The test also keeps the unsigned 15 - size from wrapping on longer texts.
    if (out.size() < 15) out.append(15 - out.size(), ' ');
    return out;
}

}  // namespace orvanta
