// Strangers on the network against the broadcast server: sipp on other loopback addresses
// floods it with INVITEs that are refused (without a body, or without credentials) while
// a schedule and an earthquake warning must reach the stations on time; and datagrams
// forged to a playing leg's media port must not draw the programme away from its
// station, while a station behind an address translator is still followed. The stations
// are sipp on 127.0.0.1 (one on 127.0.0.2); the run time runs in the test process
// (run_time_peers.h), so the test can read its seats and its system-log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "orvanta/media/loopback.h"
#include "orvanta/media/udp_source.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/invite_screen.h"
#include "run_time_peers.h"
#include "support/error_capture.h"

namespace orvanta::peers {
namespace {

using Clock = std::chrono::steady_clock;

// sipp as a stranger on `ip`: `perSecond` new INVITEs a second to group 01 for `seconds`,
// each sent once and left alone whatever the answer; with an SDP offer (which draws a
// challenge) or without a body. What it sent and received: FloodTrace(folder, ip).
std::unique_ptr<test::PeerProcess> Flood(const std::string& folder, int programPort, const std::string& ip,
                                         bool offer, int perSecond, int seconds) {
    const std::string content = offer ? "Content-Type: application/sdp\nContent-Length: [len]\n\n"
                                        "v=0\no=stranger 1 1 IN IP4 [local_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\n"
                                        "m=audio [media_port] RTP/AVP 8\na=rtpmap:8 PCMA/8000\n"
                                      : "Content-Length: 0\n";
    std::string scenario = ReadFile(kSourceDir + "/tests/peers/scenarios/flood_invite.xml");
    scenario.replace(scenario.find("@CONTENT@"), 9, content);
    const std::string tag = folder + "/flood-" + ip;
    test::WriteWholeFile(tag + ".xml", scenario);
    return std::make_unique<test::PeerProcess>(
        std::vector<std::string>{kSipp, "127.0.0.1:" + std::to_string(programPort), "-sf", tag + ".xml", "-s", "01",
                                 "-m", std::to_string(perSecond * seconds), "-l", std::to_string(2 * perSecond),
                                 "-r", std::to_string(perSecond), "-i", ip, "-bind_local",
                                 "-p", std::to_string(test::FreeUdpPort()), "-ci", ip,
                                 "-cp", std::to_string(test::FreeUdpPort()), "-mi", ip,
                                 "-mp", std::to_string(test::FreeSippMediaPort()), "-nostdin",
                                 "-trace_msg", "-message_file", tag + ".messages",
                                 "-timeout", std::to_string(seconds + 30) + "s"},
        tag + ".out");
}

std::string FloodTrace(const std::string& folder, const std::string& ip) {
    return ReadFile(folder + "/flood-" + ip + ".messages");
}

// Milliseconds from `start` to the first RTP packet at a station and to the moment every one
// of `stations` had its first packet, since the receiver was cleared; -1 when none came in time.
struct FirstRtp {
    double First = -1;
    double Every = -1;
};

FirstRtp FirstRtpMs(const RtpReceiver& rtp, Clock::time_point start, std::size_t stations, int timeoutMs = 15000) {
    FirstRtp result;
    const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - start).count(); };
    if (!test::WaitUntil([&] { return !rtp.Legs().empty(); }, timeoutMs)) return result;
    test::WaitUntil([&] { return rtp.Legs().size() >= stations; }, timeoutMs);
    Clock::time_point first = Clock::time_point::max();
    Clock::time_point last = Clock::time_point::min();
    for (const auto& [port, leg] : rtp.Legs()) {
        first = std::min(first, leg.First);
        last = std::max(last, leg.First);
    }
    result.First = ms(first);
    if (rtp.Legs().size() >= stations) result.Every = ms(last);
    return result;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class SecurityPeerTest : public AlarmPeerTest {};

TEST_F(SecurityPeerTest, AFloodOfRefusedInvitesHoldsNoSeatFromTheSchedulesAndTheEarthquakeWarning) {
    const std::vector<std::string> accounts = folder_->AddGroup(39600, 10, "01");
    folder_->Sql("insert into DeviceGroup (GroupID, CustomerNO) select '03', CustomerNO from DeviceLists");
    MakeTone(Music("programme.wav"), 0.4, 1000);
    MakeTone(Music("alarm.wav"), 0.4, 900);
    SaveSettings(Allowed());
    test::SystemLogCapture systemLog;
    RunTimeControl& control = StartRunTime();
    RtpReceiver rtp;
    SippStations& stations = RegisterStations(accounts, rtp.Port());
    ASSERT_FALSE(HasFailure());

    // Each broadcast: due (the row written, the alarm file dropped) to the first RTP at a
    // station; then its end, every station hung up.
    std::size_t byes = 0;
    const auto untilDone = [&] {
        byes += accounts.size();
        EXPECT_TRUE(WaitRequests(stations, "BYE", byes, 20000)) << folder_->Log("Err_").substr(0, 3000);
        EXPECT_TRUE(test::WaitUntil([&] { return !control.GetEarthquakeBroadcasting(); }, 5000));
    };
    const auto schedule = [&] {
        rtp.Clear();
        const Clock::time_point due = Clock::now();
        folder_->InsertPlanNow("01", "", Music("programme.wav"), "", 20);
        const FirstRtp ms = FirstRtpMs(rtp, due, accounts.size());
        untilDone();
        return ms;
    };
    const auto warning = [&](const std::string& alarm) {
        rtp.Clear();
        const Clock::time_point dropped = Clock::now();
        DropAlarm(alarm);
        const FirstRtp ms = FirstRtpMs(rtp, dropped, accounts.size());
        untilDone();
        return ms;
    };
    const std::string loadBefore = LoadAverage();
    const FirstRtp quietSchedule = schedule();
    const FirstRtp quietWarning = warning("quiet.xml");

    // 200 INVITEs a second without a body from one stranger, 200 with an offer but no
    // credentials from another.
    const Clock::time_point floodStart = Clock::now();
    auto bare = Flood(temp_.path(), control.Parts().Routing.GetSipUdpPort(), "127.0.0.2", false, 200, 20);
    auto offered = Flood(temp_.path(), control.Parts().Routing.GetSipUdpPort(), "127.0.0.3", true, 200, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const FirstRtp floodSchedule = schedule();
    const FirstRtp floodWarning = warning("flood.xml");
    const std::string loadAfter = LoadAverage();
    const bool floodRan = bare->Running() && offered->Running();
    bare->Stop(2000);
    offered->Stop(2000);
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();

    const auto both = [](const FirstRtp& f) {
        return std::to_string(std::lround(f.First)) + "/" + std::to_string(std::lround(f.Every));
    };
    std::cout << "[ measured ] due to first RTP at the first/every station (ms): schedule " << both(quietSchedule)
              << " quiet, " << both(floodSchedule) << " under the flood; earthquake warning " << both(quietWarning)
              << " quiet, " << both(floodWarning) << " under the flood (load average " << loadBefore << " before, "
              << loadAfter << " after)\n";
    EXPECT_TRUE(floodRan) << "the floods lasted the whole measurement";
    for (const FirstRtp& f : {quietSchedule, quietWarning, floodSchedule, floodWarning}) EXPECT_GE(f.Every, 0);
    // Goal 1 s to every station; the bound leaves room for a loaded machine.
    EXPECT_LT(floodSchedule.Every, 2500);
    EXPECT_LT(floodWarning.Every, 2500);

    // The strangers were answered as the seats answer, until their limit; then dropped,
    // and each address named in the system log.
    const std::string bareTrace = FloodTrace(temp_.path(), "127.0.0.2");
    const std::string offeredTrace = FloodTrace(temp_.path(), "127.0.0.3");
    // sipp writes each answer twice (received, then for a call already over): count the first.
    const std::size_t bareAnswers = Occurrences(bareTrace, "bytes :\n\nSIP/2.0 415 No Message Body for INVITE");
    const std::size_t challenges = Occurrences(offeredTrace, "bytes :\n\nSIP/2.0 407 Authorization Required");
    std::cout << "[ measured ] the strangers sent " << Occurrences(bareTrace, "UDP message sent") / floodSeconds << " and "
              << Occurrences(offeredTrace, "UDP message sent") / floodSeconds << " INVITEs a second for " << floodSeconds
              << " s; answered: " << bareAnswers << " 415, " << challenges << " 407; "
              << control.Parts().Routing.GetInviteScreen()->GetDropped() << " dropped unanswered\n";
    EXPECT_GE(bareAnswers, static_cast<std::size_t>(InviteRateLimit::kBurst));
    EXPECT_GE(challenges, static_cast<std::size_t>(InviteRateLimit::kBurst));
    EXPECT_GT(control.Parts().Routing.GetInviteScreen()->GetDropped(), 1000u);
    for (const char* stranger : {"127.0.0.2", "127.0.0.3"}) {
        const std::vector<std::string> lines = systemLog.Lines();
        const std::string start = std::string("Refused INVITEs over the limit from ") + stranger + " port ";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }))
            << stranger;
    }
    EXPECT_EQ(folder_->Sql("select count(*) from BroadcastLog"), "4");
    const std::vector<std::string> information = host_.Information();
    EXPECT_EQ(std::count(information.begin(), information.end(), "Seat Overload!"), 0);
    EXPECT_EQ(folder_->Log("Err_").find("No seat for call setup"), std::string::npos);
}

