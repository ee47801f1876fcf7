// A live broadcast to 300 sipp stations through the entry the group page calls
// (RunTimeControl::StartLiveBroadcast and StopLiveBroadcast). The run time runs in the
// test process with a recording console host, 300 stations without a window; the
// microphone is the sound server's null source, whose silence the stations receive
// between the prompt and the end music.
#include <gtest/gtest.h>

#include "orvanta/control/control_fixture.h"
#include "orvanta/seat/call_session.h"
#include "peer_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

class LivePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingForPeers();
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (!test::ProgramInstalled(kSipp)) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
        folder_ = std::make_unique<OrvantaProgram>(temp_.path());
        std::filesystem::create_directories(folder_->Folder() + "Music");
    }
    void TearDown() override {
        stations_.reset();
        if (control_) control_->StopRunTime(host_, false);
        control_.reset();
    }

    RunTimeControl& StartRunTime() {
        const RunTimeOptions options = TestProcessOptions(folder_->Folder(), clockSetter_);
        control_ = std::make_unique<RunTimeControl>(options);
        EXPECT_EQ(control_->FormCreate(host_, {}), CreationEnd::Completed) << host_.messages.size();
        control_->OnRuntimeStart(host_);
        return *control_;
    }

    testsupport::TempDir temp_;
    std::unique_ptr<OrvantaProgram> folder_;  // the program folder, its "Config.a" and key store
    test::FakeHost host_;
    test::RefusingClockSetter clockSetter_;
    std::unique_ptr<RunTimeControl> control_;
    std::unique_ptr<SippStations> stations_;
};

TEST_F(LivePeerTest, ALiveGroupBroadcastCarriesTheSoundCardInputToThreeHundredStations) {
    std::vector<std::pair<std::string, std::string>> accounts;
    std::vector<std::string> numbers;
    std::string members;
    for (int i = 36000; i < 36300; ++i) {
        const std::string number = std::to_string(i);
        accounts.emplace_back(number, "pw-" + number);
        numbers.push_back(number);
        members += (members.empty() ? "" : ",") + std::string("('01','") + number + "')";
    }
    folder_->AddStations(accounts);
    folder_->Sql("insert into DeviceGroup (GroupID, CustomerNO) values " + members);
    // Each station keeps its own volume: 20 to 29.
    folder_->Sql("update DeviceLists set Volume = 20 + CustomerNO % 10");
    MakeTone(folder_->Folder() + "Music/prompt.wav", 0.6, 700);
    MakeTone(folder_->Folder() + "Music/end.wav", 0.4, 1300);

    RunTimeControl& control = StartRunTime();
    RtpReceiver rtp;
    stations_ = std::make_unique<SippStations>(temp_.path(), control.GetSipUdpPort(), numbers, "station_answer.xml", rtp.Port(), 50);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return folder_->Sql("select count(*) from DeviceLists where HostInfo='127.0.0.1'") == "300"; }, 30000,
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }))
        << folder_->Sql("select count(*) from DeviceLists where HostInfo='127.0.0.1'")
        << stations_->Output() << " port " << control.GetSipUdpPort() << " of " << folder_->Port() << "\n"
        << test::ReadFileBytes(temp_.path() + "/stations-1.messages").substr(0, 3000);

    RunTimeControl::LiveBroadcastRequest request;
    request.TargetType = 1;
    request.TargetIds = "01";
    request.PromptMusic = folder_->Folder() + "Music/prompt.wav";
    request.EndMusic = folder_->Folder() + "Music/end.wav";
    request.BeepTone = false;
    request.Volume = -1;
    ASSERT_EQ(control.StartLiveBroadcast(request), RunTimeControl::LiveStart::Started);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const std::vector<std::int32_t> posted = host_.Posted();
            return std::find(posted.begin(), posted.end(), WM_GROUP_BROADCAST_ONLINE) != posted.end();
        },
        15000));
    // The sound-card input is on the air for two seconds.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    control.StopLiveBroadcast(1, "01");
    ASSERT_TRUE(test::WaitUntil([&] { return ReceivedRequests(stations_->Trace()).Count("BYE") >= 300; }, 20000,
                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }));
    rtp.WaitQuiet(500, 5000);

    const StationRequests requests = ReceivedRequests(stations_->Trace());
    for (const std::string& account : numbers) {
        const auto methods = requests.Methods.find(account);
        ASSERT_NE(methods, requests.Methods.end()) << account;
        EXPECT_EQ(methods->second, (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE"})) << account;
        EXPECT_EQ(requests.MessageBodies.at(account),
                  std::vector<std::string>{"Volume=" + std::to_string(20 + std::stoi(account) % 10)})
            << account;
    }
    const std::map<int, LegRtp> legs = rtp.Legs();
    ASSERT_EQ(legs.size(), 300u);
    const int tones = PacketsOf(0.6) + PacketsOf(0.4);
    for (const auto& [port, leg] : legs) {
        EXPECT_EQ(leg.NotPcma20, 0u) << port;
        // About two seconds of the null input (100 frames of silence) besides the two
        // files, whose leading tenths are silent too.
        EXPECT_GE(static_cast<int>(leg.Silent), 80) << "leg sending from port " << port;
        EXPECT_GE(static_cast<int>(leg.Packets - leg.Silent), tones - 12) << port;
    }
    const std::vector<std::int32_t> posted = host_.Posted();
    EXPECT_EQ(std::count(posted.begin(), posted.end(), WM_GROUP_BROADCAST_FAILED), 0);
    EXPECT_TRUE(test::WaitUntil([&] { return control.GetSeatPool().Get(0)->IsIdle(300); }, 5000));
    EXPECT_EQ(folder_->Sql("select BroadcastType || '|' || BroadcastTarget || '|' || ifnull(FailureTarget, '') "
                           "from BroadcastLog"),
              "Groups Broadcast Directly|Group 01|");
}

}  // namespace
}  // namespace orvanta::peers
