// A service stop of build/bin/orvanta (SIGTERM, SIGINT) in the middle of its broadcasts:
// an immediate schedule playing its programme to sipp stations, and a peer host's call to
// a group where one station answered and one still rings. The program ends every call
// before it goes: each connected station and the caller get their BYE, the ringing
// station its CANCEL, and each broadcast its BroadcastLog row.
#include <gtest/gtest.h>

#include <csignal>

#include "caller_peers.h"
#include "peer_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

// The same address goes into the DMZ row's HostAddr and becomes the caller's own Ip; the two must
// stay equal for the call to come from the host that the row describes.
constexpr const char* kPeerIp = "127.0.0.3";

// Each signal gets its own folder, program and stations, so the log rows counted at the end belong
// to one stop alone. The signal may only be sent once the waits have shown four connected
// stations, one ringing and sound arriving; sent earlier, there would be fewer calls to end.
TEST(StopPeerTest, AStopSignalEndsEveryRunningBroadcastWithItsByeAndItsRecord) {
    const std::string missing = MissingForSipp();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir temp;
        OrvantaProgram program(temp.path());
        test::WriteWholeFile(program.Folder() + "history.ini", "[SYSTEM]\nLog=1\nLanguage=2\n[SNTP]\nActive=0\n");
        const std::string music = program.Folder() + "Music/";
        std::filesystem::create_directories(music);
        MakeTone(music + "prompt.wav", 0.3, 700);
        // Thirty seconds against 0.3 for the prompt and the end tone: the signal has to fall
        // inside the programme, because a broadcast that ran out by itself would end its calls
        // too.
        MakeTone(music + "programme.wav", 30.0, 1000);
        MakeTone(music + "end.wav", 0.3, 1300);
        const std::vector<std::string> scheduled = program.AddGroup(38001, 3, "01");
        program.AddStationGroup({"38011", "38012"}, "02");
        ASSERT_TRUE(program.Start()) << program.Output();
        // The start adds the peer hosts' music columns.
        program.Sql("insert into DMZ (HostAddr, HostName, UseState, PromptMusic, EndMusic, Volume, DefaultVolume) "
                    "values ('" + std::string(kPeerIp) + "', 'Hall', 'true', '" + music + "prompt.wav', '" + music +
                    "end.wav', 20, 'true')");
        RtpReceiver rtp;
        // The three scheduled stations and 38011 of the called group answer, which makes the four
        // ACKs awaited below; 38012 is left out because it has to keep ringing.
        SippStations answering(temp.path(), program.Port(), {"38001", "38002", "38003", "38011"}, "station_answer.xml",
                               rtp.Port());
        SippStations ringing(temp.path(), program.Port(), {"38012"}, "station_ringing.xml", 0);
        ASSERT_TRUE(program.WaitRegistered(5)) << answering.Output() << ringing.Output();

        program.InsertPlanNow("01", music + "prompt.wav", music + "programme.wav", music + "end.wav", 20);
        // The caller holds for 30000 ms, well past the expected stop, so that the BYE it sees is
        // the program's.
        CallerSipp peer(temp.path(), program,
                        Scenario("caller_answered.xml",
                                 {{"@KEYS@", ""}, {"@PLAY@", ""}, {"@HOLD_MS@", "30000"}, {"@BYE_CSEQ@", "2"}}),
                        {.Ip = kPeerIp, .Dialled = "02"});
        // Every answering station connected, the ringing one called, the programme on the air.
        ASSERT_TRUE(WaitRequests(answering, "ACK", 4, 15000)) << program.Log("Err_");
        ASSERT_TRUE(WaitRequests(ringing, "INVITE", 1, 5000)) << program.Log("Err_");
        ASSERT_TRUE(test::WaitUntil([&] { return rtp.Total() >= 150; }, 10000)) << "got " << rtp.Total() << " packets";
        // Counted before the signal, so that the BYEs are measured against the calls that were up
        // when the stop began.
        const std::size_t connected = ReceivedRequests(answering.Trace()).Count("ACK");

        const auto signalled = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(program.Pid(), c.signal), 0);
        // The limit of 10 s turns a program that hangs into a failed expectation instead of a test
        // that never ends. Looking every 5 ms keeps the measured time close to the real one.
        while (program.Running() && std::chrono::steady_clock::now() - signalled < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
        EXPECT_FALSE(program.Running()) << "still running " << tookMs << " ms after the signal";
        EXPECT_EQ(program.Stop(), 0) << program.Output();

        // sipp writes its trace a little after it answered.
        WaitRequests(answering, "BYE", connected, 3000);
        const StationRequests stations = ReceivedRequests(answering.Trace());
        // Not const, because the lookup by operator[] further down needs a map it may change: an
        // account without requests then gives an empty list and a readable mismatch.
        StationRequests rung = ReceivedRequests(ringing.Trace());
        // The caller has to finish before its trace is read, or the last lines could still be
        // absent.
        const int callerExit = peer.Wait();
        const std::vector<std::string> callerGot = ReceivedStartLines(peer.Trace());
        // The BYE must be the last start line the caller received, and rfind with position 0
        // matches only at the beginning of that line.
        const bool callerBye = !callerGot.empty() && callerGot.back().rfind("BYE ", 0) == 0;
        std::printf("[ figures  ] %s: program ended %lld ms after the signal; BYE at %zu of %zu connected stations, "
                    "CANCEL at %zu of 1 ringing, caller BYE %s\n",
                    c.name, static_cast<long long>(tookMs), stations.Count("BYE"), connected, rung.Count("CANCEL"),
                    callerBye ? "yes" : "no");
        // Stricter than the loop above: a stop of 4000 ms leaves that loop normally and fails
        // here.
        EXPECT_LT(tookMs, 2500) << "the stop took " << tookMs << " ms";
        EXPECT_EQ(stations.Count("BYE"), connected) << "got " << stations.Count("BYE") << " BYE for " << connected
                                                    << " connected stations";
        // The whole list is compared, so a repeated INVITE or a second BYE fails as surely as a
        // lost one.
        for (const std::string& account : scheduled) {
            EXPECT_EQ(stations.Methods.at(account), (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE"}))
                << account;
        }
        EXPECT_EQ(rung.Methods["38012"], (std::vector<std::string>{"MESSAGE", "INVITE", "CANCEL", "ACK"}))
            << "the ringing station is cancelled and its 487 acknowledged";
        EXPECT_TRUE(callerBye) << peer.Trace();
        EXPECT_EQ(callerExit, 0) << "the caller answered the program's BYE\n" << peer.Trace();
        // Sorting by target makes the result independent of which broadcast wrote its row first.
        EXPECT_EQ(program.Sql("select BroadcastType || '|' || BroadcastTarget from BroadcastLog order by "
                              "BroadcastTarget"),
                  "Immediately Schedule|Group 01\nExtension Groups Broadcast|Group 02");
        EXPECT_EQ(program.Sql("select count(*) from SystemLogs where ContentText = 'Shutdown program.'"), "1");
    }
}

}  // namespace
}  // namespace orvanta::peers
