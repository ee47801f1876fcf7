// Broadcasts to real stations: build/bin/orvanta runs an immediate schedule to 300 sipp
// stations, stations that stay silent, refuse or only ring, five schedules at once on the
// five seats to 1,500 stations, and baresip as a station that records what it hears.
// Each station's request URI names its account, so the sipp trace tells every station's
// requests apart; its media go to the test's receiver, which tells the legs apart by their
// source ports.
#include <gtest/gtest.h>

#include <fstream>

#include "peer_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

constexpr const char* kBaresip = "/usr/bin/baresip";

// Each test sets up in the same order: accounts and sound files, then the program, then stations,
// then a wait until they are registered, and only then a row in PlanNow. The checks work from
// outside the program: the sipp traces, the packets at the receiver, the database and the logs.
class SeatPeerTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp, so on a skipped run the test body does not run and program_
    // stays null. googletest still calls TearDown, which is why that tests the pointer first.
    void SetUp() override {
        const std::string missing = MissingForPeers();
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (!test::ProgramInstalled(kSipp)) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
        program_ = std::make_unique<OrvantaProgram>(temp_.path());
        std::filesystem::create_directories(program_->Folder() + "Music");
    }
    void TearDown() override {
        // The stations go before the program is stopped. References that Stations() handed to the
        // test body end here, so they must not be kept beyond it.
        stations_.clear();
        if (program_ && program_->Running()) {
            EXPECT_EQ(program_->Stop(), 0) << "a SIGTERM ends the program cleanly\n" << program_->Output();
        }
    }

    // A sipp process for `accounts` that registers them all.
    SippStations& Stations(const std::vector<std::string>& accounts, const std::string& scenario, int rtpPort,
                           int registrationsPerSecond = 100, const std::string& ip = "127.0.0.1") {
        // The vector owns each set through a pointer, so a reference returned earlier stays valid
        // when later calls make the vector grow. Nothing here waits for the registrations; the
        // caller does that with WaitRegistered.
        stations_.push_back(std::make_unique<SippStations>(temp_.path(), program_->Port(), accounts, scenario, rtpPort,
                                                           registrationsPerSecond, ip));
        return *stations_.back();
    }
    std::string Query(const std::string& sql) const { return program_->Sql(sql); }
    std::string Music(const std::string& name) const { return program_->Folder() + "Music/" + name; }

    testsupport::TempDir temp_;
    std::unique_ptr<OrvantaProgram> program_;
    std::vector<std::unique_ptr<SippStations>> stations_;
};

