#include "orvanta/runtime/timers.h"

#include <algorithm>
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

TimerQueueThread::Entries::iterator TimerQueueThread::After(Entries::iterator it) {
    ++it;
    return it == Queue.end() ? Queue.begin() : it;
}

BillingTimerParameter TimerQueueThread::Take(Entries::iterator it) {
    if (Searchable(it->GetName())) Index.erase(EntryKey{it->GetId(), it->GetName()});
    Front = Queue.size() == 1 ? Queue.end() : After(it);
    BillingTimerParameter entry = std::move(*it);
    Queue.erase(it);
    return entry;
}

void TimerQueueThread::Scan() {
    std::lock_guard lock(Lock);
    try {
        // Before the earliest due time a walk would fire nothing and bring the front back
        // where it was.
        if (Queue.empty() || Now() < EarliestDue) return;
        std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
        std::size_t kept = 0;
        // The length is read again before every step: fired entries shorten the queue.
        for (std::size_t i = 0; i < Queue.size(); ++i) {
            const auto it = Front;
            if (Now() >= it->GetDue()) {
                // Out of the queue before the callback: one that throws loses its entry.
                const BillingTimerParameter entry = Take(it);
                if (OnTimer) OnTimer(entry.GetId(), entry.GetName());
            } else {
                earliest = std::min(earliest, it->GetDue());
                ++kept;
                Front = After(it);
            }
        }
        // The entries the walk did not reach stand at the front.
        auto it = Front;
        for (std::size_t i = kept; i < Queue.size(); ++i, it = After(it)) earliest = std::min(earliest, it->GetDue());
        EarliestDue = earliest;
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
        const std::int64_t due = Now() + delay;
        if (Searchable(name)) {
            const auto found = Index.find(EntryKey{id, name});
            if (found != Index.end()) {
                // Re-armed in place: the entries before it move behind it, it is last.
                found->second->SetDue(due);
                Front = After(found->second);
                EarliestDue = std::min(EarliestDue, due);
                return;
            }
        }
        BillingTimerParameter entry;
        entry.SetId(id);
        entry.SetName(name);
        entry.SetDue(due);
        // In front of the front is the tail of the ring.
        const auto it = Queue.insert(Front, std::move(entry));
        if (Searchable(name)) {
            try {
                Index.emplace(EntryKey{id, it->GetName()}, it);
            } catch (...) {
                Queue.erase(it);
                throw;
            }
        }
        if (Front == Queue.end()) Front = it;
        EarliestDue = std::min(EarliestDue, due);
        if (Queue.size() == 1) WakeEvent.SetEvent();
    } catch (const std::exception& e) {
        ReportError(ErrorReport, std::string(className_) + "::AddTimer", __LINE__, e.what());
    }
}

void TimerQueueThread::DelTimerEntry(std::int32_t id, const std::string& name) {
    std::lock_guard lock(Lock);
    try {
        if (!Searchable(name)) return;
        const auto found = Index.find(EntryKey{id, name});
        if (found != Index.end()) Take(found->second);
    } catch (const std::exception& e) {
        ReportError(ErrorReport, std::string(className_) + "::DelTimer", __LINE__, e.what());
    }
}

std::vector<BillingTimerParameter> TimerQueueThread::QueuedEntries() const {
    std::lock_guard lock(Lock);
    std::vector<BillingTimerParameter> entries;
    entries.reserve(Queue.size());
    entries.insert(entries.end(), Entries::const_iterator(Front), Queue.cend());
    entries.insert(entries.end(), Queue.cbegin(), Entries::const_iterator(Front));
    return entries;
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
