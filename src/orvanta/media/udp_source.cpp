/*
 * Owns one UDP socket from binding to closing, delivers its datagrams to callbacks and sends from
 * other threads. Receiving runs either on the object's own thread or on a shared poller, and Start
 * and Close branch on that choice. The descriptor is published in an atomic for senders, while
 * socketLock_ guards its set-up and hand-over. Senders hold sendLock_ shared during a send, and
 * closing takes it exclusively. Where both locks are needed, socketLock_ is taken first.
 */
#include "orvanta/media/udp_source.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "orvanta/media/media_socket_poller.h"
#include "orvanta/runtime/reports.h"
#include "platform/socket_util.h"
#include "platform/system_log.h"

namespace orvanta {
namespace {

void DebugError(const char* what, int error) { platform::WriteStandardErrorLine(what + platform::SystemErrorText(error)); }

constexpr std::uint64_t kRemoteSet = std::uint64_t{1} << 48;

}  // namespace

UDPSource::UDPSource() { platform::RaiseOpenFileLimit(); }

// The receive thread or poller uses this object's members, so it must be done with them before
// they are destroyed. In thread mode a descriptor can still be open when the thread ended by
// itself or had already finished when Close(false) came; it is released here.
UDPSource::~UDPSource() {
    if (Poller != nullptr) {
        Close(true);
        return;
    }
    if (Started() && !Finished()) Close(true);
    std::lock_guard lock(socketLock_);
    if (fd_ >= 0 && !closeByThread_) {
        const std::unique_lock senders(sendLock_);
        ::close(fd_);
        fd_ = -1;
    }
}

// Called with socketLock_ held, so a waiter cannot check the state and then miss the notification.
// All are woken because a second Close may wait on the same condition.
void UDPSource::MarkSetUp(SetUp state) {
    setUp_ = state;
    stateChanged_.notify_all();
}

// The predicate covers a set-up that finished before the call as well as spurious wake-ups. On a
// source that was never started this waits the full time and returns false.
bool UDPSource::WaitForSocket(std::int64_t timeoutMs) {
    std::unique_lock lock(socketLock_);
    stateChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return setUp_ != SetUp::Pending; });
    return setUp_ == SetUp::Ready;
}

// Returns a bound descriptor or -1, and closes what it opened on failure. Only creating and
// binding can fail the set-up; a refused buffer size or type of service is logged and the socket
// is used anyway.
int UDPSource::OpenSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DebugError("socket err:", errno);
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(LocalPort);
    const auto address = platform::InetAddr(LocalIp.empty() ? "0.0.0.0" : LocalIp);
    local.sin_addr.s_addr = address ? *address : INADDR_NONE;
    // An address that does not convert skips the bind, so errno would be stale; a fixed error
    // number is logged in its place.
    if (!address || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        DebugError("bind err:", address ? errno : EADDRNOTAVAIL);
        ::close(fd);
        return -1;
    }
    const int size = BufferSize;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) DebugError("setsockopt SO_RCVBUF err:", errno);
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) DebugError("setsockopt SO_SNDBUF err:", errno);
    if (TosBitsA != 0 || TosBitsB != 0) {
        // Both settings are merged before masking: 0xB8 and 0x03 give 0xBB, and the mask leaves
        // 0xB8.
        const int tos = (TosBitsA | TosBitsB) & DscpMask;
        if (::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0) DebugError("setsockopt IP_TOS err:", errno);
    }
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        BoundPort.store(ntohs(bound.sin_port), std::memory_order_release);
    }
    return fd;
}

bool UDPSource::CreateSocket() {
    std::lock_guard lock(socketLock_);
    // Close sets the terminate flag under this same lock, so a Close that comes first leaves no
    // new socket behind and the set-up counts as failed.
    const int fd = Terminated() ? -1 : OpenSocket();
    if (fd >= 0 && Poller != nullptr) {
        pollerHandle_ = Poller->Add(fd, this, GetSweptReceive());
        if (pollerHandle_ < 0) {
            DebugError("epoll_ctl err:", errno);
            ::close(fd);
            MarkSetUp(SetUp::Failed);
            return false;
        }
    }
    if (fd < 0) {
        MarkSetUp(SetUp::Failed);
        return false;
    }
    fd_ = fd;
    // Published last, after binding and any registration. A thread that reads this descriptor
    // through GetSocket also sees the bound port stored before it.
    Socket.store(fd, std::memory_order_release);
    MarkSetUp(SetUp::Ready);
    return true;
}

