// Strangers on the network against the broadcast server: sipp on other loopback addresses
// floods it with INVITEs that are refused (without a body, or without credentials), and a
// generator of this folder with 20,000 a second from 1,000 addresses, while a schedule,
// an earthquake warning and the PBX's call must reach the stations on time; and datagrams
// forged to a playing leg's media port must not draw the programme away from its
// station, while a station behind an address translator is still followed. The stations
// are sipp on 127.0.0.1 (one on 127.0.0.2); the run time runs in the test process
// (run_time_peers.h), so the test can read its seats and its system-log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/resource.h>

#include "orvanta/media/loopback.h"
#include "orvanta/media/udp_source.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/invite_screen.h"
#include "orvanta/store/pbx_info.h"
#include "platform/clock.h"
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

class SecurityPeerTest : public AlarmPeerTest {
protected:
    // Group 01's stations also in group 03 (the earthquake warning's), a programme and an
    // alarm tone, and the settings the run time starts with.
    void PrepareBroadcasts() {
        folder_->Sql("insert into DeviceGroup (GroupID, CustomerNO) select '03', CustomerNO from DeviceLists");
        MakeTone(Music("programme.wav"), 0.4, 1000);
        MakeTone(Music("alarm.wav"), 0.4, 900);
        SaveSettings(Allowed());
    }
};

TEST_F(SecurityPeerTest, AFloodOfRefusedInvitesHoldsNoSeatFromTheSchedulesAndTheEarthquakeWarning) {
    const std::vector<std::string> accounts = folder_->AddGroup(39600, 10, "01");
    PrepareBroadcasts();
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
    // Each address is named once its burst is over (a second without a drop).
    for (const char* stranger : {"127.0.0.2", "127.0.0.3"}) {
        const std::string start = std::string("Refused INVITEs over the limit from ") + stranger + " port ";
        EXPECT_TRUE(test::WaitUntil(
            [&] {
                const std::vector<std::string> lines = systemLog.Lines();
                return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
            },
            3000))
            << stranger;
    }
    EXPECT_EQ(folder_->Sql("select count(*) from BroadcastLog"), "4");
    const std::vector<std::string> information = host_.Information();
    EXPECT_EQ(std::count(information.begin(), information.end(), "Seat Overload!"), 0);
    EXPECT_EQ(folder_->Log("Err_").find("No seat for call setup"), std::string::npos);
}

// What the flood generator says at its end.
struct FloodFigures {
    unsigned long long Sent = 0;
    double Seconds = 0;
    double Rate = 0;
    unsigned long long Answers = 0;
    unsigned long long Refusals415 = 0;
    bool Read = false;
};

FloodFigures ReadFloodFigures(const std::string& output) {
    FloodFigures f;
    std::smatch m;
    if (std::regex_search(output, m, std::regex(R"(sent=(\d+) seconds=([\d.]+) rate=(\d+) addresses=\d+ answers=(\d+) refusals415=(\d+))"))) {
        f.Sent = std::stoull(m[1].str());
        f.Seconds = std::stod(m[2].str());
        f.Rate = std::stod(m[3].str());
        f.Answers = std::stoull(m[4].str());
        f.Refusals415 = std::stoull(m[5].str());
        f.Read = true;
    }
    return f;
}

// When each station received each of its requests, by sipp's clock (seconds), in order:
// station -> method -> times. Requests of a dialog are known by the INVITE's Call-ID.
using RequestTimes = std::map<std::string, std::map<std::string, std::vector<double>>>;

