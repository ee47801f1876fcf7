/*
 * Turns timer expiries into CallSessionEventData objects and hands them to a seat or to the
 * registration client, so the reaction itself is left to the receiver. The seat callbacks differ
 * only in event type and reported name and all go through PostTimerEvent. CheckRtpLoss takes no id
 * but scans the seats itself. Failures derived from std::exception are caught and reported in each
 * path. Seats are used through plain pointers from SeatPool::Get, so the timers and the call
 * detector must have ended before SeatPool::StopAll frees the seats.
 */
#include "orvanta/seat/seat_timer_events.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "orvanta/registration/register_client.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/seat_pool.h"

namespace orvanta {

SeatTimerEvents::SeatTimerEvents(SeatPool& seats, const MiscellaneousInfo& settings,
                                 std::function<RegisterClient*()> registerClient)
    : Seats(seats), MiscInfo(settings), RegisterClientObject(std::move(registerClient)) {}

void SeatTimerEvents::SetReports(ReportErrorThread* errorReport, ZoneTimeData* clock) {
    ErrorReport = errorReport;
    Clock = clock;
}

// Both checks throw only to reach the catch below, which gives bad ids and failed dispatches the
// same report under the callback's name. The key travels unchanged in the event for the seat to
// read.
void SeatTimerEvents::PostTimerEvent(const char* functionName, std::int32_t eventType, std::int32_t id,
                                     const std::string& key) {
    try {
        // This tests the raw setting, while the pool has its own limit. With a setting of 1000, id
        // 950 passes here, but Get answers null for it because the pool ends at 899, and the next
        // check reports it.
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

void SeatTimerEvents::BillingOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::BillingOnTime", BillingTimerDoneEvent, id, key);
}

// Posts the same event type as RegisterTimer1OnTime, but to the seat that the id names.
void SeatTimerEvents::Timer1OnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::Timer1OnTime", TimerADoneEvent, id, key);
}

void SeatTimerEvents::RegisterTimer1OnTime(std::int32_t /*id*/, const std::string& key) {
    try {
        // The client is asked for at each expiry instead of being kept, so one that is created
        // later or replaced is found. An empty function throws std::bad_function_call, which ends
        // in the report like a null client.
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

void SeatTimerEvents::CallRetryTimerOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::CallRetryTimerOnTime", CallRetryTimerDoneEvent, id, key);
}

void SeatTimerEvents::ReceivedDigitalTimerOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::ReceivedDigitalTimerOnTime", ReceiveDigitalTimerDoneEvent, id, key);
}

void SeatTimerEvents::CallProgressTimerOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::CallProgressTimerOnTime", CallProgressTimerDoneEvent, id, key);
}

void SeatTimerEvents::MicrophoneOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::MicrophoneOnTime", MicrophoneTimerDoneEvent, id, key);
}

void SeatTimerEvents::SpeakerConnOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::SpeakerConnOnTime", SpeakerConnTimerDoneEvent, id, key);
}

void SeatTimerEvents::CheckRtpLoss() {
    try {
        // Without a clock from SetReports the check does nothing and reports nothing.
        if (Clock == nullptr) return;
        const std::int32_t seats = std::clamp(MiscInfo.GetSeatCount(), 0, SeatPool::kSize);
        for (std::int32_t s = 0; s < seats; ++s) {
            CallSession* seat = Seats.Get(s);
            // Only a connected caller leg is watched; a leg still being set up has no RTP to miss.
            if (seat == nullptr || seat->GetCallerState() != SipUaState::CONNECTED) continue;
            const std::int64_t deadline = seat->CallerUaDialog().GetLastRtpTime() + MiscInfo.GetRtpTimeout();
            // The last RTP time and the time-out must be in the clock's seconds. With the last
            // packet at 1000 and a time-out of 30, second 1030 still passes and 1031 disconnects.
            // Nothing records that a seat was told, so one still connected at the next check gets
            // another event.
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
