// The earthquake-warning trigger: new alarm files in the folder, the settings that let a
// warning start, the cut and the seat it waits for, the handled names kept in
// "history.ini" (read back as plain text).
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sys/stat.h>

#include "orvanta/schedules/earthquake_trigger.h"
#include "orvanta/schedules/runner_fixture.h"
#include "orvanta/store/earthquake_settings.h"
#include "platform/change_notice.h"
#include "platform/ini_file.h"
#include "support/temp_dir.h"

namespace orvanta::test {
namespace {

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
        seatNotice_.SetPoster([this] { ++wakes_; });
        Make(nullptr, history_);
    }
    void Make(ReportErrorThread* report, platform::IniFile& history) {
        trigger_ = std::make_unique<EarthquakeTrigger>(settings_, history, seats_, host_, report, nullptr);
        trigger_->SetNowMs([this] { return nowMs_; });
        trigger_->SetPassRequest([this](std::int64_t ms) { requests_.push_back(ms); });
        trigger_->SetSeatNotice(&seatNotice_);
    }
    void Drop(const std::string& name) { std::ofstream(folder_ + "/" + name) << "<alarm/>"; }
    void Pass(const std::string& time = "10:00:00", std::int32_t weekDay = 4) {
        trigger_->GetEarthquakeData("2026/12/17", time, weekDay, "2026/12/17 " + time);
    }
    // A pass that finds an alarm, and the pass half a second later that searches a seat
    // whatever the cut calls do.
    void PassAndSearch(const std::string& time = "10:00:00") {
        Pass(time);
        nowMs_ += EarthquakeTrigger::kCutWaitMs;
        Pass(time);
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
    std::int64_t nowMs_ = 1000000;
    std::vector<std::int64_t> requests_;  // the passes the trigger asked the runner for
    platform::ChangeNotice seatNotice_;   // the seats' "an event was handled"
    int wakes_ = 0;                       // the passes it asked for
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
    PassAndSearch("10:00:02");
    EXPECT_EQ(seats_.Calls(), 1);
    EXPECT_EQ(host_.cuts, 1);
}

TEST_F(EarthquakeTriggerTest, NamesAreComparedExactlyAndOlderRecordsStillCount) {
    // Written by an earlier version: handled, whatever their letter case.
    history_.Update([](platform::IniDocument& document) {
        return document.WriteString("EARTHQUAKE_LIST", "Old-Alarm.XML", "1") &&
               document.WriteString("EARTHQUAKE_LIST", "zero.xml", "0");
    });
    Make(nullptr, history_);
    Drop("Old-Alarm.XML");
    PassAndSearch();
    EXPECT_EQ(seats_.Calls(), 0) << "a name recorded before is no alarm";
    Drop("zero.xml");
    PassAndSearch("10:00:01");
    EXPECT_EQ(seats_.Calls(), 1) << "a record of 0 counts as new";
    host_.flag = false;
    // Another file whose name differs only in letter case is another alarm.
    Drop("PRESENT-AT-START.xml");
    PassAndSearch("10:00:02");
    EXPECT_EQ(seats_.Calls(), 2);
    host_.flag = false;
    PassAndSearch("10:00:03");
    EXPECT_EQ(seats_.Calls(), 2);
    const std::string history = HistoryText();
    for (const char* line : {"\npresent-at-start.xml=1", "\nPRESENT-AT-START.xml=1", "\nOld-Alarm.XML=1"}) {
        EXPECT_NE(history.find(line), std::string::npos) << line << " in\n" << history;
    }
    // Read again at the next start, both names stay handled.
    Make(nullptr, history_);
    PassAndSearch("10:00:04");
    EXPECT_EQ(seats_.Calls(), 2);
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
        PassAndSearch();
        EXPECT_EQ(seats_.Calls(), 0) << c.Why;
        EXPECT_EQ(host_.cuts, 0) << c.Why;
        settings_.Set(before);
        host_.flag = false;
        PassAndSearch("10:00:01");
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

TEST_F(EarthquakeTriggerTest, AWarningWithEverySeatBusyCutsOnceAndWaitsWithoutHoldingThePass) {
    ReportCapture reports;
    Make(reports.Report(), history_);
    seats_.SetFreeSeats(0);
    Drop("w1.xml");
    PassAndSearch();
    EXPECT_EQ(host_.cuts, 1);
    EXPECT_EQ(seats_.Calls(), 2) << "at the cut, and half a second after it";
    EXPECT_TRUE(host_.flag) << "set while it waits: the seats take no new call meanwhile";
    // Passes 50 ms apart search again, without a cut; each returns at once.
    for (int pass = 0; pass < 6; ++pass) {
        EXPECT_EQ(requests_.back(), EarthquakeTrigger::kSeatSearchMs);
        nowMs_ += requests_.back();
        Pass();
    }
    EXPECT_EQ(host_.cuts, 1);
    EXPECT_EQ(seats_.Calls(), 8);
    EXPECT_EQ(reports.Count({"GetPlanThread::GetEarthquakeData", "the earthquake warning waits for a seat"}), 1)
        << reports.All();
    // A seat frees within the second: the next search takes it, still after one cut.
    seats_.SetFreeSeats(1);
    nowMs_ += requests_.back();
    Pass();
    ASSERT_EQ(seats_.Requests().size(), 1u);
    EXPECT_EQ(host_.cuts, 1);
    EXPECT_TRUE(host_.flag);
    const std::size_t asked = requests_.size();
    Pass("10:00:01");
    EXPECT_EQ(requests_.size(), asked) << "nothing waits any more";

    // A new alarm while a warning waits is cut for again; one that waits a minute is given up.
    host_.flag = false;
    seats_.SetFreeSeats(0);
    Drop("w2.xml");
    PassAndSearch("10:01:00");
    Drop("w3.xml");
    PassAndSearch("10:01:01");
    EXPECT_EQ(host_.cuts, 3);
    nowMs_ += 61000;
    seats_.SetFreeSeats(1);
    Pass("10:02:02");
    EXPECT_EQ(seats_.Requests().size(), 1u);
    EXPECT_FALSE(host_.flag);
    EXPECT_EQ(reports.Count({"the earthquake warning is given up after 60 s"}), 1) << reports.All();
}

// The seat search follows the cut as soon as the calls it ends have had their BYEs (a
// station still in its cut call may refuse the warning as busy): at once with nothing
// running; when the seats' notice says so, on the first free seat; half a second after
// the cut at the latest, whatever a call still does (a caller that never answers its BYE).
TEST_F(EarthquakeTriggerTest, TheSeatSearchFollowsTheCutAsSoonAsItsCallsAreEndedAndHalfASecondAfterItAtTheLatest) {
    Drop("w1.xml");
    Pass();
    EXPECT_EQ(host_.cuts, 1);
    EXPECT_EQ(seats_.Requests().size(), 1u) << "nothing ran: searched in the pass of the cut, 0 ms after it";
    EXPECT_TRUE(requests_.empty()) << requests_.size() << " passes asked for";
    std::cout << "[ figures  ] nothing running: search 0 ms after the cut\n";

    // A broadcast cut: the seats' notice asks for passes until its BYEs are sent and a
    // seat is free.
    host_.flag = false;
    host_.settled = false;
    Drop("w2.xml");
    const std::int64_t cutAt = nowMs_;
    Pass("10:00:01");
    EXPECT_TRUE(host_.flag) << "set with the cut: no new call or schedule takes the seats meanwhile";
    EXPECT_EQ(requests_.back(), EarthquakeTrigger::kCutWaitMs) << "a pass at the half second at the latest";
    const struct {
        std::int64_t AfterMs;
        bool Settled;
        int FreeSeats;
        std::size_t Warnings;
    } steps[] = {
        {10, false, 10, 1},  // a seat handled an event, its BYEs not yet sent
        {20, true, 0, 1},    // BYEs sent, the cut seat still waits for their answers
        {30, true, 1, 2},    // a seat is free
    };
    for (const auto& step : steps) {
        nowMs_ = cutAt + step.AfterMs;
        host_.settled = step.Settled;
        seats_.SetFreeSeats(step.FreeSeats);
        const int wakes = wakes_;
        seatNotice_.Raise();
        EXPECT_EQ(wakes_, wakes + 1) << "at " << step.AfterMs << " ms the seats' notice asks for a pass";
        Pass("10:00:01");
        EXPECT_EQ(seats_.Requests().size(), step.Warnings) << "at " << step.AfterMs << " ms after the cut";
    }
    std::cout << "[ figures  ] a cut broadcast: search " << nowMs_ - cutAt << " ms after the cut\n";

    // A cut call whose BYE never goes holds the search for the half second only.
    host_.flag = false;
    host_.settled = false;
    seats_.SetFreeSeats(10);
    Drop("w3.xml");
    const std::int64_t secondCutAt = nowMs_;
    Pass("10:00:02");
    for (const std::int64_t at : {100, 250, 499}) {
        nowMs_ = secondCutAt + at;
        seatNotice_.Raise();
        Pass("10:00:02");
    }
    EXPECT_EQ(seats_.Requests().size(), 2u) << "not before the half second";
    nowMs_ += requests_.back();
    ASSERT_EQ(nowMs_ - secondCutAt, EarthquakeTrigger::kCutWaitMs) << "the last pass asked for";
    Pass("10:00:02");
    EXPECT_EQ(seats_.Requests().size(), 3u) << "searched " << nowMs_ - secondCutAt << " ms after the cut";
    EXPECT_EQ(host_.cuts, 3);

    // Without the seats' notice the calls are looked at every few milliseconds.
    trigger_->SetSeatNotice(nullptr);
    host_.flag = false;
    Drop("w4.xml");
    Pass("10:00:03");
    EXPECT_EQ(requests_.back(), EarthquakeTrigger::kCutLookMs);
}

TEST_F(EarthquakeTriggerTest, AWatchedFolderIsListedOnlyWhenAFileArrivesAndNowAndThen) {
    int listings = 0;
    trigger_->SetListing([&](const std::string& folder) {
        ++listings;
        return ListEarthquakeAlarmFiles(folder);
    });
    trigger_->SetFollowFolder([](const std::string&) { return true; });
    Pass();
    EXPECT_EQ(listings, 1) << "the watch's start: files may have come before it";
    for (int pass = 0; pass < 50; ++pass) {
        nowMs_ += 200;
        Pass();
    }
    EXPECT_EQ(listings, 1) << "nothing arrived: no listing";
    Drop("w1.xml");
    trigger_->NoteFolderChanged();
    PassAndSearch();
    EXPECT_EQ(listings, 2) << "once for the wake-up";
    EXPECT_EQ(seats_.Calls(), 1);
    nowMs_ += EarthquakeTrigger::kSafetyListingMs;
    Pass();
    EXPECT_EQ(listings, 3) << "now and then, in case the watch missed a file";
}

// What the trigger needs of a runner that rests: the safety listing of a watched folder,
// a look now and then at a missing folder whose arrival the watch tells, every pass's
// look without a watch, none without a folder or while a warning asks its own passes.
TEST_F(EarthquakeTriggerTest, ItAsksForItsNextLookOnlyWhereNoWakeUpWouldBringIt) {
    bool covered = false;
    trigger_->SetFollowFolder([&](const std::string&) { return covered; });
    Pass();
    EXPECT_EQ(trigger_->NextLookInMs(), EarthquakeTrigger::kUnwatchedLookMs) << "no watch";
    covered = true;
    Pass();
    EXPECT_EQ(trigger_->NextLookInMs(), EarthquakeTrigger::kSafetyListingMs) << "listed as the watch began";
    nowMs_ += 20000;
    Pass();
    EXPECT_EQ(trigger_->NextLookInMs(), EarthquakeTrigger::kSafetyListingMs - 20000);

    Drop("w1.xml");
    trigger_->NoteFolderChanged();
    host_.settled = false;
    Pass();
    EXPECT_EQ(trigger_->NextLookInMs(), std::nullopt) << "the warning waits for its seat search";
    ASSERT_EQ(requests_, (std::vector<std::int64_t>{EarthquakeTrigger::kCutWaitMs}));
    nowMs_ += EarthquakeTrigger::kCutWaitMs;
    Pass();
    EXPECT_EQ(seats_.Calls(), 1);

    Change([&](EARTHQUAKE_WARNING& s) { s.Path = folder_ + "/missing"; });
    Pass();
    EXPECT_EQ(trigger_->NextLookInMs(), EarthquakeTrigger::kSafetyListingMs) << "its arrival is told";
    Change([&](EARTHQUAKE_WARNING& s) { s.Path.clear(); });
    Pass();
    EXPECT_EQ(trigger_->NextLookInMs(), std::nullopt) << "no folder";
}

TEST_F(EarthquakeTriggerTest, AFolderThatAppearsLaterIsReadAndTheListForgetsFilesThatAreGone) {
    Change([&](EARTHQUAKE_WARNING& s) { s.Path = folder_ + "/later"; });
    Pass();  // the folder does not exist yet
    ::mkdir((folder_ + "/later").c_str(), 0700);
    std::ofstream(folder_ + "/later/first.xml") << "x";
    PassAndSearch("10:00:01");
    EXPECT_EQ(seats_.Calls(), 1) << "a file in a folder that appeared after the start is an alarm";
    EXPECT_EQ(HistoryText().find("present-at-start.xml"), std::string::npos)
        << "names of files no longer in the folder are dropped";
    // Names that an ini line could not hold as they are still trigger once.
    host_.flag = false;
    std::ofstream(folder_ + "/later/ a=b;[x].xml") << "x";
    PassAndSearch("10:00:02");
    host_.flag = false;
    PassAndSearch("10:00:03");
    EXPECT_EQ(seats_.Calls(), 2);
}

TEST_F(EarthquakeTriggerTest, AFolderThatCannotBeReadForgetsNothingAndRaisesNothing) {
    ReportCapture reports;
    Make(reports.Report(), history_);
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
    PassAndSearch("10:00:02");
    EXPECT_EQ(seats_.Calls(), 0) << "a file handled before is no new alarm once the folder reads again";
    Drop("w1.xml");
    PassAndSearch("10:00:03");
    EXPECT_EQ(seats_.Calls(), 1);
}

TEST_F(EarthquakeTriggerTest, AnAlarmThatCannotBeRecordedStillWarnsOnce) {
    ReportCapture reports;
    platform::IniFile unwritable{temp_.path() + "/missing/history.ini"};
    Make(reports.Report(), unwritable);
    Drop("w1.xml");
    PassAndSearch();
    EXPECT_EQ(seats_.Calls(), 1);
    host_.flag = false;
    PassAndSearch("10:00:01");
    PassAndSearch("10:00:02");
    EXPECT_EQ(seats_.Calls(), 1) << "the warning ended; the same files start nothing";
    EXPECT_EQ(reports.Count({"could not be recorded"}), 1) << reports.All();
    Drop("w2.xml");
    PassAndSearch("10:00:03");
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
