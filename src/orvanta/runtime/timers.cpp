#include "orvanta/runtime/timers.h"

#include <chrono>

#include "orvanta/runtime/reports.h"
#include "platform/system_log.h"

namespace orvanta {

TimerQueueThread::TimerQueueThread(const char* className, Unit unit, bool emptyNameSearches)
    : className_(className), unit_(unit), emptyNameSearches_(emptyNameSearches) {}

TimerQueueThread::~TimerQueueThread() { Stop(); }

void TimerQueueThread::Stop() {
    Terminate();
    WakeEvent.SetEvent();
    WaitFor();
}

std::int64_t TimerQueueThread::Now() const {
    if (Clock == nullptr) return 0;
    return unit_ == Unit::Seconds ? Clock->GetSeconds() : Clock->GetMilliseconds();
}

void TimerQueueThread::Scan() {
    std::lock_guard lock(Lock);
    try {
        // The length is read again before every step: fired entries shorten the queue.
        for (std::size_t i = 0; i < Queue.size(); ++i) {
            BillingTimerParameter entry = std::move(Queue.front());
            Queue.pop_front();
            if (Now() >= entry.GetDue()) {
                if (OnTimer) OnTimer(entry.GetId(), entry.GetName());
            } else {
                Queue.push_back(std::move(entry));
            }
        }
    } catch (const std::exception& e) {
        // The entry whose callback failed is dropped; the loop goes on with the next wait.
        ReportError(ErrorReport, std::string(className_) + "::Execute", __LINE__, e.what());
    } catch (...) {
        ReportError(ErrorReport, std::string(className_) + "::Execute", __LINE__, "Unknown exception.");
    }
}

void TimerQueueThread::Execute() {
    try {
        OnThreadStart();
        while (!Terminated()) {
            // An empty queue has nothing to fall due: sleep until an entry is queued.
            WakeEvent.WaitFor(QueueLength() == 0 ? -1 : Interval.load());
            if (Terminated()) break;
            Scan();
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport, std::string(className_) + "::Execute", __LINE__, e.what());
    }
}

void TimerQueueThread::AddTimerEntry(std::int32_t id, const std::string& name, std::int64_t delay) {
    std::lock_guard lock(Lock);
    try {
        const std::size_t count = Queue.size();
        if (emptyNameSearches_ || !name.empty()) {
            for (std::size_t i = 0; i < count; ++i) {
                BillingTimerParameter entry = std::move(Queue.front());
                Queue.pop_front();
                const bool match = entry.GetId() == id && entry.GetName() == name;
                if (match) entry.SetDue(Now() + delay);
                Queue.push_back(std::move(entry));
                if (match) return;
            }
        }
        BillingTimerParameter entry;
        entry.SetId(id);
        entry.SetName(name);
        entry.SetDue(Now() + delay);
        Queue.push_back(std::move(entry));
        if (Queue.size() == 1) WakeEvent.SetEvent();
    } catch (const std::exception& e) {
        ReportError(ErrorReport, std::string(className_) + "::AddTimer", __LINE__, e.what());
    }
}

void TimerQueueThread::DelTimerEntry(std::int32_t id, const std::string& name) {
    std::lock_guard lock(Lock);
    try {
        if (!emptyNameSearches_ && name.empty()) return;
        const std::size_t count = Queue.size();
        for (std::size_t i = 0; i < count; ++i) {
            BillingTimerParameter entry = std::move(Queue.front());
            Queue.pop_front();
            if (entry.GetId() == id && entry.GetName() == name) return;
            Queue.push_back(std::move(entry));
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport, std::string(className_) + "::DelTimer", __LINE__, e.what());
    }
}

std::vector<BillingTimerParameter> TimerQueueThread::QueuedEntries() const {
    std::lock_guard lock(Lock);
    return {Queue.begin(), Queue.end()};
}

std::size_t TimerQueueThread::QueueLength() const {
    std::lock_guard lock(Lock);
    return Queue.size();
}

void CommonTimerA::OnThreadStart() {
    {
        std::lock_guard lock(idMutex_);
        ThreadIdText = ThreadIdHex(ThreadId());
    }
    platform::OutputDebugText("CommonTimerA Thread ID:" + GetThreadIdText());
}

std::string CommonTimerA::GetThreadIdText() const {
    std::lock_guard lock(idMutex_);
    return ThreadIdText;
}

HCallDetector::~HCallDetector() { Stop(); }

void HCallDetector::Stop() {
    Terminate();
    WakeEvent.SetEvent();
    WaitFor();
}

void HCallDetector::WaitOneSecond() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!Terminated()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        WakeEvent.WaitFor(left.count());
    }
}

void HCallDetector::Execute() {
    try {
        while (!Terminated()) {
            WaitOneSecond();
            if (!OnTick || Terminated()) continue;
            try {
                OnTick();
            } catch (const std::exception& e) {
                ReportError(ErrorReport, "HCallDetector::Execute", __LINE__, e.what());
            }
            if (WatchCheck && !WatchCheck()) {
                // Nothing to watch: no tick until something appears (a Wake since the
                // check was made is kept by the event) or the stop.
                WakeEvent.WaitFor(-1);
            }
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "HCallDetector::Execute", __LINE__, e.what());
    }
}

}  // namespace orvanta
