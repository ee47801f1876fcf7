// UDPSource: one media socket per RTP stream. The seat sets it up and starts it; the
// socket is created and bound and each datagram is delivered to the leg's callback while
// receiving is enabled. Sends come from other threads (the seat, the players, other legs'
// receive callbacks) without a lock.
//
// Two ways of receiving, the same interface: by default the source has its own receive
// thread, which creates the socket and blocks in a receive; with SetPoller, Start creates
// and binds the socket at once on the caller's thread and registers it with the poller,
// whose thread runs the callbacks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/thread.h"

namespace orvanta {

class MediaSocketPoller;
class ReportErrorThread;
class ReportEventThread;
class ReportWarningThread;

class UDPSource final : public platform::Thread {
public:
    static constexpr std::int32_t MaxDatagram = 2048;
    static constexpr int BufferSize = 20480;
    // SendTo results besides the sent length.
    static constexpr std::int32_t ResultNoLength = 10040;
    static constexpr std::int32_t ResultBadAddress = 11004;
    // Only the DSCP part of the type-of-service byte is ever set: the two low ECN bits
    // would mark every packet "congestion experienced".
    static constexpr int DscpMask = 0xFC;

    // (sender's dotted address, sender's port, bytes valid during the call, length)
    using ReceiveCallback =
        std::function<void(std::string_view ip, std::int32_t port, const std::uint8_t* data, std::int32_t length)>;
    // The same with the leg id first.
    using ReceiveWithIdCallback = std::function<void(std::int32_t id, std::string_view ip, std::int32_t port,
                                                     const std::uint8_t* data, std::int32_t length)>;

    UDPSource();
    // Closes the socket and waits for the thread.
    ~UDPSource() override;

    // Set-up, before Start.
    void SetLocalPort(std::uint16_t port) { LocalPort = port; }
    void SetLocalIp(const std::string& ip) { LocalIp = ip; }
    void SetTosBits(std::uint8_t a, std::uint8_t b) {
        TosBitsA = a;
        TosBitsB = b;
    }
    void SetId(std::int32_t id) { Id = id; }
    void SetOnReceive(ReceiveCallback callback) { OnReceive = std::move(callback); }
    void SetOnReceiveWithId(ReceiveWithIdCallback callback) { OnReceiveWithId = std::move(callback); }
    void SetReports(ReportErrorThread* error, ReportWarningThread* warning, ReportEventThread* event) {
        ErrorReport = error;
        WarningReport = warning;
        EventReport = event;
    }
    // Served by the poller instead of a thread of its own; the poller must outlive the
    // source (or at least its Close).
    void SetPoller(MediaSocketPoller* poller) { Poller = poller; }
    // With a poller, any thread (this source's callback included), before or after
    // Start: the datagrams are taken in the poller's periodic sweep instead of as they
    // arrive (for a stream whose datagrams only keep counters); every one still reaches
    // the callbacks. Without a poller it changes nothing.
    void SetSweptReceive(bool swept);
    bool GetSweptReceive() const { return SweptReceive.load(std::memory_order_relaxed); }

    // Starts the receive thread; with a poller, sets up the socket and registers it
    // (WaitForSocket then answers at once).
    void Start();

    // Any thread.
    void SetReceiveEnabled(bool value) { ReceiveEnabled.store(value, std::memory_order_relaxed); }
    bool GetReceiveEnabled() const { return ReceiveEnabled.load(std::memory_order_relaxed); }
    void SetSendEnabled(bool value) { SendEnabled.store(value, std::memory_order_relaxed); }
    bool GetSendEnabled() const { return SendEnabled.load(std::memory_order_relaxed); }
    // The socket descriptor, -1 before set-up, after a failed set-up and after Close.
    int GetSocket() const { return Socket.load(std::memory_order_acquire); }
    std::int32_t GetId() const { return Id; }
    // Datagrams read so far, delivered or not (receiving disabled).
    std::uint64_t GetReceivedCount() const { return ReceivedCount.load(std::memory_order_acquire); }
    // The bound port (the kernel's choice when LocalPort was 0); 0 before set-up.
    std::uint16_t GetBoundPort() const { return BoundPort.load(std::memory_order_acquire); }

