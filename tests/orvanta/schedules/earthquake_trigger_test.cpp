// The earthquake-warning trigger: new alarm files in the folder, the settings that let a
// warning start, the cut and the seat it waits for, the handled names kept in
// "history.ini" (read back as plain text).
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "orvanta/schedules/earthquake_trigger.h"
#include "orvanta/schedules/runner_fixture.h"
#include "orvanta/store/earthquake_settings.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace orvanta::test {
namespace {

class RecordingHost final : public EarthquakeHost {
public:
    void CutAllBroadcasts() override { ++cuts; }
    bool GetEarthquakeBroadcasting() const override { return flag; }
    void SetEarthquakeBroadcasting(bool value) override { flag = value; }
    int cuts = 0;
    bool flag = false;
};

class EarthquakeTriggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = temp_.path() + "/alarm";
        ::mkdir(folder_.c_str(), 0700);
        Drop("present-at-start.xml");
        EARTHQUAKE_WARNING s;
        s.Path = folder_;
        s.AlarmFile = "/music/Earthquake warning.wav";
        s.GroupID = "03";
        s.Active = true;
        s.Day1 = s.Day2 = s.Day3 = s.Day4 = s.Day5 = s.Day6 = s.Day7 = true;
        s.OnTime = "00:00:00";
        s.OffTime = "23:59:59";
        settings_.Set(s);
        ShowEarthquakeAlarmPresence(settings_, history_);
        seats_.SetFreeSeats(10);
        trigger_ = std::make_unique<EarthquakeTrigger>(settings_, history_, seats_, host_, nullptr, nullptr);
        trigger_->SetPause([this](std::int64_t ms) { paused_ += ms; });
        trigger_->SetSeconds([this] { return seconds_; });
    }
    void Drop(const std::string& name) { std::ofstream(folder_ + "/" + name) << "<alarm/>"; }
    void Pass(const std::string& time = "10:00:00", std::int32_t weekDay = 4) {
        trigger_->GetEarthquakeData("2026/12/17", time, weekDay, "2026/12/17 " + time);
    }
    void Change(const std::function<void(EARTHQUAKE_WARNING&)>& change) {
        EARTHQUAKE_WARNING s = settings_.Get();
        change(s);
        settings_.Set(s);
    }
    std::string HistoryText() const { return ReadFileBytes(history_.FileName()); }

    testsupport::TempDir temp_;
    std::string folder_;
    SharedEarthquakeWarning settings_;
    platform::IniFile history_{temp_.path() + "/history.ini"};
    FakeSeats seats_;
    RecordingHost host_;
    std::unique_ptr<EarthquakeTrigger> trigger_;
    std::int64_t paused_ = 0;
    std::int64_t seconds_ = 1000;
};

TEST_F(EarthquakeTriggerTest, ANewAlarmFileCutsEverythingAndStartsTheWarningOnce) {
    Pass();
    EXPECT_EQ(seats_.Calls(), 0) << "a file present at the start never triggers";
    Drop("w1.xml");
    Drop("w2.xml");
    Drop("notes.txt");
    seats_.SetLanguage(1);
    Pass("10:00:01");
    EXPECT_EQ(host_.cuts, 1);
    EXPECT_EQ(paused_, 500);
    EXPECT_TRUE(host_.flag);
    const std::vector<PlanBroadcastRequest> requests = seats_.Requests();
    ASSERT_EQ(requests.size(), 1u) << "two files between two passes: one warning";
    EXPECT_EQ(requests[0].PlanLogID, 999999);
    EXPECT_EQ(requests[0].BroadcastTargetType, 3);
    EXPECT_EQ(requests[0].PlanTargetIDs, "03");
    EXPECT_EQ(requests[0].PlanKind, 5);
    EXPECT_EQ(requests[0].PlanKindName, "地震警報");
    EXPECT_EQ(requests[0].PlanMusic, "/music/Earthquake warning.wav");
    EXPECT_EQ(requests[0].PlanRunTime, "2026/12/17 10:00:01");
    EXPECT_EQ(requests[0].Volume, -1);
    const std::string history = HistoryText();
    for (const char* name : {"present-at-start.xml=1", "w1.xml=1", "w2.xml=1"}) {
        EXPECT_NE(history.find(name), std::string::npos) << name << " in\n" << history;
    }
    // The files stay; the warning ended (the seat cleared the flag): nothing new starts.
    host_.flag = false;
    Pass("10:00:02");
    EXPECT_EQ(seats_.Calls(), 1);
}

