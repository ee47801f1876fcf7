#include "orvanta/runtime/zone_time.h"

#include <cstdio>

namespace orvanta {

// The monotonic counter counts nanoseconds and is one clock for every processor, so no
// affinity dance is needed around the read.
ZoneTimeData::ZoneTimeData(const platform::Clock& clock) : clock_(clock), StartCounter(clock.MonotonicNs()) {}

std::int64_t ZoneTimeData::GetMilliseconds() const {
    const std::int64_t elapsedNs = clock_.MonotonicNs() - StartCounter;
    return elapsedNs >= 0 ? (elapsedNs + 500000) / 1000000 : -((-elapsedNs + 500000) / 1000000);
}

std::string ThreadIdHex(std::int64_t id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(id));
    return buf;
}

}  // namespace orvanta
