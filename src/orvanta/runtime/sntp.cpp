/*
 * Keeps the machine's clock in step with a time server. A worker thread sleeps until the next
 * look, copies the shared settings and, when LastSync is too old, runs one UDP exchange and moves
 * the clock by the measured offset. Success writes LastSync, which pushes the next due moment
 * forward; failure leaves it alone, so the next look comes a second later. Settings changes and
 * the stop both reach the thread through one wake event, and the settings hold a callback into the
 * thread object until its destructor removes it.
 */
#include "orvanta/runtime/sntp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "orvanta/runtime/reports.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace orvanta {
namespace {

// Seconds from 1900-01-01 (NTP era 0) to 1970-01-01.
constexpr std::int64_t kNtpToUnix = 2208988800LL;
constexpr std::size_t kPacketSize = 48;

std::uint64_t ToNtp(std::int64_t unixNs) {
    const std::int64_t secs = unixNs / 1000000000 + kNtpToUnix;
    // The remainder is below 2^30, so the shift by 32 still fits in 63 bits. Half a second,
    // 500000000, becomes 0x80000000.
    const std::int64_t frac = ((unixNs % 1000000000) << 32) / 1000000000;
    return (static_cast<std::uint64_t>(secs) << 32) | static_cast<std::uint64_t>(frac & 0xFFFFFFFF);
}

std::int64_t FromNtp(std::uint64_t ntp) {
    // Era 0 ends in 2036; timestamps with the top bit clear belong to era 1 (RFC 4330, 3).
    std::int64_t secs = static_cast<std::int64_t>(ntp >> 32);
    // Seconds 0 thus means 2^32 seconds after 1900, which is Unix time 2085978496, in February
    // 2036.
    if ((secs & 0x80000000LL) == 0) secs += 0x100000000LL;
    const std::int64_t frac = static_cast<std::int64_t>(ntp & 0xFFFFFFFF);
    return (secs - kNtpToUnix) * 1000000000 + ((frac * 1000000000) >> 32);
}

// Network byte order, most significant byte first; reading byte by byte needs no alignment of p.
std::uint64_t ReadU64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void WriteU64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

// Owns the descriptor, so every return from the exchange closes it; a copy would close it twice.
class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

SNTP_SETTINGS SharedSntpSettings::Get() const {
    std::lock_guard lock(mutex_);
    return value_;
}

// Once this returns, the previous listener is neither running nor callable. A listener must not
// call back into this object, because Set runs it with the non-recursive mutex held.
void SharedSntpSettings::SetSettingsListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    settingsListener_ = std::move(listener);
}

void SharedSntpSettings::Set(const std::string& server1, const std::string& server2, std::int32_t sync, bool active) {
    std::lock_guard lock(mutex_);
    value_.Server1 = server1;
    value_.Server2 = server2;
    value_.Sync = sync;
    value_.Active = active;
    // Under the lock: the listener is not replaced (its thread not freed) meanwhile.
    if (settingsListener_) settingsListener_();
}

void SharedSntpSettings::SetLastSync(const std::string& text) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = value_.LastSync != text;
        value_.LastSync = text;
    }
    // Raised after the lock is released, so whoever reacts can read the settings without blocking
    // on this call.
    if (changed && lastSyncNotice_ != nullptr) lastSyncNotice_->Raise();
}

namespace {

constexpr std::int64_t kSecondNs = 1000000000;

// LastSync is empty, or older than the period: the current local time minus Sync hours,
// as text, is later than it.
bool LastSyncTooOld(const SNTP_SETTINGS& settings, std::int64_t wallNs) {
    if (settings.LastSync.empty()) return true;
    // Widened before multiplying, so a large Sync cannot overflow 32 bits.
    const std::int64_t dueNs = wallNs - static_cast<std::int64_t>(settings.Sync) * 3600 * kSecondNs;
    // Text order equals time order because the fields run from year to second at fixed width. With
    // Sync 24 and LastSync 2024/05/01 10:00:00, a look at 10:00:00 the next day finds equal texts
    // and is not yet due; one second later it is.
    return settings.LastSync < platform::FormatDateTime(platform::kDateTimePattern, platform::ToLocal(dueNs));
}

}  // namespace

bool SntpSyncDue(const SNTP_SETTINGS& settings, std::int64_t wallNs) {
    return settings.Active && settings.Sync >= 1 && !settings.Server1.empty() && LastSyncTooOld(settings, wallNs);
}