RequestTimes TimedRequests(const std::string& trace) {
    RequestTimes times;
    std::map<std::string, std::string> dialogs;
    static const std::regex entry(
        R"(-{10,} \d{4}-\d\d-\d\d\s+(\d\d):(\d\d):(\d\d)\.(\d{6})\s*\nUDP message received \[\d+\] bytes :\s*\n+([A-Z]+) sip:([^@ ]+)@[^\n]*\n)");
    static const std::regex callId(R"(\nCall-ID: *([^\r\n]+))");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), entry); it != std::sregex_iterator(); ++it) {
        const double t = std::stoi((*it)[1]) * 3600.0 + std::stoi((*it)[2]) * 60.0 + std::stoi((*it)[3]) +
                         std::stoi((*it)[4]) / 1e6;
        const std::string method = (*it)[5];
        std::string station = (*it)[6];
        const std::size_t from = static_cast<std::size_t>(it->position(0) + it->length(0)) - 1;
        const std::size_t head = trace.find("\r\n\r\n", from);
        std::smatch id;
        const std::string headers = trace.substr(from, head == std::string::npos ? 0 : head - from);
        if (std::regex_search(headers, id, callId)) {
            if (method == "INVITE") {
                dialogs[id[1]] = station;
            } else if (const auto known = dialogs.find(id[1]); known != dialogs.end()) {
                station = known->second;
            }
        }
        times[station][method].push_back(t);
    }
    return times;
}

// Milliseconds from the `n`th INVITE at the first station to the `n`th ACK at the last of
// `stations` (each then had the program's INVITE answered and acknowledged); -1 when one is missing.
double ReachedAllMs(const RequestTimes& times, const std::vector<std::string>& stations, std::size_t n) {
    double first = 1e18;
    double last = -1e18;
    for (const std::string& station : stations) {
        const auto requests = times.find(station);
        if (requests == times.end()) return -1;
        const auto invites = requests->second.find("INVITE");
        const auto acks = requests->second.find("ACK");
        if (invites == requests->second.end() || acks == requests->second.end() || invites->second.size() <= n ||
            acks->second.size() <= n) {
            return -1;
        }
        first = std::min(first, invites->second[n]);
        last = std::max(last, acks->second[n]);
    }
    return (last - first) * 1000;
}

// Datagrams the kernel dropped at the UDP sockets bound to `port` (/proc/net/udp, last column).
unsigned long long KernelDrops(int port) {
    std::ifstream file("/proc/net/udp");
    std::string line;
    std::getline(file, line);
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
    unsigned long long drops = 0;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, last;
        fields >> slot >> local;
        if (local.size() < 5 || local.substr(local.size() - 5) != hexPort) continue;
        for (std::string field; fields >> field;) last = field;
        drops += std::stoull(last);
    }
    return drops;
}

double ProcessCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
           usage.ru_stime.tv_usec / 1e3;
}

