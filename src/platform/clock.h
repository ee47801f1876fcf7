// The one source of time for the whole program. Everything that reads the time goes
// through Clock, so tests can install a ManualClock and move time instead of waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform {

// A broken-down local date and time, to the millisecond.
struct LocalDateTime {
    int year = 1899;
    int month = 12;   // 1..12
    int day = 30;     // 1..31
    int hour = 0;     // 0..23
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 6;  // 0 Sunday .. 6 Saturday
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic counter in nanoseconds (the performance counter): never jumps.
    virtual std::int64_t MonotonicNs() const = 0;
    // Wall time: nanoseconds since the Unix epoch (UTC).
    virtual std::int64_t WallNs() const = 0;
    // Wall time as local date and time.
    virtual LocalDateTime LocalNow() const;

    std::int64_t TickCountMs() const { return MonotonicNs() / 1000000; }
};

class SystemClock final : public Clock {
public:
    std::int64_t MonotonicNs() const override;
    std::int64_t WallNs() const override;
};

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t wallNs = 0, std::int64_t monotonicNs = 1000000000)
        : wall_(wallNs), mono_(monotonicNs) {}
    std::int64_t MonotonicNs() const override { return mono_.load(); }
    std::int64_t WallNs() const override { return wall_.load(); }
    // Moves both the monotonic counter and the wall time.
    void AdvanceMs(std::int64_t ms) {
        mono_ += ms * 1000000;
        wall_ += ms * 1000000;
    }
    void AdvanceNs(std::int64_t ns) {
        mono_ += ns;
        wall_ += ns;
    }
    void SetWallNs(std::int64_t ns) { wall_ = ns; }
    // Sets the wall time from a local date and time of this machine's time zone.
    void SetLocal(const LocalDateTime& t);

private:
    std::atomic<std::int64_t> wall_;
    std::atomic<std::int64_t> mono_;
};

// The process-wide clock: the system clock unless a test installed another.
const Clock& DefaultClock();

// Installs a clock for the life of the object (tests only).
class ScopedClockOverride {
public:
    explicit ScopedClockOverride(const Clock& clock);
    ~ScopedClockOverride();
    ScopedClockOverride(const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

private:
    const Clock* previous_;
};

// Local date and time of a wall time (nanoseconds since the epoch).
LocalDateTime ToLocal(std::int64_t wallNs);
// Wall time of a local date and time (this machine's time zone).
std::int64_t FromLocal(const LocalDateTime& t);

}  // namespace platform
