// The searches that hand out an idle seat or registration session and mark it taken in
// one step under the seat-pool lock, the look-ups that find a datagram's dialog, the
// timer callbacks that turn a due timer entry into a session event and the RTP-loss
// check.
#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "orvanta/control/run_time_control.h"
#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/register_client.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/schedules/get_plan_thread.h"
#include "orvanta/seat/call_session.h"
#include "platform/clock.h"

namespace orvanta {

std::int32_t RunTimeControl::FindIdleHandleForInvite(const std::string& callId, const std::string& fromTag) {
    return Seats.FindIdleHandleForInvite(callId, fromTag);
}

std::int32_t RunTimeControl::FindIdleHandleForDirectBroadcast(const std::string& targetIds, std::int32_t targetType) {
    return Seats.FindIdleHandleForDirectBroadcast(targetIds, targetType);
}

std::int32_t RunTimeControl::FindIdleHandleForPlanBroadcast(const std::string& targetIds) {
    return Seats.FindIdleHandleForPlanBroadcast(targetIds);
}

// Hands out a registration session, or -1 if none is idle or the scan throws. The state changes
// inside the scan, under the pool's lock, so a second caller already finds the session busy.
std::int32_t RunTimeControl::FindIdleHandleForRegister() {
    std::lock_guard lock(Seats.Lock());
    std::int32_t result = -1;
    try {
        result = ScanFromCursor(RegisterCursor, kRegisterPoolSize, [&](std::int32_t index) {
            CallRegisterSession* session = GetRegisterSession(index);
            if (session == nullptr || !session->IsIdle()) return false;
            session->SetUaState(SipUaState::REGISTING);
            return true;
        });
        // The next scan starts behind the session just taken: after 5 it begins at 6, which
        // spreads the work over the pool. After the last session the cursor equals
        // kRegisterPoolSize, a value ScanFromCursor has to accept.
        if (result >= 0) RegisterCursor = result + 1;
    } catch (const std::exception& e) {
        ReportError(ErrorReport.get(), "TMainForm::FindIdleHandleForRegister", __LINE__, e.what());
    }
    return result;
}

std::int32_t RunTimeControl::FindIndexByCallID(const std::string& callId, const std::string& tag) {
    return Seats.FindIndexByCallID(callId, tag);
}

// The pointer is loaded once, so the null check and the call use the same client. Without a client
// no dialog is its own.
bool RunTimeControl::IsRegisterClientDialog(const std::string& callId, const std::string& tag) const {
    const orvanta::RegisterClient* client = RegisterClientObject.load();
    return client != nullptr && client->IsRegisterClientDialog(callId, tag);
}

std::int32_t RunTimeControl::FindDirectBroadcast(std::int32_t targetType) { return Seats.FindDirectBroadcast(targetType); }

// Ends a plan in both places it can be: on a seat that plays it, and in the runner, where it may
// still wait.
void RunTimeControl::StopPlan(std::int32_t kind, std::int64_t logId) {
    Seats.DisconnectPlan(kind, logId);
    // The runner takes narrower types, so values outside them are kept back. Cast unchecked, a
    // logId of 4294967301 would become 5 and cancel another row.
    if (PlanRunner && kind >= 0 && kind <= static_cast<std::int32_t>(PlanTable::PlanNow) && logId >= 0 &&
        logId <= INT32_MAX) {
        PlanRunner->CancelWaiting(static_cast<PlanTable>(kind), static_cast<std::int32_t>(logId));
    }
}

// Common path of the seats' timer callbacks: finds the seat by id and posts it an event with the
// entry's key. Failures end here as a report under the caller's name, so no std::exception reaches
// the timer thread that made the call.
void RunTimeControl::PostTimerEvent(const char* functionName, std::int32_t eventType, std::int32_t id,
                                    const std::string& key) {
    try {
        if (id < 0 || id >= MiscInfo.GetSeatCount()) {
            throw std::out_of_range("Timer id " + std::to_string(id) + " names no seat.");
        }
        // An id within the configured count can still lack a seat: CreateSeats caps the number at
        // kSeatPoolSize, and the timers start before the seats exist.
        CallSession* seat = GetSeat(id);
        if (seat == nullptr) throw std::out_of_range("Seat " + std::to_string(id) + " does not exist.");
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(eventType);
        event->SetKey(key);
        seat->DispatchNewMem(std::move(event));
    } catch (const std::exception& e) {
        ReportError(ErrorReport.get(), functionName, __LINE__, e.what());
    }
}

void RunTimeControl::BillingOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::BillingOnTime", BillingTimerDoneEvent, id, key);
}

