// SeatTimers: the eight timer threads the seats and the PBX registration client queue
// their entries on, and the callbacks that turn a due entry into an event of the seat
// (its id) or of the client it names; beside them the call detector's RTP-loss check.
//
// Threads: SetReports, Start, Stop and Free run on the window thread (Free from the control's
// destructor); each callback on its timer's thread; CheckRtpLoss on the call detector.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvanta {

class BillingTimer;
class CommonTimerA;
class MiscellaneousInfo;
class RegisterClient;
class ReportErrorThread;
class SeatPool;
class SipTimer;
class ZoneTimeData;
struct SeatWiring;

class SeatTimers {
public:
    // `registerClient` answers the client that RegisterSipTimer's entries belong to.
    SeatTimers(SeatPool& seats, const MiscellaneousInfo& settings, std::function<RegisterClient*()> registerClient);
    ~SeatTimers();
    SeatTimers(const SeatTimers&) = delete;
    SeatTimers& operator=(const SeatTimers&) = delete;

    // Where the callbacks report their failures, and the clock of the RTP-loss check;
    // the timer threads take them too.
    void SetReports(ReportErrorThread* errorReport, ZoneTimeData* clock);
    // The run-time start: every thread started with its callback.
    void Start();
    // The timers a seat queues its entries on.
    void Wire(SeatWiring& wiring) const;
    // The shutdown: three callbacks switched off, then every thread stopped. The thread
    // objects stay: the sessions may still queue entries, which never fall due.
    void Stop();
    // The destructor's end: the stopped threads freed, once no seat holds them.
    void Free();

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

    // Null before the run-time start and after Free.
    orvanta::BillingTimer* GetBillingTimer() const { return BillingTimer.get(); }
    SipTimer* GetSipTimerA() const { return SipTimerA.get(); }
    SipTimer* GetRegisterSipTimer() const { return RegisterSipTimer.get(); }
    CommonTimerA* GetCallRetryTimer() const { return CallRetryTimer.get(); }
    CommonTimerA* GetDigitTimer() const { return DigitTimer.get(); }
    SipTimer* GetCallProgressTimer() const { return CallProgressTimer.get(); }
    SipTimer* GetMicrophoneTimer() const { return MicrophoneTimer.get(); }
    SipTimer* GetSpeakerConnTimer() const { return SpeakerConnTimer.get(); }

private:
    void PostTimerEvent(const char* functionName, std::int32_t eventType, std::int32_t id, const std::string& key);
    template <typename Action>
    void EachTimer(const Action& action);

    SeatPool& Seats;
    const MiscellaneousInfo& MiscInfo;
    std::function<RegisterClient*()> RegisterClientObject;
    ReportErrorThread* ErrorReport = nullptr;
    ZoneTimeData* Clock = nullptr;
    std::unique_ptr<orvanta::BillingTimer> BillingTimer;
    std::unique_ptr<SipTimer> SipTimerA;
    std::unique_ptr<SipTimer> RegisterSipTimer;
    std::unique_ptr<CommonTimerA> CallRetryTimer;
    std::unique_ptr<CommonTimerA> DigitTimer;
    std::unique_ptr<SipTimer> CallProgressTimer;
    std::unique_ptr<SipTimer> MicrophoneTimer;
    std::unique_ptr<SipTimer> SpeakerConnTimer;
    // The shutdown clears three callbacks before it stops their timers; the bound
    // callbacks check these instead of being replaced under the running thread.
    std::atomic<bool> CallProgressCallbackOn{true};
    std::atomic<bool> MicrophoneCallbackOn{true};
    std::atomic<bool> SpeakerConnCallbackOn{true};
};

}  // namespace orvanta
