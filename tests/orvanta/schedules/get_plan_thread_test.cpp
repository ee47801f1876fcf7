// The schedule runner within one second: each table's due rule, the order rows are
// handed over in, what a seat is handed, bad rows, the Ready flag, failures, the thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "orvanta/schedules/runner_fixture.h"

namespace orvanta::test {
namespace {

using Targets = std::vector<std::string>;

// Every row left out of the expected list carries in its label the one condition it fails, so a
// wrong list names the broken rule. The run marks matter as much as the times, since they keep
// later passes of the same second from starting a row twice.
TEST_F(RunnerTest, EachTableHandsOverExactlyTheRowsDueAtThePassSecond) {
    // The pass: Monday 2024/05/06 10:00:00. Rows are labelled by their TargetID.
    AddRow("PlanOne", "one-due", "PlanDateTime,UseState", "'2024/05/06 10:00:00','true'");
    // The run mark equals the planned second, so the row counts as done. The next row has the same
    // plan but an older mark, as when a row that already ran is given a new date, and is still
    // due.
    AddRow("PlanOne", "one-ran", "PlanDateTime,UseState,RunDateTime",
           "'2024/05/06 10:00:00','true','2024/05/06 10:00:00'");
    AddRow("PlanOne", "one-moved", "PlanDateTime,UseState,RunDateTime",
           "'2024/05/06 10:00:00','true','2024/05/01 08:00:00'");
    AddRow("PlanOne", "one-off", "PlanDateTime,UseState", "'2024/05/06 10:00:00','false'");
    AddRow("PlanOne", "one-next-second", "PlanDateTime,UseState", "'2024/05/06 10:00:01','true'");
    // This is the same moment as one-due but written without leading zeros. It is not handed over,
    // so stored times need the padded form.
    AddRow("PlanOne", "one-unpadded", "PlanDateTime,UseState", "'2024/5/6 10:00:00','true'");
    AddWeekly("day-monday", "10:00:00");
    AddWeekly("day-sunday-only", "10:00:00", "OnSunday");
    // Both ends of the date range are inclusive: a range of 2024/05/06 to 2024/05/06 is due on
    // that day, while ending on 05/05 or starting on 05/07 is not.
    AddWeekly("day-only-today", "10:00:00", "OnMonday", "2024/05/06", "2024/05/06");
    AddWeekly("day-ended-yesterday", "10:00:00", "OnMonday", "2024/01/01", "2024/05/05");
    AddWeekly("day-starts-tomorrow", "10:00:00", "OnMonday", "2024/05/07", "2024/12/31");
    AddRow("PlanDay", "day-ran-now", "PlanTime,StartDate,EndDate,UseState,OnMonday,RunDateTime",
           "'10:00:00','2024/01/01','2024/12/31','true','true','2024/05/06 10:00:00'");
    // Weekly rows keep their mark from the last run. 2024/04/29 10:00:00 is another second than
    // the pass, so it does not hold the row back, unlike the mark of day-ran-now.
    AddRow("PlanDay", "day-ran-last-week", "PlanTime,StartDate,EndDate,UseState,OnMonday,RunDateTime",
           "'10:00:00','2024/01/01','2024/12/31','true','true','2024/04/29 10:00:00'");
    AddRow("PlanDay", "day-off", "PlanTime,StartDate,EndDate,UseState,OnMonday",
           "'10:00:00','2024/01/01','2024/12/31','false','true'");
    const std::string monthly = "PlanDateTime,RunDay,StartDate,EndDate,UseState";
    // RunDay is matched as two-digit text: on the 6th '06' is due, '6' is not.
    AddRow("PlanMonthy", "month-06", monthly, "'10:00:00','06','2024/01/01','2024/12/31','true'");
    AddRow("PlanMonthy", "month-6", monthly, "'10:00:00','6','2024/01/01','2024/12/31','true'");
    AddRow("PlanMonthy", "month-07", monthly, "'10:00:00','07','2024/01/01','2024/12/31','true'");
    AddRow("PlanMonthy", "month-ended", monthly, "'10:00:00','06','2024/01/01','2024/05/01','true'");
    // A PlanToday row is good only for the date it was saved on, so the same time saved on
    // 2024/05/05 stays behind.
    AddRow("PlanToday", "today-saved-today", "PlanDateTime,PlanDate,UseState", "'10:00:00','2024/05/06','true'");
    AddRow("PlanToday", "today-saved-yesterday", "PlanDateTime,PlanDate,UseState", "'10:00:00','2024/05/05','true'");
    AddRow("PlanToday", "today-off", "PlanDateTime,PlanDate,UseState", "'10:00:00','2024/05/06','false'");
    // PlanNow has no time to compare: a row is due as long as it has no run mark. NULL and the
    // empty text both count as no mark, while a mark from an hour earlier is enough to stop
    // now-ran.
    AddRow("PlanNow", "now-new", "", "");
    AddRow("PlanNow", "now-restarted", "RunDateTime", "''");
    AddRow("PlanNow", "now-ran", "RunDateTime", "'2024/05/06 09:00:00'");

    ASSERT_TRUE(PassAt(10, 0, 0));
    EXPECT_EQ(seats_.Targets(), (Targets{"one-due", "one-moved", "day-monday", "day-only-today", "day-ran-last-week",
                                         "month-06", "today-saved-today", "now-new", "now-restarted"}));
    EXPECT_EQ(reports_.All(), "");
    // Marked with the pass stamp, read back by the sqlite3 shell.
    EXPECT_EQ(Sql("SELECT TargetID || '=' || ifnull(RunDateTime,'NULL') FROM PlanOne ORDER BY LogID"),
              "one-due=2024/05/06 10:00:00\none-ran=2024/05/06 10:00:00\none-moved=2024/05/06 10:00:00\n"
              "one-off=NULL\none-next-second=NULL\none-unpadded=NULL");
    // Three rows are marked by this pass (day-monday, day-only-today, day-ran-last-week); the
    // fourth is day-ran-now, which was added with that very mark.
    EXPECT_EQ(Sql("SELECT count(*) FROM PlanDay WHERE RunDateTime='2024/05/06 10:00:00'"), "4");
    EXPECT_EQ(Sql("SELECT TargetID FROM PlanNow WHERE RunDateTime='2024/05/06 10:00:00' ORDER BY LogID"),
              "now-new\nnow-restarted");

    // The other passes of the same second start nothing again.
    ASSERT_TRUE(PassAt(10, 0, 0, 200));
    ASSERT_TRUE(PassAt(10, 0, 0, 400));
    EXPECT_EQ(seats_.Requests().size(), 9u);

    // A weekly row with only OnSunday runs on Sunday; the Monday rows do not.
    SetTime(2024, 5, 12, 10, 0, 0);
    ASSERT_TRUE(runner_->RunPass());
    EXPECT_EQ(seats_.Targets().back(), "day-sunday-only");
    EXPECT_EQ(seats_.Requests().size(), 10u);
    // The runner counts Sunday as 7, whereas the earthquake settings start their week with Day1 as
    // Sunday. Code that passes a weekday between the two has to convert it.
    EXPECT_EQ(runner_->GetWeekDay(), 7);
    EXPECT_EQ(runner_->GetMonthDay(), "12");
    EXPECT_EQ(runner_->PassStamp(), "2024/05/12 10:00:00");
}

TEST_F(RunnerTest, RowsDueTogetherGoLowestLogIdFirstInTableOrder) {
    // Rows are added in the reverse of table order, and LogID 7 before 3, so insertion order
    // cannot give the expected result by luck.
    AddRow("PlanNow", "now", "LogID", "1");
    AddRow("PlanToday", "today", "PlanDateTime,PlanDate,UseState", "'10:00:00','2024/05/06','true'");
    AddRow("PlanOne", "one-7", "LogID,PlanDateTime,UseState", "7,'2024/05/06 10:00:00','true'");
    AddRow("PlanOne", "one-3", "LogID,PlanDateTime,UseState", "3,'2024/05/06 10:00:00','true'");
    AddWeekly("day", "10:00:00");
    ASSERT_TRUE(PassAt(10, 0, 0));
    EXPECT_EQ(seats_.Targets(), (Targets{"one-3", "one-7", "day", "today", "now"}));
    // The value left behind belongs to the last row handed over, the PlanNow row with LogID 1, not
    // to the highest LogID seen, which is 7.
    EXPECT_EQ(runner_->GetCurrentLogID(), 1);
}

TEST_F(RunnerTest, TheSeatGetsTheRowsValuesAndTheKindInTheOperatorsLanguage) {
    AddRow("PlanDay", "03,05",
           "PlanTime,StartDate,EndDate,UseState,OnMonday,TargetType,PromptMusic,PlanMusic,PlanMusic2,PlanMusic3,"
           "EndMusic,Volume,DefaultVolume,DelayPlayTime,RepeatTime,PlaySource,MicrophoneSource,PlayMicrophoneTime",
           "'10:00:00','2024/01/01','2024/12/31','true','true',1,'/m/p.wav','/m/1.wav','/m/2.wav','/m/3.wav',"
           "'/m/e.wav',33,'false',7,2,1,'Mic A',90");
    ASSERT_TRUE(PassAt(10, 0, 0));
    PlanBroadcastRequest expected;
    expected.PlanLogID = 1;
    // The stored TargetType 1 reaches the seat as 4; the usual 0 from AddRow arrives as 3, as
    // checked in the loop below.
    expected.BroadcastTargetType = 4;
    expected.PlanTargetIDs = "03,05";
    expected.PlanRunTime = "2024/05/06 10:00:00";
    expected.PlanKind = 1;
    expected.PlanKindName = "Weeky Schedule";
    expected.PlaySource = 1;
    expected.DelayPlayTime = 7;
    expected.RepeatTime = 2;
    expected.PromptMusic = "/m/p.wav";
    expected.PlanMusic = "/m/1.wav";
    expected.PlanMusic2 = "/m/2.wav";
    expected.PlanMusic3 = "/m/3.wav";
    expected.EndMusic = "/m/e.wav";
    expected.MicrophoneSource = "Mic A";
    expected.PlayMicrophoneTime = 90;
    expected.Volume = 33;
    ASSERT_EQ(seats_.Requests().size(), 1u);
    // The whole request is compared, so a field not set above must still have its default value.
    EXPECT_EQ(seats_.Requests()[0], expected);

    // Every kind with its Traditional Chinese name; only the exact 'true' is each
    // station's own volume, and then Volume is not read at all.
    seats_.SetLanguage(1);
    // 'True' is not the exact 'true', so the row keeps the usual Volume of 10. The monthly row
    // checks the same with 'TRUE'.
    AddRow("PlanOne", "one", "PlanDateTime,UseState,DefaultVolume", "'2024/05/06 10:00:01','true','True'");
    AddWeekly("day", "10:00:01");
    AddRow("PlanMonthy", "month", "PlanDateTime,RunDay,StartDate,EndDate,UseState,DefaultVolume",
           "'10:00:01','06','2024/01/01','2024/12/31','true','TRUE'");
    // 'abc' would be reported as a bad number if it were read. The request with volume -1 and the
    // empty report at the end show that it is not; the NULL in the next row serves the same
    // purpose.
    AddRow("PlanToday", "today", "PlanDateTime,PlanDate,UseState,DefaultVolume,Volume",
           "'10:00:01','2024/05/06','true','true','abc'");
    AddRow("PlanNow", "now", "DefaultVolume,Volume", "'true',NULL");
    ASSERT_TRUE(PassAt(10, 0, 1));
    const std::vector<PlanBroadcastRequest> requests = seats_.Requests();
    ASSERT_EQ(requests.size(), 6u);
    const std::vector<std::tuple<std::int32_t, std::string, std::int32_t>> kinds{
        {0, "特定日排程", 10}, {1, "周排程", 10}, {2, "月排程", 10}, {3, "當日排程", -1}, {4, "立即執行排程", -1}};
    // Request 0 is the weekly row of the first pass, hence the i + 1: five kinds after it make the
    // six requests.
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(requests[i + 1].PlanKind, std::get<0>(kinds[i]));
        EXPECT_EQ(requests[i + 1].PlanKindName, std::get<1>(kinds[i]));
        EXPECT_EQ(requests[i + 1].Volume, std::get<2>(kinds[i])) << requests[i + 1].PlanTargetIDs;
        EXPECT_EQ(requests[i + 1].BroadcastTargetType, 3);
    }
    EXPECT_EQ(reports_.All(), "");
}

TEST_F(RunnerTest, ARowWithABadNumberIsReportedOnceAndNeverTakesASeat) {
    AddRow("PlanNow", "now-bad", "PlaySource", "'x'");
    AddRow("PlanOne", "one-bad", "PlanDateTime,UseState,Volume", "'2024/05/06 10:00:00','true','abc'");
    AddRow("PlanOne", "one-empty", "PlanDateTime,UseState,RepeatTime", "'2024/05/06 10:00:00','true',''");
    AddRow("PlanNow", "now-good", "", "");
    // now-bad never gets a run mark, so it stays due through all five passes. The counts of 1
    // below therefore show that the report is held back, not that the row was met only once.
    for (int ms : {0, 200, 400, 600}) ASSERT_TRUE(PassAt(10, 0, 0, ms));
    ASSERT_TRUE(PassAt(10, 0, 1));
    EXPECT_EQ(seats_.Targets(), (Targets{"now-good"}));
    // Calls also counts requests that were refused or threw, which Targets would not show.
    EXPECT_EQ(seats_.Calls(), 1) << "a bad row never asks for a seat";
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanNowData LN:", "'x' is not a valid integer value: PlaySource"}),
              1)
        << reports_.All();
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanOneData LN:", "'abc' is not a valid integer value: Volume"}),
              1);
    // An empty text is a bad number too; it is not taken as 0.
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanOneData LN:", "'' is not a valid integer value: RepeatTime"}),
              1);
    EXPECT_EQ(Sql("SELECT count(*) FROM PlanOne WHERE RunDateTime IS NOT NULL"), "0");

    // Mended, it runs at the next pass.
    Sql("UPDATE PlanNow SET PlaySource=1 WHERE TargetID='now-bad'");
    ASSERT_TRUE(PassAt(10, 0, 2));
    EXPECT_EQ(seats_.Targets(), (Targets{"now-good", "now-bad"}));
}

