// build/bin/orvanta taking calls from real peers on 127.0.0.x: sipp as the PBX through the
// voice menu (keys as RFC 2833 telephone events and as SIP INFO), baresip as an ATA
// extension account, sipp as a peer host, callers that hang up at every step, and
// challenges nobody answers, which must leave the seats to the schedules. The stations
// are sipp processes registered with the program; their media goes to a receiver of the
// test, which tells the caller's relayed packets by their SSRC.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <regex>

#include "caller_peers.h"
#include "peer_fixture.h"

namespace orvanta::peers {
namespace {

// Runs the built program against real SIP programs and judges it by what they received, by its
// logs and by its database. The fixture prepares a program folder with prompts and settings; a
// test then fills the tables, starts the program, registers sipp stations and places calls.
// RtpCounter gathers the media sent to the stations, while Stations reads their signalling out of
// sipp's growing trace. Since the stations and the program run beside the test, a test waits for
// the expected last request before it compares sequences or counts packets.
constexpr const char* kBaresip = "/usr/bin/baresip";
// The SSRC of the caller's RTP in the pcaps of caller_rtp_pcap.py.
constexpr std::uint32_t kCallerSsrc = 0xCA11E055;
// Callers key it with a closing '#', as in "2468#01#"; SetPbx stores its hash.
constexpr const char* kIvrPassword = "2468";
// Callers on one machine are told apart by their loopback address: SetPbx enters this one in
// PBXInfo, and the tests of peer hosts insert kPeerIp into DMZ.
constexpr const char* kPbxIp = "127.0.0.2";
constexpr const char* kPeerIp = "127.0.0.3";

// Keys as SIP INFO requests (application/dtmf-relay), CSeq numbers from `firstCSeq` on.
std::string InfoKeys(const std::string& keys, int firstCSeq) {
    // Each key uses up one CSeq: "2468#01#" from 2 takes 2 to 9, so the scenario's BYE must be
    // given 10. Without keys the result is empty and the BYE stays at 2.
    std::string blocks;
    for (char key : keys) {
        blocks += Scenario("caller_info_key.part",
                           {{"@CSEQ@", std::to_string(firstCSeq++)}, {"@SIGNAL@", std::string(1, key)}});
    }
    return blocks;
}

// sipp plays a pcap beside the scenario and does not wait for its end, so it is the scenario's
// hold time that keeps the call up while the voice runs.
std::string PlayPcap(const std::string& file) {
    return "  <nop><action><exec play_pcap_audio=\"" + file + "\"/></action></nop>\n";
}

// Keys as telephone events, then `voiceSeconds` of A-law, of the SSRC kCallerSsrc.
void MakePcap(const std::string& file, const std::string& keys, double voiceSeconds) {
    // RunProgram leaves the code untouched when it cannot make its pipes; starting from -1 turns
    // that into a failure too.
    int code = -1;
    test::RunProgram({"python3", kSourceDir + "/tests/peers/caller_rtp_pcap.py", file, "--digits", keys,
                      "--voice-seconds", std::to_string(voiceSeconds)},
                     &code);
    ASSERT_EQ(code, 0) << "caller_rtp_pcap.py could not write " << file;
}

void MakeTone(const std::string& file, double seconds, int hz, int rate = 8000) {
    int code = -1;
    // With -n sox reads no input, so synth alone sets the length: 0.6 s at 8000 Hz gives 4800
    // samples.
    test::RunProgram({"sox", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", file, "synth",
                      std::to_string(seconds), "sine", std::to_string(hz), "vol", "0.5"},
                     &code);
    ASSERT_EQ(code, 0) << "sox could not make " << file;
}

// The Content-Length of the first message in `text` that starts with `startLine`.
std::size_t BodyLength(const std::string& text, const std::string& startLine) {
    static const std::regex length(R"(Content-Length: *(\d+))");
    const std::size_t start = text.find(startLine);
    std::smatch match;
    // The search begins at the start line, so the lengths of messages logged before it are not
    // picked up.
    if (start == std::string::npos || !std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                                                         match, length)) {
        // A message that was not found gives 0, which the tests' "greater than 0" turns into a
        // failure.
        return 0;
    }
    return std::stoul(match[1]);
}

// The stations' media: one socket on 127.0.0.1 that every station's SDP answer names.
// Each leg sends from its own port; per leg the streams (SSRC) in the order they began.
class RtpCounter {
public:
    using Streams = std::vector<std::pair<std::uint32_t, int>>;

