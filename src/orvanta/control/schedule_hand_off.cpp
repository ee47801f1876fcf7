/*
 * Turns a due schedule row into work for one seat. The pool picks a seat by the row's targets, the
 * row is copied into the seat's customer information, and an event then sets the seat to work. The
 * result is the seat's index, or -1 if there was no seat, in which case nothing is written or
 * posted.
 */
#include "orvanta/control/schedule_hand_off.h"

#include <memory>

#include "orvanta/seat/call_session.h"
#include "orvanta/seat/seat_pool.h"

namespace orvanta {

std::int32_t SeatPlanHandOff::StartPlanBroadcast(const PlanBroadcastRequest& request) {
    const std::int32_t index = Seats.FindIdleHandleForPlanBroadcast(request.PlanTargetIDs);
    CallSession* seat = Seats.Get(index);
    if (seat == nullptr) return -1;
    seat->EditRequest([&](CallSessionCustomerInfo& info) {
        info.PlanLogID = request.PlanLogID;
        info.BroadcastTargetType = request.BroadcastTargetType;
        info.PlanTargetIDs = request.PlanTargetIDs;
        info.PlanRunTime = request.PlanRunTime;
        info.PlanKind = request.PlanKind;
        info.PlanKindName = request.PlanKindName;
        info.PlaySource = request.PlaySource;
        info.DelayPlayTime = request.DelayPlayTime;
        info.RepeatTime = request.RepeatTime;
        info.PromptMusic = request.PromptMusic;
        info.PlanMusic = request.PlanMusic;
        info.PlanMusic2 = request.PlanMusic2;
        info.PlanMusic3 = request.PlanMusic3;
        info.EndMusic = request.EndMusic;
        info.MicrophoneSource = request.MicrophoneSource;
        info.PlayMicrophoneTime = request.PlayMicrophoneTime;
        info.Volume = request.Volume;
    });
    // The event carries only its type; the seat has to take the row from the customer information
    // edited above.
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(BroadcastRequestEvent);
    seat->DispatchNewMem(std::move(event));
    return index;
}

}  // namespace orvanta