void RunTimeControl::Timer1OnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::Timer1OnTime", TimerADoneEvent, id, key);
}

// Posts the same event type as Timer1OnTime, but to the PBX client. The id is ignored because
// there is one client, and its id of 4000 and up would fail PostTimerEvent's seat check.
void RunTimeControl::RegisterTimer1OnTime(std::int32_t /*id*/, const std::string& key) {
    try {
        orvanta::RegisterClient* client = RegisterClientObject.load();
        if (client == nullptr) throw std::runtime_error("The PBX registration client does not exist.");
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(TimerADoneEvent);
        event->SetKey(key);
        client->DispatchNewMem(std::move(event));
    } catch (const std::exception& e) {
        ReportError(ErrorReport.get(), "TMainForm::RegisterTimer1OnTime", __LINE__, e.what());
    }
}

void RunTimeControl::CallRetryTimerOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::CallRetryTimerOnTime", CallRetryTimerDoneEvent, id, key);
}

void RunTimeControl::ReceivedDigitalTimerOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::ReceivedDigitalTimerOnTime", ReceiveDigitalTimerDoneEvent, id, key);
}

void RunTimeControl::CallProgressTimerOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::CallProgressTimerOnTime", CallProgressTimerDoneEvent, id, key);
}

void RunTimeControl::MicrophoneOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::MicrophoneOnTime", MicrophoneTimerDoneEvent, id, key);
}

void RunTimeControl::SpeakerConnOnTime(std::int32_t id, const std::string& key) {
    PostTimerEvent("TMainForm::SpeakerConnOnTime", SpeakerConnTimerDoneEvent, id, key);
}

// Looks for connected callers whose RTP has stopped; the call detector's tick runs it while the
// check is switched on. Seats in another state are passed over, and without a clock there is
// nothing to compare.
void RunTimeControl::CheckRtpLoss() {
    try {
        if (!Clock) return;
        const std::int32_t seats = std::clamp(MiscInfo.GetSeatCount(), 0, kSeatPoolSize);
        for (std::int32_t s = 0; s < seats; ++s) {
            CallSession* seat = GetSeat(s);
            if (seat == nullptr || seat->GetCallerState() != SipUaState::CONNECTED) continue;
            // With the last packet at second 1000 and a timeout of 30, second 1030 is still in
            // time and 1031 is not.
            const std::int64_t deadline = seat->CallerUaDialog().GetLastRtpTime() + MiscInfo.GetRtpTimeout();
            if (Clock->GetSeconds() > deadline) {
                // The check does not end the call itself; it posts the event and leaves the
                // disconnect to the session.
                auto event = std::make_unique<CallSessionEventData>();
                event->SetEventType(CallDisconnectEvent);
                seat->DispatchNewMem(std::move(event));
            }
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport.get(), "TMainForm::CheckRtpLoss", __LINE__, e.what());
    }
}


// Wakes the detector when a caller connects. The seats run before the detector is made, so a call
// in between finds none and does nothing.
void RunTimeControl::CallerConnected() {
    std::lock_guard lock(DetectorLock);
    if (CallDetector) CallDetector->Wake();
}

}  // namespace orvanta
