// UDPSource: one media socket with its own receive thread, one per RTP stream. The seat
// sets it up and starts it; the thread creates and binds the socket and then delivers
// each datagram to the leg's callback while receiving is enabled. Sends come from other
// threads (the seat, the players, other legs' threads) without a lock.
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

    // Ends the thread. With wait, waits for it and releases the socket; without, the
    // thread releases the socket as it ends. 0 on success.
    std::int32_t Close(bool wait);

    // Waits until the thread has set up its socket: true when it is ready, false when
    // set-up failed or the time ran out.
    bool WaitForSocket(std::int64_t timeoutMs);

protected:
    void Execute() override;

private:
    enum class SetUp { Pending, Ready, Failed };

    bool CreateSocket();
    void ReceiveLoop(int fd);
    void MarkSetUp(SetUp state);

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
    std::atomic<std::uint64_t> ReceivedCount{0};

    // Guards the descriptor's life between the thread and Close.
    std::mutex socketLock_;
    // Shared by the sends; Close takes it alone to close the descriptor.
    std::shared_mutex sendLock_;
    std::condition_variable setUpChanged_;
    SetUp setUp_ = SetUp::Pending;
    int fd_ = -1;
    bool closeByThread_ = false;
};

}  // namespace orvanta
