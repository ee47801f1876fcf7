// The schedule runner across seconds: rows waiting for a seat, run marks that fail, late
// passes and clock steps, midnight.
#include <chrono>
#include <mutex>
#include <thread>

#include "orvanta/schedules/runner_fixture.h"
#include "support/wait_scale.h"

namespace orvanta::test {
namespace {

using Targets = std::vector<std::string>;

TEST_F(RunnerTest, ARowWithoutASeatStaysDueAndGoesToTheFirstSeatThatFrees) {
    // With no seat free, a row that is due can only wait, so what follows shows how a waiting row
    // is kept.
    seats_.SetFreeSeats(0);
    const std::string one = AddRow("PlanOne", "one", "PlanDateTime,UseState", "'2024/05/06 10:00:00','true'");
    const std::string now = AddRow("PlanNow", "now", "", "");
    ASSERT_TRUE(PassAt(10, 0, 0));
    // Ten passes of 200 ms bring the clock to 10:00:02, so each second is read by several passes
    // while both rows wait.
    for (int pass = 0; pass < 10; ++pass) ASSERT_TRUE(PassAfter(200));  // to 10:00:02
    // Saved after its second had passed: the seconds read again for the waiting row do
    // not start it.
    AddWeekly("saved-late", "10:00:01");
    for (int pass = 0; pass < 15; ++pass) ASSERT_TRUE(PassAfter(200));  // to 10:00:05
    EXPECT_TRUE(seats_.Targets().empty());
    // The 26 passes so far met the same shortage, but each row is reported once, when it first
    // finds no seat.
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanOneData LN:", "No seat for call setup"}), 1) << reports_.All();
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanNowData LN:", "No seat for call setup"}), 1);
    EXPECT_EQ(RunDateTime("PlanOne", one), "NULL");
    EXPECT_EQ(RunDateTime("PlanNow", now), "NULL");

    // A single seat for two waiting rows shows the order: the row with a fixed time goes first and
    // the other keeps waiting.
    seats_.SetFreeSeats(1);
    ASSERT_TRUE(PassAfter(200));
    ASSERT_EQ(seats_.Targets(), (Targets{"one"}));
    // The seat logs the broadcast with the occurrence it ran for, as RunDateTime records it.
    EXPECT_EQ(seats_.Requests()[0].PlanRunTime, "2024/05/06 10:00:00");
    EXPECT_EQ(RunDateTime("PlanOne", one), "2024/05/06 10:00:00");
    // Lateness counts whole seconds: due at 10:00:00 and started at 10:00:05.2 gives 5.
    EXPECT_EQ(reports_.Count({"Fixed Date Schedule \"one\" (LogID 1) due at 2024/05/06 10:00:00 starts 5 s late: "
                              "no seat was free."}),
              1)
        << reports_.All();
    EXPECT_EQ(RunDateTime("PlanNow", now), "NULL");

    seats_.SetFreeSeats(5);
    ASSERT_TRUE(PassAfter(200));
    EXPECT_EQ(seats_.Targets(), (Targets{"one", "now"}));
    // This row has no due time, so its mark is the second in which it really started, unlike the
    // fixed-time row, which records its occurrence.
    EXPECT_EQ(RunDateTime("PlanNow", now), "2024/05/06 10:00:05");
    // Still the two lines of the first pass; the waiting since then added none.
    EXPECT_EQ(reports_.Count({"No seat for call setup"}), 2);
}

TEST_F(RunnerTest, ARowWaitingForASeatIsGivenUpOnceAfterTheCatchUpLimit) {
    seats_.SetFreeSeats(0);
    const std::string day = AddWeekly("day", "10:00:01");
    const std::string now = AddRow("PlanNow", "now", "", "");
    ASSERT_TRUE(PassAt(10, 0, 0));
    // One pass a minute. At 10:10:00 the weekly row has waited 599 s and the other exactly 600 s,
    // so both are still kept; at 10:11:00 they have waited 659 s and 660 s and are given up.
    for (int pass = 0; pass < 11; ++pass) ASSERT_TRUE(PassAfter(60000));  // to 10:11:00
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanDayData LN:",
                              "No seat for call setup: PlanDay LogID 1 at 2024/05/06 10:00:01 given up after 600 s"}),
              1)
        << reports_.All();
    EXPECT_EQ(reports_.Count({"No seat for call setup: PlanNow LogID 1 given up after 600 s"}), 1);
    // Two lines for each of the two rows: one when it first found no seat and one when it was
    // given up.
    EXPECT_EQ(reports_.Count({"No seat for call setup"}), 4);
    // Given up counts as run, as a row without a seat always did.
    EXPECT_EQ(RunDateTime("PlanDay", day), "2024/05/06 10:00:01");
    // Without a due time of its own, the row is marked with the moment it was given up, while the
    // weekly row above gets its occurrence.
    EXPECT_EQ(RunDateTime("PlanNow", now), "2024/05/06 10:11:00");

    // Free seats after the limit change nothing, because the marks already count both rows as run.
    seats_.SetFreeSeats(5);
    ASSERT_TRUE(PassAfter(200));
    EXPECT_TRUE(seats_.Targets().empty());
}