std::int64_t SntpNextLookNs(const SNTP_SETTINGS& settings, std::int64_t wallNs) {
    if (!settings.Active || settings.Sync < 1 || settings.Server1.empty()) return -1;
    if (LastSyncTooOld(settings, wallNs)) return wallNs + kSecondNs;
    const std::int64_t latest = wallNs + 60 * kSecondNs;
    platform::LocalDateTime last;
    if (std::sscanf(settings.LastSync.c_str(), "%4d/%2d/%2d %2d:%2d:%2d", &last.year, &last.month, &last.day,
                    &last.hour, &last.minute, &last.second) != 6) {
        return latest;
    }
    // The first second at which the text of (now - period) passes LastSync.
    const std::int64_t dueNs = platform::FromLocal(last) + (settings.Sync * 3600LL + 1) * kSecondNs;
    if (dueNs <= wallNs) return wallNs + kSecondNs;  // local time folded: the look decides
    // With LastSync 10:00:00 and Sync 1 the due second is 11:00:01. A look at 10:30:00 returns
    // 10:31:00, the one-minute cap; a look at 10:59:30 returns 11:00:01.
    return std::min(dueNs, latest);
}

std::string SharedSntpSettings::GetLastSync() const {
    std::lock_guard lock(mutex_);
    return value_.LastSync;
}

SntpClient::SntpClient(std::string host, int port, int receiveTimeoutMs)
    : host_(std::move(host)), port_(port), timeoutMs_(receiveTimeoutMs) {}

bool SntpClient::Synchronize(platform::ClockSetter& setter, std::string& error) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port_));
    // A dotted IPv4 address is used directly; only other text goes through name resolution, where
    // the first IPv4 result is taken.
    if (inet_pton(AF_INET, host_.c_str(), &server.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host_.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
            throw std::runtime_error("Host not found: " + host_);
        }
        server.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }

    // The code arrives by value, so building the text cannot disturb the errno being reported.
    const auto networkError = [&](const char* step, int code) {
        error = std::string(kNetworkErrorText) + step + " " + host_ + ": " + std::strerror(code);
        return false;
    };
    Socket socket;
    if (socket.fd() < 0) return networkError("socket for", errno);
    // Connecting a UDP socket sends nothing. It limits reception to this server's address and
    // port, and lets ICMP errors surface as errors of later calls.
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        return networkError("connect to", errno);
    }

    const platform::Clock& clock = platform::DefaultClock();
    std::uint8_t request[kPacketSize] = {};
    request[0] = (0 << 6) | (4 << 3) | 3;  // no leap warning, version 4, client
    const std::int64_t t1 = clock.WallNs();
    // Taken right beside t1, so the arrival time can later be expressed as t1 plus elapsed
    // monotonic time.
    const std::int64_t m1 = clock.MonotonicNs();
    const std::uint64_t originate = ToNtp(t1);
    // Bytes 40 to 47 are the transmit timestamp; a server copies them into bytes 24 to 31 of its
    // answer, which ties the answer to this request.
    WriteU64(request + 40, originate);
    if (::send(socket.fd(), request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) {
        return networkError("send to", errno);
    }

    // Wait for the one answer that matches our request; stray datagrams are skipped. The
    // time-out is one deadline on the real monotonic clock, however many stray datagrams
    // arrive before it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd pfd{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return networkError("wait for", errno);
        if (ready == 0) break;
        std::uint8_t reply[128];
        const ssize_t n = ::recv(socket.fd(), reply, sizeof reply, 0);
        if (n < 0) {
            // An ICMP answer (nothing listens there, no route) ends the wait with its reason.
            if (errno == EINTR || errno == EAGAIN) continue;
            return networkError("receive from", errno);
        }
        if (n < static_cast<ssize_t>(kPacketSize)) continue;
        // The first byte packs three fields: 0x24 gives leap 0, version 4 and mode 4, a server's
        // answer.
        const int leap = reply[0] >> 6;
        const int version = (reply[0] >> 3) & 7;
        const int mode = reply[0] & 7;
        const int stratum = reply[1];
        const std::uint64_t echoed = ReadU64(reply + 24);
        const std::uint64_t receiveTs = ReadU64(reply + 32);
        const std::uint64_t transmitTs = ReadU64(reply + 40);
        // Leap 3 and strata outside 1 to 15 mark a server without usable time. Such answers are
        // skipped like stray ones, so if nothing better comes the result is "No answer".
        if (mode != 4 || version < 1 || version > 4 || leap == 3 || stratum < 1 || stratum > 15) continue;
        if (echoed != originate || transmitTs == 0 || receiveTs == 0) continue;

        // Local arrival time from the monotonic clock, so a jump of the wall clock during
        // the exchange cannot bias the offset.
        const std::int64_t t4 = t1 + (clock.MonotonicNs() - m1);
        const std::int64_t t2 = FromNtp(receiveTs);
        const std::int64_t t3 = FromNtp(transmitTs);
        // Averaging both directions cancels equal travel times. With t1 = 100 s, t2 = t3 = 105 s
        // and t4 = 102 s the offset is (5 + 3) / 2 = 4 s.
        const std::int64_t offset = ((t2 - t1) + (t3 - t4)) / 2;
        // The wall clock is read again so that time passed since t1 is included.
        if (setter.SetWallClock(clock.WallNs() + offset, error)) return true;
        error = std::string(kClockErrorText) + error;
        return false;
    }
    error = std::string(kNoAnswerText) + host_;
    return false;
}

