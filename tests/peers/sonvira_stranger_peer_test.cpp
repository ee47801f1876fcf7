// Strangers on the network against the music server's engine (the one build/bin/sonvira
// runs) on 127.0.0.1, with 127.0.0.2-5 standing in for other hosts: their INVITEs and
// status reports leave the known speakers served, and a genuine new speaker still gets
// its record when the table is full; sipp plays the known and the new speakers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sonvira/engine/tables/cfg_files.h"
#include "sonvira_engine_fixture.h"
#include "support/system_log_capture.h"

namespace sonvira::peers {
namespace {

// A UDP socket on another loopback address, counting what comes back by its first line.
class StrangerSocket {
public:
    explicit StrangerSocket(const char* ip) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &address.sin_addr);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot bind a UDP socket on " << ip;
            return;
        }
        ip_ = ip;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Receive(); });
    }
    ~StrangerSocket() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    const std::string& Ip() const { return ip_; }
    int Port() const { return port_; }
    void Send(const std::string& text, int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        answers_.Sent(text);
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    int Count(const std::string& firstLine) {
        std::lock_guard lock(mutex_);
        return counts_[firstLine];
    }

private:
    void Receive() {
        char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            const std::string text(buffer, static_cast<std::size_t>(n));
            mismatches_.Add(answers_.Received(text));
            std::lock_guard lock(mutex_);
            ++counts_[text.substr(0, text.find("\r\n"))];
        }
    }

    int fd_ = -1;
    std::string ip_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, int> counts_;
    testsupport::SipAnswerCheck answers_;
    orvanta::test::AnswerMismatches mismatches_{"a stranger's SIP socket"};
};

