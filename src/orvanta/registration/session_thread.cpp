#include "orvanta/registration/session_thread.h"

#include <exception>

#include "orvanta/runtime/reports.h"

namespace orvanta {

bool SessionThread::DialogMatches(std::string_view callId, std::string_view tag) const {
    return UaDialog.CallIdEquals(callId) && (UaDialog.GetLocalTag() == tag || UaDialog.GetRemoteTag() == tag);
}

void SessionThread::ReportErrorText(const char* functionName, std::int32_t line, const std::string& message) const {
    ReportError(ErrorReport, functionName, line, message);
}

void SessionThread::DispatchNewMem(std::unique_ptr<CallSessionEventData> event) {
    if (Terminated()) return;
    // A scheduler is told only when no thread of it has the session in hand.
    if (Queue.Post(std::move(event)) && Scheduler != nullptr && MarkScheduled()) Scheduler->Ready(*this);
}

std::int32_t SessionThread::GetQueueCount() const {
    return Queue.Count();
}

void SessionThread::Stop() {
    Terminate();
    Queue.Close();
    if (Started()) WaitFor();
}

void SessionThread::Execute() {
    // The session starts reset (its constructor): resetting here again could undo a
    // mark or an event the console gave it before this thread first ran.
    try {
        while (!Terminated()) {
            Queue.Wait(-1);
            ProcessQueue();
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport, executeName_, __LINE__, e.what());
    }
}

void SessionThread::ProcessQueue() {
    while (!Terminated()) {
        std::unique_ptr<CallSessionEventData> event = Queue.Take();
        if (!event) return;
        try {
            HandleEvent(*event);
        } catch (const std::exception& e) {
            ReportError(ErrorReport, executeName_, __LINE__, e.what());
        }
    }
}

SessionThread::Served SessionThread::ServeQueued() {
    for (;;) {
        // Every post counted here queued its record first: the look below finds it.
        std::int32_t seen = ScheduledMarks.load(std::memory_order_acquire);
        while (!Terminated()) {
            std::unique_ptr<CallSessionEventData> event = Queue.Take();
            if (!event) break;
            try {
                if (PrepareEvent(*event)) {
                    Parked = std::move(event);
                    return Served::Parked;
                }
            } catch (const std::exception& e) {
                ReportError(ErrorReport, executeName_, __LINE__, e.what());
            }
        }
        if (Terminated()) return Served::GivenBack;
        // Nothing posted since the look: given back. Otherwise serve what came.
        if (ScheduledMarks.compare_exchange_strong(seen, 0, std::memory_order_acq_rel)) return Served::GivenBack;
    }
}

void SessionThread::Unschedule() {
    Parked.reset();
    ScheduledMarks.store(0, std::memory_order_release);
}

void SessionThread::CompleteParked() {
    const std::unique_ptr<CallSessionEventData> event = std::move(Parked);
    if (!event) return;
    try {
        CompleteEvent(*event);
    } catch (const std::exception& e) {
        ReportError(ErrorReport, executeName_, __LINE__, e.what());
    }
}

}  // namespace orvanta
