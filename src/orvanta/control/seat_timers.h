// SeatTimers: the eight timer threads the seats and the PBX registration client queue
// their entries on, each started with its callback in SeatTimerEvents (what a due entry
// does to its seat or client).
//
// Threads: SetReports, Start, Stop and Free run on the window thread (Free from the control's
// destructor); each callback on its timer's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace orvanta {

class BillingTimer;
class CommonTimerA;
class ReportErrorThread;
class SeatTimerEvents;
class SipTimer;
class ZoneTimeData;
struct SeatWiring;

class SeatTimers {
public:
    explicit SeatTimers(SeatTimerEvents& events);
    ~SeatTimers();
    SeatTimers(const SeatTimers&) = delete;
    SeatTimers& operator=(const SeatTimers&) = delete;

    // Where the timer threads report their failures, and their clock.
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
    template <typename Action>
    void EachTimer(const Action& action);

    SeatTimerEvents& Events;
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