// With a poller, a repeated Start does nothing. The lock is released before CreateSocket, which
// takes the same non-recursive mutex itself.
void UDPSource::Start() {
    if (Poller == nullptr) {
        Thread::Start();
        return;
    }
    {
        std::lock_guard lock(socketLock_);
        if (pollerStarted_) return;
        pollerStarted_ = true;
    }
    CreateSocket();
}

void UDPSource::SetSweptReceive(bool swept) {
    // Under the lock, so that a registration in progress sees either the new value or
    // this call's move.
    std::lock_guard lock(socketLock_);
    if (SweptReceive.exchange(swept, std::memory_order_relaxed) == swept) return;
    // Before registration there is no handle to move; CreateSocket then passes the stored flag to
    // the poller.
    if (Poller != nullptr && pollerHandle_ >= 0) Poller->SetSwept(pollerHandle_, swept);
}

void UDPSource::DeliverDatagram(std::string_view ip, std::uint16_t port, const std::uint8_t* data,
                                std::int32_t length) {
    try {
        ReceivedCount.fetch_add(1, std::memory_order_release);
        if (!GetReceiveEnabled()) return;
        if (OnReceive) OnReceive(ip, port, data, length);
        // Enabled is read again because the first callback may have switched receiving off. If
        // that callback throws, this one is skipped for the datagram.
        if (GetReceiveEnabled() && OnReceiveWithId) OnReceiveWithId(Id, ip, port, data, length);
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "UDPSource::Execute", __LINE__, e.what());
    }
}

void UDPSource::ReceiveLoop(int fd) {
    // One buffer serves all receives, so a callback that needs the bytes later must copy them.
    std::uint8_t buffer[MaxDatagram];
    while (!Terminated()) {
        try {
            platform::DatagramSource from;
            const long received = platform::ReceiveDatagram(fd, buffer, sizeof buffer, from);
            // Failed and empty receives, and datagrams over 2048 bytes, are skipped.
            if (Terminated() || received <= 0) continue;
            DeliverDatagram(from.Ip, from.Port, buffer, static_cast<std::int32_t>(received));
        } catch (const std::exception& e) {
            ReportError(ErrorReport, "UDPSource::Execute", __LINE__, e.what());
        }
    }
}

void UDPSource::Execute() {
    try {
        if (!CreateSocket()) return;
        // Reading fd_ without the lock works because, in thread mode, Close changes it only after
        // waiting for this thread.
        ReceiveLoop(fd_);
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "UDPSource::Execute", __LINE__, e.what());
    }
    std::lock_guard lock(socketLock_);
    // Only a Close without waiting hands the descriptor to this thread; otherwise it stays open
    // for the waiting Close or the destructor.
    if (closeByThread_ && fd_ >= 0) {
        const std::unique_lock senders(sendLock_);
        ::close(fd_);
        fd_ = -1;
    }
}

// Works in a strict order: stop new sends, claim the handle and descriptor, unregister, wait out
// running sends, close, then report done. Closing before unregistering could let the number be
// reused while the poller still holds it.
std::int32_t UDPSource::CloseOnPoller() {
    std::int64_t handle;
    int fd;
    {
        std::unique_lock lock(socketLock_);
        Terminate();
        Socket.store(-1, std::memory_order_release);
        if (closing_ != Closing::Open) {
            // A second Close returns only when the first is done, unless it comes from this
            // socket's own callback, which the first is waiting for.
            if (!Poller->IsPollerThread()) stateChanged_.wait(lock, [this] { return closing_ == Closing::Done; });
            return 0;
        }
        closing_ = Closing::InProgress;
        // Taking both values and leaving -1 means a later SetSweptReceive finds no registration to
        // change.
        handle = std::exchange(pollerHandle_, -1);
        fd = std::exchange(fd_, -1);
    }
    // Not under the lock: a callback in progress may itself take it.
    Poller->Remove(handle);
    if (fd >= 0) {
        const std::unique_lock senders(sendLock_);
        ::close(fd);
    }
    std::lock_guard lock(socketLock_);
    closing_ = Closing::Done;
    stateChanged_.notify_all();
    return 0;
}

