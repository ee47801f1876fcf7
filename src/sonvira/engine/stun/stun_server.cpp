/*
 * Runs a STUN service on a worker thread that waits on two UDP sockets and an event counter. Run
 * reads the ports, binds both sockets and calls Loop until the stop flag is set. Loop takes one
 * datagram, has stun_server_process build a StunServerAnswer, then encodes it and sends it from
 * the socket the answer selects. stun_server_process uses no socket or member, so it can be called
 * with just bytes and a source. The worker must end before the event counter is closed.
 * Ipv4Address holds its Ip in network byte order and StunAddress in host order, so crossing
 * between them needs a conversion.
 */
#include "sonvira/engine/stun/stun_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "platform/ini_file.h"
#include "platform/thread.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/tables/settings.h"

namespace sonvira {
namespace {

// Bounds both the received datagram and the encoded answer. Loop drops a datagram of 2047 bytes or
// more.
constexpr std::size_t kDatagramBuffer = 2048;

// A user name in a log line: printable bytes only.
std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\0') break;
        // The cast keeps bytes of 128 and above from counting as negative where char is signed, so
        // UTF-8 text passes unchanged. A tab between two letters becomes a question mark.
        out += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
    }
    return out;
}

// The format needs exactly one %s. The value goes in as its argument, so percent signs in a user
// name stay plain text. snprintf cuts the line at 399 characters.
void Line(const StunLog& log, const char* format, const std::string& value) {
    if (!log) return;
    char line[400];
    std::snprintf(line, sizeof line, format, value.c_str());
    log(line);
}

// A value outside 0..65535, such as 70000, becomes -1. Run treats -1 and 0 alike as not set, so
// its casts to 16 bits lose nothing.
int PortSetting(platform::IniDocument& settings, std::string_view key, std::string_view defaultValue, bool& added) {
    const int value = ini_get_int(settings, "STUN-server", key, defaultValue, -1, added);
    return value >= 0 && value <= 65535 ? value : -1;
}

}  // namespace

int stun_open_port(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // A failed bind closes the socket here, so the caller owns a descriptor only when the result
    // is not negative.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool stun_send(int fd, std::span<const std::uint8_t> bytes, const Ipv4Address& to) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is kept in host order and converted here; Ip is already in network order and is
    // copied as it is.
    address.sin_port = htons(to.Port);
    address.sin_addr.s_addr = to.Ip;
    const ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                               sizeof address);
    return n == static_cast<ssize_t>(bytes.size());
}

bool stun_parse_host_name(std::string_view text, std::uint32_t& address, std::uint16_t& port) {
    std::string host(text);
    // Set before anything can fail, so the port has a value even when the call returns false. The
    // address is written only on success.
    port = 3478;
    if (const std::size_t colon = host.find(':'); colon != std::string::npos) {
        const std::string portText = host.substr(colon + 1);
        host.resize(colon);
        int value = 0;
        // At most nine digits keep the value inside an int. Port text that is empty, zero or holds
        // another character leaves 3478 in place: "host:abc" gives 3478, "host:5000" gives 5000,
        // and "host:80" fails the range check below.
        const bool number = !portText.empty() && portText.size() <= 9 &&
                            portText.find_first_not_of("0123456789") == std::string::npos &&
                            parse_int(value, portText) > 0;
        if (number) {
            if (value < 1024 || value > 65534) return false;
            port = static_cast<std::uint16_t>(value);
        }
    }
    if (host.empty()) return false;
    if (host[0] >= '0' && host[0] <= '9') {
        address = ntohl(ipv4_parse(host));
        return true;
    }
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. The first
    // result is used. The lookup can block, and Run calls this before it opens its sockets.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return true;
}

void stun_make_error_response(const StunMessage& request, std::uint16_t type, int code, const Ipv4Address& source,
                              StunServerAnswer& answer) {
    // Clearing the whole answer also resets Integrity and FromAlternatePort, so an error leaves
    // from the main port without MESSAGE-INTEGRITY.
    answer = StunServerAnswer{};
    answer.Message.Type = type;
    answer.Message.TransactionId = request.TransactionId;
    answer.Message.HasErrorCode = true;
    // STUN carries the code as hundreds and remainder: 433 becomes class 4 and number 33.
    answer.Message.ErrorClass = static_cast<std::uint8_t>(code / 100);
    answer.Message.ErrorNumber = static_cast<std::uint8_t>(code % 100);
    answer.Destination = source;
}