TEST_F(RunnerTest, AFailedRunMarkNeverHandsTheRowToASecondSeat) {
    // The triggers abort updates only. Rows can still be inserted and read, so just the writing of
    // the run mark fails.
    Sql("CREATE TRIGGER one_read_only BEFORE UPDATE ON PlanOne BEGIN SELECT RAISE(ABORT, 'PlanOne is read-only'); END;"
        "CREATE TRIGGER now_read_only BEFORE UPDATE ON PlanNow BEGIN SELECT RAISE(ABORT, 'PlanNow is read-only'); "
        "END;");
    const std::string one = AddRow("PlanOne", "one", "PlanDateTime,UseState", "'2024/05/06 10:00:00','true'");
    const std::string now = AddRow("PlanNow", "now", "", "");
    ASSERT_TRUE(PassAt(10, 0, 0));
    // Each of these passes still sees rows without a mark in the table, so the runner itself has
    // to remember that they were handed over.
    for (int pass = 0; pass < 10; ++pass) ASSERT_TRUE(PassAfter(200));
    EXPECT_EQ(seats_.Targets(), (Targets{"one", "now"}));
    // The mark is still owed after the first failure, yet the error appears once per table and not
    // once per pass.
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::UpdatePlanOneData LN:", "write data error: PlanOne is read-only"}), 1)
        << reports_.All();
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::UpdatePlanNowData LN:", "write data error: PlanNow is read-only"}), 1);
    EXPECT_EQ(RunDateTime("PlanOne", one), "NULL");
    EXPECT_EQ(RunDateTime("PlanNow", now), "NULL");

    // Once the tables take writes again, the marks are written; nothing runs twice.
    Sql("DROP TRIGGER one_read_only; DROP TRIGGER now_read_only;");
    ASSERT_TRUE(PassAfter(200));
    // The mark keeps the occurrence of 10:00:00, although it is written more than two seconds
    // later.
    EXPECT_EQ(RunDateTime("PlanOne", one), "2024/05/06 10:00:00");
    EXPECT_EQ(RunDateTime("PlanNow", now), "2024/05/06 10:00:00");
    EXPECT_EQ(seats_.Targets(), (Targets{"one", "now"}));
}

