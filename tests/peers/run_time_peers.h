// For the tests that need what the program has no outside entry for yet (the live pages,
// the settings pages): the run time in the test process, started by the control the
// window drives, with a recording console host, in a program folder of the test (its
// "Config.a", "history.ini" and key store), on 127.0.0.1 and a port the run time takes.
#pragma once

#include <gtest/gtest.h>

#include "orvanta/control/control_fixture.h"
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
    // One sipp process for the stations, registering `perSecond` a second; waits until
    // every one has registered.
    SippStations& RegisterStations(const std::vector<std::string>& accounts, int rtpPort, int perSecond = 50) {
        stations_ = std::make_unique<SippStations>(temp_.path(), control_->GetSipUdpPort(), accounts,
                                                   "station_answer.xml", rtpPort, perSecond);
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

}  // namespace orvanta::peers
