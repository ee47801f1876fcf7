// A seat driven by hand: a real CallSession with a few legs (its media sockets on ports
// the kernel chooses, its players running), "Config.a" made from the shipped tables, the
// timer threads of the console unstarted (the test scans them after moving the test
// clock), and a host that records what the seat sends and posts. Stations answer by
// texts the test builds from the requests the seat sent.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

#include "orvanta/media/audio_information.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/timers.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/sip/sip_timer.h"
#include "orvanta/store/pbx_info.h"
#include "orvanta/store/pending_records.h"
#include "orvanta/store/store_fixture.h"
#include "platform/change_notice.h"
#include "platform/clock.h"
#include "support/error_capture.h"

namespace orvanta::test {

// One outgoing message together with the address it was sent to. A test reads Text to build the
// station's reply, and Port to tell the stations apart, since they share one IP.
struct SentSip {
    std::string Ip;
    std::string Text;
    std::int32_t Port = 0;
    // Takes the text before the first space: "INVITE sip:..." gives "INVITE", and a response gives
    // "SIP/2.0". A text without a space comes back whole, because substr accepts the npos that
    // find returns.
    std::string Method() const { return Text.substr(0, Text.find(' ')); }
};

// Lists and the sound map are written and read under one mutex, and the getters hand out copies,
// so a test can walk a result while the seat goes on sending. The language and the capture device
// names lie outside that lock, so change them only while nothing else reads them.
class RecordingSeatHost final : public SeatHost {
public:
    void SendSip(const std::string& ip, const std::string& text, std::int32_t port) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({ip, text, port});
    }
    void SetDeviceSound(const std::string& account, const std::string& value) override {
        std::lock_guard lock(mutex_);
        sounds_[account] = value;
    }
    void RemoveDeviceSound(const std::string& account) override {
        std::lock_guard lock(mutex_);
        sounds_.erase(account);
    }
    bool GetEarthquakeBroadcasting() const override { return earthquake_.load(); }
    void SetEarthquakeBroadcasting(bool value) override { earthquake_ = value; }
    std::int32_t GetLanguageIndex() const override { return language_; }
    std::string GetDefaultMicrophoneSource() const override { return ""; }
    std::string GetMonitorStation() const override { return ""; }
    void PostConsoleMessage(std::int32_t message) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(message);
    }
    SoundInputSettings* GetSoundInputSettings() override { return nullptr; }
    std::vector<std::string> GetCaptureDeviceNames() override { return captureDevices_; }

    std::vector<SentSip> Sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // The messages sent so far whose first word is `method` ("SIP/2.0" for responses).
    std::vector<SentSip> SentOf(const std::string& method) const {
        // Takes no lock of its own: Sent() already locks the mutex, which is not recursive, so
        // locking it here as well would deadlock.
        std::vector<SentSip> out;
        for (const SentSip& s : Sent()) {
            if (s.Method() == method) out.push_back(s);
        }
        return out;
    }
    // InviteTo and StationPortOf search this same list. After clearing, earlier INVITEs can no
    // longer be answered through Connect, and Deliver needs an explicit port for dialogs whose
    // requests were dropped.
    void ClearSent() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }
    std::vector<std::int32_t> Posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    std::map<std::string, std::string> Sounds() const {
        std::lock_guard lock(mutex_);
        return sounds_;
    }

    std::atomic<bool> earthquake_{false};
    std::int32_t language_ = 0;
    std::vector<std::string> captureDevices_{"Null Input"};

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<SentSip> sent_;
    std::vector<std::int32_t> posted_;
    std::map<std::string, std::string> sounds_;
};

// The value of the first header `name` (e.g. "Call-ID") of a SIP text, trimmed.
inline std::string HeaderOf(const std::string& text, const std::string& name) {
    // The header must start the text or follow a line break, so a name cannot match in the middle
    // of a line. The name goes into the pattern unescaped and case counts. Spaces after the colon
    // are skipped and the value runs to the line's end: "Call-ID:  abc" gives "abc".
    const std::regex re("(^|\r\n)" + name + ":[ ]*([^\r\n]*)");
    std::smatch m;
    // A missing header and an empty one both yield an empty string.
    if (!std::regex_search(text, m, re)) return {};
    return m[2].str();
}

