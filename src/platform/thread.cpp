/*
 * Runs worker objects on POSIX threads and gives threads ways to wait: an auto-reset event, a
 * futex word and a timed sleep. Start launches Entry, which records the kernel id, names the
 * thread, runs Execute and then marks the object finished. WaitFor sleeps until that mark and then
 * joins, so a time-out leaves the thread running and still to be joined. started_ and joined_ are
 * plain bools, so Start and WaitFor calls need one owner or outside ordering; the stop flag, the
 * finished mark and the thread id are atomics.
 */
#include "platform/thread.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cxxabi.h>
#include <linux/futex.h>
#include <stdexcept>
#include <string>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <unistd.h>

namespace platform {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex word is the atomic's int");

void WaitWhileEquals(const std::atomic<int>& word, int value) {
    while (word.load(std::memory_order_acquire) == value) {
        // Returns at once when the word changed meanwhile; spurious wake-ups loop.
        ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
    }
}

// INT_MAX wakes all threads asleep on the word, and each reads it again in WaitWhileEquals before
// returning.
void WakeWordWaiter(const std::atomic<int>* word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void AutoResetEvent::SetEvent() {
    {
        std::lock_guard lock(mutex_);
        // The event does not count: a second call before a waiter has run finds set_ already true,
        // so the two may release just one waiter.
        set_ = true;
    }
    cv_.notify_one();
}

void AutoResetEvent::ResetEvent() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool AutoResetEvent::WaitFor(std::int64_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (timeoutMs < 0) {
        // The predicate ignores spurious wake-ups and lets a SetEvent made before this call end
        // the wait at once.
        cv_.wait(lock, [this] { return set_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; })) {
        return false;
    }
    // Cleared under the same lock that saw it true, so no second waiter can return on the same
    // SetEvent.
    set_ = false;
    return true;
}

bool AutoResetEvent::WaitUntilWall(std::int64_t wallNs) {
    std::unique_lock lock(mutex_);
    const std::chrono::system_clock::time_point until{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(wallNs))};
    if (!cv_.wait_until(lock, until, [this] { return set_; })) return false;
    set_ = false;
    return true;
}

Thread::Thread() = default;

Thread::~Thread() {
    // The owner must have ended Execute before destroying the object; joining here keeps
    // a forgotten thread from running on a destroyed object.
    if (started_ && !joined_) {
        Terminate();
        pthread_join(handle_, nullptr);
    }
}

namespace {

// A thread shows its class's name (without namespaces, cut to the system's 15 bytes) in
// ps, top and /proc, so what wakes a process can be told thread by thread.
std::string ThreadName(const std::type_info& type) {
    // Worked out once a class: a seat starts hundreds of socket threads.
    static std::mutex mutex;
    static std::unordered_map<std::type_index, std::string> names;
    std::lock_guard lock(mutex);
    const auto known = names.find(type);
    if (known != names.end()) return known->second;
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
    std::free(demangled);
    // Template arguments go first because they may contain "::" themselves: a::Box<b::C> becomes
    // a::Box, then Box. Without a '<', find gives npos, which min turns into size(), and nothing
    // is erased.
    name.erase(std::min(name.find('<'), name.size()));
    const std::size_t scope = name.rfind("::");
    if (scope != std::string::npos) name.erase(0, scope + 2);
    // pthread_setname_np refuses a longer name instead of cutting it.
    name.resize(std::min<std::size_t>(name.size(), 15));
    names.emplace(type, name);
    return name;
}

}  // namespace

void Thread::Start() {
    if (started_) return;
    // Stored before pthread_create, since Entry reads name_ without a lock.
    name_ = ThreadName(typeid(*this));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize_ != 0) pthread_attr_setstacksize(&attr, stackSize_);
    const int rc = pthread_create(&handle_, &attr, &Thread::Entry, this);
    pthread_attr_destroy(&attr);
    // pthread_create returns its error code and does not set errno. started_ stays false here, so
    // WaitFor returns true at once and the destructor joins nothing.
    if (rc != 0) throw std::runtime_error("Thread creation error: " + std::to_string(rc));
    started_ = true;
}

void* Thread::Entry(void* self) {
    auto* thread = static_cast<Thread*>(self);
    thread->threadId_.store(static_cast<std::int64_t>(::syscall(SYS_gettid)), std::memory_order_release);
    ::pthread_setname_np(::pthread_self(), thread->name_.c_str());
    try {
        thread->Execute();
    } catch (...) {
        // Execute reports its own failures; an escaped exception must not end the process.
    }
    {
        // Without the lock, the store and the notify could both fall between a waiter's check of
        // finished_ and its sleep, and the wake-up would be lost.
        std::lock_guard lock(thread->doneMutex_);
        thread->finished_.store(true, std::memory_order_release);
    }
    thread->doneCv_.notify_all();
    return nullptr;
}

bool Thread::WaitFor(std::int64_t timeoutMs) {
    if (!started_) return true;
    if (joined_) return true;
    {
        std::unique_lock lock(doneMutex_);
        auto done = [this] { return finished_.load(std::memory_order_acquire); };
        if (timeoutMs < 0) {
            doneCv_.wait(lock, done);
        } else if (!doneCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
            return false;
        }
    }
    // finished_ turns true while Entry still has to notify, so the join keeps the owner from
    // destroying doneCv_ too early. joined_ then prevents a second join, here or in the
    // destructor.
    pthread_join(handle_, nullptr);
    joined_ = true;
    return true;
}

void SleepMs(std::int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

ThreadPriority RaiseCurrentThreadPriority(int fifoPriority) {
    sched_param param{};
    param.sched_priority = fifoPriority;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0) return ThreadPriority::RealTime;
    // On Linux a nice value belongs to one thread, so passing the kernel thread id changes the
    // caller alone.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10) == 0) return ThreadPriority::Raised;
    return ThreadPriority::Normal;
}

bool LowerCurrentThreadPriority(int niceValue) {
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), niceValue) == 0;
}

}  // namespace platform