bool stun_server_process(std::span<const std::uint8_t> datagram, const Ipv4Address& source, StunServerAnswer& answer,
                         const StunLog& log) {
    // Logs and returns false, so a refusal is one statement. Where an error response follows, it
    // serves as a plain logger and its result is dropped.
    auto fail = [&](const char* line) {
        if (log) log(line);
        return false;
    };
    if (datagram.size() < kStunHeaderSize) {
        fail("STUN: Bad message");
        return fail("STUN: Request did not parse");
    }
    StunMessage request;
    if (!stun_parse_message(datagram, request, log)) return fail("STUN: Request did not parse");
    if (request.Type == kStunSharedSecretRequest) {
        fail("STUN: Received SharedSecretRequestMsg on udp. send error 433.");
        stun_make_error_response(request, kStunSharedSecretErrorResponse, 433, source, answer);
        return true;
    }
    // Responses are dropped without an answer, so two servers cannot keep answering each other's
    // messages.
    if (request.Type != kStunBindingRequest) return false;
    const std::string user = Printable(request.Username.Value);
    if (request.HasMessageIntegrity) {
        if (!request.Username.Present) {
            fail("STUN: No UserName. Send 432.");
            stun_make_error_response(request, kStunBindingErrorResponse, 432, source, answer);
            return true;
        }
        Line(log, "STUN: Validating username: %s", user);
        // Going through c_str() ends the comparison at the first zero byte, so "test" followed by
        // zero padding still matches.
        if (std::string_view(request.Username.Value.c_str()) == "test") {
            fail("STUN: Validating MessageIntegrity");
            fail("STUN: MessageIntegrity is bad. Sending");
            stun_make_error_response(request, kStunBindingErrorResponse, 403, source, answer);
            return true;
        }
        Line(log, "STUN: Invalid username: %s Send 430.", user);
    }
    answer = StunServerAnswer{};
    StunMessage& response = answer.Message;
    response.Type = kStunBindingResponse;
    response.TransactionId = request.TransactionId;
    // The answer goes to the request's source and names the source: addresses that the
    // request carries would point the answer at someone else.
    answer.Destination = source;
    if (!request.XorOnly) {
        response.MappedAddress.Present = true;
        response.MappedAddress.Port = source.Port;
        response.MappedAddress.Ip = ntohl(source.Ip);
    }
    if (request.Username.Present && !request.Username.Value.empty()) response.Username = request.Username;
    answer.Integrity = request.Username.Present && request.HasMessageIntegrity;
    if (request.Username.Value.size() > 64) {
        response.ReflectedFrom.Present = true;
        response.ReflectedFrom.Port = 0;
        response.ReflectedFrom.Ip = hex_to_u32(request.Username.Value);
    }
    // A change-port request alone (0x2) selects the alternate socket. As soon as the
    // change-address bit is set (0x4 or 0x6), the answer stays on the main port.
    answer.FromAlternatePort = request.HasChangeRequest && (request.ChangeRequest & kStunChangePort) != 0 &&
                               (request.ChangeRequest & kStunChangeIp) == 0;
    return true;
}

// The worker's function captures this object. thread_ is the last member declared, so the fields
// that Run uses are built before it.
StunServer::StunServer(MusicTables& tables, std::string settingsFile)
    : tables_(tables), settingsFile_(std::move(settingsFile)), thread_([this](ThreadControl& c) { Run(c); }) {}