std::int32_t UDPSource::Close(bool wait) {
    try {
        if (Poller != nullptr) return CloseOnPoller();
        // Stays 0 when there is no socket. ENOTCONN also counts as success, since Linux reports it
        // for an unconnected UDP socket although the blocked receive is woken.
        int result = 0;
        {
            std::lock_guard lock(socketLock_);
            Terminate();
            Socket.store(-1, std::memory_order_release);
            // Decided anew by each call under the lock: a Close(true) after a Close(false) takes
            // the descriptor back if the thread has not released it yet.
            closeByThread_ = !wait && Started() && !Finished();
            // Shutting the receiving side wakes the blocked receive at once.
            if (fd_ >= 0) result = ::shutdown(fd_, SHUT_RD) == 0 || errno == ENOTCONN ? 0 : -1;
        }
        if (!wait) return result;
        // Waited for without socketLock_, because the thread needs that lock to finish.
        WaitFor();
        std::lock_guard lock(socketLock_);
        if (fd_ >= 0) {
            // No send still uses the descriptor, and none starts on it: its number may
            // belong to another socket the moment it is closed.
            const std::unique_lock senders(sendLock_);
            ::close(fd_);
            fd_ = -1;
        }
        return 0;
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "UDPSource::Close", __LINE__, e.what());
        return -1;
    }
}

// The caller holds sendLock_ shared. The address is already in network order, while the port is in
// host order and converted here.
std::int32_t UDPSource::SendToAddress(int fd, std::uint32_t address, std::uint16_t port, const std::uint8_t* data,
                                      std::int32_t length) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = address;
    const ssize_t sent = ::sendto(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                                  reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    // The error of this call, taken before anything else can change errno.
    const int error = errno;
    if (sent < 0) return error;
    if (sent != length) return EMSGSIZE;
    return length;
}

std::int32_t UDPSource::SendTo(const std::string& ip, std::int32_t port, const std::uint8_t* data,
                               std::int32_t length) {
    try {
        if (length < 1) return ResultNoLength;
        // Held while the descriptor is in use: Close cannot close it under this send.
        const std::shared_lock senders(sendLock_);
        // Read only after the lock is held; a descriptor fetched earlier could be closed, and its
        // number reused, before the send. The order of the checks decides the result: a bad
        // address is reported even while sending is disabled.
        const int fd = GetSocket();
        if (fd == -1) return -1;
        const auto address = platform::InetAddr(ip);
        if (!address || port < 1 || port > 65535) return ResultBadAddress;
        if (!GetSendEnabled()) return 0;
        return SendToAddress(fd, *address, static_cast<std::uint16_t>(port), data, length);
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "UDPSource::SendTo", __LINE__, e.what());
        return -1;
    }
}

bool UDPSource::SetRemote(std::string_view ip, std::int32_t port) {
    const auto address = platform::InetAddr(ip);
    if (!address || port < 1 || port > 65535) {
        ClearRemote();
        return false;
    }
    // The port is widened before the shift, and the range check keeps it within 16 bits, clear of
    // the flag. Port 4000 (0x0FA0) makes the upper half 0x00010FA0. Relaxed order is enough since
    // the whole destination travels in one value.
    Remote.store(kRemoteSet | (std::uint64_t(port) << 32) | *address, std::memory_order_relaxed);
    return true;
}

std::int32_t UDPSource::SendToRemote(const std::uint8_t* data, std::int32_t length) {
    if (length < 1) return ResultNoLength;
    const std::shared_lock senders(sendLock_);
    const int fd = GetSocket();
    if (fd == -1) return -1;
    const std::uint64_t remote = Remote.load(std::memory_order_relaxed);
    if ((remote & kRemoteSet) == 0) return ResultBadAddress;
    if (!GetSendEnabled()) return 0;
    // The narrowing casts unpack the value: the first keeps the address, the second drops the
    // flag, so an upper half of 0x00010FA0 gives port 4000 again.
    return SendToAddress(fd, static_cast<std::uint32_t>(remote), static_cast<std::uint16_t>(remote >> 32), data, length);
}

}  // namespace orvanta
