// The resting schedule runner on the system clock: it reads the tables when a row can be
// due or they were written, starts a row at its own second all the same, reads a write at
// once, and does not start late a row written for a second its rest already passed.
#include <chrono>
#include <functional>
#include <thread>

#include "orvanta/schedules/runner_fixture.h"
#include "platform/datetime.h"

namespace orvanta::test {
namespace {

using Targets = std::vector<std::string>;
using Steady = std::chrono::steady_clock;

class RestingRunnerTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        runner_ = std::make_unique<GetPlanThread>(*database_, seats_, settings_, reports_.Report(),
                                                  platform::DefaultClock(), [this] { ++hookRuns_; });
        runner_->SetEventReport(reports_.Events());
        runner_->SetRests(true);
    }

    static std::int64_t WallSecond() { return platform::DefaultClock().WallNs() / 1000000000; }
    static std::string Stamp(std::int64_t second) {
        return platform::FormatDateTime("yyyy/mm/dd hh:nn:ss", platform::ToLocal(second * 1000000000));
    }
    // A fixed-date row due at that epoch second.
    std::string AddFixed(const std::string& target, std::int64_t second) {
        return AddRow("PlanOne", target, "PlanDateTime,UseState", "'" + Stamp(second) + "','true'");
    }
    static bool WaitFor(const std::function<bool()>& done, int ms) {
        const auto until = Steady::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (Steady::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::atomic<int> hookRuns_{0};
};

TEST_F(RestingRunnerTest, ReadsNothingWhileNothingIsDueYetStartsARowAtItsSecond) {
    // Far enough ahead that the start's first pass has rested before it.
    const std::int64_t due = WallSecond() + 3;
    const std::string logId = AddFixed("fixed", due);
    runner_->Start();
    ASSERT_TRUE(WaitFor([&] { return !seats_.Targets().empty(); }, (due - WallSecond() + 10) * 1000))
        << reports_.All();
    const std::int64_t handedAt = WallSecond();
    EXPECT_EQ(seats_.Targets(), (Targets{"fixed"}));
    EXPECT_GE(handedAt, due) << "never before its second";
    EXPECT_LE(handedAt, due + 2) << "at its second, give or take a loaded machine";
    // The start's pass and the pass at the row's second; none in between.
    EXPECT_LE(runner_->TableReadCount(), 3u);
    // The run mark is written once the seat has the row: a slow machine may look first.
    ASSERT_TRUE(WaitFor([&] { return RunDateTime("PlanOne", logId) == Stamp(due); }, 5000))
        << RunDateTime("PlanOne", logId) << " for " << Stamp(due);

    // Nothing due and nothing written: no pass reads the tables, and a pass asked for
    // (an alarm file) runs the end-of-pass check without reading them.
    const std::uint64_t reads = runner_->TableReadCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(runner_->TableReadCount(), reads);
    const int hooks = hookRuns_.load();
    runner_->Wake();
    EXPECT_TRUE(WaitFor([&] { return hookRuns_.load() > hooks; }, 5000));
    EXPECT_EQ(runner_->TableReadCount(), reads);
}

TEST_F(RestingRunnerTest, AWriteIsReadAtOnceButARowForASecondItRestedThroughDoesNotStart) {
    runner_->Start();
    ASSERT_TRUE(WaitFor([&] { return runner_->TableReadCount() >= 1; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    // Written by another program: a fixed-date row for two seconds ago (within the
    // catch-up window a late pass would start it in) and an immediate row.
    AddFixed("past", WallSecond() - 2);
    AddRow("PlanNow", "now", "", "");
    runner_->NoteTablesChanged();
    ASSERT_TRUE(WaitFor([&] { return !seats_.Targets().empty(); }, 5000)) << reports_.All();
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * GetPlanThread::kPassIntervalMs));
    // Counted before the note: the runner may read the tables before this thread looks.
    const std::uint64_t reads = runner_->TableReadCount();
    runner_->NoteTablesChanged();
    ASSERT_TRUE(WaitFor([&] { return runner_->TableReadCount() > reads; }, 5000));
    EXPECT_EQ(seats_.Targets(), (Targets{"now"})) << "the past row was due while the runner rested, not after";
}

}  // namespace
}  // namespace orvanta::test
