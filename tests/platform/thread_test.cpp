/*
 * Checks an event whose single set releases a single wait, and a thread object from its start to
 * its join. The loop under test counts a pass and then sleeps on its event without a time limit,
 * so stopping it takes two steps in this order: Terminate, then a set of the event.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "platform/thread.h"

namespace {

TEST(AutoResetEvent, ClearsAsTheWaitReturns) {
    platform::AutoResetEvent event;
    EXPECT_FALSE(event.WaitFor(0));
    event.SetEvent();
    EXPECT_TRUE(event.WaitFor(0));
    EXPECT_FALSE(event.WaitFor(0)) << "one set releases one wait";
    event.SetEvent();
    event.ResetEvent();
    EXPECT_FALSE(event.WaitFor(0));
}

class CountingThread final : public platform::Thread {
public:
    std::atomic<int> loops{0};
    platform::AutoResetEvent wake;
    // Joins while loops and wake still exist. The endless wait ends through the event alone, and
    // the loop then finds the terminate flag already set.
    ~CountingThread() override {
        Terminate();
        wake.SetEvent();
        WaitFor();
    }

protected:
    void Execute() override {
        while (!Terminated()) {
            ++loops;
            wake.WaitFor(-1);
        }
    }
};

TEST(Thread, RunsExecuteUntilTerminatedAndJoins) {
    CountingThread thread;
    thread.SetStackSize(64 * 1024);
    EXPECT_FALSE(thread.Started());
    thread.Start();
    // Up to 5000 sleeps of 2 ms, about 10 s; terminating before the first pass could leave loops
    // at 0.
    for (int i = 0; i < 5000 && thread.loops.load() == 0; ++i) platform::SleepMs(2);
    thread.Terminate();
    thread.wake.SetEvent();
    EXPECT_TRUE(thread.WaitFor(5000));
    EXPECT_TRUE(thread.Finished());
    EXPECT_GE(thread.loops.load(), 1);
    EXPECT_NE(thread.ThreadId(), 0);
}

// The system shows each thread under its class's name, so what wakes a process can be
// told thread by thread.
TEST(Thread, CarriesItsClassNameForTheSystemToShow) {
    CountingThread thread;
    thread.Start();
    for (int i = 0; i < 5000 && thread.loops.load() == 0; ++i) platform::SleepMs(2);
    std::ifstream comm("/proc/self/task/" + std::to_string(thread.ThreadId()) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "CountingThread");
}

TEST(Thread, WaitForTimesOutWhileTheLoopRuns) {
    CountingThread thread;
    thread.Start();
    EXPECT_FALSE(thread.WaitFor(20));
}

}  // namespace