TEST_F(SeatPeerTest, AnImmediateScheduleReachesThreeHundredStationsWithPromptProgrammeAndEndMusic) {
    const std::vector<std::string> accounts = program_->AddGroup(35000, 300, "01");
    MakeTone(Music("prompt.wav"), 1.0, 600);
    MakeTone(Music("programme.wav"), 2.0, 1000);
    MakeTone(Music("end.wav"), 0.6, 1500);
    ASSERT_TRUE(program_->Start()) << program_->Output();
    RtpReceiver rtp;
    SippStations& stations = Stations(accounts, "station_answer.xml", rtp.Port());
    // A broadcast goes to the stations that are online when it runs, so the row must not be
    // written before all 300 are registered.
    ASSERT_TRUE(program_->WaitRegistered(300)) << stations.Trace().substr(0, 4000);

    program_->InsertPlanNow("01", Music("prompt.wav"), Music("programme.wav"), Music("end.wav"), 17);
    // BYE is the last request a station gets, so with 300 of them the signalling trace is
    // complete. The receiver is waited for separately, as packets may still be on their way to it.
    ASSERT_TRUE(WaitRequests(stations, "BYE", 300, 40000)) << program_->Log("Err_");
    rtp.WaitQuiet(500, 5000);

    const StationRequests requests = ReceivedRequests(stations.Trace());
    for (const std::string& account : accounts) {
        const auto methods = requests.Methods.find(account);
        ASSERT_NE(methods, requests.Methods.end()) << account;
        // Repeats are kept in the list, as the silent station's three INVITEs in the next test
        // show. This equality therefore also proves that no request to the station had to be sent
        // twice.
        EXPECT_EQ(methods->second, (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE"})) << account;
        EXPECT_EQ(requests.MessageBodies.at(account), std::vector<std::string>{"Volume=17"}) << account;
    }
    // Each leg sends from its own port; every packet a 20 ms A-law frame.
    const std::map<int, LegRtp> legs = rtp.Legs();
    ASSERT_EQ(legs.size(), 300u);
    // At one packet per 20 ms, 1.0 + 2.0 + 0.6 s of sound make 50 + 100 + 30 = 180 packets. The
    // tolerance of 3 is far smaller than any of the three files, so a leg that missed one of them
    // fails.
    const int expected = PacketsOf(1.0) + PacketsOf(2.0) + PacketsOf(0.6);
    for (const auto& [port, leg] : legs) {
        EXPECT_NEAR(static_cast<int>(leg.Packets), expected, 3) << "leg sending from port " << port;
        EXPECT_EQ(leg.NotPcma20, 0u) << port;
    }
    // In SQLite a null operand makes the whole || expression null, so ifnull is needed to keep the
    // other two columns readable. Nothing after the last bar means that no station failed.
    EXPECT_EQ(Query("select BroadcastType || '|' || BroadcastTarget || '|' || ifnull(FailureTarget, '') "
                            "from BroadcastLog"),
              "Immediately Schedule|Group 01|");
    // The row stays in PlanNow after its run and is marked by RunDateTime. The tests below count
    // finished schedules by that mark.
    EXPECT_NE(Query("select RunDateTime from PlanNow"), "");
    EXPECT_EQ(program_->Log("Err_"), "");
}

TEST_F(SeatPeerTest, SilentRefusingAndRingingStationsAreGivenUpListedAndTheSeatsEndIdle) {
    // All four accounts join one group, so a single broadcast meets every kind of station and a
    // slow one could hold up the one that answers.
    program_->AddGroup(35400, 1, "02");  // answers
    program_->AddGroup(35401, 1, "02");  // answers 486
    program_->AddGroup(35402, 1, "02");  // never answers
    program_->AddGroup(35403, 1, "02");  // rings and never answers
    MakeTone(Music("programme.wav"), 3.0, 1000);
    ASSERT_TRUE(program_->Start()) << program_->Output();
    RtpReceiver rtp;
    SippStations& answering = Stations({"35400"}, "station_answer.xml", rtp.Port());
    // A scenario applies to a whole sipp process, so each behaviour needs its own. The media port
    // is 0 because these three never take the call and no programme is due to them.
    SippStations& busy = Stations({"35401"}, "station_busy.xml", 0);
    SippStations& silent = Stations({"35402"}, "station_silent.xml", 0);
    SippStations& ringing = Stations({"35403"}, "station_ringing.xml", 0);
    ASSERT_TRUE(program_->WaitRegistered(4)) << answering.Output() << busy.Output() << silent.Output() << ringing.Output();

    program_->InsertPlanNow("02", "", Music("programme.wav"), "", 20);
    // Only the answering station is waited for. The checks below read the other three traces at
    // once, so they count on those calls being over by the time this one is hung up.
    ASSERT_TRUE(WaitRequests(answering, "BYE", 1, 30000)) << program_->Log("Err_");
    // 486: refused at once. Silent: the INVITE at 0, 1 and 2 s, given up at 4 s. Ringing:
    // cancelled 6 s after its 180; its 487 acknowledged.
    EXPECT_EQ(ReceivedRequests(busy.Trace()).Methods["35401"], (std::vector<std::string>{"MESSAGE", "INVITE", "ACK"}));
    // The subscript creates an empty list for an account that is missing from the trace, so the
    // check fails with a visible difference, where at() would throw.
    EXPECT_EQ(ReceivedRequests(silent.Trace()).Methods["35402"],
              (std::vector<std::string>{"MESSAGE", "INVITE", "INVITE", "INVITE"}));
    EXPECT_EQ(ReceivedRequests(ringing.Trace()).Methods["35403"],
              (std::vector<std::string>{"MESSAGE", "INVITE", "CANCEL", "ACK"}));
    EXPECT_EQ(Query("select ifnull(FailureTarget, '') from BroadcastLog"),
              "Station 35401,Station 35402,Station 35403");
    EXPECT_EQ(rtp.Legs().size(), 1u) << "only the answering station gets the programme";

    // Every seat is idle again: five schedules at once all get one (their group has no
    // station online, so each ends at once).
    for (int i = 0; i < 5; ++i) program_->InsertPlanNow("16", "", "", "", 20);
    // The first schedule's row is still in the table, hence 1 + 5 = 6. A row whose RunDateTime is
    // null is not counted either, because comparing null with '' is not true in SQL.
    EXPECT_TRUE(test::WaitUntil([&] { return Query("select count(*) from PlanNow where RunDateTime <> ''") == "6"; },
                                5000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }));
    // This is the message the next test expects when all five seats are taken. A seat still held
    // by one of the failed calls would leave one of the five schedules without a seat and bring it
    // up here.
    EXPECT_EQ(program_->Log("Err_").find("No seat for call setup"), std::string::npos) << program_->Log("Err_");
}

TEST_F(SeatPeerTest, FiveSeatsBroadcastToFifteenHundredStationsAtOnceAndASixthScheduleWaitsForASeat) {
    std::vector<std::vector<std::string>> groups;
    // The first accounts are 38000, 38300, 38600, 38900 and 39200: the step equals the group size,
    // so the groups do not overlap. The group names run from "01" to "05".
    for (int g = 0; g < 5; ++g) groups.push_back(program_->AddGroup(38000 + 300 * g, 300, "0" + std::to_string(g + 1)));
    MakeTone(Music("prompt.wav"), 0.4, 600);
    MakeTone(Music("programme.wav"), 1.0, 1000);
    MakeTone(Music("end.wav"), 0.4, 1500);
    ASSERT_TRUE(program_->Start()) << program_->Output();
    // A receiver for each set: 1,500 legs send 75,000 packets a second.
    std::vector<std::unique_ptr<RtpReceiver>> receivers;
    std::vector<SippStations*> sets;
    // Each set of stations from its own address, as stations are; 150 registrations a
    // second in all.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        receivers.push_back(std::make_unique<RtpReceiver>());
        sets.push_back(&Stations(groups[g], "station_answer.xml", receivers[g]->Port(), 60, "127.0.0." + std::to_string(21 + g)));
    }
    ASSERT_TRUE(program_->WaitRegistered(1500)) << Query("select count(*) from DeviceLists where HostInfo like '127.0.0.%'")
                                      << sets[0]->Output();

    for (int g = 1; g <= 5; ++g) program_->InsertPlanNow("0" + std::to_string(g), Music("prompt.wav"), Music("programme.wav"), Music("end.wav"), 25);
    // This row has to come after the other five and while they still play. Its group has no
    // stations here, so if it came first it would end at once and never find the seats full.
    program_->InsertPlanNow("06", "", "", "", 25);  // no seat is free for it
    for (SippStations* stations : sets) ASSERT_TRUE(WaitRequests(*stations, "BYE", 300, 60000)) << program_->Log("Err_");
    for (const auto& receiver : receivers) receiver->WaitQuiet(500, 5000);

    for (std::size_t g = 0; g < sets.size(); ++g) {
        const StationRequests requests = ReceivedRequests(sets[g]->Trace());
        for (const std::string& account : groups[g]) {
            EXPECT_EQ(requests.Methods.at(account), (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE"}))
                << account;
        }
    }
    std::map<int, LegRtp> legs;
    // merge moves over only the keys that are not there yet. If two legs had used the same source
    // port, one would be left behind and the total would fall short of 1,500.
    for (const auto& receiver : receivers) legs.merge(receiver->Legs());
    EXPECT_EQ(legs.size(), 1500u);
    const int expected = PacketsOf(0.4) + PacketsOf(1.0) + PacketsOf(0.4);
    // Legs that are off are counted, so a bad run gives one failure with a number, not up to 1,500
    // of them. Expected are 20 + 50 + 20 = 90 packets, so 87 to 93 pass.
    int short_ = 0;
    for (const auto& [port, leg] : legs) {
        if (std::abs(static_cast<int>(leg.Packets) - expected) > 3) ++short_;
    }
    EXPECT_EQ(short_, 0) << "legs whose packet count is off by more than 3 of " << expected;
    EXPECT_EQ(Query("select count(*) from BroadcastLog where ifnull(FailureTarget, '') = ''"), "5");
    // The sixth was told there is no seat, stayed due and ran once a seat was free.
    EXPECT_NE(program_->Log("Err_").find("GetPlanThread::GetPlanNowData"), std::string::npos);
    EXPECT_NE(program_->Log("Err_").find("No seat for call setup"), std::string::npos);
    EXPECT_TRUE(test::WaitUntil([&] { return Query("select count(*) from PlanNow where RunDateTime <> ''") == "6"; },
                                5000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }));
}

TEST_F(SeatPeerTest, BaresipAsAStationHearsThePromptTheProgrammeAndTheEndMusicInOrder) {
    // Checked here and not in SetUp, because the other tests of the fixture run without baresip.
    if (!test::ProgramInstalled(kBaresip)) GTEST_SKIP() << "baresip is not installed (Debian packages baresip, baresip-core)";
    program_->AddGroup(37001, 1, "03");
    MakeTone(Music("prompt.wav"), 1.0, 600);
    MakeTone(Music("programme.wav"), 1.5, 1000);
    MakeTone(Music("end.wav"), 1.0, 1500);
    ASSERT_TRUE(program_->Start()) << program_->Output();

    const std::string folder = temp_.path() + "/baresip";
    const std::string records = temp_.path() + "/records";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(records);
    std::string config = ReadFile(kSourceDir + "/tests/peers/baresip_config");
    // regex_replace returns the text unchanged when nothing matches. If the template's
    // placeholders or its null audio lines are reworded, these patterns must follow, as nothing
    // reports a missed replacement here.
    config = std::regex_replace(config, std::regex("@PORT@"), std::to_string(test::FreeUdpPort()));
    config = std::regex_replace(config, std::regex("@MODULES@"), "/usr/lib/baresip/modules");
    // It plays and records through the sound server; the sound-file filter keeps what it decodes.
    config = std::regex_replace(config, std::regex("audio_player\\s+null"), "audio_player\t\talsa,default");
    config = std::regex_replace(config, std::regex("audio_source\\s+null"), "audio_source\t\talsa,default");
    config += "module\t\t\talsa.so\nmodule\t\t\tsndfile.so\nsnd_path\t\t" + records + "\n";
    test::WriteWholeFile(folder + "/config", config);
    // With answermode=auto baresip takes the call without a user, and pcma as its only codec fits
    // the A-law the program sends.
    test::WriteWholeFile(folder + "/accounts", "<sip:37001@127.0.0.1:" + std::to_string(program_->Port()) +
                                                   ">;auth_pass=pw-37001;answermode=auto;regint=600;"
                                                   "audio_codecs=pcma;ptime=20\n");
    test::PeerProcess baresip({kBaresip, "-f", folder}, temp_.path() + "/baresip.out");
    ASSERT_TRUE(program_->WaitRegistered(1)) << ReadFile(temp_.path() + "/baresip.out");

    program_->InsertPlanNow("03", Music("prompt.wav"), Music("programme.wav"), Music("end.wav"), 30);
    // The result is only kept here and asserted after baresip has been stopped, so that it is
    // stopped in the same way whether or not the call ended in time. The output file is the only
    // sign of the call's end that the test reads.
    const bool ended = test::WaitUntil(
        [&] { return ReadFile(temp_.path() + "/baresip.out").find("session closed") != std::string::npos; }, 30000,
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    baresip.Stop(0);
    ASSERT_TRUE(ended) << ReadFile(temp_.path() + "/baresip.out");

    std::string decoded;
    for (const auto& entry : std::filesystem::directory_iterator(records)) {
        // The filter can record both directions; "dec" in the name picks the sound that came from
        // the program.
        if (entry.path().string().find("dec") != std::string::npos) decoded = entry.path().string();
    }
    ASSERT_FALSE(decoded.empty()) << "baresip recorded nothing\n" << ReadFile(temp_.path() + "/baresip.out");
    std::vector<std::pair<int, int>> runs = ToneRuns(decoded, {600, 1000, 1500});
    std::vector<std::pair<int, int>> tones;
    for (const auto& run : runs) {
        // Frequency 0 stands for windows with none of the three tones, and runs under 3 windows
        // (0.3 s) are dropped as transitions. For example 0x4 600x10 0x1 1000x15 1500x10 leaves
        // three tones. A gap inside a tone splits it, as in 600x5 0x1 600x5, and then the count of
        // 3 fails.
        if (run.first != 0 && run.second >= 3) tones.push_back(run);
    }
    // Built from all runs, including those filtered out above, so a failure shows the gaps and
    // fragments too.
    std::string shown;
    for (const auto& [hz, windows] : runs) shown += std::to_string(hz) + "x" + std::to_string(windows) + " ";
    ASSERT_EQ(tones.size(), 3u) << shown;
    EXPECT_EQ(tones[0].first, 600) << shown;
    EXPECT_EQ(tones[1].first, 1000) << shown;
    EXPECT_EQ(tones[2].first, 1500) << shown;
    // In tenths of a second, as long as each file.
    EXPECT_NEAR(tones[0].second, 10, 2) << shown;
    // The programme lasts 1.5 s, which is 15 windows, so 13 to 17 pass.
    EXPECT_NEAR(tones[1].second, 15, 2) << shown;
    EXPECT_NEAR(tones[2].second, 10, 2) << shown;
}

}  // namespace
}  // namespace orvanta::peers