StunServer::~StunServer() {
    // The worker must have ended before the close: Loop polls this descriptor and Stop writes to
    // it, and a closed number can be reused for another file.
    Stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool StunServer::Enable() {
    int enable = 0;
    platform::IniFile(settingsFile_).Update([&](platform::IniDocument& doc) {
        bool added = false;
        enable = ini_get_int(doc, "STUN-server", "enable", "0", 0, added);
        return added;
    });
    if (enable == 0) {
        tables_.EventLine(tables_.Words().StunDisabled);
        return false;
    }
    // Created before the worker starts because Loop polls it from its first round. Non-blocking
    // mode keeps the write in Stop from waiting.
    if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_.StartWorker();
    return true;
}

void StunServer::Stop() {
    // The poll in Loop has no time limit, so the callback ends it by adding one to the event
    // counter. An eventfd accepts nothing shorter than eight bytes, hence the 64-bit value.
    thread_.StopWorker(3, [this] {
        const std::uint64_t one = 1;
        if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
    });
}

void StunServer::Run(ThreadControl& control) {
    int port1 = -1;
    int port2 = -1;
    std::string publicIp;
    platform::IniFile(settingsFile_).Update([&](platform::IniDocument& doc) {
        bool added = false;
        port1 = PortSetting(doc, "port1", "3478", added);
        port2 = PortSetting(doc, "port2", "3479", added);
        publicIp = ini_get_string(doc, "STUN-server", "public-ip", "0.0.0.0", 31, added);
        return added;
    });
    std::uint32_t ip = 0;
    std::uint16_t ignoredPort = 0;
    // The address serves only the event log texts; the sockets are bound to every local address
    // whatever it says. A name that cannot be resolved is therefore shown as zero and does not
    // stop the server.
    if (!stun_parse_host_name(publicIp, ip, ignoredPort)) ip = 0;
    const int own = port1 <= 0 ? 3478 : port1;
    // Without a port2 the alternate is the next port: port1 5000 gives 5001. After 65535 there is
    // no next port, so 3479 is taken.
    const int alternate = port2 <= 0 ? (own + 1 > 65535 ? 3479 : own + 1) : port2;
    const std::string ownText = AddressText(Ipv4Address{htonl(ip), static_cast<std::uint16_t>(own)});
    const std::string alternateText = AddressText(Ipv4Address{htonl(ip), static_cast<std::uint16_t>(alternate)});

    const int mainFd = stun_open_port(static_cast<std::uint16_t>(own));
    if (mainFd < 0) {
        tables_.EventLine(tables_.Words().StunNotOpened, {ownText});
        return;
    }
    tables_.EventLine(tables_.Words().StunOpened, {ownText, std::to_string(mainFd)});
    // The server runs with both sockets or not at all: if this one fails, the main socket is
    // closed again before the thread ends.
    const int alternateFd = stun_open_port(static_cast<std::uint16_t>(alternate));
    if (alternateFd < 0) {
        tables_.EventLine(tables_.Words().StunNotOpened, {alternateText});
        ::close(mainFd);
        return;
    }
    tables_.EventLine(tables_.Words().StunAlternateOpened, {alternateText, std::to_string(alternateFd)});
    // Published only now, so Port() and AlternatePort() stay 0 until both sockets are bound.
    port_ = static_cast<std::uint16_t>(own);
    alternatePort_ = static_cast<std::uint16_t>(alternate);
    tables_.EventLine(tables_.Words().StunStarted, {std::to_string(own), std::to_string(alternate)});
    while (!control.Stop.load()) Loop(control, mainFd, alternateFd);
    ::close(mainFd);
    ::close(alternateFd);
    port_ = 0;
    alternatePort_ = 0;
    platform::SleepMs(20);
}

void StunServer::Loop(ThreadControl& control, int mainFd, int alternateFd) {
    std::array<pollfd, 3> waits{{{mainFd, POLLIN, 0}, {alternateFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}}};
    // Nothing to do means no wake-ups: the stop writes the event counter.
    if (::poll(waits.data(), waits.size(), -1) <= 0 || control.Stop.load()) return;
    // One datagram is taken per call, from the main socket first; one waiting on the alternate
    // socket stays queued for a later round. A wake-up by the event counter alone gives -1.
    const int fd = (waits[0].revents & POLLIN) != 0 ? mainFd : ((waits[1].revents & POLLIN) != 0 ? alternateFd : -1);
    if (fd < 0) return;
    std::array<std::uint8_t, kDatagramBuffer> buffer{};
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                                 &fromLength);
    // MSG_TRUNC makes recvfrom return the datagram's real length even when the buffer is shorter.
    // A datagram of 3000 bytes gives 3000 and is dropped here instead of being parsed in part.
    if (n < 0 || n >= static_cast<ssize_t>(kDatagramBuffer - 1)) return;
    const Ipv4Address source{from.sin_addr.s_addr, ntohs(from.sin_port)};
    StunServerAnswer answer;
    const StunLog log = [this](std::string_view line) { tables_.EventLogText(line); };
    // False also covers well-formed messages that get no answer, such as a Binding Response, so
    // the log line below appears for those too.
    if (!stun_server_process(std::span(buffer.data(), static_cast<std::size_t>(n)), source, answer, log)) {
        tables_.EventLogText("Failed to parse message");
        return;
    }
    std::array<std::uint8_t, kDatagramBuffer> out{};
    const std::size_t length = stun_encode_message(answer.Message, out, answer.Integrity);
    // The encoder returns 0 when the answer does not fit the buffer, and then nothing is sent.
    if (length == 0 || !answer.Destination.Usable()) return;
    stun_send(answer.FromAlternatePort ? alternateFd : mainFd, std::span(out.data(), length), answer.Destination);
}

}  // namespace sonvira
