// The schedule runner across seconds: rows waiting for a seat, run marks that fail, late
// passes and clock steps, midnight.
#include "orvanta/schedules/runner_fixture.h"

namespace orvanta::test {
namespace {

using Targets = std::vector<std::string>;

TEST_F(RunnerTest, ARowWithoutASeatStaysDueAndGoesToTheFirstSeatThatFrees) {
    seats_.SetFreeSeats(0);
    const std::string one = AddRow("PlanOne", "one", "PlanDateTime,UseState", "'2024/05/06 10:00:00','true'");
    const std::string now = AddRow("PlanNow", "now", "", "");
    ASSERT_TRUE(PassAt(10, 0, 0));
    for (int pass = 0; pass < 10; ++pass) ASSERT_TRUE(PassAfter(200));  // to 10:00:02
    // Saved after its second had passed: the seconds read again for the waiting row do
    // not start it.
    AddWeekly("saved-late", "10:00:01");
    for (int pass = 0; pass < 15; ++pass) ASSERT_TRUE(PassAfter(200));  // to 10:00:05
    EXPECT_TRUE(seats_.Targets().empty());
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanOneData LN:", "No seat for call setup"}), 1) << reports_.All();
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanNowData LN:", "No seat for call setup"}), 1);
    EXPECT_EQ(RunDateTime("PlanOne", one), "NULL");
    EXPECT_EQ(RunDateTime("PlanNow", now), "NULL");

    seats_.SetFreeSeats(1);
    ASSERT_TRUE(PassAfter(200));
    ASSERT_EQ(seats_.Targets(), (Targets{"one"}));
    EXPECT_EQ(seats_.Requests()[0].PlanRunTime, "2024/05/06 10:00:05") << "the moment it was handed over";
    EXPECT_EQ(RunDateTime("PlanOne", one), "2024/05/06 10:00:00") << "the occurrence it ran for";
    EXPECT_EQ(RunDateTime("PlanNow", now), "NULL");

    seats_.SetFreeSeats(5);
    ASSERT_TRUE(PassAfter(200));
    EXPECT_EQ(seats_.Targets(), (Targets{"one", "now"}));
    EXPECT_EQ(RunDateTime("PlanNow", now), "2024/05/06 10:00:05");
    EXPECT_EQ(reports_.Count({"No seat for call setup"}), 2);
}

TEST_F(RunnerTest, ARowWaitingForASeatIsGivenUpOnceAfterTheCatchUpLimit) {
    seats_.SetFreeSeats(0);
    const std::string day = AddWeekly("day", "10:00:01");
    const std::string now = AddRow("PlanNow", "now", "", "");
    ASSERT_TRUE(PassAt(10, 0, 0));
    for (int pass = 0; pass < 11; ++pass) ASSERT_TRUE(PassAfter(60000));  // to 10:11:00
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::GetPlanDayData LN:",
                              "No seat for call setup: PlanDay LogID 1 at 2024/05/06 10:00:01 given up after 600 s"}),
              1)
        << reports_.All();
    EXPECT_EQ(reports_.Count({"No seat for call setup: PlanNow LogID 1 given up after 600 s"}), 1);
    EXPECT_EQ(reports_.Count({"No seat for call setup"}), 4);
    // Given up counts as run, as a row without a seat always did.
    EXPECT_EQ(RunDateTime("PlanDay", day), "2024/05/06 10:00:01");
    EXPECT_EQ(RunDateTime("PlanNow", now), "2024/05/06 10:11:00");

    seats_.SetFreeSeats(5);
    ASSERT_TRUE(PassAfter(200));
    EXPECT_TRUE(seats_.Targets().empty());
}

TEST_F(RunnerTest, AFailedRunMarkNeverHandsTheRowToASecondSeat) {
    Sql("CREATE TRIGGER one_read_only BEFORE UPDATE ON PlanOne BEGIN SELECT RAISE(ABORT, 'PlanOne is read-only'); END;"
        "CREATE TRIGGER now_read_only BEFORE UPDATE ON PlanNow BEGIN SELECT RAISE(ABORT, 'PlanNow is read-only'); "
        "END;");
    const std::string one = AddRow("PlanOne", "one", "PlanDateTime,UseState", "'2024/05/06 10:00:00','true'");
    const std::string now = AddRow("PlanNow", "now", "", "");
    ASSERT_TRUE(PassAt(10, 0, 0));
    for (int pass = 0; pass < 10; ++pass) ASSERT_TRUE(PassAfter(200));
    EXPECT_EQ(seats_.Targets(), (Targets{"one", "now"}));
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::UpdatePlanOneData LN:", "write data error: PlanOne is read-only"}), 1)
        << reports_.All();
    EXPECT_EQ(reports_.Count({"fn:GetPlanThread::UpdatePlanNowData LN:", "write data error: PlanNow is read-only"}), 1);
    EXPECT_EQ(RunDateTime("PlanOne", one), "NULL");
    EXPECT_EQ(RunDateTime("PlanNow", now), "NULL");

    // Once the tables take writes again, the marks are written; nothing runs twice.
    Sql("DROP TRIGGER one_read_only; DROP TRIGGER now_read_only;");
    ASSERT_TRUE(PassAfter(200));
    EXPECT_EQ(RunDateTime("PlanOne", one), "2024/05/06 10:00:00");
    EXPECT_EQ(RunDateTime("PlanNow", now), "2024/05/06 10:00:00");
    EXPECT_EQ(seats_.Targets(), (Targets{"one", "now"}));
}

