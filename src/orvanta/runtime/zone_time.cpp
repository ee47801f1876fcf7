#include "orvanta/runtime/zone_time.h"

#include <cstdio>

#include "orvanta/runtime/reports.h"
#include "platform/system_log.h"

namespace orvanta {

// The monotonic counter counts nanoseconds, so the "frequency" is 1e9 ticks a second.
// It is one clock for every processor, so no affinity dance is needed around the read.
ZoneTimeData::ZoneTimeData(const platform::Clock& clock)
    : clock_(clock), TicksPerMs(1e9 * 0.001), StartCounter(clock.MonotonicNs()), LastCounter(StartCounter) {}

void ZoneTimeData::Update() {
    LastCounter = clock_.MonotonicNs();
    ElapsedMs = static_cast<double>(LastCounter - StartCounter) / TicksPerMs;
    const std::int64_t rounded =
        ElapsedMs >= 0 ? static_cast<std::int64_t>(ElapsedMs + 0.5) : static_cast<std::int64_t>(ElapsedMs - 0.5);
    CurrentMs.store(rounded, std::memory_order_release);
}

std::string ThreadIdHex(std::int64_t id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(id));
    return buf;
}

HZoneTimer::~HZoneTimer() { Stop(); }

void HZoneTimer::Stop() {
    Terminate();
    WakeEvent.SetEvent();
    WaitFor();
}

void HZoneTimer::Execute() {
    ThreadIdText = ThreadIdHex(ThreadId());
    platform::OutputDebugText("HZoneTimer Thread ID:" + ThreadIdText);
    while (!Terminated()) {
        // One failed update must not stop the clock for good: report it and go on.
        try {
            WakeEvent.WaitFor(10);
            if (!Terminated() && Clock != nullptr) Clock->Update();
        } catch (const std::exception& e) {
            ReportError(ErrorReport, "HZoneTimer::Execute", __LINE__, e.what());
        }
    }
}

}  // namespace orvanta