SNTPthread::SNTPthread(SharedSntpSettings& settings, platform::ClockSetter& setter)
    : settings_(settings), setter_(setter) {
    settings_.SetSettingsListener([this] { WakeEvent.SetEvent(); });
}

SNTPthread::~SNTPthread() {
    // The thread must have ended before the listener goes; removing the listener then waits for
    // any Set still signalling WakeEvent.
    Stop();
    settings_.SetSettingsListener({});
}

void SNTPthread::Stop() {
    // Terminate comes before the event: a thread woken first could find no stop request and sleep
    // again, without limit when no look is planned.
    Terminate();
    WakeEvent.SetEvent();
    WaitFor();
}

void SNTPthread::ReportFailure(const char* function, std::int32_t line, const std::string& message) {
    if (message == lastFailure_) return;
    lastFailure_ = message;
    ReportError(ErrorReport, function, line, message);
}

bool SNTPthread::Sync(bool primary) {
    // Working on a copy keeps the lock free during the network exchange.
    const SNTP_SETTINGS settings = settings_.Get();
    if (!settings.Active || settings.Sync < 1) return true;
    const std::string& server = primary ? settings.Server1 : settings.Server2;
    // True here means nothing to attempt. An empty Server1 therefore also keeps RunOnce from
    // trying Server2.
    if (server.empty()) return true;
    if (!LastSyncTooOld(settings, platform::DefaultClock().WallNs())) return true;
    const char* function = primary ? "SNTPthread::SyncPrimary" : "SNTPthread::SyncSecondary";
    try {
        SntpClient client(server, serverPort_, timeoutMs_);
        std::string error;
        if (client.Synchronize(setter_, error)) {
            // Read after the clock was set, so LastSync holds the corrected time.
            settings_.SetLastSync(platform::NowText(platform::kDateTimePattern));
            lastFailure_.clear();
            return true;
        }
        // An unanswered request is an ordinary failure; a network error or a clock we may
        // not set is worth a line.
        if (error.rfind(kNoAnswerText, 0) != 0) ReportFailure(function, __LINE__, error);
        return false;
    } catch (const std::exception& e) {
        // An unresolved host name arrives here as an exception and becomes an ordinary failure, so
        // the secondary still gets its turn.
        ReportFailure("SNTPthread::Execute", __LINE__, e.what());
        return false;
    }
}

bool SNTPthread::SyncPrimary() { return Sync(true); }
bool SNTPthread::SyncSecondary() { return Sync(false); }

void SNTPthread::RunOnce() {
    if (!SyncPrimary()) SyncSecondary();
}

void SNTPthread::Execute() {
    const platform::Clock& clock = platform::DefaultClock();
    // The wait runs on the system's wall clock, so a clock set forward ends it.
    const platform::SystemClock systemClock;
    std::int64_t nextLookNs = clock.WallNs() + kSecondNs;
    while (!Terminated()) {
        // A change of the settings wakes the wait at once.
        if (nextLookNs < 0) {
            WakeEvent.WaitFor(-1);
        } else {
            // The remaining time is measured on the default clock and added to the system's: a
            // look 5 s ahead there is waited for until system time plus 5 s.
            WakeEvent.WaitUntilWall(systemClock.WallNs() + (nextLookNs - clock.WallNs()));
        }
        if (Terminated()) break;
        // One failed pass must not end synchronisation for good.
        try {
            RunOnce();
        } catch (const std::exception& e) {
            ReportFailure("SNTPthread::Execute", __LINE__, e.what());
        }
        // Settings are fetched afresh because the pass may have written LastSync. A change made
        // during the pass leaves the event set, so the next wait ends at once.
        nextLookNs = SntpNextLookNs(settings_.Get(), clock.WallNs());
    }
}

}  // namespace orvanta
