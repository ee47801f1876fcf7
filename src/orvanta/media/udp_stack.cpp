/*
 * Owns one IPv4 UDP socket from creation to close, receives on a thread of its own and sends on
 * the caller's thread through the same descriptor. The local address and port are fixed first,
 * then Bind makes the socket and Open hands it, with a copy of the callback, to the receive
 * thread. That thread takes datagrams in batches and passes them one by one to the callback.
 * Errors caught here become system-log entries, while callers see only false or an unset flag. The
 * receive thread borrows the descriptor, so the socket is closed only after that thread has ended.
 */
#include "orvanta/media/udp_stack.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "orvanta/runtime/digest_mask.h"
#include "orvanta/runtime/helpers.h"
#include "platform/datetime.h"
#include "platform/socket_util.h"
#include "platform/system_log.h"

namespace orvanta {
namespace {

constexpr std::uint16_t kSocketCategory = 100;
constexpr std::uint16_t kExceptionCategory = 999;

std::string NowText() { return platform::DefaultDateTimeText(); }

}  // namespace

// Static, so the receive thread can log without holding a UdpStack. When the system log refuses
// the entry, or building it throws, the failure goes to the debugger trace under the name in
// reporter, which is used for nothing else.
void UdpStack::SendErrorToSysLog(std::string_view timeText, std::string_view functionName, std::int32_t lineNumber,
                                 std::string_view message, std::uint16_t category, std::string_view reporter) {
    try {
        const std::string entry = ErrorLineText(timeText, functionName, lineNumber, message);
        if (!platform::ReportSystemEvent(platform::EventLogType::Error, category, entry)) {
            DebugTrace(timeText, reporter, __LINE__, "Could not report the event.");
        }
    } catch (const std::exception& e) {
        DebugTrace(timeText, reporter, __LINE__, e.what());
    }
}

// The descriptor is borrowed: UdpStack closes it, never this thread. The callback is the thread's
// own const copy, so it can be called without a lock.
HUdpThread::HUdpThread(int socket, UdpReceiveCallback onReceive) : Socket(socket), OnReceive(std::move(onReceive)) {}

void HUdpThread::Execute() {
    try {
        // One byte more than the largest datagram per slot, so each text is always
        // zero-terminated. A burst is taken in one call, not one call per datagram.
        std::vector<std::uint8_t> storage(static_cast<std::size_t>(kBatch) * (MaxDatagram + 1));
        std::uint8_t* buffers[kBatch];
        // Slot i starts at i * 2049, so slot 2 starts at byte 4098. The receive call below is told
        // 2048, which leaves the last byte of each slot free for the terminator.
        for (int i = 0; i < kBatch; ++i) buffers[i] = storage.data() + static_cast<std::size_t>(i) * (MaxDatagram + 1);
        platform::DatagramSource from[kBatch];
        long lengths[kBatch];
        while (!Terminated()) {
            const int count = platform::ReceiveDatagrams(Socket, buffers, MaxDatagram, kBatch, from, lengths);
            // Termination is checked again before each datagram, so a stop waits for one callback
            // at most and drops the rest of the batch. A count of zero or less skips the loop and
            // leads back to the outer check.
            for (int i = 0; i < count && !Terminated(); ++i) {
                // An exception from the callback costs only its own datagram. Without this inner
                // handler it would reach the outer one, which ends the receive loop for good.
                try {
                    // Empty datagrams and those over 2048 bytes are skipped.
                    if (lengths[i] <= 0) continue;
                    // A full datagram of 2048 bytes puts the zero at index 2048, the spare last
                    // byte of its slot.
                    buffers[i][lengths[i]] = 0;
                    if (OnReceive) OnReceive(from[i].Ip, from[i].Port, buffers[i], static_cast<std::int32_t>(lengths[i]));
                } catch (const std::exception& e) {
                    UdpStack::SendErrorToSysLog(NowText(), "HUdpThread::Execute", __LINE__, e.what(),
                                                kExceptionCategory, "HUdpThread::SendErrorToSysLog");
                }
            }
        }
    } catch (const std::exception& e) {
        UdpStack::SendErrorToSysLog(NowText(), "HUdpThread::Execute", __LINE__, e.what(), kExceptionCategory,
                                    "HUdpThread::SendErrorToSysLog");
    }
}

UdpStack::~UdpStack() {
    State = StateClosing;
    if (Thread) {
        Thread->Terminate();
        // Shutting the receiving side wakes the blocked receive at once; the descriptor
        // is closed only after the thread has let go of it.
        ::shutdown(Socket, SHUT_RD);
        // The wait must come before the close. The system may give a closed descriptor number to
        // the next file or socket opened, and a thread still receiving would then read from that
        // one.
        Thread->WaitFor();
        Thread.reset();
    }
    // Also reached without a thread, after a Bind that no Open followed.
    if (Socket >= 0) ::close(Socket);
    Socket = -1;
    State = StateClosed;
}

bool UdpStack::SetLocalIP(const std::string& ip) {
    try {
        // A bound socket that is not receiving yet is in StateOpening, so it is refused here too:
        // the address cannot change once Bind has used it.
        if (State != StateClosed) return false;
        if (ip.empty()) {
            // The address does change here in spite of the false: an empty text puts back the
            // wildcard address, which means all local interfaces.
            LocalIp = "0.0.0.0";
            return false;
        }
        // The conversion serves only as a check here. The text is what is kept, and Bind converts
        // it again.
        if (!platform::InetAddr(ip)) return false;
        LocalIp = ip;
        return true;
    } catch (const std::exception& e) {
        SendErrorToSysLog(NowText(), "UdpStack::SetLocalIP", __LINE__, e.what(), kExceptionCategory);
        return false;
    }
}

// The port takes effect at the next Bind, hence the refusal in any state but closed. Port 0 leaves
// the choice to the kernel.
bool UdpStack::SetLocalPort(std::int32_t port) {
    try {
        if (State != StateClosed) return false;
        LocalPort = port;
        return true;
    } catch (const std::exception& e) {
        SendErrorToSysLog(NowText(), "UdpStack::SetLocalPort", __LINE__, e.what(), kExceptionCategory);
        return false;
    }
}

// Works on a local descriptor and stores it in Socket only at the end, so a failed socket or bind
// call leaves Socket at -1 and Bind can be tried again.
bool UdpStack::Bind() {
    try {
        if (Socket != -1) return false;
        // This state remains after a successful Bind as well, until Open has started the thread.
        State = StateOpening;
        platform::RaiseOpenFileLimit();
        // Close-on-exec keeps the descriptor out of programs started by this process, which would
        // otherwise go on holding the port.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            BindError = errno;
            SendErrorToSysLog(NowText(), "UdpStack::Open", __LINE__,
                              "creates a socket Error CODE:" + std::to_string(errno), kSocketCategory);
            State = StateClosed;
            return false;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<std::uint16_t>(LocalPort));
        const auto address = platform::InetAddr(LocalIp);
        local.sin_addr.s_addr = address ? *address : INADDR_NONE;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            // Taken at once, because the calls that follow may overwrite errno.
            BindError = errno;
            SendErrorToSysLog(NowText(), "UdpStack::Open", __LINE__,
                              "bind a address Error CODE:" + std::to_string(errno), kSocketCategory);
            ::close(fd);
            State = StateClosed;
            return false;
        }
        BindError = 0;
        // Many stations register at once, and floods come in bursts; ask for large buffers
        // beyond the system's default ceiling when allowed (CAP_NET_ADMIN), else take what
        // the ceiling (net.core.rmem_max, wmem_max) gives.
        const int receive = ReceiveBufferSize;
        // The forced option fails without the privilege, and the plain one then takes its place.
        // Neither failure fails the Bind, since a smaller buffer still works.
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receive, sizeof receive) != 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
        }
        const int send = BufferSize;
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &send, sizeof send) != 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
        }
        // Reads back what was really granted. Linux reports double the size set, so the full
        // 8388608 bytes show as 16777216.
        socklen_t granted = sizeof ReceiveBufferBytes;
        if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes, &granted) != 0) ReceiveBufferBytes = 0;
        sockaddr_in bound{};
        socklen_t boundLength = sizeof bound;
        // Asking the socket is the only way to learn the port when LocalPort was 0.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) BoundPort = ntohs(bound.sin_port);
        Socket = fd;
        return true;
    } catch (const std::exception& e) {
        SendErrorToSysLog(NowText(), "UdpStack::Open", __LINE__, e.what(), kExceptionCategory);
        return false;
    }
}

