// The speaker's side of a Sonvira call in a test: a speaker record that the scheduler
// calls at a sipp's port, and what the speaker's RTP port receives (the datagrams with
// their arrival times, collected on the socket's own thread, read as PCMA frames).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "orvanta/media/g711.h"
#include "orvanta/registration/peer_support.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira::peers {

struct Packet {
    std::vector<std::uint8_t> Bytes;
    std::chrono::steady_clock::time_point At;
    std::uint16_t Sequence() const { return static_cast<std::uint16_t>(Bytes[2] << 8 | Bytes[3]); }
    std::uint32_t Timestamp() const {
        return static_cast<std::uint32_t>(Bytes[4]) << 24 | Bytes[5] << 16 | Bytes[6] << 8 | Bytes[7];
    }
    bool Marker() const { return (Bytes[1] & 0x80) != 0; }
    int Sample(int i) const {
        return orvanta::G711Codec::DecodeSample(Bytes[static_cast<std::size_t>(12 + i)], orvanta::G711Codec::ALaw);
    }
    bool Silent() const {
        for (int i = 0; i < 160; ++i) {
            if (std::abs(Sample(i)) > 8) return false;
        }
        return true;
    }
};

// The speaker's RTP port: collects what arrives on its own thread.
class RtpCollector {
public:
    RtpCollector() : socket_([this](const std::string&, int port, const std::string& text) { Take(port, text); }) {}
    int Port() const { return socket_.Port(); }
    std::vector<Packet> Packets() {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    int ServerPort() {
        std::lock_guard lock(mutex_);
        return from_;
    }
    void Send(int port, const std::string& text) { socket_.Send("127.0.0.1", text, port); }

private:
    void Take(int port, const std::string& text) {
        std::lock_guard lock(mutex_);
        from_ = port;
        packets_.push_back({std::vector<std::uint8_t>(text.begin(), text.end()), std::chrono::steady_clock::now()});
    }
    std::mutex mutex_;
    std::vector<Packet> packets_;
    int from_ = 0;
    orvanta::test::LoopbackSipSocket socket_;
};

// Speaker 0 in group 0, registered at sipp's port `sippPort` and online for `onlineS`
// seconds: the scheduler calls it for a list of group 0.
inline void SpeakerOnlineAt(MusicTables& t, int sippPort, int onlineS) {
    std::lock_guard lock(t.Mutex());
    SpeakerRecord& s = t.Speaker(0);
    s.Used = true;
    t.DeviceSetEnable(s, true);
    s.Alive = true;
    s.Free = true;
    s.Voice = true;
    s.SipReg = true;
    s.GroupMask = 1;
    s.User.Assign("spk");
    s.Uri.Assign("spk@127.0.0.1:" + std::to_string(sippPort));
    s.SipAddress.Ip = htonl(INADDR_LOOPBACK);
    s.SipAddress.Port = static_cast<std::uint16_t>(sippPort);
    s.ExpiryTime = LocalFileTimeNow(t.Clock()) + onlineS * kFileTimeSecond;
}

}  // namespace sonvira::peers
