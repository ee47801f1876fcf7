// SeatTimerEvents: what a due timer entry does. An entry of a seat's timer becomes an
// event of the seat its id names; an entry of the PBX registration client's timer one of
// the client. Beside them the call detector's RTP-loss check. The control binds these to
// its timer threads and its call detector; nothing here owns a thread.
//
// Threads: SetReports on the window thread before the timers start; each callback on its
// timer's thread; CheckRtpLoss on the call detector.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace orvanta {

class MiscellaneousInfo;
class RegisterClient;
class ReportErrorThread;
class SeatPool;
class ZoneTimeData;

class SeatTimerEvents {
public:
    // `registerClient` answers the client that RegisterTimer1OnTime's entries belong to.
    SeatTimerEvents(SeatPool& seats, const MiscellaneousInfo& settings,
                    std::function<RegisterClient*()> registerClient);

    // Where the callbacks report their failures, and the clock of the RTP-loss check.
    void SetReports(ReportErrorThread* errorReport, ZoneTimeData* clock);

    void BillingOnTime(std::int32_t id, const std::string& key);
    void Timer1OnTime(std::int32_t id, const std::string& key);
    void RegisterTimer1OnTime(std::int32_t id, const std::string& key);
    void CallRetryTimerOnTime(std::int32_t id, const std::string& key);
    void ReceivedDigitalTimerOnTime(std::int32_t id, const std::string& key);
    void CallProgressTimerOnTime(std::int32_t id, const std::string& key);
    void MicrophoneOnTime(std::int32_t id, const std::string& key);
    void SpeakerConnOnTime(std::int32_t id, const std::string& key);
    // A seat whose caller sent no RTP for the RTP time-out is told to disconnect.
    void CheckRtpLoss();

private:
    void PostTimerEvent(const char* functionName, std::int32_t eventType, std::int32_t id, const std::string& key);

    SeatPool& Seats;
    const MiscellaneousInfo& MiscInfo;
    std::function<RegisterClient*()> RegisterClientObject;
    ReportErrorThread* ErrorReport = nullptr;
    ZoneTimeData* Clock = nullptr;
};

}  // namespace orvanta
