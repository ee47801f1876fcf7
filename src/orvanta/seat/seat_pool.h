// SeatPool: the seats of the program and the searches that hand them out. A search takes
// the next idle seat after the one taken last (round-robin) and marks it in the same
// step under the pool's lock, so two searches never get the same seat. The console, the
// schedule runner and the signalling receive thread search; the timer callbacks look
// seats up by index.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvanta/runtime/scan_order.h"

namespace orvanta {

class CallSession;
class MiscellaneousInfo;
class ReportErrorThread;

class SeatPool {
public:
    static constexpr std::int32_t kSize = 900;

    explicit SeatPool(const MiscellaneousInfo& settings);
    ~SeatPool();
    SeatPool(const SeatPool&) = delete;
    SeatPool& operator=(const SeatPool&) = delete;

    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }

    // Hands a seat over complete (and started, when it is to run). Index 0..kSize-1.
    void Set(std::int32_t index, std::unique_ptr<CallSession> seat);
    // Null when the index names no seat.
    CallSession* Get(std::int32_t index) const;
    // The seats that exist (SeatCount of the settings, at most kSize).
    std::int32_t Count() const;

    // The searches: the seat's index, -1 when no seat is idle. Each marks the seat it
    // returns: for an INVITE the caller leg INCOMING with the Call-ID and tag; for a live
    // broadcast the caller leg CALL_OUT, Flow 1100, the target type and ids; for a
    // scheduled one CALL_OUT, Flow 1200 and the ids.
    std::int32_t FindIdleHandleForInvite(const std::string& callId, const std::string& fromTag);
    std::int32_t FindIdleHandleForDirectBroadcast(const std::string& targetIds, std::int32_t targetType);
    std::int32_t FindIdleHandleForPlanBroadcast(const std::string& targetIds);
    // The seat whose caller leg or one of whose called legs has this Call-ID and tag.
    std::int32_t FindIndexByCallID(const std::string& callId, const std::string& tag) const;
    // The first seat whose BroadcastTargetType is `targetType`; -1 when none.
    std::int32_t FindDirectBroadcast(std::int32_t targetType) const;

    // Hands every existing seat a CallDisconnectEvent, under the pool's lock so that no
    // seat is handed out half-way through.
    void CutAll();
    // Whether a seat still has a leg calling or in a call: one that a cut has not yet ended
    // with its CANCEL or BYE.
    bool AnyLegInCall() const;
    // Whether every seat has handled every disconnect it was handed and no leg is calling
    // or in a call: each call a cut ended has had its CANCEL or BYE (its answer may still
    // be awaited).
    bool CutSettled() const;
    // Whether a seat's caller leg is in a call (the call detector watches only then).
    bool AnyCallerConnected() const;
    // Hands a CallDisconnectEvent to every seat that broadcasts the schedule row (`kind`
    // its PlanKind, `logId` its LogID), under the pool's lock; the seats end on their own
    // threads. Returns how many were told.
    std::int32_t DisconnectPlan(std::int32_t kind, std::int64_t logId);
    // The program's stop: from now on every search finds no seat, so nothing new starts
    // while the running broadcasts end. There is no way back.
    void Close() { Closing.store(true); }
    bool Closed() const { return Closing.load(); }
    // Hands a CallDisconnectEvent to every existing seat that is not idle; returns how many.
    std::int32_t DisconnectBusy();
    // Whether every existing seat is idle: its calls ended and answered (or given up).
    bool AllIdle() const;
    // Stops every seat's thread and frees the seats.
    void StopAll();

    // The pool's lock, for the registration-session search that shares it.
    std::mutex& Lock() { return PoolLock; }

private:
    // Hands a CallDisconnectEvent to every existing seat `chosen` accepts; the caller holds
    // the pool's lock. Returns how many.
    std::int32_t DisconnectSeats(const std::function<bool(CallSession&)>& chosen);
    std::int32_t FindIdleSeat(const char* functionName, const std::function<void(CallSession&)>& mark);

    const MiscellaneousInfo& Settings;
    ReportErrorThread* ErrorReport = nullptr;
    mutable std::mutex PoolLock;
    std::int32_t Cursor = 0;
    std::atomic<bool> Closing{false};
    std::array<std::atomic<CallSession*>, kSize> Pool{};
    std::vector<std::unique_ptr<CallSession>> Owned;
};

}  // namespace orvanta
