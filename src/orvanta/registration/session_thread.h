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

protected:
    SessionThread(const char* executeName, std::int32_t seatId) : SeatId(seatId), executeName_(executeName) {}
    virtual void HandleEvent(const CallSessionEventData& event) = 0;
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
};

}  // namespace orvanta