TEST_F(RunnerTest, WithTheReadyFlagClearNothingIsRead) {
    AddRow("PlanNow", "now", "", "");
    settings_.SetReady(false);
    EXPECT_FALSE(PassAt(10, 0, 0));
    EXPECT_TRUE(seats_.Targets().empty());
    EXPECT_EQ(RunDateTime("PlanNow", "1"), "NULL");
    // A pass turned away by the flag is not counted, and the row keeps its NULL mark, so it is
    // still due once the flag is set.
    EXPECT_EQ(runner_->PassCount(), 0u);
    settings_.SetReady(true);
    EXPECT_TRUE(PassAt(10, 0, 0, 200));
    EXPECT_EQ(seats_.Targets(), (Targets{"now"}));
}

// The fixture's runner calls the virtual EarthquakeCheck at the end of a pass, so overriding it is
// enough to make the hook fail without building another runner.
class FailingHookTest : public RunnerTest {
protected:
    void EarthquakeCheck() override {
        // The count goes up before the throw, so the failing call is included in the 3 expected at
        // the end.
        if (++hookCalls_ == 1) throw std::runtime_error("alarm folder unreadable");
    }
    int hookCalls_ = 0;
};

TEST_F(FailingHookTest, FailuresAreReportedAndTheRunnerGoesOn) {
    // The end-of-pass hook throws on the first pass.
    AddRow("PlanNow", "now-1", "", "");
    ASSERT_TRUE(PassAt(10, 0, 0));
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetEarthquakeData LN:", "alarm folder unreadable"}), 1);

    // The hand-off throws: reported with the step's name, the row is not marked and goes
    // to a seat at the next pass.
    AddRow("PlanNow", "now-2", "", "");
    // The fake throws once and then clears the setting. now-1 is already marked, so the call that
    // fails is the one for now-2.
    seats_.ThrowOnNextCall();
    ASSERT_TRUE(PassAt(10, 0, 1));
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanNowData LN:", "seat pool broken"}), 1);
    EXPECT_EQ(RunDateTime("PlanNow", "2"), "NULL");

    // A table that cannot be read is skipped; the others are still handled.
    Sql("ALTER TABLE PlanDay RENAME TO PlanDayOld");
    AddRow("PlanToday", "today", "PlanDateTime,PlanDate,UseState", "'10:00:02','2024/05/06','true'");
    ASSERT_TRUE(PassAt(10, 0, 2));
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanDayDataCount LN:", "get data error: no such table: PlanDay"}),
              1);
    // now-2 was added before today but comes after it: both start in the third pass, where
    // PlanToday is handled first.
    EXPECT_EQ(seats_.Targets(), (Targets{"now-1", "today", "now-2"}));
    EXPECT_EQ(hookCalls_, 3);

    // A database that does not open is reported per table.
    ConfigDatabase missing(folder_ + "nowhere/");
    GetPlanThread lost(missing, seats_, settings_, reports_.Report(), clock_);
    // The pass still returns true although no table could be read; the failures show only in the
    // reports, checked here for the first and the last table.
    ASSERT_TRUE(lost.RunPass());
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanOneDataCount LN:", "Cannot open file error: "}), 1);
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanNowDataCount LN:", "Cannot open file error: "}), 1);
}

