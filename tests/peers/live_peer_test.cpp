// A live broadcast to 300 sipp stations through the entry the group page calls
// (RunTimeControl::StartLiveBroadcast and StopLiveBroadcast). The run time runs in the
// test process with a recording console host, 300 stations without a window; the
// microphone is the sound server's null source, whose silence the stations receive
// between the prompt and the end music.
#include <gtest/gtest.h>

#include "orvanta/seat/call_session.h"
#include "run_time_peers.h"

namespace orvanta::peers {
namespace {

using LivePeerTest = RunTimePeerTest;

TEST_F(LivePeerTest, ALiveGroupBroadcastCarriesTheSoundCardInputToThreeHundredStations) {
    const std::vector<std::string> numbers = folder_->AddGroup(36000, 300, "01");
    // Each station keeps its own volume: 20 to 29.
    folder_->Sql("update DeviceLists set Volume = 20 + CustomerNO % 10");
    MakeTone(Music("prompt.wav"), 0.6, 700);
    MakeTone(Music("end.wav"), 0.4, 1300);

    RunTimeControl& control = StartRunTime();
    RtpReceiver rtp;
    RegisterStations(numbers, rtp.Port());
    ASSERT_FALSE(HasFailure());

    LiveBroadcasts::LiveBroadcastRequest request;
    request.TargetType = 1;
    request.TargetIds = "01";
    request.PromptMusic = Music("prompt.wav");
    request.EndMusic = Music("end.wav");
    request.BeepTone = false;
    request.Volume = -1;
    ASSERT_EQ(control.Parts().Live.StartLiveBroadcast(request), LiveBroadcasts::LiveStart::Started);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const std::vector<std::int32_t> posted = host_.Posted();
            return std::find(posted.begin(), posted.end(), WM_GROUP_BROADCAST_ONLINE) != posted.end();
        },
        15000));
    // The input reaches every station as soon as the broadcast is on line; from then on it
    // is on the air for two seconds.
    const auto onLine = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> firstInput;
    ASSERT_TRUE(test::WaitUntil([&] { return (firstInput = rtp.SilentEverywhereSince(onLine, 300)).has_value(); }, 5000))
        << "no sound-card input reached every station";
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(*firstInput - onLine).count();
    std::printf("first input packet at all 300 stations %lld ms after the broadcast went on line\n",
                static_cast<long long>(late));
    EXPECT_LT(late, 750);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    control.Parts().Live.StopLiveBroadcast(1, "01");
    ASSERT_TRUE(WaitRequests(*stations_, "BYE", 300, 20000));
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
    EXPECT_TRUE(test::WaitUntil([&] { return control.Parts().Seats.Get(0)->IsIdle(300); }, 5000));
    EXPECT_EQ(folder_->Sql("select BroadcastType || '|' || BroadcastTarget || '|' || ifnull(FailureTarget, '') "
                           "from BroadcastLog"),
              "Groups Broadcast Directly|Group 01|");
}

}  // namespace
}  // namespace orvanta::peers
