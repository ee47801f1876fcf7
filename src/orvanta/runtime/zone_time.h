// ZoneTimeData: the program's monotonic millisecond clock, read from the monotonic
// counter whenever it is asked, so no thread has to keep it up to date. Any thread may
// read it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace orvanta {

class ZoneTimeData {
public:
    // Starts at 0 on the monotonic counter of `clock` (the program's clock by default).
    explicit ZoneTimeData(const platform::Clock& clock = platform::DefaultClock());

    // Elapsed milliseconds, rounded half away from zero.
    std::int64_t GetMilliseconds() const;
    std::int64_t GetSeconds() const { return GetMilliseconds() / 1000; }

private:
    const platform::Clock& clock_;
    const std::int64_t StartCounter;
};

// Upper-case hexadecimal text of a thread id.
std::string ThreadIdHex(std::int64_t id);

}  // namespace orvanta