    // length when sent; 10040 for no data, -1 without socket, 11004 for a bad address or
    // port, 0 while sending is disabled, else the error number of this failed send. Any
    // thread; a Close meanwhile waits for the send, never closes its descriptor under it.
    std::int32_t SendTo(const std::string& ip, std::int32_t port, const std::uint8_t* data, std::int32_t length);

    // The leg's RTP destination, kept as one atomic value so that the frame senders on
    // other threads neither parse the address text per send nor read a half-written one.
    // Any thread. A bad address or port clears it and returns false.
    bool SetRemote(std::string_view ip, std::int32_t port);
    void ClearRemote() { Remote.store(0, std::memory_order_relaxed); }
    // SendTo to the cached destination: the same results, 11004 when none is set.
    std::int32_t SendToRemote(const std::uint8_t* data, std::int32_t length);

    // Ends the thread. With wait, waits for it and releases the socket; without, the
    // thread releases the socket as it ends. 0 on success.
    // With a poller both forms remove the socket from the poller, wait for a callback of
    // it in progress (unless that callback is the caller) and release the socket: no
    // callback of it starts after Close returns.
    // Either way the caller must not hold a lock that the callbacks take.
    std::int32_t Close(bool wait);

    // Waits until the socket is set up: true when it is ready, false when set-up failed
    // or the time ran out.
    bool WaitForSocket(std::int64_t timeoutMs);

protected:
    void Execute() override;

private:
    friend class MediaSocketPoller;
    enum class SetUp { Pending, Ready, Failed };
    enum class Closing { Open, InProgress, Done };

    bool CreateSocket();
    int OpenSocket();
    void ReceiveLoop(int fd);
    void MarkSetUp(SetUp state);
    std::int32_t CloseOnPoller();
    std::int32_t SendToAddress(int fd, std::uint32_t address, std::uint16_t port, const std::uint8_t* data,
                               std::int32_t length);
    // One received datagram to the callbacks; a failing callback is reported and the
    // receiving goes on. Receive thread or poller thread.
    void DeliverDatagram(std::string_view ip, std::uint16_t port, const std::uint8_t* data, std::int32_t length);

    ReceiveCallback OnReceive;
    ReceiveWithIdCallback OnReceiveWithId;
    std::atomic<int> Socket{-1};
    std::uint16_t LocalPort = 0;
    std::string LocalIp;
    std::uint8_t TosBitsA = 0;
    std::uint8_t TosBitsB = 0;
    std::int32_t Id = -1;
    ReportErrorThread* ErrorReport = nullptr;
    ReportWarningThread* WarningReport = nullptr;
    ReportEventThread* EventReport = nullptr;
    std::atomic<bool> ReceiveEnabled{false};
    std::atomic<bool> SendEnabled{false};
    std::atomic<std::uint16_t> BoundPort{0};
    MediaSocketPoller* Poller = nullptr;
    std::atomic<bool> SweptReceive{false};
    // Cached destination: bit 48 set when present, the port in bits 32-47, the IPv4
    // address (network order) in bits 0-31.
    std::atomic<std::uint64_t> Remote{0};
    std::atomic<std::uint64_t> ReceivedCount{0};

    // Guards the descriptor's life between the thread (or Start) and Close.
    std::mutex socketLock_;
    // Shared by the sends; Close takes it alone to close the descriptor.
    std::shared_mutex sendLock_;
    std::condition_variable stateChanged_;
    SetUp setUp_ = SetUp::Pending;
    int fd_ = -1;
    bool closeByThread_ = false;
    // Poller mode: the registration, and Close's progress so that a second Close waits
    // for the first.
    std::int64_t pollerHandle_ = -1;
    bool pollerStarted_ = false;
    Closing closing_ = Closing::Open;
};

}  // namespace orvanta