// The seat whose leg 0 is connected, or null (the tests below run one broadcast).
CallSession* SeatOfTheStation(RunTimeControl& control) {
    for (std::int32_t s = 0; s < control.Parts().Records.MiscInfo.GetSeatCount(); ++s) {
        CallSession* seat = control.Parts().Seats.Get(s);
        if (seat != nullptr && seat->GetCalledState(0) == SipUaState::CONNECTED) return seat;
    }
    return nullptr;
}

// One 20 ms A-law RTP packet of silence.
std::vector<std::uint8_t> PcmaPacket(std::uint8_t sequence = 1) {
    std::vector<std::uint8_t> datagram(172, 0xD5);
    datagram[0] = 0x80;
    datagram[1] = 8;
    datagram[2] = 0;
    datagram[3] = sequence;
    return datagram;
}

// Datagrams that reach `peer` until it has had none for half a second.
int CountUntilQuiet(const test::LoopbackPeer& peer) {
    std::vector<std::uint8_t> received;
    int n = 0;
    while (peer.Receive(received, 500)) ++n;
    return n;
}

TEST_F(SecurityPeerTest, ForgedDatagramsFromAnotherHostOrAnotherPortOfTheStationLeaveTheWholeProgrammeWithItsStation) {
    const std::vector<std::string> station = folder_->AddGroup(39700, 1, "01");
    MakeTone(Music("programme.wav"), 2.0, 1000);
    RunTimeControl& control = StartRunTime();
    RtpReceiver rtp;
    RegisterStations(station, rtp.Port());
    ASSERT_FALSE(HasFailure());
    folder_->InsertPlanNow("01", "", Music("programme.wav"), "", 20);
    ASSERT_TRUE(test::WaitUntil([&] { return !rtp.Legs().empty(); }, 15000));

    // The station only listens, as a paging speaker does. Media ports are predictable: a
    // host that found the leg's sends one RTP datagram to it, and so does one that forges
    // the station's own address with another port.
    CallSession* seat = SeatOfTheStation(control);
    ASSERT_NE(seat, nullptr);
    const std::uint16_t legPort = seat->GetCalledMediaSocket(0)->GetBoundPort();
    test::LoopbackPeer stranger("127.0.0.4");
    test::LoopbackPeer forger("127.0.0.1");
    ASSERT_TRUE(stranger.SendTo(legPort, PcmaPacket()));
    ASSERT_TRUE(forger.SendTo(legPort, PcmaPacket()));
    rtp.WaitQuiet(500, 10000);

    const std::map<int, LegRtp> legs = rtp.Legs();
    ASSERT_EQ(legs.size(), 1u);
    const int got = static_cast<int>(legs.begin()->second.Packets);
    std::cout << "[ figures  ] the listening station got " << got << " of " << PacketsOf(2.0)
              << " packets after two forged datagrams\n";
    EXPECT_NEAR(got, PacketsOf(2.0), 3) << "got " << got << " of " << PacketsOf(2.0) << " packets";
    std::vector<std::uint8_t> received;
    EXPECT_FALSE(stranger.Receive(received, 100)) << "nothing went to the stranger";
    EXPECT_FALSE(forger.Receive(received, 100)) << "nothing went to the forged port";
    EXPECT_EQ(seat->GetStrayRtpPackets(), 2u);
    const std::string errors = folder_->Log("Err_");
    EXPECT_NE(errors.find("RTP from 127.0.0.4:"), std::string::npos) << errors;
    EXPECT_EQ(Occurrences(errors, " dropped on called leg 0:"), 1u) << "one report for the leg\n" << errors;
}

