// Setting the machine's clock: an interface so the time-synchronisation code can be
// tested without touching the real clock.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class ClockSetter {
public:
    virtual ~ClockSetter() = default;
    // Sets the wall clock to `wallNs` (nanoseconds since the Unix epoch). On failure
    // returns false and puts the reason into `error`.
    virtual bool SetWallClock(std::int64_t wallNs, std::string& error) = 0;
};

// clock_settime(CLOCK_REALTIME): needs CAP_SYS_TIME.
class SystemClockSetter final : public ClockSetter {
public:
    bool SetWallClock(std::int64_t wallNs, std::string& error) override;
};

}  // namespace platform