inline std::string BodyOf(const std::string& text) {
    // Headers end at the first blank line, whose four characters are skipped. In "A: 1\r\n\r\nv=0"
    // the match is at 4, so the body starts at 8. Without a blank line there is no body.
    const std::size_t end = text.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : text.substr(end + 4);
}

// The media port of an SDP body ("m=audio <port> ...").
inline std::int32_t SdpPort(const std::string& body) {
    std::smatch m;
    // 0 means that no audio line was found, but a line "m=audio 0" gives the same result. With
    // several audio lines the first one counts.
    if (!std::regex_search(body, m, std::regex("m=audio ([0-9]+)"))) return 0;
    return std::stoi(m[1].str());
}

// A typical test adds stations, calls RequestLive, answers the INVITEs with Connect or Deliver,
// moves time with Advance, and then checks what host_ recorded. Events wait in the seat's queue
// until Run processes it; Deliver, RequestLive and Advance call Run themselves, while after a bare
// Post the test has to.
class SeatTest : public UpgradedDatabaseTest {
protected:
    static constexpr std::int32_t kLegs = 8;
    // 2026-12-17 10:00:00 local.
    static platform::LocalDateTime Now() {
        platform::LocalDateTime t;
        t.year = 2026;
        t.month = 12;
        t.day = 17;
        t.hour = 10;
        return t;
    }

    void SetUp() override {
        UpgradedDatabaseTest::SetUp();
        // Must follow the base SetUp, because the records are built on the database that it
        // provides.
        records_.emplace(*database_);
        clock_.SetLocal(Now());
        settings_.SetLocalIp("127.0.0.1");
        settings_.SetSipPort(5060);
        settings_.SetSeatCount(1);
        settings_.SetMaxCalledLegs(kLegs);
        audio_.SetStartupValues();
        // The timers read zone_, which is built on clock_, so they see time pass only when the
        // test moves that clock.
        for (SipTimer* timer : {&timerA_, &progress_, &speakerConn_, &microphone_}) timer->SetClock(&zone_);
        digit_.SetClock(&zone_);
        // A fired timer only queues an event with its key; the seat reacts at the next Run. Post
        // uses seat_, so no timer may be scanned before the seat is created further down.
        timerA_.SetOnTimer([this](std::int32_t, const std::string& key) { Post(TimerADoneEvent, key); });
        progress_.SetOnTimer([this](std::int32_t, const std::string& key) { Post(CallProgressTimerDoneEvent, key); });
        speakerConn_.SetOnTimer([this](std::int32_t, const std::string& key) { Post(SpeakerConnTimerDoneEvent, key); });
        microphone_.SetOnTimer([this](std::int32_t, const std::string& key) { Post(MicrophoneTimerDoneEvent, key); });
        digit_.SetOnTimer([this](std::int32_t, const std::string& key) { Post(ReceiveDigitalTimerDoneEvent, key); });
        ::mkdir((folder_ + "temp").c_str(), 0755);
        // EventLines() reads what eventLines_ captured from the debug output, so it depends on
        // this switch.
        eventInfo_.SetDebugOutput(true);
        events_.SetInfo(&eventInfo_);
        seat_ = std::make_unique<CallSession>(2, kLegs);
        // The wiring and the port choice are given before SetUpSeat so that both are in force when
        // the seat sets itself up.
        seat_->SetWiring(Wiring());
        seat_->SetAnyMediaPorts(true);
        seat_->SetUpSeat();
    }

    SeatWiring Wiring() {
        // Hands out plain pointers to fixture members, which the fixture goes on owning. The
        // database and records_ must exist by now, and everything pointed to has to outlive the
        // seat.
        SeatWiring wiring;
        wiring.Host = &host_;
        wiring.Database = &*database_;
        wiring.Records = &*records_;
        wiring.PbxInfo = &pbx_;
        wiring.Clock = &zone_;
        wiring.Settings = &settings_;
        wiring.AudioInfo = &audio_;
        wiring.ErrorReport = &errors_;
        wiring.EventReport = &events_;
        wiring.SipTimerA = &timerA_;
        wiring.DigitTimer = &digit_;
        wiring.CallProgressTimer = &progress_;
        wiring.MicrophoneTimer = &microphone_;
        wiring.SpeakerConnTimer = &speakerConn_;
        wiring.ProgramFolder = folder_;
        wiring.HandledNotice = &handled_;
        return wiring;
    }

