// Worker threads and auto-reset events: the stand-in for the thread objects and event
// handles that the engine's worker classes are built on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>

namespace platform {

// Auto-reset event: SetEvent wakes one waiter (or the next wait) and the state clears
// as the wait returns.
class AutoResetEvent {
public:
    explicit AutoResetEvent(bool initiallySet = false) : set_(initiallySet) {}
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    // True when the event was set, false on time-out. A negative time-out waits forever.
    bool WaitFor(std::int64_t timeoutMs);
    // The same until the wall clock (nanoseconds since 1970) reaches `wallNs`; a clock set
    // forward past it ends the wait.
    bool WaitUntilWall(std::int64_t wallNs);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

// A word one thread sleeps on until another thread changes it (the kernel's futex, with
// nothing else in between). WaitWhileEquals returns once the word no longer holds
// `value` (read with acquire). WakeWordWaiter touches no memory of the word, the kernel
// only uses its address, so the waiter may already have returned and the word be gone:
// store the new value (release) first, then wake.
void WaitWhileEquals(const std::atomic<int>& word, int value);
void WakeWordWaiter(const std::atomic<int>* word);

// A thread with one Execute loop. Created "suspended": nothing runs until Start.
// Terminate only raises the flag; Execute polls Terminated() and returns.
class Thread {
public:
    static constexpr std::size_t kDefaultStackSize = 256 * 1024;

    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Must be called before Start; 0 keeps the default of 256 KiB.
    void SetStackSize(std::size_t bytes) { stackSize_ = bytes; }
    void Start();
    void Terminate() { terminated_.store(true, std::memory_order_release); }
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    // Waits for Execute to return. Returns false when the time-out passed first
    // (a negative time-out waits without limit).
    bool WaitFor(std::int64_t timeoutMs = -1);
    bool Started() const { return started_; }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // Kernel thread id of the running thread, 0 before it has started.
    std::int64_t ThreadId() const { return threadId_.load(std::memory_order_acquire); }

protected:
    virtual void Execute() = 0;

private:
    static void* Entry(void* self);

    pthread_t handle_{};
    std::string name_;  // set by Start, read by the thread
    std::size_t stackSize_ = kDefaultStackSize;
    bool started_ = false;
    bool joined_ = false;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::int64_t> threadId_{0};
    std::mutex doneMutex_;
    std::condition_variable doneCv_;
};

// Sleeps the calling thread.
void SleepMs(std::int64_t ms);

enum class ThreadPriority { Normal, Raised, RealTime };
// Gives the calling thread a first-in-first-out real-time priority where the system
// allows it, else a nice value of -10; says which it got (Normal: neither was allowed).
// For a thread whose work per wake-up is short and bounded.
ThreadPriority RaiseCurrentThreadPriority(int fifoPriority);
// Gives the calling thread the nice value `niceValue` (a lower priority needs no
// privilege); false when the system refused.
bool LowerCurrentThreadPriority(int niceValue);

}  // namespace platform
