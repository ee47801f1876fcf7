/*
 * Builds date and time texts by walking a pattern once from left to right. A run of one pattern
 * letter becomes one number whose padding depends on the length of the run, quoted text is copied
 * bare, and other characters pass through. NowText feeds the same walk with the local time of
 * DefaultClock.
 */
#include "platform/datetime.h"

#include <cstdio>

namespace platform {
namespace {

void AppendNumber(std::string& out, int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    out += buf;
}

// Length of the run of `c` starting at `i`.
std::size_t RunLength(std::string_view s, std::size_t i, char c) {
    // `c` must be a lower-case letter, because its capital is computed from it; a mixed run such
    // as "Yy" counts as 2.
    std::size_t n = 0;
    while (i + n < s.size() && (s[i + n] == c || s[i + n] == c - 'a' + 'A')) ++n;
    return n;
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, const LocalDateTime& t) {
    std::string out;
    out.reserve(pattern.size() + 8);
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char raw = pattern[i];
        const char c = (raw >= 'A' && raw <= 'Z') ? static_cast<char>(raw - 'A' + 'a') : raw;
        if (c == '"' || c == '\'') {
            // Only the same kind of quote closes the text, so "it's" can stand between double
            // quotes. Without a closing quote the rest of the pattern is literal.
            const std::size_t end = pattern.find(raw, i + 1);
            const std::size_t stop = end == std::string_view::npos ? pattern.size() : end;
            out.append(pattern.substr(i + 1, stop - i - 1));
            i = end == std::string_view::npos ? pattern.size() : end + 1;
            continue;
        }
        const std::size_t n = (c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 'n' || c == 's' || c == 'z')
                                  ? RunLength(pattern, i, c)
                                  : 0;
        switch (c) {
            case 'y':
                // 2024 gives "2024" for three or more letters and "24" for one or two.
                if (n >= 3) AppendNumber(out, t.year, 4);
                else AppendNumber(out, t.year % 100, 2);
                break;
            case 'm': AppendNumber(out, t.month, n >= 2 ? 2 : 1); break;
            case 'd': AppendNumber(out, t.day, n >= 2 ? 2 : 1); break;
            case 'h': AppendNumber(out, t.hour, n >= 2 ? 2 : 1); break;
            case 'n': AppendNumber(out, t.minute, n >= 2 ? 2 : 1); break;
            case 's': AppendNumber(out, t.second, n >= 2 ? 2 : 1); break;
            // With 7 ms "zzz" gives "007", but "z" and "zz" both give "7".
            case 'z': AppendNumber(out, t.millisecond, n >= 3 ? 3 : 1); break;
            default:
                out += raw;
                ++i;
                // Goes on with the outer loop, past the `i += n` below; n is 0 here and would not
                // advance.
                continue;
        }
        i += n;
    }
    return out;
}

std::string NowText(std::string_view pattern) { return FormatDateTime(pattern, DefaultClock().LocalNow()); }

}  // namespace platform