// The PBX's first INVITE of a call, with an A-law offer, from `pbx` to the program.
std::string PbxInvite(const test::LoopbackPeer& pbx, int programPort, const std::string& callId) {
    const std::string sdp = "v=0\r\no=pbx 1 1 IN IP4 127.0.0.9\r\ns=-\r\nc=IN IP4 127.0.0.9\r\nt=0 0\r\n"
                            "m=audio 40000 RTP/AVP 8 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
    const std::string at = "127.0.0.9:" + std::to_string(pbx.Port());
    return "INVITE sip:0@127.0.0.1:" + std::to_string(programPort) + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " + at + ";branch=z9hG4bK-pbx-" + callId + "\r\n"
           "From: <sip:0912345678@127.0.0.9>;tag=pbx-" + callId + "\r\n"
           "To: <sip:0@127.0.0.1:" + std::to_string(programPort) + ">\r\n"
           "Call-ID: " + callId + "\r\nCSeq: 1 INVITE\r\nContact: <sip:pbx@" + at + ">\r\n"
           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// A request of the PBX's dialog after the program's 200 (`answer`).
std::string PbxInDialog(const std::string& method, int cseq, const std::string& answer, const test::LoopbackPeer& pbx,
                        int programPort, const std::string& callId) {
    std::smatch to;
    std::regex_search(answer, to, std::regex(R"(\nTo:\s*([^\r\n]+))"));
    const std::string at = "127.0.0.9:" + std::to_string(pbx.Port());
    return method + " sip:0@127.0.0.1:" + std::to_string(programPort) + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " + at + ";branch=z9hG4bK-pbx-" + callId + "-" + std::to_string(cseq) + "\r\n"
           "From: <sip:0912345678@127.0.0.9>;tag=pbx-" + callId + "\r\nTo: " + to[1].str() + "\r\n"
           "Call-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n"
           "Content-Length: 0\r\n\r\n";
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// 20,000 new INVITEs a second without a body from 1,000 addresses (20 a second each) for
// 6 s, and meanwhile the PBX's call, a schedule to 3 stations and an earthquake warning to
// them: nothing of theirs may wait behind the flood. The flood is counted, not written.
TEST_F(SecurityPeerTest, AFloodFromAThousandAddressesHoldsUpNoAnswerNoDialogAndNoPbxCall) {
    const std::string generator = kBinaryDir + "/tests/orvanta-test-invite-flood";
    ASSERT_TRUE(test::ProgramInstalled(generator)) << generator;
    constexpr int kAddresses = 1000;
    constexpr int kPerSecond = 20000;
    constexpr int kSeconds = 6;
    const std::vector<std::string> accounts = folder_->AddGroup(39800, 3, "01");
    PrepareBroadcasts();
    test::SystemLogCapture systemLog;
    RunTimeControl& control = StartRunTime();
    RtpReceiver rtp;
    SippStations& stations = RegisterStations(accounts, rtp.Port());
    ASSERT_FALSE(HasFailure());
    test::LoopbackPeer pbx("127.0.0.9");
    PBX_INFO account = control.Parts().Records.PBX_INFO.Get();
    account.ServerIP = "127.0.0.9";
    account.ServerPort = pbx.Port();
    account.UseState = true;
    control.Parts().Records.PBX_INFO.SetAccount(account);
    const int port = control.Parts().Routing.GetSipUdpPort();
    InviteScreen& screen = *control.Parts().Routing.GetInviteScreen();
    const unsigned long long dropsBefore = KernelDrops(port);

    const double cpuBefore = ProcessCpuMs();
    const Clock::time_point floodStart = Clock::now();
    test::PeerProcess flood({generator, std::to_string(port), std::to_string(kAddresses), std::to_string(kPerSecond),
                             std::to_string(kSeconds)},
                            temp_.path() + "/flood.out");
    // The flood at its height (and the PBX's address known to the screen).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double floodAloneMs = ProcessCpuMs() - cpuBefore;
    const double floodAloneS = std::chrono::duration<double>(Clock::now() - floodStart).count();

    // The PBX's INVITE, sent once: 100 Trying before a PBX would repeat it, then the 200.
    const Clock::time_point offered = Clock::now();
    ASSERT_TRUE(pbx.SendTo(static_cast<std::uint16_t>(port), Bytes(PbxInvite(pbx, port, "pbx-call-1"))));
    double tryingMs = -1;
    double answeredMs = -1;
    std::string answer;
    for (std::vector<std::uint8_t> got; answeredMs < 0 && pbx.Receive(got, 3000);) {
        const std::string text(got.begin(), got.end());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - offered).count();
        if (text.rfind("SIP/2.0 100 ", 0) == 0 && tryingMs < 0) tryingMs = ms;
        if (text.rfind("SIP/2.0 200 ", 0) == 0) {
            answeredMs = ms;
            answer = text;
        }
    }
    if (!answer.empty()) {
        pbx.SendTo(static_cast<std::uint16_t>(port), Bytes(PbxInDialog("ACK", 1, answer, pbx, port, "pbx-call-1")));
        pbx.SendTo(static_cast<std::uint16_t>(port), Bytes(PbxInDialog("BYE", 2, answer, pbx, port, "pbx-call-1")));
    }

    // The schedule, then the earthquake warning: due to the first RTP at every station, and
    // each one's BYE at its end.
    rtp.Clear();
    const Clock::time_point due = Clock::now();
    folder_->InsertPlanNow("01", "", Music("programme.wav"), "", 20);
    const FirstRtp scheduled = FirstRtpMs(rtp, due, accounts.size());
    EXPECT_TRUE(WaitRequests(stations, "BYE", accounts.size(), 20000)) << folder_->Log("Err_").substr(0, 3000);
    rtp.Clear();
    const Clock::time_point alarmed = Clock::now();
    DropAlarm("flood.xml");
    const FirstRtp warned = FirstRtpMs(rtp, alarmed, accounts.size());
    EXPECT_TRUE(WaitRequests(stations, "BYE", 2 * accounts.size(), 20000)) << folder_->Log("Err_").substr(0, 3000);
    const bool floodLasted = flood.Running();
    ASSERT_TRUE(test::WaitUntil([&] { return !flood.Running(); }, 30000)) << "the flood ends by itself";
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    const FloodFigures figures = ReadFloodFigures(ReadFile(temp_.path() + "/flood.out"));
    ASSERT_TRUE(figures.Read) << ReadFile(temp_.path() + "/flood.out");
    const unsigned long long kernelDrops = KernelDrops(port) - dropsBefore;

    // The count of the flood's 10 s, and each address named with all it had dropped.
    // The lines fall due 10 s after the flood's first INVITE; the test asks for them now,
    // once the screen has taken all the flood left it.
    ASSERT_TRUE(screen.WaitDone(10000)) << "the screen never caught up";
    screen.ReportDue(platform::DefaultClock().TickCountMs() + InviteTally::kPeriodMs);
    // On a slow run the screen's own line may come first: the lines add up.
    const std::regex tallyForm(R"(New INVITEs refused or dropped in the last 10 s: (\d+) from (\d+) addresses \((\d+) refused, (\d+) dropped\))");
    std::string tally;
    unsigned long long tallied = 0;
    unsigned long long talliedRefused = 0;
    unsigned long long talliedAddresses = 0;
    for (const std::string& line : systemLog.Lines()) {
        std::smatch counts;
        if (!std::regex_match(line, counts, tallyForm)) continue;
        tally += (tally.empty() ? "" : " | ") + line;
        tallied += std::stoull(counts[1].str());
        talliedAddresses = std::max(talliedAddresses, std::stoull(counts[2].str()));
        talliedRefused += std::stoull(counts[3].str());
    }
    std::set<std::string> named;
    unsigned long long namedDrops = 0;
    const std::regex perAddress(R"(Refused INVITEs over the limit from (127\.0\.\d+\.\d+) port \d+: (\d+) dropped)");
    for (const std::string& line : systemLog.Lines()) {
        std::smatch m;
        if (!std::regex_match(line, m, perAddress)) continue;
        named.insert(m[1].str());
        namedDrops += std::stoull(m[2].str());
    }

    const RequestTimes times = TimedRequests(stations.Trace());
    const double scheduleReach = ReachedAllMs(times, accounts, 0);
    const double warningReach = ReachedAllMs(times, accounts, 1);
    const std::string traffic = folder_->Log("IP_");
    std::cout << "[ figures  ] flood: " << figures.Sent << " INVITEs in " << figures.Seconds << " s ("
              << std::lround(figures.Rate) << " a second, asked " << kPerSecond << ") from " << kAddresses
              << " addresses; " << figures.Refusals415 << " answered 415; the kernel dropped " << kernelDrops
              << " at the SIP socket; the test process used " << std::lround(floodAloneMs) << " ms of CPU in the flood's first "
              << floodAloneS << " s (the flood alone), " << std::lround(cpuMs) << " ms in all of its "
              << figures.Seconds << " s (with the PBX's call and both broadcasts); load average " << LoadAverage() << "\n"
              << "[ figures  ] PBX's INVITE to its 100/200: " << std::lround(tryingMs) << "/" << std::lround(answeredMs)
              << " ms; first INVITE to the last station's ACK: schedule " << std::lround(scheduleReach)
              << " ms, earthquake warning " << std::lround(warningReach)
              << " ms; due to first RTP at every station: schedule " << std::lround(scheduled.Every)
              << " ms, warning " << std::lround(warned.Every) << " ms\n"
              << "[ figures  ] " << tally << "; " << named.size() << " addresses named with " << namedDrops
              << " dropped over their limit; " << screen.GetOverCapacity()
              << " over the screen's capacity; traffic log " << traffic.size() << " bytes, "
              << Occurrences(traffic, " Recv From:127.0.1") << " flood INVITEs in it\n";

    EXPECT_TRUE(floodLasted) << "the flood lasted through both broadcasts";
    EXPECT_GE(figures.Rate, kPerSecond / 4.0) << "the generator reached " << figures.Rate << " a second";
    EXPECT_GE(tryingMs, 0) << "the PBX's INVITE was answered without a retransmission";
    EXPECT_LT(tryingMs, 500) << "100 Trying after " << tryingMs << " ms";
    EXPECT_GE(answeredMs, 0);
    EXPECT_LT(answeredMs, 2000) << "200 OK after " << answeredMs << " ms";
    EXPECT_GE(scheduleReach, 0) << "every station acknowledged the schedule's INVITE";
    EXPECT_LT(scheduleReach, 1000) << "schedule: " << scheduleReach << " ms from its first INVITE to every ACK";
    EXPECT_GE(warningReach, 0) << "every station acknowledged the warning's INVITE";
    EXPECT_LT(warningReach, 1000) << "warning: " << warningReach << " ms from its first INVITE to every ACK";
    EXPECT_GE(scheduled.Every, 0);
    EXPECT_LT(scheduled.Every, 2500);
    EXPECT_GE(warned.Every, 0);
    EXPECT_LT(warned.Every, 2500);
    ASSERT_FALSE(tally.empty()) << "no count line";
    EXPECT_EQ(tallied + kernelDrops, figures.Sent)
        << "every flood INVITE counted once (" << tallied << " counted, " << kernelDrops
        << " dropped by the kernel, " << figures.Sent << " sent)";
    EXPECT_EQ(talliedAddresses, static_cast<unsigned long long>(kAddresses));
    EXPECT_NEAR(static_cast<double>(talliedRefused), static_cast<double>(figures.Refusals415),
                figures.Refusals415 / 100.0 + 1)
        << "the refused ones are the 415s the flood got";
    EXPECT_EQ(named.size(), static_cast<std::size_t>(kAddresses)) << "each address named";
    EXPECT_EQ(namedDrops, screen.GetDropped()) << "each address's line counts all it dropped";
    // The first few refusals of each 10 s are written, with their answers; the rest are counted.
    const std::size_t floodLines = Occurrences(traffic, " Recv From:127.0.1");
    const std::size_t answerLines = Occurrences(traffic, " Send To:127.0.1");
    EXPECT_LE(floodLines, 2u * InviteScreen::kRefusalsWrittenPerPeriod) << floodLines << " flood INVITEs written";
    EXPECT_EQ(answerLines, floodLines) << "each written with its answer";
    EXPECT_NE(traffic.find("New INVITEs refused or dropped in the last 10 s: "), std::string::npos)
        << "the count line is in the traffic log";
    EXPECT_NE(traffic.find("Recv From:127.0.0.9:" + std::to_string(pbx.Port())), std::string::npos)
        << "the PBX's INVITE, which reached a seat, is";
    const std::vector<std::string> information = host_.Information();
    EXPECT_EQ(std::count(information.begin(), information.end(), "Seat Overload!"), 0);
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