// Two stations that send RTP of their own, each 200 repeated a second after the ACK: one
// from the port its answer named; one behind an address translator, whose SIP comes from
// 127.0.0.2 while its answer names 127.0.0.1, so that its RTP arrives from 127.0.0.2 and
// a port of the translator's choosing. Then forged datagrams: another port of the first
// station's address; another port of the translator's, and the port the second
// station's answer named.
TEST_F(SecurityPeerTest, StationsThatSentTheirRtpKeepTheirSourceOverARepeated200AndForgedDatagrams) {
    const std::vector<std::string> accounts = folder_->AddGroup(39710, 2, "01");
    MakeTone(Music("programme.wav"), 3.0, 1000);
    RunTimeControl& control = StartRunTime();
    RtpReceiver rtp;
    SippStations& direct = RegisterStations({accounts[0]}, rtp.Port(), 50, "station_answer_repeated.xml");
    SippStations translated(temp_.path(), control.Parts().Routing.GetSipUdpPort(), {accounts[1]},
                            "station_answer_repeated.xml", rtp.Port(), 50, "127.0.0.2");
    ASSERT_TRUE(folder_->WaitRegistered(2)) << translated.Output();
    folder_->InsertPlanNow("01", "", Music("programme.wav"), "", 20);
    CallSession* seat = nullptr;
    ASSERT_TRUE(test::WaitUntil([&] {
        seat = SeatOfTheStation(control);
        return seat != nullptr && seat->GetCalledState(1) == SipUaState::CONNECTED;
    }, 15000));
    const std::int32_t behind = seat->CalledUaDialog(0).GetRemoteSipIp() == "127.0.0.2" ? 0 : 1;
    const std::uint16_t directPort = seat->GetCalledMediaSocket(1 - behind)->GetBoundPort();
    const std::uint16_t behindPort = seat->GetCalledMediaSocket(behind)->GetBoundPort();

    for (std::uint8_t n = 1; n <= 3; ++n) ASSERT_TRUE(rtp.SendTo(directPort, PcmaPacket(n)));
    test::LoopbackPeer translator("127.0.0.2");
    ASSERT_TRUE(translator.SendTo(behindPort, PcmaPacket()));
    std::vector<std::uint8_t> received;
    ASSERT_TRUE(translator.Receive(received, 5000)) << "the programme follows the translated source";
    ASSERT_TRUE(WaitRequests(direct, "ACK", 2, 8000)) << "the repeated 200 is acknowledged again";
    ASSERT_TRUE(WaitRequests(translated, "ACK", 2, 8000)) << "the repeated 200 is acknowledged again";
    const auto atAnsweredPort = [&](std::uint16_t legPort) {
        const std::map<int, LegRtp> legs = rtp.Legs();
        const auto leg = legs.find(legPort);
        return leg == legs.end() ? 0 : static_cast<int>(leg->second.Packets);
    };
    const int beforeTheMove = atAnsweredPort(behindPort);
    test::LoopbackPeer forgedDirect("127.0.0.1");
    test::LoopbackPeer forgedBehind("127.0.0.2");
    ASSERT_TRUE(forgedDirect.SendTo(directPort, PcmaPacket()));
    ASSERT_TRUE(forgedBehind.SendTo(behindPort, PcmaPacket()));
    ASSERT_TRUE(rtp.SendTo(behindPort, PcmaPacket()));
    const int followed = 1 + CountUntilQuiet(translator);
    rtp.WaitQuiet(500, 10000);

    const int toDirect = atAnsweredPort(directPort);
    std::cout << "[ figures  ] of " << PacketsOf(3.0) << " packets: " << toDirect
              << " to the station that sent from its answer's port; " << beforeTheMove << " + " << followed
              << " to the one behind the translator (its answer's port, then the translated source)\n";
    EXPECT_NEAR(toDirect, PacketsOf(3.0), 3) << "got " << toDirect << " of " << PacketsOf(3.0) << " packets";
    EXPECT_NEAR(beforeTheMove + followed, PacketsOf(3.0), 3)
        << "got " << beforeTheMove << " + " << followed << " of " << PacketsOf(3.0) << " packets";
    EXPECT_EQ(atAnsweredPort(behindPort), beforeTheMove) << "not moved back to the answer's port";
    EXPECT_FALSE(forgedDirect.Receive(received, 100)) << "nothing went to the forged ports";
    EXPECT_FALSE(forgedBehind.Receive(received, 100)) << "nothing went to the forged ports";
    EXPECT_EQ(seat->GetStrayRtpPackets(), 3u);
}

}  // namespace
}  // namespace orvanta::peers
