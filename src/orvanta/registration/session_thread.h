// What the registrar sessions and the PBX client share: their wiring (send callback, id,
// clock, settings, reports, nonce cache, set by the creator before Start) and their
// event queue and loop: any thread posts CallSessionEventData records, the session's
// own thread takes them out in order, handles each and frees it. The loop waits for a
// post instead of polling.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "orvanta/registration/session_values.h"
#include "orvanta/runtime/event_queue.h"
#include "orvanta/runtime/session_event.h"
#include "orvanta/sip/sip_dialog.h"
#include "platform/change_notice.h"
#include "platform/thread.h"

namespace orvanta {

class MiscellaneousInfo;
class NonceKeyCache;
class ReportErrorThread;
class ReportEventThread;
class ReportWarningThread;
class ZoneTimeData;

class SessionThread;

// Serves sessions that have no thread of their own: told when one has work, it calls the
// session's ProcessQueue on a thread of its own.
class SessionScheduler {
public:
    virtual ~SessionScheduler() = default;
    // Any thread: `session` has a record queued.
    virtual void Ready(SessionThread& session) = 0;
};

class SessionThread : public platform::Thread {
public:
    void SetOnSendSip(SipSendEvent callback) { OnSendSip = std::move(callback); }
    // The id of the session in report lines and of its timer entries.
    void SetSeatId(std::int32_t value) { SeatId = value; }
    std::int32_t GetSeatId() const { return SeatId; }
    void SetClock(const ZoneTimeData* clock) { Clock = clock; }
    void SetSettings(const MiscellaneousInfo* settings) { Settings = settings; }
    void SetReports(ReportErrorThread* error, ReportWarningThread* warning, ReportEventThread* event) {
        ErrorReport = error;
        WarningReport = warning;
        EventReport = event;
    }
    void SetNonceCache(NonceKeyCache* cache) { NonceCache = cache; }
    // In place of Start: the scheduler handles the queue (set before anything is posted).
    void SetScheduler(SessionScheduler* scheduler) { Scheduler = scheduler; }
    // Raised when UaState changes (the console's status line counts the sessions).
    void SetStateNotice(platform::ChangeNotice* notice) { UaState.SetNotice(notice); }

    // Any thread (the console's routing and timers read them without a lock).
    SipUaState GetUaState() const { return UaState.load(); }
    const SipUaDialogState& GetUaDialog() const { return UaDialog; }
    // The Call-ID is the dialog's and the tag is its local or remote tag.
    bool DialogMatches(std::string_view callId, std::string_view tag) const;

    // Any thread: queues the record unless the session is ending (it is then freed).
    void DispatchNewMem(std::unique_ptr<CallSessionEventData> event);
    // Any thread.
    std::int32_t GetQueueCount() const;
    // Any thread: ends the loop and waits for it; records still queued are freed.
    void Stop();
    // The session's thread (or a test's thread while the session is not started):
    // handles every queued record. A failure while handling one is reported under the
    // session's "Class::Execute" name and the next record is handled.
    void ProcessQueue();

    // For a scheduler that serves sessions on threads of its own and stores what they
    // accept in one transaction of its own (RegistrarWorker). A session is in one
    // thread's hands at a time: the scheduler is told (Ready) only when a post finds it
    // in no thread's hands, and it stays taken until ServeQueued gives it back.
    enum class Served { Parked, GivenBack };
    // The scheduler's thread that has the session: handles queued records until one must
    // wait for the scheduler's transaction (Parked: the session keeps that record and
    // stays taken until CompleteParked) or none is left (GivenBack: the session is
    // free, and a later post takes it again).
    Served ServeQueued();
    // The scheduler's thread, inside its transaction: finishes the parked record. The
    // session is still taken: ServeQueued serves the rest.
    void CompleteParked();
    // The thread that has the session, when its scheduler stops: lets it go unserved (a
    // parked record is dropped); the next post hands it to a scheduler again.
    void Unschedule();

protected:
    SessionThread(const char* executeName, std::int32_t seatId) : SeatId(seatId), executeName_(executeName) {}
    virtual void HandleEvent(const CallSessionEventData& event) = 0;
    // For ServeQueued: handles the record as far as it can without the scheduler's
    // transaction; true when the rest must run inside it (CompleteEvent). The default
    // handles it whole.
    virtual bool PrepareEvent(const CallSessionEventData& event) {
        HandleEvent(event);
        return false;
    }
    // The rest of a record PrepareEvent kept.
    virtual void CompleteEvent(const CallSessionEventData& /*event*/) {}
    void Execute() override;
    void ReportErrorText(const char* functionName, std::int32_t line, const std::string& message) const;

    SipSendEvent OnSendSip;
    std::int32_t SeatId;
    const ZoneTimeData* Clock = nullptr;
    const MiscellaneousInfo* Settings = nullptr;
    ReportErrorThread* ErrorReport = nullptr;
    ReportWarningThread* WarningReport = nullptr;
    ReportEventThread* EventReport = nullptr;
    NonceKeyCache* NonceCache = nullptr;
    platform::NoticedValue<SipUaState> UaState{SipUaState::IDLE};
    SipUaDialogState UaDialog;

private:
    const char* executeName_;
    SessionEventQueue Queue;
    SessionScheduler* Scheduler = nullptr;
    // Any thread, for each record posted: true when the poster is to tell the scheduler
    // (no thread of it had the session in hand).
    bool MarkScheduled() { return ScheduledMarks.fetch_add(1, std::memory_order_acq_rel) == 0; }
    // Posts a scheduler has been told of and not yet served; 0 while no thread of it has
    // the session.
    std::atomic<std::int32_t> ScheduledMarks{0};
    // The record a scheduler's thread left for CompleteParked.
    std::unique_ptr<CallSessionEventData> Parked;
};

}  // namespace orvanta
