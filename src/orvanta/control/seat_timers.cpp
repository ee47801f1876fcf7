#include "orvanta/control/seat_timers.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "orvanta/registration/register_client.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/timers.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/seat_host.h"
#include "orvanta/seat/seat_pool.h"
#include "orvanta/sip/sip_timer.h"

namespace orvanta {
namespace {

constexpr std::int32_t kTimerPeriodMs = 100;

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

SeatTimers::SeatTimers(SeatPool& seats, const MiscellaneousInfo& settings,
                       std::function<RegisterClient*()> registerClient)
    : Seats(seats), MiscInfo(settings), RegisterClientObject(std::move(registerClient)) {}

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
    BillingTimer = StartTimerThread<orvanta::BillingTimer>(
        [this](std::int32_t id, const std::string& key) { BillingOnTime(id, key); }, errorReport, clock, false);
    SipTimerA = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) { Timer1OnTime(id, key); }, errorReport, clock, true);
    RegisterSipTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) { RegisterTimer1OnTime(id, key); }, errorReport, clock, true);
    CallRetryTimer = StartTimerThread<CommonTimerA>(
        [this](std::int32_t id, const std::string& key) { CallRetryTimerOnTime(id, key); }, errorReport, clock, true);
    DigitTimer = StartTimerThread<CommonTimerA>(
        [this](std::int32_t id, const std::string& key) { ReceivedDigitalTimerOnTime(id, key); }, errorReport, clock,
        true);
    CallProgressTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) {
            if (CallProgressCallbackOn.load()) CallProgressTimerOnTime(id, key);
        },
        errorReport, clock, true);
    MicrophoneTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) {
            if (MicrophoneCallbackOn.load()) MicrophoneOnTime(id, key);
        },
        errorReport, clock, true);
    SpeakerConnTimer = StartTimerThread<SipTimer>(
        [this](std::int32_t id, const std::string& key) {
            if (SpeakerConnCallbackOn.load()) SpeakerConnOnTime(id, key);
        },
        errorReport, clock, true);
}

void SeatTimers::Wire(SeatWiring& wiring) const {
    wiring.SipTimerA = SipTimerA.get();
    wiring.CallRetryTimer = CallRetryTimer.get();
    wiring.DigitTimer = DigitTimer.get();
    wiring.CallProgressTimer = CallProgressTimer.get();
    wiring.BillingTimer = BillingTimer.get();
    wiring.MicrophoneTimer = MicrophoneTimer.get();
    wiring.SpeakerConnTimer = SpeakerConnTimer.get();
}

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

void SeatTimers::Stop() {
    CallProgressCallbackOn.store(false);
    MicrophoneCallbackOn.store(false);
    SpeakerConnCallbackOn.store(false);
    EachTimer([](auto& timer) {
        if (timer) timer->Stop();
    });
}

void SeatTimers::Free() {
    EachTimer([](auto& timer) {
        if (!timer) return;
        timer->Stop();
        timer.reset();
    });
}

void SeatTimers::PostTimerEvent(const char* functionName, std::int32_t eventType, std::int32_t id,
                                const std::string& key) {
    try {
        if (id < 0 || id >= MiscInfo.GetSeatCount()) {
            throw std::out_of_range("Timer id " + std::to_string(id) + " names no seat.");
        }
        CallSession* seat = Seats.Get(id);
        if (seat == nullptr) throw std::out_of_range("Seat " + std::to_string(id) + " does not exist.");
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(eventType);
        event->SetKey(key);
        seat->DispatchNewMem(std::move(event));
    } catch (const std::exception& e) {
        ReportError(ErrorReport, functionName, __LINE__, e.what());
    }
}

void SeatTimers::BillingOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::BillingOnTime", BillingTimerDoneEvent, id, key);
}

void SeatTimers::Timer1OnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::Timer1OnTime", TimerADoneEvent, id, key);
}

void SeatTimers::RegisterTimer1OnTime(std::int32_t /*id*/, const std::string& key) {
    try {
        RegisterClient* client = RegisterClientObject();
        if (client == nullptr) throw std::runtime_error("The PBX registration client does not exist.");
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(TimerADoneEvent);
        event->SetKey(key);
        client->DispatchNewMem(std::move(event));
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "TMainForm::RegisterTimer1OnTime", __LINE__, e.what());
    }
}

void SeatTimers::CallRetryTimerOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::CallRetryTimerOnTime", CallRetryTimerDoneEvent, id, key);
}

void SeatTimers::ReceivedDigitalTimerOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::ReceivedDigitalTimerOnTime", ReceiveDigitalTimerDoneEvent, id, key);
}

void SeatTimers::CallProgressTimerOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::CallProgressTimerOnTime", CallProgressTimerDoneEvent, id, key);
}

void SeatTimers::MicrophoneOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::MicrophoneOnTime", MicrophoneTimerDoneEvent, id, key);
}

void SeatTimers::SpeakerConnOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::SpeakerConnOnTime", SpeakerConnTimerDoneEvent, id, key);
}

void SeatTimers::CheckRtpLoss() {
    try {
        if (Clock == nullptr) return;
        const std::int32_t seats = std::clamp(MiscInfo.GetSeatCount(), 0, SeatPool::kSize);
        for (std::int32_t s = 0; s < seats; ++s) {
            CallSession* seat = Seats.Get(s);
            if (seat == nullptr || seat->GetCallerState() != SipUaState::CONNECTED) continue;
            const std::int64_t deadline = seat->CallerUaDialog().GetLastRtpTime() + MiscInfo.GetRtpTimeout();
            if (Clock->GetSeconds() > deadline) {
                auto event = std::make_unique<CallSessionEventData>();
                event->SetEventType(CallDisconnectEvent);
                seat->DispatchNewMem(std::move(event));
            }
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "TMainForm::CheckRtpLoss", __LINE__, e.what());
    }
}

}  // namespace orvanta
