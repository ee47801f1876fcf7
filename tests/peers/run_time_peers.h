// For the tests that need what the program has no outside entry for yet (the live pages,
// the settings pages): the run time in the test process, started by the control the
// window drives, with a recording console host, in a program folder of the test (its
// "Config.a", "history.ini" and key store), on 127.0.0.1 and a port the run time takes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>

#include "orvanta/control/control_fixture.h"
#include "orvanta/store/history_settings.h"
#include "peer_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {

class RunTimePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingForSipp();
        if (!missing.empty()) GTEST_SKIP() << missing;
        folder_ = std::make_unique<OrvantaProgram>(temp_.path());
        std::filesystem::create_directories(folder_->Folder() + "Music");
    }
    void TearDown() override {
        stations_.reset();
        if (control_) control_->StopRunTime(host_, false);
        control_.reset();
    }

    // Reads "Config.a" and "history.ini" as they are now, and starts the run time.
    RunTimeControl& StartRunTime() {
        const RunTimeOptions options = TestProcessOptions(folder_->Folder(), clockSetter_);
        control_ = std::make_unique<RunTimeControl>(options);
        EXPECT_EQ(control_->FormCreate(host_, {}), CreationEnd::Completed) << host_.messages.size();
        control_->OnRuntimeStart(host_);
        return *control_;
    }
    // One sipp process for the stations on `ip`, answering with `scenario`, registering
    // `perSecond` a second; waits until every one has registered.
    SippStations& RegisterStations(const std::vector<std::string>& accounts, int rtpPort, int perSecond = 50,
                                   const std::string& scenario = "station_answer.xml",
                                   const std::string& ip = "127.0.0.1") {
        stations_ = std::make_unique<SippStations>(temp_.path(), control_->Parts().Routing.GetSipUdpPort(), accounts,
                                                   scenario, rtpPort, perSecond, ip);
        EXPECT_TRUE(folder_->WaitRegistered(accounts.size())) << stations_->Output();
        return *stations_;
    }
    std::string Music(const std::string& name) const { return folder_->Folder() + "Music/" + name; }

    testsupport::TempDir temp_;
    std::unique_ptr<OrvantaProgram> folder_;  // the program folder, its "Config.a" and key store
    test::FakeHost host_;
    test::RefusingClockSetter clockSetter_;
    std::unique_ptr<RunTimeControl> control_;
    std::unique_ptr<SippStations> stations_;
};

// With an earthquake alarm folder of the test, and the settings that let a warning go
// out at any time.
class AlarmPeerTest : public RunTimePeerTest {
protected:
    void SetUp() override {
        RunTimePeerTest::SetUp();
        if (IsSkipped()) return;
        alarmFolder_ = temp_.path() + "/alarm/";
        std::filesystem::create_directories(alarmFolder_);
        ::chmod(alarmFolder_.c_str(), 0755);
    }

    // Active, every day and hour, group "03", the test's alarm sound.
    EARTHQUAKE_WARNING Allowed() const {
        EARTHQUAKE_WARNING w;
        w.Path = alarmFolder_;
        w.AlarmFile = Music("alarm.wav");
        w.GroupID = "03";
        w.Active = true;
        w.Day1 = w.Day2 = w.Day3 = w.Day4 = w.Day5 = w.Day6 = w.Day7 = true;
        w.OnTime = "00:00:00";
        w.OffTime = "23:59:59";
        return w;
    }
    // The settings as the earthquake page saves them, read by the next start.
    void SaveSettings(const EARTHQUAKE_WARNING& warning) const {
        platform::IniFile history = HistoryFile(folder_->Folder());
        ASSERT_TRUE(WriteEarthquakeSettings(history, warning));
    }
    void DropAlarm(const std::string& name) const { std::ofstream(alarmFolder_ + name) << "<alarm/>\n"; }

    std::string alarmFolder_;
};

}  // namespace orvanta::peers