bool UdpStack::Open() {
    try {
        if (Thread) return false;
        // A socket bound earlier is used as it is, so the order Bind, DiscardPending, Open starts
        // receiving without the datagrams that came in before.
        if (Socket == -1 && !Bind()) return false;
        // The callback is copied here, so a later SetOnReceive does not reach the running thread.
        Thread = std::make_unique<HUdpThread>(Socket, OnReceive);
        Thread->Start();
        State = StateOpen;
        return true;
    } catch (const std::exception& e) {
        SendErrorToSysLog(NowText(), "UdpStack::Open", __LINE__, e.what(), kExceptionCategory);
        return false;
    }
}

// Refused while a receive thread exists, because both would take datagrams from the same socket
// and this one would throw away some meant for the callback.
std::size_t UdpStack::DiscardPending() {
    if (Socket == -1 || Thread) return 0;
    // Bounded by the socket's buffer; the cap only guards against a flood that keeps it full.
    constexpr std::size_t kMostDropped = 1u << 16;
    // One byte is enough: a receive on a datagram socket removes the whole datagram, whatever does
    // not fit. An empty datagram gives 0 and counts as dropped, while an empty queue gives -1 at
    // once and ends the loop.
    std::uint8_t scrap[1];
    std::size_t dropped = 0;
    while (dropped < kMostDropped && ::recv(Socket, scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) >= 0) ++dropped;
    return dropped;
}

