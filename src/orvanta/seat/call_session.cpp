#include "orvanta/seat/call_session.h"

#include <algorithm>

#include "orvanta/media/wave_file_reader.h"

namespace orvanta {

CallSession::CallSession(std::int32_t seatIndex, std::int32_t calledLegs)
    : SeatIndex(seatIndex),
      CalledLegCount(std::max<std::int32_t>(calledLegs, 0)),
      CalledState(new std::atomic<SipUaState>[static_cast<std::size_t>(CalledLegCount)]),
      CalledDialogs(new SipUaDialogState[static_cast<std::size_t>(CalledLegCount)]) {
    for (std::int32_t leg = 0; leg < CalledLegCount; ++leg) CalledState[static_cast<std::size_t>(leg)] = SipUaState::IDLE;
}

SipUaState CallSession::GetCalledState(std::int32_t leg) const {
    if (leg < 0 || leg >= CalledLegCount) return SipUaState::IDLE;
    return CalledState[static_cast<std::size_t>(leg)].load();
}

void CallSession::SetCalledState(std::int32_t leg, SipUaState state) {
    if (leg < 0 || leg >= CalledLegCount) return;
    CalledState[static_cast<std::size_t>(leg)].store(state);
}

std::string CallSession::GetDirectTargetIDs() const {
    std::lock_guard lock(CustomerInfoLock);
    return DirectTargetIDs;
}

void CallSession::SetDirectTargetIDs(const std::string& value) {
    std::lock_guard lock(CustomerInfoLock);
    DirectTargetIDs = value;
}

std::string CallSession::GetPlanTargetIDs() const {
    std::lock_guard lock(CustomerInfoLock);
    return PlanTargetIDs;
}

void CallSession::SetPlanTargetIDs(const std::string& value) {
    std::lock_guard lock(CustomerInfoLock);
    PlanTargetIDs = value;
}

bool CallSession::IsIdle(std::int32_t legs) const {
    if (GetCallerState() != SipUaState::IDLE || GetQueueCount() != 0 || GetFlow() != 0) return false;
    const std::int32_t count = std::min(legs, CalledLegCount);
    for (std::int32_t leg = 0; leg < count; ++leg) {
        if (CalledState[static_cast<std::size_t>(leg)].load() != SipUaState::IDLE) return false;
    }
    return true;
}

void CallSession::DispatchNewMem(std::unique_ptr<CallSessionEventData> event) {
    Queue.Post(std::move(event));
}

std::int32_t CallSession::GetQueueCount() const {
    return Queue.Count();
}

std::unique_ptr<CallSessionEventData> CallSession::TakeEvent() {
    return Queue.Take();
}

void CallSession::SetPlayers(WaveFileReader* called, WaveFileReader* caller) {
    CalledPlayer.store(called);
    CallerPlayer.store(caller);
}

void CallSession::WakePlayers() {
    if (WaveFileReader* player = CalledPlayer.load(std::memory_order_acquire)) player->Wake();
    if (WaveFileReader* player = CallerPlayer.load(std::memory_order_acquire)) player->Wake();
}

}  // namespace orvanta
