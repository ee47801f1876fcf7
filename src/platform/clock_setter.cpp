/*
 * Sets the real-time clock by splitting the nanosecond count into seconds and remainder, and hands
 * the system's error text back when the kernel refuses.
 */
#include "platform/clock_setter.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform {

bool SystemClockSetter::SetWallClock(std::int64_t wallNs, std::string& error) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wallNs / 1000000000);
    ts.tv_nsec = static_cast<long>(wallNs % 1000000000);
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace platform
