// The STUN client: every cycle (about 30 s) it reads [STUN-client], and when enabled asks
// the configured STUN server for the public addresses of the SIP socket and of the RTP
// socket, sending Binding Requests from those sockets; the receive threads of the two
// sockets hand it the answers. What it learns goes into the speaker-table header.
//
// An answer counts only when it comes from the server asked and carries the transaction
// id of a request of this cycle (random, with the tag of the socket that sent it).
//
// Threads: Start and Stop on the owner's thread; the cycle on the client's own thread;
// OnAnswer on the SIP and RTP receive threads.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sonvira/engine/base/worker_thread.h"
#include "sonvira/engine/sip/sip_socket.h"
#include "sonvira/engine/sip/traffic_log.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

struct StunClientTiming {
    int StepMs = 250;     // between two requests
    int Rounds = 10;      // requests per socket and cycle
    int RestMs = 25000;   // after the rounds (and the whole cycle when disabled)
};

class StunClient {
public:
    StunClient(MusicTables& tables, TrafficLogs& logs, DatagramSender& sipSocket, std::string settingsFile,
               StunClientTiming timing = {});
    ~StunClient();
    StunClient(const StunClient&) = delete;
    StunClient& operator=(const StunClient&) = delete;

    void Start();
    void Stop();

    // Whether a datagram may be a STUN answer: 20 bytes at least and the magic cookie in
    // bytes 4..7.
    static bool LooksLikeStun(std::span<const std::uint8_t> datagram);
    // stun_client_on_answer: takes a Binding Response to one of this cycle's requests;
    // false when the datagram is not one.
    bool OnAnswer(std::span<const std::uint8_t> datagram, const Ipv4Address& source);

private:
    enum class Socket { Sip, Rtp };
    using TransactionId = std::array<std::uint8_t, 12>;  // bytes 8..19 of the message

    void Cycle(ThreadControl& control);
    bool Config();
    bool Pause(ThreadControl& control, int ms);
    void SendRequest(Socket socket);

    MusicTables& tables_;
    TrafficLogs& logs_;
    DatagramSender& sipSocket_;
    std::string settingsFile_;
    StunClientTiming timing_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Ipv4Address server_;
    std::vector<TransactionId> sipPending_;
    std::vector<TransactionId> rtpPending_;
    WorkerThread thread_;
};

// The [STUN-client] server used when the settings file names none.
inline constexpr const char* kDefaultStunServer = "stun.l.google.com:19302";

}  // namespace sonvira
