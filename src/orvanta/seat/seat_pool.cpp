/*
 * Keeps each seat in two places: Owned keeps it alive, and Pool publishes a raw pointer that Get
 * reads without a lock. The three idle searches differ only in the marks they set and share
 * FindIdleSeat, which tests and marks under PoolLock. The disconnect methods share
 * DisconnectSeats, which hands over events and does not wait for calls to end. CutSettled and
 * AllIdle can be asked afterwards; they read without the lock, so their answer holds for that
 * moment only. StopAll comes last, once nobody uses a pointer from Get any more.
 */
#include "orvanta/seat/seat_pool.h"

#include <algorithm>
#include <exception>

#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/seat/call_session.h"

namespace orvanta {

SeatPool::SeatPool(const MiscellaneousInfo& settings) : Settings(settings) {}

SeatPool::~SeatPool() { StopAll(); }

// The pool takes ownership. With an index out of range nothing is stored and the seat is destroyed
// on return.
void SeatPool::Set(std::int32_t index, std::unique_ptr<CallSession> seat) {
    if (index < 0 || index >= kSize) return;
    std::lock_guard lock(PoolLock);
    // The release store pairs with the acquire load in Get: a thread that sees the pointer also
    // sees the finished seat behind it.
    Pool[static_cast<std::size_t>(index)].store(seat.get(), std::memory_order_release);
    Owned.push_back(std::move(seat));
}

CallSession* SeatPool::Get(std::int32_t index) const {
    if (index < 0 || index >= kSize) return nullptr;
    return Pool[static_cast<std::size_t>(index)].load(std::memory_order_acquire);
}

// A setting below 0 gives 0 and one of 1200 gives 900, so loops over Count() stay inside Pool.
std::int32_t SeatPool::Count() const { return std::clamp(Settings.GetSeatCount(), 0, kSize); }

// mark runs while PoolLock is held, and std::mutex is not recursive, so it must not call a pool
// method that locks. Get takes no lock and can be used here. functionName serves the error report
// only.
std::int32_t SeatPool::FindIdleSeat(const char* functionName, const std::function<void(CallSession&)>& mark) {
    std::lock_guard lock(PoolLock);
    if (Closed()) return -1;
    std::int32_t result = -1;
    try {
        result = ScanFromCursor(Cursor, Count(), [&](std::int32_t index) {
            CallSession* seat = Get(index);
            if (seat == nullptr || !seat->IsIdle(Settings.GetMaxCalledLegs())) return false;
            mark(*seat);
            return true;
        });
        // The next search starts behind this seat: taking seat 4 leaves Cursor at 5. The value is
        // not wrapped here, so taking the last of 10 seats leaves 10 and ScanFromCursor has to
        // accept a cursor equal to the count. A search that finds nothing or throws leaves Cursor
        // where it was.
        if (result >= 0) Cursor = result + 1;
    } catch (const std::exception& e) {
        ReportError(ErrorReport, functionName, __LINE__, e.what());
    }
    return result;
}

// The tag is stored as the dialog's local tag, one of the two that FindIndexByCallID compares, so
// a later lookup with the same Call-ID and tag leads to this seat.
std::int32_t SeatPool::FindIdleHandleForInvite(const std::string& callId, const std::string& fromTag) {
    return FindIdleSeat("TMainForm::FindIdleHandleForInvite", [&](CallSession& seat) {
        seat.SetCallerState(SipUaState::INCOMING);
        seat.CallerUaDialog().SetCallId(callId);
        seat.CallerUaDialog().SetLocalTag(fromTag);
    });
}

std::int32_t SeatPool::FindIdleHandleForDirectBroadcast(const std::string& targetIds, std::int32_t targetType) {
    return FindIdleSeat("TMainForm::FindIdleHandleForDirectBroadcast", [&](CallSession& seat) {
        seat.SetCallerState(SipUaState::CALL_OUT);
        seat.SetFlow(1100);
        seat.SetDirectTargetIDs(targetIds);
        seat.SetBroadcastTargetType(targetType);
    });
}

std::int32_t SeatPool::FindIdleHandleForPlanBroadcast(const std::string& targetIds) {
    return FindIdleSeat("TMainForm::FindIdleHandleForPlanBroadcast", [&](CallSession& seat) {
        seat.SetCallerState(SipUaState::CALL_OUT);
        seat.SetFlow(1200);
        seat.SetPlanTargetIDs(targetIds);
    });
}

// A matching caller leg wins at once, while a matching called leg is only remembered and the scan
// goes on. With a called leg matching in seat 3 and a caller leg in seat 7 the result is 7; with
// called legs matching in seats 3 and 5 it is 5.
std::int32_t SeatPool::FindIndexByCallID(const std::string& callId, const std::string& tag) const {
    std::lock_guard lock(PoolLock);
    try {
        const auto matches = [&](const SipUaDialogState& dialog) {
            return dialog.GetLocalTag() == tag || dialog.GetRemoteTag() == tag;
        };
        std::int32_t result = -1;
        for (std::int32_t s = 0; s < Count(); ++s) {
            const CallSession* seat = Get(s);
            if (seat == nullptr) continue;
            if (seat->CallerUaDialog().CallIdEquals(callId)) {
                // A caller dialog of this Call-ID decides the seat; its called legs are
                // not asked.
                if (matches(seat->CallerUaDialog())) return s;
                continue;
            }
            // Both counts bound the loop, so no leg is asked for that the seat lacks: 8 allowed
            // and 3 present looks at legs 0 to 2.
            const std::int32_t legs = std::min(Settings.GetMaxCalledLegs(), seat->GetCalledLegCount());
            for (std::int32_t leg = 0; leg < legs; ++leg) {
                const SipUaDialogState& dialog = seat->CalledUaDialog(leg);
                if (dialog.CallIdEquals(callId) && matches(dialog)) {
                    result = s;
                    break;
                }
            }
        }
        return result;
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "TMainForm::FindIndexByCallID", __LINE__, e.what());
        return -1;
    }
}