    int Port() const { return socket_.Port(); }
    // Returns a copy made under the lock, so a test can walk through it while packets still arrive
    // on the socket's thread.
    std::map<int, Streams> Legs() const {
        std::lock_guard lock(mutex_);
        return legs_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        legs_.clear();
    }
    // An SSRC that was never seen counts as 0 packets, so a lower bound on it fails in the
    // ordinary way.
    static int Count(const Streams& streams, std::uint32_t ssrc) {
        for (const auto& [id, packets] : streams) {
            if (id == ssrc) return packets;
        }
        return 0;
    }

private:
    void Take(int port, const std::string& packet) {
        // An RTP header has at least 12 bytes and version 2 in the top two bits of the first (0x80
        // >> 6 is 2); other packets are not counted.
        if (packet.size() < 12 || (static_cast<std::uint8_t>(packet[0]) >> 6) != 2) return;
        std::uint32_t ssrc = 0;
        // The SSRC is bytes 8 to 11, highest first: CA 11 E0 55 becomes 0xCA11E055, the value of
        // kCallerSsrc.
        for (std::size_t i = 8; i < 12; ++i) ssrc = (ssrc << 8) | static_cast<std::uint8_t>(packet[i]);
        std::lock_guard lock(mutex_);
        Streams& streams = legs_[port];
        // A vector searched from the front keeps the streams in order of their first packet, which
        // a map keyed by SSRC would lose; the baresip test reads streams[0] as the prompt.
        auto it = std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.first == ssrc; });
        if (it == streams.end()) {
            streams.emplace_back(ssrc, 1);
        } else {
            ++it->second;
        }
    }

    // Guards legs_ between the socket's thread in Take and the test's in Legs and Clear; mutable
    // because Legs is const.
    mutable std::mutex mutex_;
    std::map<int, Streams> legs_;
    // Last: its thread calls Take until it is destroyed.
    test::LoopbackSipSocket socket_{[this](const std::string&, int port, const std::string& packet) { Take(port, packet); }};
};

// Stations of one behaviour in one sipp process: each registers from the process's port
// and answers what the program sends it with `answerScenario`.
class Stations {
public:
    Stations(const std::string& folder, const OrvantaProgram& program, const std::vector<std::string>& accounts,
             const std::string& answerScenario, int rtpPort) {
        // Numbers the files of each process, such as stations1.csv and stations2.csv, since a test
        // may run two of them in one folder.
        static int count = 0;
        const std::string tag = folder + "/stations" + std::to_string(++count);
        trace_ = tag + ".messages";
        // sipp's injection file: SEQUENTIAL hands the lines to the calls in order, and a line such
        // as "41001;pw-41001" gives a call its account and password.
        std::string csv = "SEQUENTIAL\n";
        for (const std::string& account : accounts) csv += account + ";pw-" + account + "\n";
        test::WriteWholeFile(tag + ".csv", csv);
        // Used for both -m and -l: as many calls as accounts, so each line is used once, and all
        // of them may be open together.
        const std::string calls = std::to_string(accounts.size());
        // -sf registers the stations, while -oocsf answers messages that belong to no call sipp
        // began, which is what the program's own requests are. One process and one port thus do
        // both, and the program reaches a station at the address it registered from.
        std::vector<std::string> argv = {kSipp, "127.0.0.1:" + std::to_string(program.Port()),
                                         "-sf", kSourceDir + "/tests/peers/scenarios/caller_station_register.xml",
                                         "-oocsf", kSourceDir + "/tests/peers/scenarios/" + answerScenario,
                                         "-inf", tag + ".csv", "-m", calls, "-l", calls, "-r", "50",
                                         "-i", "127.0.0.1", "-bind_local", "-p", std::to_string(test::FreeUdpPort()),
                                         "-ci", "127.0.0.1", "-cp", std::to_string(test::FreeUdpPort()),
                                         "-mi", "127.0.0.1", "-mp", std::to_string(test::FreeSippMediaPort()),
                                         "-nostdin", "-trace_msg", "-message_file", trace_, "-timeout", "170s"};
        // sipp refuses to start with a variable its scenario does not use.
        if (rtpPort > 0) argv.insert(argv.end(), {"-set", "rtp_port", std::to_string(rtpPort)});
        // Returns as soon as sipp is started; StartStations is what waits for the registrations.
        process_ = std::make_unique<test::PeerProcess>(argv, tag + ".out");
    }
    ~Stations() { process_->Stop(2000); }
    Stations(const Stations&) = delete;
    Stations& operator=(const Stations&) = delete;

    // Read afresh on each call, since sipp goes on writing; two calls may give different texts.
    std::string Trace() const { return ReadFile(trace_); }

    // The requests each station received, in order. In-dialog requests go to the Contact
    // of the answer, so they are told by the Call-ID of the INVITE.
    std::map<std::string, std::vector<std::string>> Requests() const {
        // Matches received requests alone: "INVITE sip:41001@" gives the method and the user,
        // while an answer begins with "SIP/2.0" and has no "sip:" after its first word.
        static const std::regex start(R"(message received \[\d+\] bytes :\s*\n+([A-Z]+) sip:([^@ ]+)@)");
        static const std::regex callId(R"(\nCall-ID: *([^\r\n]+))");
        const std::string trace = Trace();
        std::map<std::string, std::vector<std::string>> requests;
        // From the Call-ID of an INVITE to the account it called.
        std::map<std::string, std::string> dialogs;
        for (auto it = std::sregex_iterator(trace.begin(), trace.end(), start); it != std::sregex_iterator(); ++it) {
            const std::string method = (*it)[1];
            std::string user = (*it)[2];
            const auto from = static_cast<std::size_t>(it->position(0) + it->length(0));
            // If sipp has not yet written the blank line, find gives npos; npos minus `from` still
            // exceeds what is left, and substr takes the rest of the trace.
            const std::string headers = trace.substr(from, trace.find("\r\n\r\n", from) - from);
            std::smatch id;
            if (std::regex_search(headers, id, callId)) {
                // An INVITE to 41001 stores its Call-ID under 41001, and a later ACK or BYE with
                // that Call-ID is booked there whatever user its own line names. A MESSAGE with a
                // Call-ID of its own keeps the user of its request line.
                if (method == "INVITE") {
                    dialogs[id[1]] = user;
                } else if (const auto known = dialogs.find(id[1]); known != dialogs.end()) {
                    user = known->second;
                }
            }
            requests[user].push_back(method);
        }
        return requests;
    }

private:
    std::string trace_;
    std::unique_ptr<test::PeerProcess> process_;
};