TEST_F(RunnerTest, SecondsNoPassReadRunOnceLateWithinTheCatchUpLimit) {
    // Due one second before the first pass, so it would start if the runner looked back from its
    // first second.
    AddRow("PlanToday", "before-start", "PlanDateTime,PlanDate,UseState", "'09:59:59','2024/05/06','true'");
    const std::string day = AddWeekly("day", "10:00:02");
    const std::string one = AddRow("PlanOne", "one", "PlanDateTime,UseState", "'2024/05/06 10:00:03','true'");
    ASSERT_TRUE(PassAt(10, 0, 0));
    EXPECT_TRUE(seats_.Targets().empty()) << "the first pass reads only its own second";

    // A pass 4.5 s late (the runner held up) reads 10:00:01 to 10:00:04.
    ASSERT_TRUE(PassAfter(4500));
    // Within one pass the fixed-date table comes before the weekly one, so "one" leads although it
    // was due a second later.
    ASSERT_EQ(seats_.Targets(), (Targets{"one", "day"}));
    EXPECT_EQ(seats_.Requests()[1].PlanRunTime, "2024/05/06 10:00:02");
    EXPECT_EQ(RunDateTime("PlanDay", day), "2024/05/06 10:00:02");
    EXPECT_EQ(RunDateTime("PlanOne", one), "2024/05/06 10:00:03");
    // The pass runs in second 10:00:04, which makes the weekly row 2 s late. "one", due at
    // 10:00:03, is 1 s late and gets no such line.
    EXPECT_EQ(reports_.Count({"Weeky Schedule \"day\" (LogID 1) due at 2024/05/06 10:00:02 starts 2 s late: the "
                              "schedule runner was held up."}),
              1)
        << reports_.All();
    EXPECT_EQ(reports_.Count({"starts"}), 1) << "a second late is the passes' own step";
    // First a pass in a second that was already read, then one in the next second; neither may
    // start the two rows again.
    ASSERT_TRUE(PassAt(10, 0, 4, 700));
    ASSERT_TRUE(PassAt(10, 0, 5));
    EXPECT_EQ(seats_.Requests().size(), 2u);

    // The clock steps an hour forward: the last ten minutes are read; older rows are
    // passed over, each named.
    const std::string tooOld = AddWeekly("too-old", "10:50:03");
    AddWeekly("recent", "10:50:05");
    // The limit of 600 s reaches back to 10:50:04. The row of 10:50:03 is 601 s late and is passed
    // over, the one of 10:50:05 is 599 s late and starts.
    ASSERT_TRUE(PassAt(11, 0, 4));
    EXPECT_EQ(seats_.Targets(), (Targets{"one", "day", "recent"}));
    EXPECT_EQ(RunDateTime("PlanDay", tooOld), "NULL");
    EXPECT_EQ(reports_.Count({"Weeky Schedule \"too-old\" (LogID 2) due at 2024/05/06 10:50:03 is passed over"}), 1)
        << reports_.All();
}

TEST_F(RunnerTest, AForwardClockStepNamesEveryRowItPassesOverAndLateRowsSayWhy) {
    // The times are placed around the window that the step to 10:20:00 leaves: 900 s and 601 s
    // late are passed over, 570 s and 2 s late still start. The Tuesday row has no occurrence on
    // this Monday, so it must not be named at all.
    const std::string skipped = AddWeekly("skipped", "10:05:00");
    const std::string skippedOne = AddRow("PlanOne", "skipped-one", "PlanDateTime,UseState", "'2024/05/06 10:09:59','true'");
    const std::string early = AddRow("PlanToday", "early", "PlanDateTime,PlanDate,UseState", "'10:10:30','2024/05/06','true'");
    const std::string late = AddWeekly("late", "10:19:58");
    AddWeekly("next-week", "10:05:00", "OnTuesday");
    ASSERT_TRUE(PassAt(10, 0, 0));
    ASSERT_TRUE(PassAfter(200));
    // Time synchronisation sets the clock 20 minutes forward; the monotonic clock goes on.
    clock_.SetWallNs(clock_.WallNs() + 1200LL * 1000000000);
    // The clock now shows 10:20:00.4. The pass has to explain the gap by the step of 1200 s and
    // not by a runner that was held up.
    ASSERT_TRUE(PassAfter(200));
    EXPECT_EQ(runner_->PassStamp(), "2024/05/06 10:20:00");
    // The order follows the tables and not the due times: the weekly row of 10:19:58 comes before
    // the today row of 10:10:30.
    EXPECT_EQ(seats_.Targets(), (Targets{"late", "early"}));
    const std::vector<PlanBroadcastRequest> requests = seats_.Requests();
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 2u);
    // The broadcast log and RunDateTime name each run alike.
    EXPECT_EQ(requests[0].PlanRunTime, RunDateTime("PlanDay", late));
    EXPECT_EQ(requests[1].PlanRunTime, RunDateTime("PlanToday", early));
    EXPECT_EQ(RunDateTime("PlanToday", early), "2024/05/06 10:10:30");
    EXPECT_EQ(reports_.Count({"Today Schedule \"early\" (LogID 1) due at 2024/05/06 10:10:30 starts 570 s late: the "
                              "clock was set forward by 1200 s."}),
              1)
        << reports_.All();
    EXPECT_EQ(reports_.Count({"Weeky Schedule \"late\" (LogID 2) due at 2024/05/06 10:19:58 starts 2 s late"}), 1);
    // Every row older than the catch-up window: one event line and one system-log line.
    for (const char* line : {"Weeky Schedule \"skipped\" (LogID 1) due at 2024/05/06 10:05:00 is passed over, more "
                             "than 600 s late: the clock was set forward by 1200 s.",
                             "Fixed Date Schedule \"skipped-one\" (LogID 1) due at 2024/05/06 10:09:59 is passed "
                             "over, more than 600 s late: the clock was set forward by 1200 s."}) {
        EXPECT_EQ(reports_.Count({line}), 1) << line << "\n" << reports_.All();
        EXPECT_EQ(reports_.SystemLogCount({line}), 1) << line;
    }
    EXPECT_EQ(reports_.Count({"next-week"}), 0);
    EXPECT_EQ(RunDateTime("PlanDay", skipped), "NULL");
    EXPECT_EQ(RunDateTime("PlanOne", skippedOne), "NULL");
    // Nothing is named twice, nothing starts twice.
    for (int pass = 0; pass < 5; ++pass) ASSERT_TRUE(PassAfter(200));
    // The seconds that were passed over are not searched again by later passes, so the count stays
    // at the two rows above.
    EXPECT_EQ(reports_.Count({"passed over"}), 2);
    EXPECT_EQ(seats_.Requests().size(), 2u);

    // A clock moved by years is searched for its last week only, and says so.
    clock_.SetWallNs(clock_.WallNs() + 3LL * 365 * 86400 * 1000000000);
    ASSERT_TRUE(PassAfter(200));
    // The last second read was 10:20:01, so the unsearched span begins at 10:20:02. Naming it in
    // one line replaces a line for each weekly occurrence in it.
    EXPECT_EQ(reports_.Count({"Weeky Schedule rows due from 2024/05/06 10:20:02 to ", "were not looked at: the clock "
                              "was set forward by "}),
              1)
        << reports_.All();
}

