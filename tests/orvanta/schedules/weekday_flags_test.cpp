// The day flags over a whole week, on the runner's clock: on each of the seven days the
// weekly rows and the earthquake warning go by that day's own flag, and by no other
// day's. The warning is checked as the run time wires it: with the pass's date, time and
// weekday.
#include <algorithm>
#include <fstream>
#include <optional>
#include <sys/stat.h>

#include "orvanta/schedules/runner_fixture.h"
#include "orvanta/store/earthquake_settings.h"
#include "platform/ini_file.h"

namespace orvanta::test {
namespace {

// Monday 2024/05/06 to Sunday 2024/05/12: each day's column of PlanDay and its flag among
// the earthquake settings (Day1 Sunday ... Day7 Saturday).
struct Weekday {
    int Day;  // of May 2024
    const char* Name;
    const char* Column;
    bool EARTHQUAKE_WARNING::*Flag;
};
constexpr Weekday kWeek[] = {
    {6, "Monday", "OnMonday", &EARTHQUAKE_WARNING::Day2},
    {7, "Tuesday", "OnTuesday", &EARTHQUAKE_WARNING::Day3},
    {8, "Wednesday", "OnWednesday", &EARTHQUAKE_WARNING::Day4},
    {9, "Thursday", "OnThursday", &EARTHQUAKE_WARNING::Day5},
    {10, "Friday", "OnFriday", &EARTHQUAKE_WARNING::Day6},
    {11, "Saturday", "OnSaturday", &EARTHQUAKE_WARNING::Day7},
    {12, "Sunday", "OnSunday", &EARTHQUAKE_WARNING::Day1},
};

class WeekdayFlagsTest : public RunnerTest {
protected:
    void SetUp() override {
        RunnerTest::SetUp();
        alarms_ = folder_ + "alarm";
        ASSERT_EQ(::mkdir(alarms_.c_str(), 0700), 0);
        EARTHQUAKE_WARNING s;
        s.Path = alarms_;
        s.AlarmFile = "/music/alarm.wav";
        s.GroupID = "03";
        s.Active = true;
        s.OnTime = "00:00:00";
        s.OffTime = "23:59:59";
        warning_.Set(s);
        history_.emplace(folder_ + "history.ini");
        ShowEarthquakeAlarmPresence(warning_, *history_);
        trigger_ = std::make_unique<EarthquakeTrigger>(warning_, *history_, seats_, host_, nullptr, nullptr);
        trigger_->SetNowMs([this] { return clock_.TickCountMs(); });
    }
    void EarthquakeCheck() override {
        if (trigger_) {
            trigger_->GetEarthquakeData(runner_->GetCurrentDate(), runner_->GetCurrentTime(), runner_->GetWeekDay(),
                                        runner_->PassStamp());
        }
    }
    // The rows handed over since the first `from` requests, kind 5 for the warning.
    std::vector<std::string> HandedSince(std::size_t from, std::int32_t kind) const {
        std::vector<std::string> targets;
        const std::vector<PlanBroadcastRequest> requests = seats_.Requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            if (requests[i].PlanKind == kind) targets.push_back(requests[i].PlanTargetIDs);
        }
        std::sort(targets.begin(), targets.end());
        return targets;
    }

    std::string alarms_;
    SharedEarthquakeWarning warning_;
    std::optional<platform::IniFile> history_;
    RecordingHost host_;
    std::unique_ptr<EarthquakeTrigger> trigger_;
};

TEST_F(WeekdayFlagsTest, AWeeklyRowRunsOnTheDaysOfItsOwnFlagsOnly) {
    // Per day a row with only that day's flag, and one with every flag but that day's.
    for (const Weekday& w : kWeek) {
        AddWeekly(std::string("only ") + w.Name, "10:00:00", w.Column);
        std::string columns = "PlanTime,StartDate,EndDate,UseState";
        std::string values = "'10:00:00','2024/01/01','2024/12/31','true'";
        for (const Weekday& other : kWeek) {
            if (&other == &w) continue;
            columns += std::string(",") + other.Column;
            values += ",'true'";
        }
        AddRow("PlanDay", std::string("all but ") + w.Name, columns, values);
    }
    for (const Weekday& w : kWeek) {
        const std::size_t before = seats_.Requests().size();
        SetTime(2024, 5, w.Day, 10, 0, 0);
        ASSERT_TRUE(runner_->RunPass());
        std::vector<std::string> expected{std::string("only ") + w.Name};
        for (const Weekday& other : kWeek) {
            if (&other != &w) expected.push_back(std::string("all but ") + other.Name);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(HandedSince(before, 1), expected) << "on " << w.Name << " 2024/05/" << w.Day;
    }
}

TEST_F(WeekdayFlagsTest, AnEarthquakeAlarmGoesOutOnTheDaysOfItsOwnFlagsOnly) {
    int alarm = 0;
    for (const Weekday& w : kWeek) {
        for (const bool onlyThisDay : {true, false}) {
            // Only this day's flag set, then every flag but this day's.
            EARTHQUAKE_WARNING s = warning_.Get();
            s.Day1 = s.Day2 = s.Day3 = s.Day4 = s.Day5 = s.Day6 = s.Day7 = !onlyThisDay;
            s.*w.Flag = onlyThisDay;
            warning_.Set(s);
            const std::size_t before = seats_.Requests().size();
            SetTime(2024, 5, w.Day, 12, 0, alarm);
            std::ofstream(alarms_ + "/alarm-" + std::to_string(++alarm) + ".xml") << "<alarm/>";
            ASSERT_TRUE(runner_->RunPass());
            clock_.AdvanceMs(EarthquakeTrigger::kCutWaitMs);  // the seat search follows the cut
            ASSERT_TRUE(runner_->RunPass());
            EXPECT_EQ(HandedSince(before, 5).size(), onlyThisDay ? 1u : 0u)
                << "on " << w.Name << " 2024/05/" << w.Day << (onlyThisDay ? " with only its flag set" : " with only its flag clear");
            host_.flag = false;  // the warning's seat has ended it
        }
    }
    EXPECT_EQ(host_.cuts, 7);
}

}  // namespace
}  // namespace orvanta::test
