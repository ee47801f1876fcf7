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
    {
        std::lock_guard lock(QueueLock);
        Queue.push_back(std::move(event));
    }
    WakeEvent.SetEvent();
}

std::int32_t SessionThread::GetQueueCount() const {
    std::lock_guard lock(QueueLock);
    return static_cast<std::int32_t>(Queue.size());
}

void SessionThread::Stop() {
    Terminate();
    WakeEvent.SetEvent();
    if (Started()) WaitFor();
    std::lock_guard lock(QueueLock);
    Queue.clear();
}

void SessionThread::Execute() {
    // The session starts reset (its constructor): resetting here again could undo a
    // mark or an event the console gave it before this thread first ran.
    try {
        while (!Terminated()) {
            WakeEvent.WaitFor(-1);
            ProcessQueue();
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport, executeName_, __LINE__, e.what());
    }
}

void SessionThread::ProcessQueue() {
    while (!Terminated()) {
        std::unique_ptr<CallSessionEventData> event;
        {
            std::lock_guard lock(QueueLock);
            if (Queue.empty()) return;
            event = std::move(Queue.front());
            Queue.pop_front();
        }
        try {
            if (!event) {
                ReportError(ErrorReport, executeName_, __LINE__, "eventBuffer is NULL.......");
                continue;
            }
            HandleEvent(*event);
        } catch (const std::exception& e) {
            ReportError(ErrorReport, executeName_, __LINE__, e.what());
        }
    }
}

}  // namespace orvanta