// SetUp prepares the program without starting it, so a test can still fill tables beforehand; each
// test calls StartProgram itself.
class CallerPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingForSipp();
        // The skip leaves program_ null, and TearDown runs all the same, hence its checks of the
        // pointer.
        if (!missing.empty()) GTEST_SKIP() << missing;
        program_ = std::make_unique<OrvantaProgram>(temp_.path());
        // English prompts whatever the locale.
        test::WriteWholeFile(program_->Folder() + "history.ini", "[SYSTEM]\nLog=1\nLanguage=2\n[SNTP]\nActive=0\n");
        // The voice-menu prompts the build made, and the prompt and end music of the test.
        std::filesystem::create_directories(Music(""));
        // The files keep their names, because Prompts finds them in the event log by names such as
        // "Password-0.wav".
        for (const auto& entry : std::filesystem::directory_iterator(kBinaryDir + "/bin/Music")) {
            std::filesystem::copy_file(entry.path(), Music(entry.path().filename().string()));
        }
        // Hold times and packet counts in the tests rest on this length and that of the end music;
        // a longer tone leaves less of the call for the caller's voice.
        MakeTone(Music("prompt.wav"), 0.6, 800);
        MakeTone(Music("end.wav"), 0.6, 500);
    }
    void TearDown() override {
        if (program_ && program_->Running()) {
            EXPECT_EQ(program_->Stop(), 0) << program_->Output();
        }
        // Looked at just when the test has failed already: it adds a likely cause and never fails
        // a good run by itself.
        if (HasFailure() && program_ && program_->Output().find("bind err") != std::string::npos) {
            ADD_FAILURE() << "some media ports of the seats were taken by another program while this one started";
        }
    }

    // Starts the program; its seats must own their media ports (another program on this
    // machine may hold them).
    void StartProgram() {
        ASSERT_TRUE(program_->Start()) << program_->Output();
        // Gives messages about the media ports time to reach the output before it is searched.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(program_->Output().find("bind err"), std::string::npos)
            << "the seats' media ports are taken by another program";
    }
    static bool Root() { return ::geteuid() == 0; }
    std::string Music(const std::string& name) const { return program_->Folder() + "Music/" + name; }
    std::string Folder() const { return temp_.path(); }
    // A statement of the sqlite3 shell that waits for the program's locks.
    std::string Query(const std::string& sql) const {
        // Starts at -1 so that a shell that never ran is not taken for a success.
        int code = -1;
        std::string out = test::RunProgram(
            {"sqlite3", "-batch", "-noheader", "-cmd", ".timeout 10000", program_->Folder() + "Config.a", sql}, &code);
        // EXPECT, not ASSERT: an ASSERT cannot stand in a function that returns a value. After a
        // failure the test goes on with whatever was printed.
        EXPECT_EQ(code, 0) << sql;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // The PBX account in use at kPbxIp:`port`, IVR password checking on.
    void SetPbx(int port) {
        // Called before StartProgram, with the port the test's sipp caller then sends from. The
        // update has no where clause, so it covers whatever rows PBXInfo holds; its Volume of 30
        // is looked for later in the stations' trace.
        Query("update PBXInfo set ServerIP='" + std::string(kPbxIp) + "', ServerPort=" + std::to_string(port) +
              ", UserName='', UseState='true', IntervalTime=3600, IvrInspect='true', IvrPassword='" +
              HashPassword(kIvrPassword) + "', PromptMusic='" + Music("prompt.wav") + "', EndMusic='" +
              Music("end.wav") + "', Volume=30, DefaultVolume='false'");
    }
    std::unique_ptr<Stations> StartStations(const std::vector<std::string>& accounts, const std::string& scenario,
                                            int rtpPort) {
        // Held by pointer because Stations cannot be copied; the caller must keep it as long as
        // its stations should answer.
        auto stations = std::make_unique<Stations>(Folder(), *program_, accounts, scenario, rtpPort);
        std::string list;
        // Builds the quoted list for SQL, '41001','41002' for two accounts.
        for (const std::string& account : accounts) list += (list.empty() ? "'" : ",'") + account + "'";
        const bool registered = test::WaitUntil(
            [&] {
                return Query("select count(*) from DeviceLists where HostInfo='127.0.0.1' and CustomerNO in (" + list +
                             ")") == std::to_string(accounts.size());
            },
            10000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
        EXPECT_TRUE(registered) << stations->Trace();
        return stations;
    }
    // Waits until every station of `accounts` has received `method` `times` times.
    bool WaitRequests(const Stations& stations, const std::vector<std::string>& accounts, const std::string& method,
                      int times = 1) {
        return test::WaitUntil(
            [&] {
                // Parses the whole trace each time, so `times` counts from the start of the sipp
                // process and not from the last wait: a second call needs 2.
                const auto requests = stations.Requests();
                for (const std::string& account : accounts) {
                    const auto it = requests.find(account);
                    // An account without any request yet is absent from the map, which counts as
                    // not there yet; more than `times` is accepted.
                    if (it == requests.end() || std::count(it->second.begin(), it->second.end(), method) < times) {
                        return false;
                    }
                }
                return true;
            },
            15000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    }
    // The voice-menu prompts the seats played to their callers, in order.
    std::vector<std::string> Prompts() const {
        // Asks for letters, a hyphen and 0 or 1, so prompt.wav and end.wav, played through the
        // same log line, are left out.
        static const std::regex played(R"(Start Caller Wave player\.File:[^\r\n]*/Music/([A-Za-z]+-[01])\.wav)");
        // Kept in a variable because the regex iterators point into it while the loop runs.
        const std::string events = program_->Log("Evn_");
        std::vector<std::string> names;
        for (auto it = std::sregex_iterator(events.begin(), events.end(), played); it != std::sregex_iterator(); ++it) {
            names.push_back((*it)[1]);
        }
        return names;
    }
    // Whether the event log shows the caller's `method` arriving while Flow was `flow`.
    bool ArrivedAtFlow(const std::string& method, int flow) const {
        char text[32];
        // Flow is padded to four digits, so 204 is searched as "Flow:0204"; the pattern stays
        // within one log line, and the blank after the method keeps a longer word from matching.
        std::snprintf(text, sizeof text, "Flow:%04d Msg:RIP:", flow);
        const std::regex line(std::string(text) + R"([^\r\n]*Recv SIP:)" + method + " ");
        return std::regex_search(program_->Log("Evn_"), line);
    }

    // Declared before program_ and so destroyed after it: the folder outlasts the program that
    // works in it.
    testsupport::TempDir temp_;
    std::unique_ptr<OrvantaProgram> program_;
};

TEST_F(CallerPeerTest, ThePbxPassesTheMenuByTelephoneEventsAndBySipInfoAndTheStationsHearItsVoice) {
    if (!Root()) GTEST_SKIP() << "sipp plays the caller's RTP from a pcap through a raw socket, which needs root";
    program_->AddStationGroup({"41001", "41002"}, "01");
    const int pbxPort = test::FreeUdpPort();
    SetPbx(pbxPort);
    // An ASSERT inside StartProgram leaves that function alone; this macro is what ends the test
    // with it.
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    RtpCounter rtp;
    const auto stations = StartStations({"41001", "41002"}, "caller_station_answer.xml", rtp.Port());

    // The same call twice. In the first run the keys are in the pcap, no INFO is sent and BYE is
    // CSeq 2; in the second eight INFOs take CSeq 2 to 9 and BYE is 10. The first holds 2 s
    // longer, the time the keys take at the head of its pcap.
    const struct {
        const char* Keys;  // how the password and the group are keyed
        std::string Pcap;
        std::string Scenario;
    } runs[] = {
        {"telephone events", Folder() + "/events.pcap",
         Scenario("caller_answered.xml", {{"@KEYS@", ""},
                                          {"@PLAY@", PlayPcap(Folder() + "/events.pcap")},
                                          {"@HOLD_MS@", "10500"},
                                          {"@BYE_CSEQ@", "2"}})},
        {"SIP INFO", Folder() + "/voice.pcap",
         Scenario("caller_answered.xml", {{"@KEYS@", InfoKeys("2468#01#", 2)},
                                          {"@PLAY@", PlayPcap(Folder() + "/voice.pcap")},
                                          {"@HOLD_MS@", "8500"},
                                          {"@BYE_CSEQ@", "10"}})},
    };
    // The keys take 2 s, the please-wait prompt 3 s more, then the caller is on the air
    // for the rest of the call: seconds, so that prompts a loaded machine plays late still
    // leave a second and more of the caller's voice.
    MakePcap(runs[0].Pcap, "2468#01#", 9.0);
    // No key events in this pcap, so the digits the menu gets in the second run come by INFO.
    MakePcap(runs[1].Pcap, "", 9.0);
    int round = 0;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.Keys);
        ++round;
        // Without this the first run's legs would stay in the map and could break the check for
        // exactly two.
        rtp.Clear();
        CallerSipp pbx(Folder(), *program_, run.Scenario, {.Ip = kPbxIp, .Port = pbxPort});
        EXPECT_EQ(pbx.Wait(), 0) << pbx.Trace();
        const std::vector<std::string> received = ReceivedStartLines(pbx.Trace());
        EXPECT_EQ(std::count(received.begin(), received.end(), "BYE sip:2001@127.0.0.2:" + std::to_string(pbxPort) +
                                                                   " SIP/2.0"),
                  0)
            << "the caller hangs up, not the program";
        // The stations' trace covers both runs, so the BYE to wait for is the first in round 1 and
        // the second in round 2. It also marks the end of the media, so the legs are read after
        // it.
        ASSERT_TRUE(WaitRequests(*stations, {"41001", "41002"}, "BYE", round)) << stations->Trace();

        // Each station heard the caller's own packets, unchanged.
        const auto legs = rtp.Legs();
        ASSERT_EQ(legs.size(), 2u);
        for (const auto& [port, streams] : legs) {
            // At 20 ms a packet, 50 packets are one second of voice; the upper bound of 450 is the
            // 9 s in the pcap, which packets relayed twice could exceed.
            EXPECT_GE(RtpCounter::Count(streams, kCallerSsrc), 50) << "leg port " << port;
            EXPECT_LE(RtpCounter::Count(streams, kCallerSsrc), 9 * 50) << "no more than the caller sent, leg " << port;
        }
        // The hundreds in these values go with the way in: calls through the menu end at 204 on
        // the air, calls without it at 303.
        EXPECT_TRUE(ArrivedAtFlow("BYE", 204));
    }
    // The prompts of both runs in one list; a digit lost or doubled in the password would show up
    // as an extra error prompt.
    EXPECT_EQ(Prompts(), (std::vector<std::string>{"Password-0", "EnterID-0", "PleaseWait-0", "Password-0",
                                                   "EnterID-0", "PleaseWait-0"}));
    const std::string events = program_->Log("Evn_");
    // The distinct keys of "2468#01#"; each must have been logged once by either route over the
    // two runs.
    for (const char* key : {"2", "4", "6", "8", "#", "0", "1"}) {
        EXPECT_NE(events.find(std::string("Caller RFC2833  EVENT ID:") + key), std::string::npos) << key;
        EXPECT_NE(events.find(std::string("Caller INFO DTMF ID:") + key), std::string::npos) << key;
    }
    const std::vector<std::string> methods = {"MESSAGE", "INVITE", "ACK", "BYE", "MESSAGE", "INVITE", "ACK", "BYE"};
    EXPECT_EQ(stations->Requests()["41001"], methods);
    EXPECT_EQ(stations->Requests()["41002"], methods);
    EXPECT_NE(stations->Trace().find("Volume=30"), std::string::npos) << "the PBX account's volume";
    EXPECT_EQ(Query("select count(*) from BroadcastLog where BroadcastTarget='Group 01'"), "2");
    EXPECT_EQ(program_->Log("Err_"), "");

    const std::size_t offer = BodyLength(program_->Log("IP_"), "INVITE sip:0@127.0.0.1");
    std::cout << "[ measured ] SDP offer of sipp's PBX scenario: " << offer << " bytes\n";
    EXPECT_GT(offer, 0u);
}