// Compares the target type alone, not the state of the caller leg; the lowest index wins when
// several seats carry the type.
std::int32_t SeatPool::FindDirectBroadcast(std::int32_t targetType) const {
    std::lock_guard lock(PoolLock);
    for (std::int32_t s = 0; s < Count(); ++s) {
        const CallSession* seat = Get(s);
        if (seat != nullptr && seat->GetBroadcastTargetType() == targetType) return s;
    }
    return -1;
}

std::int32_t SeatPool::DisconnectSeats(const std::function<bool(CallSession&)>& chosen) {
    std::int32_t told = 0;
    for (std::int32_t s = 0; s < Count(); ++s) {
        CallSession* seat = Get(s);
        if (seat == nullptr || !chosen(*seat)) continue;
        // Each seat needs an event of its own, because ownership moves into DispatchNewMem.
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(CallDisconnectEvent);
        seat->DispatchNewMem(std::move(event));
        ++told;
    }
    return told;
}

void SeatPool::CutAll() {
    std::lock_guard lock(PoolLock);
    try {
        DisconnectSeats([](CallSession&) { return true; });
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "TMainForm::spSkinSpeedButton9Click", __LINE__, e.what());
    }
}

// Only the states listed in the switch count. A state added to SipUaState falls under default and
// reads as not in a call until it is listed here.
bool SeatPool::AnyLegInCall() const {
    for (std::int32_t s = 0; s < Count(); ++s) {
        const CallSession* seat = Get(s);
        if (seat == nullptr) continue;
        for (std::int32_t leg = 0; leg < seat->GetCalledLegCount(); ++leg) {
            switch (seat->GetCalledState(leg)) {
                case SipUaState::CALL_OUT:
                case SipUaState::PROCEEDING:
                case SipUaState::PROGRESS:
                case SipUaState::ALERTING:
                case SipUaState::CONNECTING:
                case SipUaState::CONNECTED:
                    return true;
                default:
                    break;
            }
        }
    }
    return false;
}

// Both conditions are needed: a seat whose legs look quiet may still have a disconnect event
// waiting.
bool SeatPool::CutSettled() const {
    for (std::int32_t s = 0; s < Count(); ++s) {
        const CallSession* seat = Get(s);
        if (seat != nullptr && !seat->DisconnectsHandled()) return false;
    }
    return !AnyLegInCall();
}

// Applies the same idle test as FindIdleSeat and AllIdle, so the seats told here are the ones
// AllIdle is still waiting for.
std::int32_t SeatPool::DisconnectBusy() {
    std::lock_guard lock(PoolLock);
    return DisconnectSeats([this](CallSession& seat) { return !seat.IsIdle(Settings.GetMaxCalledLegs()); });
}

// Indexes without a seat are skipped, so a pool with no seats counts as idle.
bool SeatPool::AllIdle() const {
    for (std::int32_t s = 0; s < Count(); ++s) {
        const CallSession* seat = Get(s);
        if (seat != nullptr && !seat->IsIdle(Settings.GetMaxCalledLegs())) return false;
    }
    return true;
}

bool SeatPool::AnyCallerConnected() const {
    for (std::int32_t s = 0; s < Count(); ++s) {
        const CallSession* seat = Get(s);
        if (seat != nullptr && seat->GetCallerState() == SipUaState::CONNECTED) return true;
    }
    return false;
}

std::int32_t SeatPool::DisconnectPlan(std::int32_t kind, std::int64_t logId) {
    std::lock_guard lock(PoolLock);
    return DisconnectSeats(
        [&](CallSession& seat) { return seat.GetPlanKind() == kind && seat.GetPlanLogID() == logId; });
}

void SeatPool::StopAll() {
    std::vector<std::unique_ptr<CallSession>> owned;
    {
        std::lock_guard lock(PoolLock);
        // The pointers go first, so that Get and the searches find no seat by the time the first
        // one is stopped.
        for (auto& entry : Pool) entry.store(nullptr, std::memory_order_release);
        owned.swap(Owned);
    }
    // PoolLock is free again here, so a seat thread that needs it can still finish. Every seat is
    // asked before the first Stop, and none is freed until all have stopped. A repeated call, such
    // as the destructor's after an explicit StopAll, finds the list empty and does nothing.
    for (auto& seat : owned) seat->AskToStop();
    for (auto& seat : owned) seat->Stop();
    owned.clear();
}

}  // namespace orvanta
