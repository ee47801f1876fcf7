// ZoneTimeData: the program's monotonic millisecond clock. Only HZoneTimer writes it
// (every 10 ms); every thread reads it with one atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/thread.h"

namespace orvanta {

class ReportErrorThread;

class ZoneTimeData {
public:
    // Reads the performance counter of `clock` (the program's clock by default).
    explicit ZoneTimeData(const platform::Clock& clock = platform::DefaultClock());

    // Re-reads the counter; CurrentMs = elapsed milliseconds rounded half away from zero.
    void Update();
    std::int64_t GetMilliseconds() const { return CurrentMs.load(std::memory_order_acquire); }
    std::int64_t GetSeconds() const { return GetMilliseconds() / 1000; }

private:
    const platform::Clock& clock_;
    std::atomic<std::int64_t> CurrentMs{0};
    double TicksPerMs;
    std::int64_t StartCounter;
    std::int64_t LastCounter;
    double ElapsedMs = 0;
};

// Upper-case hexadecimal text of a thread id.
std::string ThreadIdHex(std::int64_t id);

// Advances the clock every 10 ms.
class HZoneTimer final : public platform::Thread {
public:
    HZoneTimer() = default;
    ~HZoneTimer() override;
    void SetClock(ZoneTimeData* clock) { Clock = clock; }
    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }
    // Ends the loop and waits for it.
    void Stop();

protected:
    void Execute() override;

private:
    std::string ThreadIdText;
    platform::AutoResetEvent WakeEvent;
    ZoneTimeData* Clock = nullptr;
    ReportErrorThread* ErrorReport = nullptr;
};

}  // namespace orvanta