TEST_F(RunnerTest, TheThreadRunsPassesUntilStoppedAndStopsPromptly) {
    AddRow("PlanNow", "now", "", "");
    runner_->Start();
    // The deadline uses the real steady clock because clock_ moves only when the test moves it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (runner_->PassCount() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(runner_->PassCount(), 3u);
    EXPECT_EQ(seats_.Targets(), (Targets{"now"}));
    runner_->Stop();
    EXPECT_TRUE(runner_->Finished());
    const std::uint64_t passes = runner_->PassCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runner_->PassCount(), passes);

    // Stopped as a pass ends: a stop that waited out the wait after it would take the whole
    // interval every time; a woken one is quick at least once in three, however loaded the
    // machine.
    std::chrono::milliseconds quickest = std::chrono::hours(1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Declared before the runner so that it is destroyed after it: the hook holds a reference
        // to it and runs on the runner's thread, even when the assertion below leaves the loop
        // early.
        std::atomic<int> ended{0};
        GetPlanThread runner(*database_, seats_, settings_, reports_.Report(), clock_, [&] { ++ended; });
        runner.Start();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ended.load() < 2 && std::chrono::steady_clock::now() < giveUp) {
            // The short poll lets Stop be called soon after a pass ends, when nearly the whole
            // wait is still ahead. A coarser poll would use up part of the wait and blur the
            // measurement.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_GE(ended.load(), 2);
        const auto stopping = std::chrono::steady_clock::now();
        runner.Stop();
        quickest = std::min(quickest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - stopping));
    }
    EXPECT_LT(quickest.count(), GetPlanThread::kPassIntervalMs / 2) << "the wait is woken, not waited out";
}

}  // namespace
}  // namespace orvanta::test
