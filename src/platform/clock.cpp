/*
 * Reads the system clocks as nanosecond counts, converts wall time to and from local calendar
 * fields, and holds the pointer through which DefaultClock finds the current clock.
 * ScopedClockOverride swaps that pointer and puts the former one back on destruction.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {
namespace {

SystemClock g_systemClock;
std::atomic<const Clock*> g_clock{&g_systemClock};

std::int64_t ReadClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

LocalDateTime Clock::LocalNow() const { return ToLocal(WallNs()); }

std::int64_t SystemClock::MonotonicNs() const { return ReadClock(CLOCK_MONOTONIC); }
std::int64_t SystemClock::WallNs() const { return ReadClock(CLOCK_REALTIME); }

void ManualClock::SetLocal(const LocalDateTime& t) { wall_ = FromLocal(t); }

const Clock& DefaultClock() { return *g_clock.load(std::memory_order_acquire); }

// Only the address is kept, so the clock must outlive the override. Nested overrides must end in
// reverse order, since each restores the pointer it found.
ScopedClockOverride::ScopedClockOverride(const Clock& clock)
    : previous_(g_clock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() { g_clock.store(previous_, std::memory_order_release); }

LocalDateTime ToLocal(std::int64_t wallNs) {
    std::int64_t secs = wallNs / 1000000000;
    std::int64_t rem = wallNs % 1000000000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ns becomes second -1
    // with 999999999 ns left, and the millisecond field reads 999 instead of going negative.
    if (rem < 0) {
        rem += 1000000000;
        --secs;
    }
    const time_t t = static_cast<time_t>(secs);
    tm parts{};
    localtime_r(&t, &parts);
    LocalDateTime out;
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    out.millisecond = static_cast<int>(rem / 1000000);
    out.weekday = parts.tm_wday;
    return out;
}

std::int64_t FromLocal(const LocalDateTime& t) {
    tm parts{};
    parts.tm_year = t.year - 1900;
    parts.tm_mon = t.month - 1;
    parts.tm_mday = t.day;
    parts.tm_hour = t.hour;
    parts.tm_min = t.minute;
    parts.tm_sec = t.second;
    // Lets mktime work out whether summer time applies on that date; 0 would read a summer time as
    // standard time. The weekday of the input is not used.
    parts.tm_isdst = -1;
    const time_t secs = mktime(&parts);
    return static_cast<std::int64_t>(secs) * 1000000000 + static_cast<std::int64_t>(t.millisecond) * 1000000;
}

}  // namespace platform
