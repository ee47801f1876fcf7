// The earthquake warning against real stations: an alarm file dropped into the alarm
// folder while a live and a scheduled broadcast run cuts both and warns every station of
// the configured group; alarms the settings do not allow cut nothing. The live broadcast
// has no outside entry yet, so the run time runs in the test process (run_time_peers.h);
// the alarm sound is short so the warning is over in a second.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "orvanta/seat/call_session.h"
#include "orvanta/store/history_settings.h"
#include "run_time_peers.h"

namespace orvanta::peers {
namespace {

using Clock = std::chrono::steady_clock;

class QuakePeerTest : public AlarmPeerTest {
protected:
    bool Recorded(const std::string& name) const {
        return ReadFile(folder_->Folder() + "history.ini").find("\n" + name + "=1") != std::string::npos;
    }
    void StartLive(const std::string& group, const std::string& prompt, const std::string& end) {
        LiveBroadcasts::LiveBroadcastRequest request;
        request.TargetType = 1;
        request.TargetIds = group;
        request.PromptMusic = prompt;
        request.EndMusic = end;
        request.BeepTone = false;
        request.Volume = -1;
        ASSERT_EQ(control_->Parts().Live.StartLiveBroadcast(request), LiveBroadcasts::LiveStart::Started);
        ASSERT_TRUE(test::WaitUntil(
            [&] {
                const std::vector<std::int32_t> posted = host_.Posted();
                return std::find(posted.begin(), posted.end(), WM_GROUP_BROADCAST_ONLINE) != posted.end();
            },
            15000));
    }
    std::string LogRows() const {
        return folder_->Sql("select BroadcastType || '|' || BroadcastTarget || '|' || ifnull(FailureTarget, '') "
                            "from BroadcastLog order by BroadcastType, BroadcastTarget");
    }
};

// 300 stations: group 01 (the first 150) hears a live broadcast, group 02 (the other 150)
// an immediate schedule; the warning goes to group 03, all 300.
TEST_F(QuakePeerTest, AnAlarmCutsALiveAndAScheduledBroadcastAndWarnsEveryStationOfTheGroup) {
    std::vector<std::string> accounts = folder_->AddGroup(39000, 150, "01");
    const std::vector<std::string> planned = folder_->AddGroup(39150, 150, "02");
    accounts.insert(accounts.end(), planned.begin(), planned.end());
    folder_->Sql("insert into DeviceGroup (GroupID, CustomerNO) select '03', CustomerNO from DeviceLists");
    folder_->Sql("update DeviceLists set Volume = 20 + CustomerNO % 10");
    MakeTone(Music("prompt.wav"), 0.3, 700);
    MakeTone(Music("end.wav"), 0.3, 1300);
    MakeTone(Music("programme.wav"), 30, 1000);
    MakeTone(Music("alarm.wav"), 0.8, 900);
    MakeTone(Music("after.wav"), 0.3, 500);
    SaveSettings(Allowed());

    RunTimeControl& control = StartRunTime();
    RtpReceiver rtp;
    SippStations& stations = RegisterStations(accounts, rtp.Port());
    ASSERT_FALSE(HasFailure());
    StartLive("01", Music("prompt.wav"), Music("end.wav"));
    folder_->InsertPlanNow("02", "", Music("programme.wav"), "", 17);
    ASSERT_TRUE(test::WaitUntil([&] { return rtp.Legs().size() == 300; }, 15000)) << rtp.Legs().size();

    const Clock::time_point dropped = Clock::now();
    DropAlarm("eew-0001.xml");
    // Each station: the BYE of the cut, then the one at the warning's end.
    ASSERT_TRUE(WaitRequests(stations, "BYE", 600, 30000)) << folder_->Log("Err_");
    rtp.WaitQuiet(500, 5000);

    const StationRequests requests = ReceivedRequests(stations.Trace());
    for (const std::string& account : accounts) {
        const auto methods = requests.Methods.find(account);
        ASSERT_NE(methods, requests.Methods.end()) << account;
        EXPECT_EQ(methods->second,
                  (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE", "MESSAGE", "INVITE", "ACK", "BYE"}))
            << account;
        // The warning plays at each station's own volume, whatever the cut broadcast had.
        const std::string own = "Volume=" + std::to_string(20 + std::stoi(account) % 10);
        const bool live = std::stoi(account) < 39150;
        EXPECT_EQ(requests.MessageBodies.at(account), (std::vector<std::string>{live ? own : "Volume=17", own}))
            << account;
    }
    // The warning's legs are those that began sending after the drop: one per station,
    // the whole alarm sound in 20 ms A-law frames.
    std::vector<double> delays;
    for (const auto& [port, leg] : rtp.Legs()) {
        if (leg.First < dropped) continue;
        delays.push_back(std::chrono::duration<double, std::milli>(leg.First - dropped).count());
        EXPECT_NEAR(static_cast<int>(leg.Packets), PacketsOf(0.8), 3) << "leg sending from port " << port;
        EXPECT_EQ(leg.NotPcma20, 0u) << port;
        EXPECT_GT(leg.Packets - leg.Silent, leg.Packets / 2) << port;
    }
    ASSERT_EQ(delays.size(), 300u);
    std::sort(delays.begin(), delays.end());
    std::cout << "alarm file to first RTP at 300 stations, with a cut of 300 legs: median " << delays[150]
              << " ms, worst " << delays.back() << " ms\n";

    EXPECT_EQ(LogRows(),
              "Earthquake warning|Group 03|\nGroups Broadcast Directly|Group 01|\nImmediately Schedule|Group 02|");
    EXPECT_TRUE(test::WaitUntil([&] { return !control.GetEarthquakeBroadcasting(); }, 5000));
    EXPECT_TRUE(Recorded("eew-0001.xml"));

    // Schedules run again once the warning is over.
    folder_->InsertPlanNow("01", "", Music("after.wav"), "", 20);
    ASSERT_TRUE(WaitRequests(stations, "BYE", 750, 20000)) << folder_->Log("Evn_").substr(0, 3000);
    EXPECT_NE(LogRows().find("Immediately Schedule|Group 01|"), std::string::npos) << LogRows();
    EXPECT_EQ(folder_->Log("Err_"), "");
}

// One station in a live broadcast; each alarm the settings do not allow is recorded as
// handled, cuts nothing and calls no one. An allowed alarm afterwards warns once: the
// alarms consumed before do not come back.
TEST_F(QuakePeerTest, AnAlarmTheSettingsDoNotAllowIsConsumedAndCutsNothing) {
    const std::vector<std::string> station = folder_->AddGroup(39400, 1, "01");
    folder_->Sql("insert into DeviceGroup (GroupID, CustomerNO) values ('03', '39400')");
    MakeTone(Music("alarm.wav"), 0.4, 900);
    SaveSettings(Allowed());
    RunTimeControl& control = StartRunTime();
    RtpReceiver rtp;
    SippStations& stations = RegisterStations(station, rtp.Port());
    ASSERT_FALSE(HasFailure());
    StartLive("01", "", "");

    const std::time_t now = std::time(nullptr);
    std::tm later{};
    std::tm today{};
    const std::time_t inTwelveHours = now + 12 * 3600;
    ::localtime_r(&inTwelveHours, &later);
    ::localtime_r(&now, &today);
    char laterTime[16];
    std::strftime(laterTime, sizeof laterTime, "%H:%M:%S", &later);
    bool EARTHQUAKE_WARNING::*const days[7] = {&EARTHQUAKE_WARNING::Day1, &EARTHQUAKE_WARNING::Day2,
                                               &EARTHQUAKE_WARNING::Day3, &EARTHQUAKE_WARNING::Day4,
                                               &EARTHQUAKE_WARNING::Day5, &EARTHQUAKE_WARNING::Day6,
                                               &EARTHQUAKE_WARNING::Day7};
    const struct {
        const char* name;
        std::function<void(EARTHQUAKE_WARNING&)> change;
    } cases[] = {
        {"off", [](EARTHQUAKE_WARNING& w) { w.Active = false; }},
        {"no-group", [](EARTHQUAKE_WARNING& w) { w.GroupID.clear(); }},
        {"no-sound", [](EARTHQUAKE_WARNING& w) { w.AlarmFile.clear(); }},
        {"outside-the-hours", [&](EARTHQUAKE_WARNING& w) { w.OnTime = w.OffTime = laterTime; }},
        {"not-today", [&](EARTHQUAKE_WARNING& w) { w.*days[today.tm_wday] = false; }},
    };
    const std::vector<std::string> onAir{"MESSAGE", "INVITE", "ACK"};
    for (const auto& c : cases) {
        EARTHQUAKE_WARNING settings = Allowed();
        c.change(settings);
        control.Parts().Records.EARTHQUAKE_WARNING.Set(settings);
        const std::string name = std::string(c.name) + ".xml";
        DropAlarm(name);
        EXPECT_TRUE(test::WaitUntil([&] { return Recorded(name); }, 3000)) << c.name;
        // A warning would have cut the live broadcast at once and called within a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(ReceivedRequests(stations.Trace()).Methods["39400"], onAir) << c.name;
        EXPECT_FALSE(control.GetEarthquakeBroadcasting()) << c.name;
    }

    control.Parts().Records.EARTHQUAKE_WARNING.Set(Allowed());
    DropAlarm("allowed.xml");
    ASSERT_TRUE(WaitRequests(stations, "BYE", 2, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(ReceivedRequests(stations.Trace()).Methods["39400"],
              (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE", "MESSAGE", "INVITE", "ACK", "BYE"}));
    EXPECT_EQ(LogRows(), "Earthquake warning|Group 03|\nGroups Broadcast Directly|Group 01|");
}

// The default alarm the build makes: 8 kHz mono 16-bit PCM, six seconds of a siren that
// changes between two tones every half second.
TEST(QuakeAlarmSound, TheBuiltAlarmIsASixSecondTwoToneSirenInThePlayersFormat) {
    const std::string file = kBinaryDir + "/bin/Music/Earthquake warning.wav";
    const std::string bytes = ReadFile(file);
    ASSERT_GT(bytes.size(), 44u) << file;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    const auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    const std::size_t fmt = bytes.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    EXPECT_EQ(u16(fmt + 8), 1u) << "PCM";
    EXPECT_EQ(u16(fmt + 10), 1u) << "mono";
    EXPECT_EQ(u16(fmt + 12), 8000u);
    EXPECT_EQ(u16(fmt + 22), 16u);
    std::vector<std::pair<int, int>> expected;
    for (int half = 0; half < 12; ++half) expected.emplace_back(half % 2 == 0 ? 960 : 770, 5);
    EXPECT_EQ(ToneRuns(file, {960, 770}), expected);
}

}  // namespace
}  // namespace orvanta::peers