TEST_F(RunnerTest, StopTaskCancelsAnOccurrenceWaitingForASeat) {
    seats_.SetFreeSeats(0);
    const std::string one = AddRow("PlanOne", "one", "PlanDateTime,UseState", "'2024/05/06 10:00:00','true'");
    const std::string now = AddRow("PlanNow", "now", "", "");
    // A second row of the same table that is not cancelled, to show that a cancel reaches one row
    // and not its neighbours.
    AddRow("PlanNow", "other", "", "");
    ASSERT_TRUE(PassAt(10, 0, 0));
    ASSERT_TRUE(PassAfter(200));
    // A waiting occurrence is found by its table and LogID together, since LogIDs are counted per
    // table and the same number can occur in several.
    runner_->CancelWaiting(PlanTable::PlanOne, std::stoi(one));
    runner_->CancelWaiting(PlanTable::PlanNow, std::stoi(now));
    runner_->CancelWaiting(PlanTable::PlanDay, std::stoi(one));  // no such row waits: nothing happens
    ASSERT_TRUE(PassAfter(200));
    // A cancelled row is given a run mark without having run. Without that mark it would be due
    // again at the next pass.
    EXPECT_EQ(RunDateTime("PlanOne", one), "2024/05/06 10:00:00") << "recorded as run: no longer due";
    EXPECT_EQ(RunDateTime("PlanNow", now), "2024/05/06 10:00:00");
    EXPECT_EQ(reports_.Count({"Fixed Date Schedule \"one\" (LogID 1) due at 2024/05/06 10:00:00, waiting for a "
                              "seat, is cancelled by Stop Task"}),
              1)
        << reports_.All();
    // Seats for everybody: only the row that was not cancelled may use one.
    seats_.SetFreeSeats(5);
    for (int pass = 0; pass < 5; ++pass) ASSERT_TRUE(PassAfter(200));
    EXPECT_EQ(seats_.Targets(), (Targets{"other"}));
}

