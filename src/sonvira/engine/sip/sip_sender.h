// SipSender: the one thread that sends the server's requests to speakers. Other threads
// post a command with a speaker index (INVITE 1026, BYE to every playing speaker 1027,
// BYE 1028, "[SMUZ]" play 1030 and acknowledgement 1031); the sender builds the request
// from the speaker's record and sends it from the SIP socket to the speaker's SIP
// address. A stop for a speaker whose INVITE is still unanswered sends CANCEL.
//
// Threads: Start and Stop on the window thread; Queue().Post from any thread; the
// requests are built on the sender thread with the table lock held and sent after it is
// released.
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "platform/thread.h"
#include "sonvira/engine/base/message_queue.h"
#include "sonvira/engine/sip/sip_requests.h"
#include "sonvira/engine/sip/sip_socket.h"
#include "sonvira/engine/sip/traffic_log.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

class SipSender final : public platform::Thread {
public:
    SipSender(MusicTables& tables, TrafficLogs& logs, DatagramSender& socket, LocalAddressFinder localAddress);
    ~SipSender() override;

    MessageQueue& Queue() { return queue_; }
    bool Running() const { return running_.load(); }
    // Stop flag, then up to 3 wake-ups 7 ms apart while the thread still runs; then the
    // thread is joined.
    void StopSender();

    // One command, as the thread carries it out (tests call it directly).
    void Handle(const ThreadMessage& message);

protected:
    void Execute() override;

private:
    void SendInvite(int index);
    void SendBye(int index);
    void SendMessage(int index, bool acknowledgement);
    void Send(const Ipv4Address& to, std::size_t length);

    MusicTables& tables_;
    TrafficLogs& logs_;
    DatagramSender& socket_;
    LocalAddressFinder localAddress_;
    MessageQueue queue_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::array<char, 16384> buffer_{};
};

}  // namespace sonvira