TEST_F(EarthquakeTriggerTest, AnAlarmTheSettingsDoNotAllowIsConsumedWithoutAWarning) {
    const struct {
        const char* Why;
        std::function<void(EARTHQUAKE_WARNING&)> Change;
        bool Running;
    } cases[] = {
        {"inactive", [](EARTHQUAKE_WARNING& s) { s.Active = false; }, false},
        {"no group", [](EARTHQUAKE_WARNING& s) { s.GroupID.clear(); }, false},
        {"no sound", [](EARTHQUAKE_WARNING& s) { s.AlarmFile.clear(); }, false},
        {"not today (Thursday)", [](EARTHQUAKE_WARNING& s) { s.Day5 = false; }, false},
        {"outside the hours", [](EARTHQUAKE_WARNING& s) { s.OnTime = s.OffTime = "11:00:00"; }, false},
        {"a warning runs", [](EARTHQUAKE_WARNING&) {}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const EARTHQUAKE_WARNING before = settings_.Get();
        Change(c.Change);
        host_.flag = c.Running;
        Drop("case" + std::to_string(n++) + ".xml");
        Pass();
        EXPECT_EQ(seats_.Calls(), 0) << c.Why;
        EXPECT_EQ(host_.cuts, 0) << c.Why;
        settings_.Set(before);
        host_.flag = false;
        Pass("10:00:01");
        EXPECT_EQ(seats_.Calls(), 0) << c.Why << ": the same file does not trigger later";
    }
}

TEST_F(EarthquakeTriggerTest, TheWindowAcrossMidnightTakesTheFlagOfTheDayItFallsOn) {
    Change([](EARTHQUAKE_WARNING& s) {
        s.OnTime = "22:00:00";
        s.OffTime = "06:00:00";
        s.Day1 = s.Day2 = s.Day3 = s.Day4 = s.Day5 = s.Day6 = s.Day7 = false;
        s.Day5 = true;  // Thursday only
    });
    const EARTHQUAKE_WARNING s = settings_.Get();
    EXPECT_TRUE(EarthquakeTrigger::IsInEarthquakeWindow(s, "23:30:00", 4));
    EXPECT_TRUE(EarthquakeTrigger::IsInEarthquakeWindow(s, "05:00:00", 4)) << "early Thursday";
    EXPECT_FALSE(EarthquakeTrigger::IsInEarthquakeWindow(s, "05:00:00", 5)) << "early Friday, the night after Thursday";
    EXPECT_FALSE(EarthquakeTrigger::IsInEarthquakeWindow(s, "12:00:00", 4));
    EXPECT_TRUE(EarthquakeTrigger::IsInEarthquakeWindow(s, "22:00:00", 4));
    EXPECT_TRUE(EarthquakeTrigger::IsInEarthquakeWindow(s, "06:00:00", 4));
}

TEST_F(EarthquakeTriggerTest, BusySeatsAreWaitedForAndTheWarningIsRetriedRatherThanDropped) {
    seats_.SetFreeSeats(0);
    Drop("w1.xml");
    Pass();
    EXPECT_EQ(host_.cuts, 1);
    EXPECT_EQ(paused_, 500 + 5000) << "the half second, then up to five seconds of searches";
    EXPECT_FALSE(host_.flag) << "no seat: the flag is cleared again";
    // A seat frees: the next pass takes it without a new file.
    seats_.SetFreeSeats(1);
    seconds_ += 10;
    Pass("10:00:10");
    ASSERT_EQ(seats_.Requests().size(), 1u);
    EXPECT_TRUE(host_.flag);
    // A warning that found no seat for a minute is given up.
    host_.flag = false;
    seats_.SetFreeSeats(0);
    Drop("w2.xml");
    Pass("10:01:00");
    seconds_ += 61;
    seats_.SetFreeSeats(1);
    Pass("10:02:01");
    EXPECT_EQ(seats_.Requests().size(), 1u);
}

TEST_F(EarthquakeTriggerTest, AFolderThatAppearsLaterIsReadAndTheListForgetsFilesThatAreGone) {
    Change([&](EARTHQUAKE_WARNING& s) { s.Path = folder_ + "/later"; });
    Pass();  // the folder does not exist yet
    ::mkdir((folder_ + "/later").c_str(), 0700);
    std::ofstream(folder_ + "/later/first.xml") << "x";
    Pass("10:00:01");
    EXPECT_EQ(seats_.Calls(), 1) << "a file in a folder that appeared after the start is an alarm";
    EXPECT_EQ(HistoryText().find("present-at-start.xml"), std::string::npos)
        << "names of files no longer in the folder are dropped";
    // Names that an ini line could not hold as they are still trigger once.
    host_.flag = false;
    std::ofstream(folder_ + "/later/ a=b;[x].xml") << "x";
    Pass("10:00:02");
    Pass("10:00:03");
    EXPECT_EQ(seats_.Calls(), 2);
}

TEST_F(EarthquakeTriggerTest, AFolderThatCannotBeReadForgetsNothingAndRaisesNothing) {
    ReportCapture reports;
    trigger_ = std::make_unique<EarthquakeTrigger>(settings_, history_, seats_, host_, reports.Report(), nullptr);
    trigger_->SetPause([](std::int64_t) {});
    bool readable = false;
    trigger_->SetListing([&](const std::string& folder) -> std::optional<std::vector<std::string>> {
        if (!readable) return std::nullopt;
        return ListEarthquakeAlarmFiles(folder);
    });
    Pass();
    Pass("10:00:01");
    EXPECT_NE(HistoryText().find("present-at-start.xml=1"), std::string::npos) << "the handled names stay";
    EXPECT_EQ(reports.Count({"GetPlanThread::GetEarthquakeData", "cannot be read"}), 1) << reports.All();
    readable = true;
    Pass("10:00:02");
    EXPECT_EQ(seats_.Calls(), 0) << "a file handled before is no new alarm once the folder reads again";
    Drop("w1.xml");
    Pass("10:00:03");
    EXPECT_EQ(seats_.Calls(), 1);
}

TEST_F(EarthquakeTriggerTest, AnAlarmThatCannotBeRecordedStillWarnsOnce) {
    ReportCapture reports;
    platform::IniFile unwritable{temp_.path() + "/missing/history.ini"};
    trigger_ = std::make_unique<EarthquakeTrigger>(settings_, unwritable, seats_, host_, reports.Report(), nullptr);
    trigger_->SetPause([](std::int64_t) {});
    Drop("w1.xml");
    Pass();
    EXPECT_EQ(seats_.Calls(), 1);
    host_.flag = false;
    Pass("10:00:01");
    Pass("10:00:02");
    EXPECT_EQ(seats_.Calls(), 1) << "the warning ended; the same files start nothing";
    EXPECT_EQ(reports.Count({"could not be recorded"}), 1) << reports.All();
    Drop("w2.xml");
    Pass("10:00:03");
    EXPECT_EQ(seats_.Calls(), 2);
}

TEST(EarthquakeFolder, AFolderOthersCanWriteIsReported) {
    testsupport::TempDir temp;
    const std::string folder = temp.path() + "/alarm";
    ::mkdir(folder.c_str(), 0700);
    EXPECT_EQ(EarthquakeFolderWarning(folder), "");
    ::chmod(folder.c_str(), 0777);
    EXPECT_NE(EarthquakeFolderWarning(folder).find("can be written by other users"), std::string::npos);
    EXPECT_EQ(EarthquakeFolderWarning(folder + "/missing"), "");
}

}  // namespace
}  // namespace orvanta::test