    void TearDown() override {
        // The seat goes first because it holds pointers to the records and the database; the
        // records go next, before the base class tears down the database under them.
        seat_.reset();
        records_.reset();
        UpgradedDatabaseTest::TearDown();
    }

    void Post(std::int32_t type, const std::string& key = {}) {
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(type);
        event->SetKey(key);
        seat_->DispatchNewMem(std::move(event));
    }
    void Run() { seat_->ProcessQueue(); }
    // Moves the test clock on and lets every timer fire what fell due.
    void Advance(std::int64_t ms) {
        // Time moves in steps of at most 100 ms: Advance(250) makes steps of 100, 100 and 50. One
        // big leap would make timers that the seat starts in answer to an earlier one count from
        // the end of the leap. Zero or a negative value does nothing.
        for (std::int64_t done = 0; done < ms; done += 100) {
            clock_.AdvanceMs(std::min<std::int64_t>(100, ms - done));
            for (SipTimer* timer : {&timerA_, &progress_, &speakerConn_, &microphone_}) timer->Scan();
            digit_.Scan();
            // Handles what this step's timers posted before the clock moves again.
            Run();
        }
    }

    // A station registered and online: account `no`, its SIP at 127.0.0.1:`port`.
    void AddStation(const std::string& no, std::int32_t port, const std::string& groups, const std::string& eTime,
                    const std::string& useState = "true", std::int32_t volume = 35) {
        // The values are joined straight into the SQL text, so the arguments must not contain
        // single quotes.
        Sql("INSERT INTO DeviceLists (CustomerNO, UseState, UserName, UserInfo, HostInfo, HostPort, RecvAddr, "
            "RecvPort, ETime, LocalIP, LocalPort, Volume) VALUES ('" + no + "', '" + useState + "', 'Name " + no +
            "', 'u" + no + "', '127.0.0.1', " + std::to_string(port) + ", '', 0, '" + eTime +
            "', '127.0.0.1', 5060, " + std::to_string(volume) + ")");
        // Adds one row per comma-separated group: "3,7" gives "3", then start becomes 2 and the
        // rest gives "7". An empty list adds none, and neither does a trailing comma, but a
        // doubled comma inserts an empty group.
        std::size_t start = 0;
        while (start < groups.size()) {
            const std::size_t comma = groups.find(',', start);
            const std::string group = groups.substr(start, comma - start);
            Sql("INSERT INTO DeviceGroup (GroupID, CustomerNO) VALUES ('" + group + "', '" + no + "')");
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    // One hour after the clock's starting time, so advancing by more than 3,600,000 ms overtakes
    // it.
    static constexpr const char* kLater = "2026/12/17 11:00:00";
    static constexpr const char* kEarlier = "2026/12/17 09:00:00";

    // Hands the seat a live broadcast as the group page does.
    void RequestLive(std::int32_t targetType, const std::string& ids, std::int32_t volume = -1) {
        // The request's details are set on the seat before the event is queued, so they are in
        // place when Run handles it.
        seat_->SetCallerState(SipUaState::CALL_OUT);
        seat_->SetFlow(1100);
        seat_->SetDirectTargetIDs(ids);
        seat_->SetBroadcastTargetType(targetType);
        seat_->EditRequest([](CallSessionCustomerInfo& info) { info.PromptBeepTone = false; });
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(BroadcastRequestEvent);
        event->SetKey(ids);
        // The event's port field carries the volume here, not a port.
        event->SetRemotePort(volume);
        seat_->DispatchNewMem(std::move(event));
        Run();
    }

    // A response of the station to the seat's request `request`.
    std::string Answer(const SentSip& request, int status, const std::string& reason, const std::string& toTag,
                       const std::string& body = {}, const std::string& extra = {}) const {
        const std::string method = request.Method();
        // Via, From, Call-ID and CSeq are echoed from the request, as SIP matches a response to
        // its transaction and dialog by them. Only the first Via is copied.
        std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
        text += "Via: " + HeaderOf(request.Text, "Via") + "\r\n";
        text += "From: " + HeaderOf(request.Text, "From") + "\r\n";
        std::string to = HeaderOf(request.Text, "To");
        // A request inside a dialog already carries the station's tag, and a second one would
        // spoil the header. Pass an empty toTag for a response without a tag.
        if (!toTag.empty() && to.find(";tag=") == std::string::npos) to += ";tag=" + toTag;
        text += "To: " + to + "\r\n";
        text += "Call-ID: " + HeaderOf(request.Text, "Call-ID") + "\r\n";
        text += "CSeq: " + HeaderOf(request.Text, "CSeq") + "\r\n";
        text += "Contact: <sip:station@127.0.0.1:" + std::to_string(request.Port) + ">\r\n";
        // Must be complete header lines, each ending in \r\n, or it runs into Content-Length.
        text += extra;
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return text;
    }
    static std::string Sdp(std::int32_t rtpPort, const std::string& address = "127.0.0.1") {
        // Offers A-law audio as payload 8 and telephone events as 101. SdpPort reads the port
        // back: Sdp(40000) gives 40000.
        return "v=0\r\no=station 1 1 IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address + "\r\nt=0 0\r\nm=audio " +
               std::to_string(rtpPort) + " RTP/AVP 8 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
    }
    // Delivers a datagram to the seat as the console's routing would. Without a port it
    // comes from the station the seat sent the dialog's requests to.
    void Deliver(const std::string& text, const std::string& fromIp = "127.0.0.1", std::int32_t fromPort = -1) {
        if (fromPort < 0) fromPort = StationPortOf(HeaderOf(text, "Call-ID"));
        auto event = std::make_unique<CallSessionEventData>();
        // Looks for "SIP/2.0" at position 0 only, since a request also has it, at the end of its
        // first line.
        event->SetEventType(text.rfind("SIP/2.0", 0) == 0 ? RecvSipResponseEvent : RecvSipRequestEvent);
        event->SetKey(HeaderOf(text, "Call-ID"));
        event->SetRemoteIp(fromIp);
        event->SetRemotePort(fromPort);
        event->SetMessage(text);
        seat_->DispatchNewMem(std::move(event));
        Run();
    }
    // The port the seat's requests with this Call-ID went to (5070 when none did).
    std::int32_t StationPortOf(const std::string& callId) const {
        for (const SentSip& s : host_.Sent()) {
            // Responses are skipped because they go to whoever sent the request, which need not be
            // the station's own port.
            if (s.Method() != "SIP/2.0" && HeaderOf(s.Text, "Call-ID") == callId) return s.Port;
        }
        return 5070;
    }
    // The INVITE sent to the station at `port`; fails the test when there is none.
    SentSip InviteTo(std::int32_t port) const {
        // Returns the earliest match, so a later INVITE to the same port within the dialog is not
        // found here.
        for (const SentSip& s : host_.SentOf("INVITE")) {
            if (s.Port == port) return s;
        }
        // Marks the test as failed without stopping it; the caller carries on with an empty
        // message.
        ADD_FAILURE() << "no INVITE to port " << port;
        return {};
    }
    void Connect(std::int32_t port, std::int32_t rtpPort) {
        // The tag is made from the port, "st5071" for 5071, so each station's dialog gets its own.
        Deliver(Answer(InviteTo(port), 200, "OK", "st" + std::to_string(port), Sdp(rtpPort)));
    }
    bool SeatIdle() const { return seat_->IsIdle(kLegs); }
    // The seat's event lines so far.
    std::string EventLines() const { return eventLines_.Text(); }

    // Declared before useClock_ and zone_, which take it by reference as they are built; members
    // are destroyed in reverse, so it also outlives them.
    platform::ManualClock clock_;
    platform::ScopedClockOverride useClock_{clock_};
    ZoneTimeData zone_{clock_};
    MiscellaneousInfo settings_;
    AudioInformation audio_;
    SharedPbxInfo pbx_;
    ReportErrorThread errors_;
    // The event lines go to the debug output, which this keeps.
    ErrorCapture eventLines_;
    ReportEventInfo eventInfo_;
    ReportEventThread events_;
    SipTimer timerA_;
    SipTimer progress_;
    SipTimer speakerConn_;
    SipTimer microphone_;
    CommonTimerA digit_;
    RecordingSeatHost host_;
    // Raised by the seat after each event it handled.
    platform::ChangeNotice handled_;
    // Optional because it can be built only once the base SetUp has provided the database.
    std::optional<PendingRecords> records_;
    std::unique_ptr<CallSession> seat_;
};

}  // namespace orvanta::test