TEST_F(CallerPeerTest, ThreeWrongPasswordsEndTheCallWithTheFailPromptAndTheCallerWaitsBeforeTheNextTry) {
    const int pbxPort = test::FreeUdpPort();
    SetPbx(pbxPort);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const CallerOptions pbx = {.Ip = kPbxIp, .Port = pbxPort};

    // Three passwords of one key, each closed by '#': six INFOs with CSeq 2 to 7, so BYE would be
    // 8. The hold of 10 s leaves the program time to hang up first.
    CallerSipp wrong(Folder(), *program_,
                     Scenario("caller_answered.xml", {{"@KEYS@", InfoKeys("1#3#5#", 2)},
                                                      {"@PLAY@", ""},
                                                      {"@HOLD_MS@", "10000"},
                                                      {"@BYE_CSEQ@", "8"}}),
                     pbx);
    EXPECT_EQ(wrong.Wait(), 0) << wrong.Trace();
    const std::vector<std::string> received = ReceivedStartLines(wrong.Trace());
    ASSERT_FALSE(received.empty());
    // rfind from position 0 tests for a prefix, which leaves the port open.
    EXPECT_EQ(received.back().rfind("BYE sip:2001@127.0.0.2:", 0), 0u) << "the program hangs up";
    // The first two wrong passwords bring the error prompt, the third the fail prompt and the end
    // of the call.
    EXPECT_EQ(Prompts(), (std::vector<std::string>{"Password-0", "PasswordError-0", "PasswordError-0", "PasswordFail-0"}));

    // The same caller at once again: refused for a while; another caller reaches the menu.
    CallerSipp again(Folder(), *program_,
                     Scenario("caller_refused.xml", {{"@CODE@", "486"}, {"@AFTER_ANSWER@", "acknowledge"}}), pbx);
    EXPECT_EQ(again.Wait(), 0) << again.Trace();
    EXPECT_NE(again.Trace().find("SIP/2.0 486 Busy Here."), std::string::npos);
    // Same address and port as the refused caller, another number: the refusal must go by the
    // number that called.
    CallerSipp other(Folder(), *program_,
                     Scenario("caller_answered.xml",
                              {{"@KEYS@", ""}, {"@PLAY@", ""}, {"@HOLD_MS@", "500"}, {"@BYE_CSEQ@", "2"}}),
                     {.Ip = kPbxIp, .Port = pbxPort, .Caller = "2002"});
    EXPECT_EQ(other.Wait(), 0) << other.Trace();
}