std::string Report(const StrangerSocket& from, int serverPort, const std::string& zid, int n) {
    const std::string body = "[PMUZ]zID=" + zid + ";bFree=1;tExpires=60;zName=x;\r\n";
    const std::string self = from.Ip() + ":" + std::to_string(from.Port());
    return "MESSAGE sip:music@127.0.0.1:" + std::to_string(serverPort) + " SIP/2.0\r\nVia: SIP/2.0/UDP " + self +
           ";branch=z9hG4bK-r" + std::to_string(n) + "\r\nFrom: <sip:s" + std::to_string(n) + "@" + self +
           ">;tag=t\r\nTo: <sip:music@127.0.0.1>\r\nCall-ID: r" + std::to_string(n) + "@" + from.Ip() +
           "\r\nCSeq: 1 MESSAGE\r\nContact: <sip:s" + std::to_string(n) + "@" + self +
           ">\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Invite(const StrangerSocket& from, int serverPort, const std::string& user) {
    const std::string self = from.Ip() + ":" + std::to_string(from.Port());
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 " + from.Ip() + "\r\ns=-\r\nc=IN IP4 " + from.Ip() +
                            "\r\nt=0 0\r\nm=audio 4000 RTP/AVP 8\r\n";
    return "INVITE sip:music@127.0.0.1:" + std::to_string(serverPort) + " SIP/2.0\r\nVia: SIP/2.0/UDP " + self +
           ";branch=z9hG4bK-i" + user + "\r\nFrom: <sip:" + user + "@" + self + ">;tag=t\r\nTo: <sip:music@127.0.0.1>\r\n"
           "Call-ID: i" + user + "@" + from.Ip() + "\r\nCSeq: 1 INVITE\r\nContact: <sip:" + user + "@" + self +
           ">\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

class SonviraStrangerPeerTest : public SonviraEnginePeerTest {
protected:
    SippResult Sipp(const std::string& scenario, const std::vector<std::string>& csv, const std::string& outOfCall = {}) {
        SippSpeaker sipp(temp_.path(), scenario, csv, port_, 10, outOfCall);
        return sipp.Wait();
    }
    // The used records' zIDs, and the number of records that only one report made.
    std::vector<std::string> Zids(int* provisional = nullptr) {
        std::lock_guard lock(server_->Tables().Mutex());
        std::vector<std::string> zids;
        if (provisional != nullptr) *provisional = 0;
        for (const SpeakerRecord& s : server_->Tables().Speakers()) {
            if (!s.Used) continue;
            zids.push_back(s.Zid.Str());
            if (provisional != nullptr && s.ProvisionalOrder != 0) ++*provisional;
        }
        return zids;
    }

    testsupport::SystemLogCapture systemLog_;
};

TEST_F(SonviraStrangerPeerTest, StrangersInvitesAndReportsLeaveTheKnownSpeakersServed) {
    // 250 known speakers: the first with a password, the others without.
    constexpr int kKnown = 250;
    std::string cfg = "[info]\ntotal=" + std::to_string(kKnown) + "\n";
    for (int n = 0; n < kKnown; ++n) {
        char section[96];
        std::snprintf(section, sizeof section, "[d%04d]\nused=1\nenable=1\nuser=k%03d\nsid=KNOWN%05d\n", n, n, n);
        cfg += section;
        if (n == 0) cfg += "pass=pw-0\n";
    }
    WriteFile(folder_ + "cfg_device.ini", cfg);
    StartServer();
    // A known speaker without a password reports from 127.0.0.1 (a 251st record).
    ASSERT_EQ(Sipp("sonvira_report.xml", {"spk7;PEER7;Hall;[PMUZ]"}, "sonvira_smuz.xml").ExitCode, 0);
    Ipv4Address peer7;
    {
        std::lock_guard lock(server_->Tables().Mutex());
        peer7 = server_->Tables().DeviceFindByZid("PEER7")->SipAddress;
    }

    StrangerSocket flooder2("127.0.0.2");
    StrangerSocket flooder3("127.0.0.3");
    StrangerSocket impostor("127.0.0.4");
    StrangerSocket caller("127.0.0.5");
    // Two strangers report 300 new speakers each, one takes the known speakers' zIDs, one calls in.
    constexpr int kFlood = 300;
    for (int n = 0; n < kFlood; ++n) {
        flooder2.Send(Report(flooder2, port_, "FLOODB" + std::to_string(n), n), port_);
        flooder3.Send(Report(flooder3, port_, "FLOODC" + std::to_string(n), n), port_);
        // In steps the socket's buffer holds: every report is to be read.
        if (n % 20 == 19) {
            WaitUntil([&] { return flooder2.Count("SIP/2.0 200 OK") > n && flooder3.Count("SIP/2.0 200 OK") > n; }, 5000);
        }
    }
    for (const char* zid : {"PEER7", "KNOWN00000"}) impostor.Send(Report(impostor, port_, zid, 1), port_);
    for (int n = 0; n < 5; ++n) caller.Send(Invite(caller, port_, "intruder" + std::to_string(n)), port_);
    ASSERT_TRUE(WaitUntil([&] {
        return flooder2.Count("SIP/2.0 200 OK") == kFlood && flooder3.Count("SIP/2.0 200 OK") == kFlood &&
               impostor.Count("SIP/2.0 200 OK") == 2 && caller.Count("SIP/2.0 403 Forbidden") == 5;
    }, 10000)) << flooder2.Count("SIP/2.0 200 OK") << " " << flooder3.Count("SIP/2.0 200 OK") << " "
               << caller.Count("SIP/2.0 403 Forbidden");

    // Each flooder made its 8 records (the later ones reclaiming the older once the table
    // was full), the impostor and the caller none, and each flooder's excess is logged once.
    int provisional = 0;
    std::vector<std::string> zids = Zids(&provisional);
    EXPECT_EQ(zids.size(), 256u);
    EXPECT_EQ(provisional, 5) << "every free record went to a stranger, and only those give way";
    for (int n = 0; n < kKnown; ++n) {
        char zid[16];
        std::snprintf(zid, sizeof zid, "KNOWN%05d", n);
        EXPECT_NE(std::find(zids.begin(), zids.end(), zid), zids.end()) << zid;
    }
    EXPECT_EQ(std::count_if(zids.begin(), zids.end(), [](const std::string& z) { return z.rfind("FLOOD", 0) == 0; }), 5);
    EXPECT_EQ(caller.Count("SIP/2.0 200 OK"), 0);
    std::vector<std::string> limitLines;
    for (const std::string& line : systemLog_.Lines()) {
        if (line.rfind("Too many new speakers reported from ", 0) == 0) limitLines.push_back(line.substr(0, 48));
    }
    EXPECT_EQ(limitLines, (std::vector<std::string>{"Too many new speakers reported from 127.0.0.2 po",
                                                    "Too many new speakers reported from 127.0.0.3 po"}));

    // A genuine new speaker still gets its record; its second report confirms it.
    const SippResult fresh = Sipp("sonvira_report.xml", {"new1;NEW01;Lobby;[PMUZ]"}, "sonvira_smuz.xml");
    ASSERT_EQ(fresh.ExitCode, 0) << fresh.Messages;
    std::size_t acks = 0;
    for (std::size_t at = 0; (at = fresh.Messages.find("[SMUZ]zID=NEW01;ack=1;", at)) != std::string::npos; ++at) ++acks;
    EXPECT_EQ(acks, 2u) << fresh.Messages;
    zids = Zids(&provisional);
    EXPECT_NE(std::find(zids.begin(), zids.end(), "NEW01"), zids.end());
    EXPECT_EQ(provisional, 4);

    // The known speakers are served as before: the one without a password kept its
    // address and reports from it, the one with a password registers.
    {
        std::lock_guard lock(server_->Tables().Mutex());
        EXPECT_EQ(server_->Tables().DeviceFindByZid("PEER7")->SipAddress, peer7);
    }
    const SippResult again = Sipp("sonvira_report.xml", {"spk7;PEER7;Hall;[PMUZ]"}, "sonvira_smuz.xml");
    EXPECT_NE(again.Messages.find("[SMUZ]zID=PEER7;ack=1;"), std::string::npos) << again.Messages;
    EXPECT_EQ(Sipp("register.xml", {"k000;pw-0;600"}).ExitCode, 0);

    // What a single report made is not saved with the speakers.
    std::vector<int> rows;
    for (int i = 0; i < kSpeakerCount; ++i) rows.push_back(i);
    {
        std::lock_guard lock(server_->Tables().Mutex());
        device_cfg_save(server_->Tables(), folder_ + "saved.ini", rows);
    }
    const std::string saved = ReadFile(folder_ + "saved.ini");
    EXPECT_EQ(saved.find("sid=FLOOD"), std::string::npos);
    EXPECT_NE(saved.find("sid=NEW01"), std::string::npos);
    EXPECT_NE(saved.find("total=252"), std::string::npos);
}

}  // namespace
}  // namespace sonvira::peers
