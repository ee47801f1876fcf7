// CallSession: one seat, as far as the console sees it. This is the seat's shared state:
// the caller leg's and the called legs' state bytes and dialog records, the Flow value,
// the three CustomerInfo fields the console's searches write, the event queue every
// thread posts into, and the two wave-file players the media clock wakes. The seat
// thread that drives all of this (its dispatch, the broadcast procedures) completes the
// class with the call engine; until then the run-time start creates no seat.
//
// Threads: the console (receive thread, window thread, schedule runner) marks an idle
// seat under its seat-pool lock; the seat thread changes its state without that lock.
// Every state byte and number is atomic, every text sits behind a lock (the dialog
// records have their own), so any thread may read any field at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "orvanta/runtime/event_queue.h"
#include "orvanta/runtime/session_event.h"
#include "orvanta/sip/sip_dialog.h"

namespace orvanta {

class WaveFileReader;

class CallSession {
public:
    // The called legs a seat has (MiscellaneousInfo::MaxCalledLegs after start-up).
    static constexpr std::int32_t kDefaultCalledLegs = 300;

    explicit CallSession(std::int32_t seatIndex, std::int32_t calledLegs = kDefaultCalledLegs);
    CallSession(const CallSession&) = delete;
    CallSession& operator=(const CallSession&) = delete;

    std::int32_t GetSeatIndex() const { return SeatIndex; }
    std::int32_t GetCalledLegCount() const { return CalledLegCount; }

    SipUaState GetCallerState() const { return CallerState.load(); }
    void SetCallerState(SipUaState state) { CallerState.store(state); }
    // Leg index outside 0..GetCalledLegCount()-1: IDLE, and a set does nothing.
    SipUaState GetCalledState(std::int32_t leg) const;
    void SetCalledState(std::int32_t leg, SipUaState state);

    std::int32_t GetFlow() const { return Flow.load(); }
    void SetFlow(std::int32_t value) { Flow.store(value); }

    // CustomerInfo fields the console's searches and finders read and write.
    std::int32_t GetBroadcastTargetType() const { return BroadcastTargetType.load(); }
    void SetBroadcastTargetType(std::int32_t value) { BroadcastTargetType.store(value); }
    std::string GetDirectTargetIDs() const;
    void SetDirectTargetIDs(const std::string& value);
    std::string GetPlanTargetIDs() const;
    void SetPlanTargetIDs(const std::string& value);

    SipUaDialogState& CallerUaDialog() { return CallerDialog; }
    const SipUaDialogState& CallerUaDialog() const { return CallerDialog; }
    // Leg index within 0..GetCalledLegCount()-1.
    SipUaDialogState& CalledUaDialog(std::int32_t leg) { return CalledDialogs[static_cast<std::size_t>(leg)]; }
    const SipUaDialogState& CalledUaDialog(std::int32_t leg) const {
        return CalledDialogs[static_cast<std::size_t>(leg)];
    }

    // Idle: caller leg IDLE, nothing queued, Flow 0 and the first `legs` called legs IDLE.
    bool IsIdle(std::int32_t legs) const;

    // Any thread: the seat owns the record from now on.
    void DispatchNewMem(std::unique_ptr<CallSessionEventData> event);
    std::int32_t GetQueueCount() const;
    // The seat thread: the oldest record, or null when the queue is empty.
    std::unique_ptr<CallSessionEventData> TakeEvent();

    // The seat's two players; null while the seat has none. The media clock wakes both.
    void SetPlayers(WaveFileReader* called, WaveFileReader* caller);
    void WakePlayers();

private:
    const std::int32_t SeatIndex;
    const std::int32_t CalledLegCount;
    std::atomic<SipUaState> CallerState{SipUaState::IDLE};
    std::unique_ptr<std::atomic<SipUaState>[]> CalledState;
    std::atomic<std::int32_t> Flow{0};

    mutable std::mutex CustomerInfoLock;
    std::atomic<std::int32_t> BroadcastTargetType{0};
    std::string DirectTargetIDs;
    std::string PlanTargetIDs;

    SipUaDialogState CallerDialog;
    std::unique_ptr<SipUaDialogState[]> CalledDialogs;

    SessionEventQueue Queue;

    std::atomic<WaveFileReader*> CalledPlayer{nullptr};
    std::atomic<WaveFileReader*> CallerPlayer{nullptr};
};

}  // namespace orvanta