namespace {

// Digest answers never reach the debugger output readable. One write for the three
// lines, built only when the output goes somewhere: this runs for every datagram the
// system sends.
void WriteSentDebugLines(std::string_view ip, std::int32_t port, std::string_view data) {
    // Checked first, so that with no listener no string is built and no masking is done.
    if (!platform::DebugOutputWanted()) return;
    platform::OutputDebugLines(
        {"Send To Addr: " + std::string(ip) + ":" + std::to_string(port), "Data:", MaskDigestResponses(data)});
}

sockaddr_in RemoteAddress(std::uint32_t address, std::int32_t port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    // The address is already in network byte order and is stored as it is; only the port needs
    // converting.
    remote.sin_addr.s_addr = address;
    return remote;
}

}  // namespace

// Length 0 is allowed, even with null data, and sends an empty datagram. True means the kernel
// took the whole datagram, not that it arrived.
bool UdpStack::SendTo(const std::string& ip, std::int32_t port, const std::uint8_t* data, std::int32_t length) {
    try {
        // A negative length is no datagram: nothing is sent and nothing is claimed sent.
        if (Socket == -1 || ip.empty() || length < 0 || (data == nullptr && length > 0)) return false;
        const auto address = platform::InetAddr(ip);
        if (!address) return false;
        sockaddr_in remote = RemoteAddress(*address, port);
        // No do-not-route flag: Linux honours it, and a PBX behind a router would be
        // unreachable.
        const ssize_t sent = ::sendto(Socket, data, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                                      reinterpret_cast<sockaddr*>(&remote), sizeof remote);
        if (sent < 0 || sent < length) return false;
        WriteSentDebugLines(ip, port, std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(sent)));
        return true;
    } catch (const std::exception& e) {
        SendErrorToSysLog(NowText(), "UdpStack::SendTo", __LINE__, e.what(), kExceptionCategory);
        return false;
    }
}

void UdpStack::SendMany(std::span<const OutgoingDatagram> datagrams, std::vector<bool>& sent) {
    // All flags start false, so entries skipped for a bad address, an early return or an exception
    // read as not sent.
    sent.assign(datagrams.size(), false);
    try {
        if (Socket == -1) return;
        constexpr std::size_t kMost = 64;
        std::size_t at = 0;
        while (at < datagrams.size()) {
            // The message headers point into remotes and io, so these arrays must stay in place
            // until the round's last sendmmsg has returned.
            sockaddr_in remotes[kMost];
            iovec io[kMost];
            mmsghdr messages[kMost];
            std::size_t index[kMost];
            std::size_t count = 0;
            for (; at < datagrams.size() && count < kMost; ++at) {
                const OutgoingDatagram& datagram = datagrams[at];
                const auto address = datagram.Ip.empty() ? std::nullopt : platform::InetAddr(datagram.Ip);
                // A skipped entry takes no message slot, so slots and entries drift apart and
                // index keeps the link. If entry 1 of three has no address, index holds 0 and 2,
                // and the result of message 1 goes to sent[2].
                if (!address) continue;
                remotes[count] = RemoteAddress(*address, datagram.Port);
                // The cast is needed because iovec has no const form; sending only reads the
                // bytes.
                io[count] = iovec{const_cast<char*>(datagram.Data.data()), datagram.Data.size()};
                messages[count] = mmsghdr{};
                messages[count].msg_hdr.msg_name = &remotes[count];
                messages[count].msg_hdr.msg_namelen = sizeof remotes[count];
                messages[count].msg_hdr.msg_iov = &io[count];
                messages[count].msg_hdr.msg_iovlen = 1;
                index[count] = at;
                ++count;
            }
            for (std::size_t done = 0; done < count;) {
                // With five messages of which the third is refused, the first call returns 2, the
                // next fails at the third and steps over it, and the last sends the remaining two.
                const int taken = ::sendmmsg(Socket, messages + done, static_cast<unsigned>(count - done), MSG_NOSIGNAL);
                // The kernel stops at a datagram it refuses: that one is not sent, the
                // rest are tried.
                if (taken <= 0) {
                    ++done;
                    continue;
                }
                for (std::size_t k = done; k < done + static_cast<std::size_t>(taken); ++k) {
                    sent[index[k]] = messages[k].msg_len == io[k].iov_len;
                }
                done += static_cast<std::size_t>(taken);
            }
        }
        // Traced only after every round is out, so building debug text does not delay datagrams
        // still waiting.
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            if (sent[i]) WriteSentDebugLines(datagrams[i].Ip, datagrams[i].Port, datagrams[i].Data);
        }
    } catch (const std::exception& e) {
        SendErrorToSysLog(NowText(), "UdpStack::SendMany", __LINE__, e.what(), kExceptionCategory);
    }
}

}  // namespace orvanta
