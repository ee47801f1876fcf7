/*
 * Owns the timer threads that the seats and the PBX client use, and passes their due entries to
 * SeatTimerEvents. SetReports comes before Start, which copies its two pointers into the threads,
 * and Start before Wire, which hands out plain pointers to them. Stop ends the threads but keeps
 * the objects, so those pointers stay valid until Free.
 */
#include "orvanta/control/seat_timers.h"

#include <type_traits>
#include <utility>

#include "orvanta/runtime/timers.h"
#include "orvanta/seat/seat_host.h"
#include "orvanta/seat/seat_timer_events.h"
#include "orvanta/sip/sip_timer.h"

namespace orvanta {
namespace {

constexpr std::int32_t kTimerPeriodMs = 100;

// Everything is set before Start, so the thread does not run without its callback or clock. For
// BillingTimer the interval call is removed at compile time, whatever setPeriod says.
template <typename Timer>
std::unique_ptr<Timer> StartTimerThread(TimerEvent callback, ReportErrorThread* errorReport, ZoneTimeData* clock,
                                        bool setPeriod) {
    auto timer = std::make_unique<Timer>();
    timer->SetOnTimer(std::move(callback));
    timer->SetErrorReport(errorReport);
    timer->SetClock(clock);
    if constexpr (!std::is_same_v<Timer, BillingTimer>) {
        if (setPeriod) timer->SetInterval(kTimerPeriodMs);
    }
    timer->Start();
    return timer;
}

}  // namespace

SeatTimers::SeatTimers(SeatTimerEvents& events) : Events(events) {}

// All threads are stopped before the first is freed, so a callback still running in one timer does
// not meet another that is already gone.
SeatTimers::~SeatTimers() {
    Stop();
    Free();
}

void SeatTimers::SetReports(ReportErrorThread* errorReport, ZoneTimeData* clock) {
    ErrorReport = errorReport;
    Clock = clock;
}

void SeatTimers::Start() {
    ReportErrorThread* errorReport = ErrorReport;
    ZoneTimeData* clock = Clock;
    // The type is qualified because the member of the same name hides it here.
    BillingTimer = StartTimerThread<orvanta::BillingTimer>(
        [this](std::int32_t id, const std::string& key) { Events.BillingOnTime(id, key); }, errorReport, clock,
        false);
    SipTimerA = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) { Events.Timer1OnTime(id, key); }, errorReport, clock, true);
    RegisterSipTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) { Events.RegisterTimer1OnTime(id, key); }, errorReport, clock,
        true);
    CallRetryTimer = StartTimerThread<CommonTimerA>(
        [this](std::int32_t id, const std::string& key) { Events.CallRetryTimerOnTime(id, key); }, errorReport, clock,
        true);
    DigitTimer = StartTimerThread<CommonTimerA>(
        [this](std::int32_t id, const std::string& key) { Events.ReceivedDigitalTimerOnTime(id, key); }, errorReport,
        clock, true);
    // This timer and the two below ask their flag at the moment an entry falls due, so Stop can
    // silence them before their threads have ended.
    CallProgressTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) {
            if (CallProgressCallbackOn.load()) Events.CallProgressTimerOnTime(id, key);
        },
        errorReport, clock, true);
    MicrophoneTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) {
            if (MicrophoneCallbackOn.load()) Events.MicrophoneOnTime(id, key);
        },
        errorReport, clock, true);
    SpeakerConnTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) {
            if (SpeakerConnCallbackOn.load()) Events.SpeakerConnOnTime(id, key);
        },
        errorReport, clock, true);
}

// Before Start this would copy null pointers. RegisterSipTimer is left out because it serves the
// PBX client, not the seats.
void SeatTimers::Wire(SeatWiring& wiring) const {
    wiring.SipTimerA = SipTimerA.get();
    wiring.CallRetryTimer = CallRetryTimer.get();
    wiring.DigitTimer = DigitTimer.get();
    wiring.CallProgressTimer = CallProgressTimer.get();
    wiring.BillingTimer = BillingTimer.get();
    wiring.MicrophoneTimer = MicrophoneTimer.get();
    wiring.SpeakerConnTimer = SpeakerConnTimer.get();
}

// Stop and Free both go through this list, so a new timer has to be added here to be stopped and
// freed in its turn.
template <typename Action>
void SeatTimers::EachTimer(const Action& action) {
    action(MicrophoneTimer);
    action(SpeakerConnTimer);
    action(CallProgressTimer);
    action(DigitTimer);
    action(CallRetryTimer);
    action(SipTimerA);
    action(RegisterSipTimer);
    action(BillingTimer);
}

// The flags go first: while the threads are stopped one after another, these three start no new
// callbacks.
void SeatTimers::Stop() {
    CallProgressCallbackOn.store(false);
    MicrophoneCallbackOn.store(false);
    SpeakerConnCallbackOn.store(false);
    EachTimer([](auto& timer) {
        if (timer) timer->Stop();
    });
}

// Stops each timer again, so Free also works without a Stop before it. Afterwards the pointers
// given out by Wire are invalid, so the seats must be done with them.
void SeatTimers::Free() {
    EachTimer([](auto& timer) {
        if (!timer) return;
        timer->Stop();
        timer.reset();
    });
}

}  // namespace orvanta