TEST_F(RunnerTest, SecondsNoPassReadRunOnceLateWithinTheCatchUpLimit) {
    AddRow("PlanToday", "before-start", "PlanDateTime,PlanDate,UseState", "'09:59:59','2024/05/06','true'");
    const std::string day = AddWeekly("day", "10:00:02");
    const std::string one = AddRow("PlanOne", "one", "PlanDateTime,UseState", "'2024/05/06 10:00:03','true'");
    ASSERT_TRUE(PassAt(10, 0, 0));
    EXPECT_TRUE(seats_.Targets().empty()) << "the first pass reads only its own second";

    // A pass 4.5 s late (a long database lock) reads 10:00:01 to 10:00:04.
    ASSERT_TRUE(PassAt(10, 0, 4, 500));
    ASSERT_EQ(seats_.Targets(), (Targets{"one", "day"}));
    EXPECT_EQ(seats_.Requests()[1].PlanRunTime, "2024/05/06 10:00:04");
    EXPECT_EQ(RunDateTime("PlanDay", day), "2024/05/06 10:00:02");
    EXPECT_EQ(RunDateTime("PlanOne", one), "2024/05/06 10:00:03");
    ASSERT_TRUE(PassAt(10, 0, 4, 700));
    ASSERT_TRUE(PassAt(10, 0, 5));
    EXPECT_EQ(seats_.Requests().size(), 2u);

    // The clock steps an hour forward: the last ten minutes are read, nothing older.
    const std::string tooOld = AddWeekly("too-old", "10:50:03");
    AddWeekly("recent", "10:50:05");
    ASSERT_TRUE(PassAt(11, 0, 4));
    EXPECT_EQ(seats_.Targets(), (Targets{"one", "day", "recent"}));
    EXPECT_EQ(RunDateTime("PlanDay", tooOld), "NULL");
}

TEST_F(RunnerTest, AClockSetBackDoesNotStartARowAgain) {
    AddWeekly("day", "10:00:02");
    AddRow("PlanOne", "one", "PlanDateTime,UseState", "'2024/05/06 10:00:02','true'");
    AddRow("PlanToday", "today", "PlanDateTime,PlanDate,UseState", "'10:00:02','2024/05/06','true'");
    ASSERT_TRUE(PassAt(10, 0, 0));
    ASSERT_TRUE(PassAt(10, 0, 2));
    ASSERT_EQ(seats_.Requests().size(), 3u);
    ASSERT_TRUE(PassAt(9, 59, 59));
    for (int pass = 0; pass < 12; ++pass) ASSERT_TRUE(PassAfter(500));  // through 10:00:05
    EXPECT_EQ(seats_.Targets(), (Targets{"one", "day", "today"}));
}

TEST_F(RunnerTest, APassAfterMidnightRunsTheLastSecondsOfTheDayBeforeWithThatDaysRules) {
    AddRow("PlanOne", "one", "PlanDateTime,UseState", "'2024/05/06 23:59:59','true'");
    const std::string monday = AddWeekly("day-monday", "23:59:59", "OnMonday");
    AddWeekly("day-tuesday-late", "23:59:59", "OnTuesday");
    const std::string tuesday = AddWeekly("day-tuesday-midnight", "00:00:00", "OnTuesday");
    AddWeekly("day-ended-monday", "00:00:00", "OnTuesday", "2024/01/01", "2024/05/06");
    const std::string monthly = "PlanDateTime,RunDay,StartDate,EndDate,UseState";
    AddRow("PlanMonthy", "month-06", monthly, "'23:59:59','06','2024/01/01','2024/12/31','true'");
    AddRow("PlanMonthy", "month-07-late", monthly, "'23:59:59','07','2024/01/01','2024/12/31','true'");
    AddRow("PlanMonthy", "month-07-early", monthly, "'00:00:01','07','2024/01/01','2024/12/31','true'");
    AddRow("PlanToday", "today-monday", "PlanDateTime,PlanDate,UseState", "'23:59:59','2024/05/06','true'");
    AddRow("PlanToday", "today-tuesday-late", "PlanDateTime,PlanDate,UseState", "'23:59:59','2024/05/07','true'");

    ASSERT_TRUE(PassAt(23, 59, 58));
    SetTime(2024, 5, 7, 0, 0, 1);  // the pass that reads 23:59:59 comes after midnight
    ASSERT_TRUE(runner_->RunPass());
    EXPECT_EQ(seats_.Targets(),
              (Targets{"one", "day-monday", "day-tuesday-midnight", "month-06", "month-07-early", "today-monday"}));
    EXPECT_EQ(runner_->PassStamp(), "2024/05/07 00:00:01");
    EXPECT_EQ(RunDateTime("PlanDay", monday), "2024/05/06 23:59:59");
    EXPECT_EQ(RunDateTime("PlanDay", tuesday), "2024/05/07 00:00:00");
    EXPECT_EQ(Sql("SELECT TargetID || '=' || ifnull(RunDateTime,'NULL') FROM PlanMonthy ORDER BY LogID"),
              "month-06=2024/05/06 23:59:59\nmonth-07-late=NULL\nmonth-07-early=2024/05/07 00:00:01");
    EXPECT_EQ(Sql("SELECT TargetID || '=' || ifnull(RunDateTime,'NULL') FROM PlanToday ORDER BY LogID"),
              "today-monday=2024/05/06 23:59:59\ntoday-tuesday-late=NULL");
    for (int pass = 0; pass < 5; ++pass) ASSERT_TRUE(PassAfter(200));
    EXPECT_EQ(seats_.Requests().size(), 6u);
}

}  // namespace
}  // namespace orvanta::test