TEST_F(CallerPeerTest, BaresipAsAnAtaExtensionIsChallengedThenPutThroughAndTheStationHearsIt) {
    if (!test::ProgramInstalled(kBaresip)) GTEST_SKIP() << "baresip is not installed (Debian packages baresip, baresip-core)";
    program_->AddStationGroup({"41011"}, "");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    program_->AddStations({{"3001", "ata-3001-pass"}}, "AtaList");
    // DefaultVolume 'false' makes the account's 25 the volume the station is given, which is
    // checked below. The peer-host test sets 'true' and expects each station's own volume.
    Query("update AtaList set UserName='Front desk', PromptMusic='" + Music("prompt.wav") + "', EndMusic='" +
          Music("end.wav") + "', Volume=25, DefaultVolume='false' where CustomerNO='3001'");
    RtpCounter rtp;
    const auto station = StartStations({"41011"}, "caller_station_answer.xml", rtp.Port());

    // baresip with the usual codecs, all offered; it sends 3 s of a tone and hangs up
    // when the file ends.
    const std::string folder = Folder() + "/baresip";
    std::filesystem::create_directories(folder);
    MakeTone(folder + "/voice.wav", 3.0, 1000);
    std::string config = ReadFile(kSourceDir + "/tests/peers/baresip_config");
    config = ReplaceAll(config, "@PORT@", std::to_string(test::FreeUdpPort()));
    config = ReplaceAll(config, "@MODULES@", "/usr/lib/baresip/modules");
    config = std::regex_replace(config, std::regex("audio_source[^\n]*"), "audio_source\t\taufile," + folder + "/voice.wav");
    // Modules are named in the configuration just when their file is installed, so the codecs
    // offered, and with them the size of the SDP, vary between machines.
    for (const char* module : {"g722", "g726", "gsm", "l16", "opus", "aufile"}) {
        if (std::filesystem::exists(std::string("/usr/lib/baresip/modules/") + module + ".so")) {
            config += std::string("module\t\t\t") + module + ".so\n";
        }
    }
    // The source settings agree with the file MakeTone wrote, 8000 Hz and one channel; the menu
    // module supplies the /dial command given at the start.
    config += "module_app\t\tmenu.so\nausrc_srate\t\t8000\nausrc_channels\t\t1\n";
    test::WriteWholeFile(folder + "/config", config);
    const std::string programUri = "127.0.0.1:" + std::to_string(program_->Port());
    test::WriteWholeFile(folder + "/accounts", "<sip:3001@" + programUri +
                                                   ">;auth_pass=ata-3001-pass;answermode=manual;regint=600;ptime=20\n");
    test::PeerProcess baresip({kBaresip, "-f", folder, "-t", "30", "-e", "/dial sip:41011@" + programUri},
                              Folder() + "/baresip.out");
    // The result is kept, not asserted at once, so that baresip is stopped before its output is
    // read for the message.
    const bool ended = WaitRequests(*station, {"41011"}, "BYE");
    baresip.Stop(0);
    ASSERT_TRUE(ended) << ReadFile(Folder() + "/baresip.out") << station->Trace();

    const std::string traffic = program_->Log("IP_");
    EXPECT_NE(traffic.find("SIP/2.0 407 Authorization Required"), std::string::npos);
    EXPECT_NE(traffic.find("Proxy-Authorization: Digest username=\"3001\""), std::string::npos);
    EXPECT_EQ(station->Requests()["41011"], (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE"}));
    EXPECT_NE(station->Trace().find("Volume=25"), std::string::npos) << "the ATA account's volume";
    // The prompt music first (the seat's stream), then baresip's own packets, relayed.
    const auto legs = rtp.Legs();
    ASSERT_EQ(legs.size(), 1u);
    const RtpCounter::Streams& streams = legs.begin()->second;
    ASSERT_EQ(streams.size(), 2u);
    // 0.7 s twice at 50 packets a second makes 70. Both pieces of music count in one stream, since
    // the seat sends them under one SSRC.
    EXPECT_NEAR(streams[0].second, 70, 10) << "the prompt and the end music, 0.7 s each";
    // The 3 s tone is about 150 packets, but the caller is not relayed while the prompt plays, so
    // the bound is well below that.
    EXPECT_GE(streams[1].second, 40) << "the caller's voice";
    EXPECT_TRUE(ArrivedAtFlow("BYE", 303));
    EXPECT_EQ(Query("select BroadcastTarget from BroadcastLog"), "Station 41011");

    const std::size_t offer = BodyLength(traffic, "INVITE sip:41011@");
    std::cout << "[ measured ] SDP offer of baresip: " << offer << " bytes\n";
    EXPECT_GT(offer, 0u);
}

TEST_F(CallerPeerTest, APeerHostCallsAGroupWithoutTheMenuAndTheStationsHearItsVoice) {
    if (!Root()) GTEST_SKIP() << "sipp plays the caller's RTP from a pcap through a raw socket, which needs root";
    program_->AddStationGroup({"41021", "41022"}, "02");
    // Set apart from the 20 of the DMZ row below, so the trace shows which of the two volumes was
    // used.
    Query("update DeviceLists set Volume=33");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    // Added while the program is running, so the call passes only if the program sees the new row
    // without a restart.
    Query("insert into DMZ (HostAddr, HostName, UseState, PromptMusic, EndMusic, Volume, DefaultVolume) values ('" +
          std::string(kPeerIp) + "', 'Hall', 'true', '" + Music("prompt.wav") + "', '" + Music("end.wav") +
          "', 20, 'true')");
    RtpCounter rtp;
    const auto stations = StartStations({"41021", "41022"}, "caller_station_answer.xml", rtp.Port());
    // The prompt music takes 0.6 s and the double beep 0.4 s; then the caller is on the air.
    MakePcap(Folder() + "/voice.pcap", "", 3.0);
    CallerSipp peer(Folder(), *program_,
                    Scenario("caller_answered.xml", {{"@KEYS@", ""},
                                                     {"@PLAY@", PlayPcap(Folder() + "/voice.pcap")},
                                                     {"@HOLD_MS@", "3500"},
                                                     {"@BYE_CSEQ@", "2"}}),
                    {.Ip = kPeerIp, .Dialled = "02"});
    EXPECT_EQ(peer.Wait(), 0) << peer.Trace();
    ASSERT_TRUE(WaitRequests(*stations, {"41021", "41022"}, "BYE")) << stations->Trace();

    const std::vector<std::string> received = ReceivedStartLines(peer.Trace());
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[0], "SIP/2.0 100 Trying") << "no challenge";
    EXPECT_EQ(received.back(), "SIP/2.0 200 OK");
    for (const auto& [port, streams] : rtp.Legs()) EXPECT_GE(RtpCounter::Count(streams, kCallerSsrc), 50) << port;
    // The loop above passes when there are no legs at all; this count is what proves that both
    // stations were sent media.
    EXPECT_EQ(rtp.Legs().size(), 2u);
    EXPECT_TRUE(ArrivedAtFlow("BYE", 303));
    EXPECT_NE(stations->Trace().find("Volume=33"), std::string::npos) << "each station's own volume";
    EXPECT_NE(stations->Trace().find("From: <sip:2001@"), std::string::npos) << "the stations see the calling number";
    EXPECT_EQ(Query("select BroadcastTarget from BroadcastLog"), "Group 02");
}

TEST_F(CallerPeerTest, ADisabledPeerHostAndAnUnknownAddressAreChallengedAndANumberOfNothingIsNotFound) {
    program_->AddStationGroup({"41023"}, "02");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    Query("insert into DMZ (HostAddr, HostName, UseState) values ('" + std::string(kPeerIp) +
          "', 'Hall', 'true'), ('127.0.0.4', 'Old hall', 'false')");
    RtpCounter rtp;
    // A station of group 02 is online, so the refusals of calls to 02 cannot come from an empty
    // group.
    const auto station = StartStations({"41023"}, "caller_station_answer.xml", rtp.Port());
    const struct {
        const char* Why;
        const char* Ip;
        const char* Dialled;
        const char* Answer;
    } cases[] = {
        {"a disabled peer host", "127.0.0.4", "02", "SIP/2.0 407 Authorization Required"},
        {"an unknown address", "127.0.0.5", "02", "SIP/2.0 407 Authorization Required"},
        {"a peer host dialling a number of nothing", kPeerIp, "77", "SIP/2.0 404 Not Found"},
        {"a peer host dialling a group without a station online", kPeerIp, "16", "SIP/2.0 404 Not Found"},
    };
    for (const auto& c : cases) {
        CallerSipp caller(Folder(), *program_,
                          Scenario("caller_refused.xml", {{"@CODE@", std::string(c.Answer).substr(8, 3)},
                                                          {"@AFTER_ANSWER@", "acknowledge"}}),
                          {.Ip = c.Ip, .Dialled = c.Dialled});
        EXPECT_EQ(caller.Wait(), 0) << c.Why << "\n" << caller.Trace();
        const std::vector<std::string> received = ReceivedStartLines(caller.Trace());
        ASSERT_FALSE(received.empty()) << c.Why;
        EXPECT_EQ(received.back(), c.Answer) << c.Why;
    }
    // Not even the MESSAGE that comes before an INVITE in the other tests may have reached it.
    EXPECT_TRUE(station->Requests().empty()) << "no station was called";
}

TEST_F(CallerPeerTest, TheCallerHangsUpAtEveryStepAndEverySeatEndsIdle) {
    program_->AddStationGroup({"41031"}, "03");
    program_->AddStationGroup({"41041"}, "04");
    const int pbxPort = test::FreeUdpPort();
    SetPbx(pbxPort);
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    Query("insert into DMZ (HostAddr, HostName, UseState) values ('" + std::string(kPeerIp) + "', 'Hall', 'true')");
    RtpCounter rtp;
    // Port 0 leaves out the rtp_port variable, which sipp would refuse for a scenario that does
    // not use it.
    const auto ringing = StartStations({"41031"}, "caller_station_ring.xml", 0);
    const auto answering = StartStations({"41041"}, "caller_station_answer.xml", rtp.Port());
    const CallerOptions pbx = {.Ip = kPbxIp, .Port = pbxPort};
    // The BYE follows the last key: "2468#03#" has eight, so its CSeq is 10, and without keys it
    // is 2.
    const auto pbxCall = [&](const std::string& keys, int holdMs) {
        return Scenario("caller_answered.xml", {{"@KEYS@", InfoKeys(keys, 2)},
                                                {"@PLAY@", ""},
                                                {"@HOLD_MS@", std::to_string(holdMs)},
                                                {"@BYE_CSEQ@", std::to_string(2 + keys.size())}});
    };

    // During the voice menu: nothing but the caller leg to end.
    CallerSipp menu(Folder(), *program_, pbxCall("", 500), pbx);
    EXPECT_EQ(menu.Wait(), 0) << menu.Trace();
    EXPECT_TRUE(ArrivedAtFlow("BYE", 101));

    // While the stations ring (dial-in, then a peer host's CANCEL): they are cancelled.
    CallerSipp dialIn(Folder(), *program_, pbxCall("2468#03#", 1500), pbx);
    EXPECT_EQ(dialIn.Wait(), 0) << dialIn.Trace();
    EXPECT_TRUE(ArrivedAtFlow("BYE", 202));
    // A cancelled INVITE still gets a final answer, which the program acknowledges, so the ACK is
    // the last request of the call to wait for.
    ASSERT_TRUE(WaitRequests(*ringing, {"41031"}, "ACK")) << ringing->Trace();
    CallerSipp peer(Folder(), *program_, Scenario("caller_cancel.xml", {{"@HOLD_MS@", "1000"}}),
                    {.Ip = kPeerIp, .Dialled = "03"});
    EXPECT_EQ(peer.Wait(), 0) << peer.Trace();
    EXPECT_TRUE(ArrivedAtFlow("CANCEL", 301));
    // The second ACK, because the trace still holds the one from the dial-in call.
    ASSERT_TRUE(WaitRequests(*ringing, {"41031"}, "ACK", 2)) << ringing->Trace();
    EXPECT_EQ(ringing->Requests()["41031"], (std::vector<std::string>{"MESSAGE", "INVITE", "CANCEL", "ACK", "MESSAGE",
                                                                      "INVITE", "CANCEL", "ACK"}));

    // On the air: the station hears the end music, then BYE.
    CallerSipp onAir(Folder(), *program_, pbxCall("2468#04#", 4500), pbx);
    EXPECT_EQ(onAir.Wait(), 0) << onAir.Trace();
    EXPECT_TRUE(ArrivedAtFlow("BYE", 204));
    ASSERT_TRUE(WaitRequests(*answering, {"41041"}, "BYE")) << answering->Trace();
    EXPECT_EQ(answering->Requests()["41041"], (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE"}));
    EXPECT_EQ(Query("select count(*) from BroadcastLog"), "2") << "the dial-in broadcasts that called stations";

    // Every seat is idle: five calls at once are all answered.
    CallerSipp five(Folder(), *program_, pbxCall("", 1500),
                    {.Ip = kPbxIp, .Port = pbxPort, .Caller = "2005", .Calls = 5, .Rate = 50});
    // At 50 calls a second the five start within about 0.1 s and each holds 1.5 s, so they overlap
    // and need five seats at the same time.
    EXPECT_EQ(five.Wait(), 0) << five.Trace() << program_->Log("Wrn_");
    EXPECT_EQ(program_->Log("Err_"), "");
}

TEST_F(CallerPeerTest, TwentyChallengesNobodyAnswersLeaveASeatForTheSchedule) {
    program_->AddStationGroup({"41051"}, "05");
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    MakeTone(Music("programme.wav"), 1.0, 700);
    RtpCounter rtp;
    const auto station = StartStations({"41051"}, "caller_station_answer.xml", rtp.Port());

    // Twenty INVITEs in two seconds from one host, never acknowledged nor repeated with
    // credentials; half a second in, an immediate schedule.
    CallerSipp scanner(Folder(), *program_,
                       Scenario("caller_refused.xml", {{"@CODE@", "407"}, {"@AFTER_ANSWER@", "done"}}),
                       {.Ip = "127.0.0.6", .Dialled = "05", .Calls = 20, .Rate = 10});
    // At ten calls a second about five INVITEs are out by now, and the rest arrive while the
    // schedule is being set up.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Query("insert into PlanNow (PlanName, TargetType, TargetID, PromptMusic, PlanMusic, EndMusic, Volume, "
          "DefaultVolume, DelayPlayTime, RepeatTime, PlaySource, MicrophoneSource, PlayMicrophoneTime) values "
          "('during a scan', 0, '05', '', '" + Music("programme.wav") + "', '', 20, 'false', 0, 0, 0, '', 0)");
    EXPECT_EQ(scanner.Wait(), 0) << "every INVITE is challenged\n" << scanner.Trace();
    ASSERT_TRUE(WaitRequests(*station, {"41051"}, "BYE")) << program_->Log("Err_");

    EXPECT_EQ(station->Requests()["41051"], (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE"}));
    const auto legs = rtp.Legs();
    ASSERT_EQ(legs.size(), 1u) << program_->Log("Err_");
    // One second of music is 50 packets; the bound leaves room for five fewer.
    EXPECT_GE(legs.begin()->second.front().second, 45) << "the programme music, 1 s";
    EXPECT_EQ(Query("select BroadcastType || '|' || BroadcastTarget from BroadcastLog"), "Immediately Schedule|Group 05");
    // Just this message is ruled out; other entries in the error log do not fail the test.
    EXPECT_EQ(program_->Log("Err_").find("No seat for call setup"), std::string::npos) << program_->Log("Err_");
}

}  // namespace
}  // namespace orvanta::peers