TEST_F(RunnerTest, AnotherProcessLockingTheFileHoldsNoPassUpAndItsRowsStartLateWhenItLetsGo) {
    std::vector<std::string> busyLines;
    std::mutex busyMutex;
    // The callback refers to local variables, so it has to be taken out again before the function
    // ends. The mutex covers calls from another thread.
    database_->SetBusyReport([&](const std::string& text) {
        std::lock_guard lock(busyMutex);
        busyLines.push_back(text);
    });
    AddRow("PlanOne", "before", "PlanDateTime,UseState", "'2024/05/06 10:00:01','true'");
    ASSERT_TRUE(PassAt(10, 0, 0));
    {
        // A writer: rows are still read and start on time; their marks wait.
        ShellLock writer(DbFile(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(writer.Held());
        // Real time is measured here, since the manual clock would not show a pass that blocks on
        // the lock. The limit grows with the wait scale for slow machines.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(PassAfter(1000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1) * testsupport::kWaitScale)
            << "no wait inside the pass";
        EXPECT_EQ(seats_.Targets(), (Targets{"before"}));
        // Holds the lock for more than a second of real time, long enough for the first of the two
        // lines checked below.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        ASSERT_TRUE(PassAfter(200));
        // The mark is still missing from the table, so this shows that the runner does not take
        // the row for a new one.
        EXPECT_EQ(seats_.Requests().size(), 1u) << "handed over once, its mark still to be written";
    }
    // The writer went out of scope above and gave up its lock, so this pass can write the mark
    // that was owed.
    ASSERT_TRUE(PassAfter(200));
    EXPECT_EQ(Sql("SELECT RunDateTime FROM PlanOne WHERE TargetID='before'"), "2024/05/06 10:00:01");
    {
        std::lock_guard lock(busyMutex);
        ASSERT_EQ(busyLines.size(), 2u) << "once when it lasts, once when a write gets through";
        EXPECT_NE(busyLines[0].find("is locked by another process"), std::string::npos) << busyLines[0];
        EXPECT_NE(busyLines[1].find("can be written again"), std::string::npos) << busyLines[1];
    }
    // One that keeps readers out too (it can take the file only while the runner's
    // connection is closed, as after the file was replaced): the rows due meanwhile start
    // once it lets go.
    AddRow("PlanOne", "during", "PlanDateTime,UseState", "'2024/05/06 10:00:04','true'");
    AddWeekly("during-weekly", "10:00:05");
    {
        {
            // The connection is closed under the database's own lock, and the inner scope releases
            // that lock before the passes below need it.
            std::lock_guard lock(database_->Lock());
            database_->Close();
        }
        ShellLock exclusive(DbFile(), "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM PlanOne");
        ASSERT_TRUE(exclusive.Held());
        // Starting from 10:00:01.4, 28 passes of 200 ms reach 10:00:07. Both new rows fall due in
        // that time, but cannot be read.
        for (int pass = 0; pass < 28; ++pass) ASSERT_TRUE(PassAfter(200));  // to 10:00:07
        EXPECT_EQ(seats_.Requests().size(), 1u);
    }
    ASSERT_TRUE(PassAfter(200));
    EXPECT_EQ(seats_.Targets(), (Targets{"before", "during", "during-weekly"}));
    // The pass that reads them runs at 10:00:07.2, so the row of 10:00:04 is 3 s late and the one
    // of 10:00:05 is 2 s late. The reason given is the lock and not a runner that was held up.
    EXPECT_EQ(reports_.Count({"Fixed Date Schedule \"during\" (LogID 2) due at 2024/05/06 10:00:04 starts 3 s late: "
                              "Config.a was locked by another process."}),
              1)
        << reports_.All();
    EXPECT_EQ(reports_.Count({"Weeky Schedule \"during-weekly\" (LogID 1) due at 2024/05/06 10:00:05 starts 2 s "
                              "late: Config.a was locked by another process."}),
              1);
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread"}), 0) << "no error line per pass: the lock is reported once\n"
                                                        << reports_.All();
    // Detaches the callback while the vector and mutex it refers to still exist.
    database_->SetBusyReport({});
}

TEST_F(RunnerTest, AClockSetBackDoesNotStartARowAgain) {
    AddWeekly("day", "10:00:02");
    AddRow("PlanOne", "one", "PlanDateTime,UseState", "'2024/05/06 10:00:02','true'");
    AddRow("PlanToday", "today", "PlanDateTime,PlanDate,UseState", "'10:00:02','2024/05/06','true'");
    ASSERT_TRUE(PassAt(10, 0, 0));
    // All three rows are due in this second, so each has started once before the clock goes back.
    ASSERT_TRUE(PassAt(10, 0, 2));
    ASSERT_EQ(seats_.Requests().size(), 3u);
    ASSERT_TRUE(PassAt(9, 59, 59));
    // Twelve passes of 500 ms lead from 09:59:59 to 10:00:05 and cross 10:00:02 a second time.
    for (int pass = 0; pass < 12; ++pass) ASSERT_TRUE(PassAfter(500));  // through 10:00:05
    EXPECT_EQ(seats_.Targets(), (Targets{"one", "day", "today"}));
}

TEST_F(RunnerTest, APassAfterMidnightRunsTheLastSecondsOfTheDayBeforeWithThatDaysRules) {
    AddRow("PlanOne", "one", "PlanDateTime,UseState", "'2024/05/06 23:59:59','true'");
    // The rows come in pairs around midnight. A row that belongs to Tuesday at 23:59:59 would
    // start wrongly if the late second were judged by the new date, and a Monday row would then be
    // missed.
    const std::string monday = AddWeekly("day-monday", "23:59:59", "OnMonday");
    AddWeekly("day-tuesday-late", "23:59:59", "OnTuesday");
    const std::string tuesday = AddWeekly("day-tuesday-midnight", "00:00:00", "OnTuesday");
    // Its weekday fits, but its last valid day is 6 May, so midnight of 7 May already lies outside
    // its range.
    AddWeekly("day-ended-monday", "00:00:00", "OnTuesday", "2024/01/01", "2024/05/06");
    const std::string monthly = "PlanDateTime,RunDay,StartDate,EndDate,UseState";
    // The monthly rows are chosen by day of the month: 06 belongs to the second before midnight,
    // 07 to the seconds after it.
    AddRow("PlanMonthy", "month-06", monthly, "'23:59:59','06','2024/01/01','2024/12/31','true'");
    AddRow("PlanMonthy", "month-07-late", monthly, "'23:59:59','07','2024/01/01','2024/12/31','true'");
    AddRow("PlanMonthy", "month-07-early", monthly, "'00:00:01','07','2024/01/01','2024/12/31','true'");
    AddRow("PlanToday", "today-monday", "PlanDateTime,PlanDate,UseState", "'23:59:59','2024/05/06','true'");
    AddRow("PlanToday", "today-tuesday-late", "PlanDateTime,PlanDate,UseState", "'23:59:59','2024/05/07','true'");

    ASSERT_TRUE(PassAt(23, 59, 58));
    SetTime(2024, 5, 7, 0, 0, 1);  // the pass that reads 23:59:59 comes after midnight
    // This pass reads three seconds, 23:59:59, 00:00:00 and 00:00:01. The first is matched against
    // Monday the 6th, the other two against Tuesday the 7th.
    ASSERT_TRUE(runner_->RunPass());
    // Tables follow one another in a fixed order, and within the weekly table the second before
    // midnight comes first.
    EXPECT_EQ(seats_.Targets(),
              (Targets{"one", "day-monday", "day-tuesday-midnight", "month-06", "month-07-early", "today-monday"}));
    EXPECT_EQ(runner_->PassStamp(), "2024/05/07 00:00:01");
    EXPECT_EQ(RunDateTime("PlanDay", monday), "2024/05/06 23:59:59");
    EXPECT_EQ(RunDateTime("PlanDay", tuesday), "2024/05/07 00:00:00");
    // The marks carry the date of the second each row was due in, so two dates appear from one
    // pass. The row for the 7th at 23:59:59 has none, as its time is still to come.
    EXPECT_EQ(Sql("SELECT TargetID || '=' || ifnull(RunDateTime,'NULL') FROM PlanMonthy ORDER BY LogID"),
              "month-06=2024/05/06 23:59:59\nmonth-07-late=NULL\nmonth-07-early=2024/05/07 00:00:01");
    EXPECT_EQ(Sql("SELECT TargetID || '=' || ifnull(RunDateTime,'NULL') FROM PlanToday ORDER BY LogID"),
              "today-monday=2024/05/06 23:59:59\ntoday-tuesday-late=NULL");
    for (int pass = 0; pass < 5; ++pass) ASSERT_TRUE(PassAfter(200));
    // Further passes in the new day start nothing again, so the count stays at the six rows listed
    // above.
    EXPECT_EQ(seats_.Requests().size(), 6u);
}

}  // namespace
}  // namespace orvanta::test
