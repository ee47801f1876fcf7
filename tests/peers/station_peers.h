// For the broadcast tests against real stations: a sipp process that is a whole set of
// stations (it registers each with digest and then answers, out of any call of its own,
// what the program sends them), a receiver of the stations' RTP that counts the packets
// of each leg by the leg's source port, the sipp message trace read back per station,
// and test tones made by sox. Every socket is on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "loopback_run_time.h"
#include "orvanta/control/run_time_control.h"
#include "peer_fixture.h"

namespace orvanta::peers {

// What one leg's RTP looked like at the receiver.
struct LegRtp {
    std::chrono::steady_clock::time_point First;  // when its first packet was read
    std::uint32_t Packets = 0;
    std::uint32_t Silent = 0;      // 160 bytes of A-law silence (0xD5): the null sound card
    std::vector<std::chrono::steady_clock::time_point> SilentAt;  // when each silent one was read
    std::uint32_t NotPcma20 = 0;   // payload type other than 8, or not 160 bytes
    // When each packet was read, with its RTP timestamp (the sender's own clock, 8 units a
    // millisecond); kept only when the receiver is asked to.
    struct Arrival {
        std::chrono::steady_clock::time_point At;
        std::uint32_t Timestamp = 0;
    };
    std::vector<Arrival> Arrivals;
};

// One UDP socket on 127.0.0.1 that every station's SDP answer names; a thread drains it
// and counts the RTP of each source port (each leg sends from its own media port).
class RtpReceiver {
public:
    explicit RtpReceiver(bool keepArrivals = false) : keepArrivals_(keepArrivals) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Room for several frames of 1,500 legs while the thread is off the processor.
        const int size = 32 * 1024 * 1024;
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot bind the RTP receiver";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Drain(); });
    }
    ~RtpReceiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    RtpReceiver(const RtpReceiver&) = delete;
    RtpReceiver& operator=(const RtpReceiver&) = delete;

    int Port() const { return port_; }
    // Sends from the receiver's socket to 127.0.0.1:`port`: a station's own RTP, from the
    // port its answer named.
    bool SendTo(int port, const std::vector<std::uint8_t>& data) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(data.size());
    }
    // Source port -> what arrived from it.
    std::map<int, LegRtp> Legs() const {
        std::lock_guard lock(mutex_);
        return legs_;
    }
    std::uint64_t Total() const { return total_.load(); }
    // When every leg has had a silent packet read at `since` or later, the latest of those
    // first packets.
    std::optional<std::chrono::steady_clock::time_point> SilentEverywhereSince(
        std::chrono::steady_clock::time_point since, std::size_t legCount) const {
        std::lock_guard lock(mutex_);
        if (legs_.size() < legCount) return std::nullopt;
        std::chrono::steady_clock::time_point latest = since;
        for (const auto& [port, leg] : legs_) {
            const auto first = std::lower_bound(leg.SilentAt.begin(), leg.SilentAt.end(), since);
            if (first == leg.SilentAt.end()) return std::nullopt;
            latest = std::max(latest, *first);
        }
        return latest;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        legs_.clear();
    }
    // Waits until nothing has arrived for `quietMs`.
    void WaitQuiet(int quietMs, int timeoutMs) const {
        std::uint64_t last = Total();
        auto since = std::chrono::steady_clock::now();
        const auto deadline = since + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::uint64_t now = Total();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(quietMs)) {
                return;
            }
        }
    }

private:
    void Drain() {
        constexpr int kBatch = 64;
        std::vector<std::array<std::uint8_t, 2048>> buffers(kBatch);
        std::vector<sockaddr_in> from(kBatch);
        std::vector<iovec> vectors(kBatch);
        std::vector<mmsghdr> messages(kBatch);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            for (int i = 0; i < kBatch; ++i) {
                vectors[i] = {buffers[i].data(), buffers[i].size()};
                messages[i] = {};
                messages[i].msg_hdr.msg_iov = &vectors[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_name = &from[i];
                messages[i].msg_hdr.msg_namelen = sizeof from[i];
            }
            const int n = ::recvmmsg(fd_, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0) continue;
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(mutex_);
            for (int i = 0; i < n; ++i) {
                const std::uint8_t* data = buffers[i].data();
                const unsigned length = messages[i].msg_len;
                LegRtp& leg = legs_[ntohs(from[i].sin_port)];
                if (leg.Packets++ == 0) leg.First = now;
                if (keepArrivals_ && length >= 12) {
                    leg.Arrivals.push_back({now, static_cast<std::uint32_t>(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7]});
                }
                const bool pcma20 = length == 172 && data[0] == 0x80 && (data[1] & 0x7F) == 8;
                if (!pcma20) {
                    ++leg.NotPcma20;
                    continue;
                }
                bool silent = true;
                for (unsigned b = 12; b < length && silent; ++b) silent = data[b] == 0xD5;
                if (silent) {
                    ++leg.Silent;
                    leg.SilentAt.push_back(now);
                }
            }
            total_ += static_cast<std::uint64_t>(n);
        }
    }

    const bool keepArrivals_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> total_{0};
    mutable std::mutex mutex_;
    std::map<int, LegRtp> legs_;
    std::thread thread_;
};

// A set of stations in one sipp process: each registers (digest, its account and
// password from the injection file) from the process's one port, and then answers what
// the program sends it with `answerScenario` (a file of tests/peers/scenarios), whose
// SDP answers send the media to `rtpPort` (0 for a scenario that answers no call). The
// registrations start at `registrationsPerSecond`, from `ip` (a loopback address: the
// registrar keeps a bounded number of challenges per address), each for `expires` seconds.
// Each account's password is "pw-<account>" unless `passwords` gives them in order.
class SippStations {
public:
    SippStations(const std::string& folder, int programPort, const std::vector<std::string>& accounts,
                 const std::string& answerScenario, int rtpPort, int registrationsPerSecond = 100,
                 const std::string& ip = "127.0.0.1", int expires = 3600,
                 const std::vector<std::string>& passwords = {})
        : trace_(folder + "/stations-" + std::to_string(++Count()) + ".messages") {
        const std::string tag = trace_.substr(0, trace_.size() - 9);
        std::string csv = "SEQUENTIAL\n";
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            // "pw-<account>" unless the test gives the passwords.
            const std::string password = i < passwords.size() ? passwords[i] : "pw-" + accounts[i];
            csv += accounts[i] + ";" + password + ";" + std::to_string(expires) + "\n";
        }
        test::WriteWholeFile(tag + ".csv", csv);
        const std::string calls = std::to_string(accounts.size());
        port_ = test::FreeUdpPort();
        const std::vector<std::string> argv = {
            kSipp, "127.0.0.1:" + std::to_string(programPort),
            "-sf", kSourceDir + "/tests/peers/scenarios/register_stay.xml",
            "-oocsf", kSourceDir + "/tests/peers/scenarios/" + answerScenario,
            "-inf", tag + ".csv", "-m", calls, "-l", calls, "-r", std::to_string(registrationsPerSecond),
            "-i", ip, "-bind_local", "-p", std::to_string(port_),
            "-ci", "127.0.0.1", "-cp", std::to_string(test::FreeUdpPort()),
            "-mi", ip, "-mp", std::to_string(test::FreeSippMediaPort()),
            "-buff_size", "8388608", "-nostdin", "-trace_msg", "-message_file", trace_, "-trace_err", "-error_file", tag + ".errors",
            "-timeout", "170s"};
        std::vector<std::string> args = argv;
        if (rtpPort > 0) args.insert(args.end(), {"-set", "rtp_port", std::to_string(rtpPort)});
        process_ = std::make_unique<test::PeerProcess>(args, tag + ".out");
    }
    ~SippStations() { process_->Stop(2000); }

    int Port() const { return port_; }
    bool Running() { return process_->Running(); }
    std::string Trace() const { return ReadFile(trace_); }
    // What sipp printed (its screens and errors).
    std::string Output() const {
        const std::string tag = trace_.substr(0, trace_.size() - 9);
        return ReadFile(tag + ".out") + ReadFile(tag + ".errors").substr(0, 4000);
    }

private:
    static int& Count() {
        static int count = 0;
        return count;
    }
    std::string trace_;
    int port_ = 0;
    std::unique_ptr<test::PeerProcess> process_;
};

// The requests that reached the stations, from a sipp message trace: per station (the
// INVITE's request URI user; later requests of its dialog are found by the Call-ID, since
// they go to the Contact of the answer), the methods in order, and the MESSAGE bodies.
struct StationRequests {
    std::map<std::string, std::vector<std::string>> Methods;
    std::map<std::string, std::vector<std::string>> MessageBodies;

    std::size_t Count(const std::string& method) const {
        std::size_t n = 0;
        for (const auto& [user, methods] : Methods) n += static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
        return n;
    }
};

inline StationRequests ReceivedRequests(const std::string& trace) {
    StationRequests requests;
    std::map<std::string, std::string> dialogs;  // Call-ID -> station
    static const std::regex start(R"(message received \[\d+\] bytes :\s*\n+([A-Z]+) sip:([^@ ]+)@)");
    static const std::regex callId(R"(\nCall-ID: *([^\r\n]+))");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), start); it != std::sregex_iterator(); ++it) {
        const std::string method = (*it)[1];
        std::string user = (*it)[2];
        const std::size_t from = static_cast<std::size_t>(it->position(0) + it->length(0));
        const std::size_t head = trace.find("\r\n\r\n", from);
        if (head == std::string::npos) continue;
        std::smatch id;
        const std::string headers = trace.substr(from, head - from);
        if (std::regex_search(headers, id, callId)) {
            if (method == "INVITE") {
                dialogs.emplace(id[1], user);
            } else if (const auto known = dialogs.find(id[1]); known != dialogs.end()) {
                user = known->second;
            }
        }
        requests.Methods[user].push_back(method);
        if (method != "MESSAGE") continue;
        std::size_t end = trace.find_first_of("\r\n", head + 4);
        if (end == std::string::npos) end = trace.size();
        requests.MessageBodies[user].push_back(trace.substr(head + 4, end - (head + 4)));
    }
    return requests;
}

// Waits until the stations' trace shows `count` requests of `method`.
inline bool WaitRequests(const SippStations& stations, const std::string& method, std::size_t count, int timeoutMs) {
    return test::WaitUntil([&] { return ReceivedRequests(stations.Trace()).Count(method) >= count; }, timeoutMs,
                           [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); });
}

// A run time in the test process over the program folder: 127.0.0.1 only, no pauses,
// no kill by name, the clock never set, media ports the kernel picks.
inline RunTimeOptions TestProcessOptions(const std::string& folder, platform::ClockSetter& clockSetter) {
    RunTimeOptions options = LoopbackRunTimeOptions(folder);
    options.Pause = [](std::int64_t) {};
    options.ClockSetter = &clockSetter;
    return options;
}

// Makes the tone of ToneCommand.
inline void MakeTone(const std::string& file, double seconds, int hz) {
    int code = -1;
    test::RunProgram(ToneCommand(file, std::to_string(seconds), std::to_string(hz)), &code);
    ASSERT_EQ(code, 0) << "sox could not make " << file;
}

// The strongest tone of each 100 ms of a 16-bit wave file among `tones`, or 0 where none
// stands out; runs of the same tone collapsed, with their lengths in windows.
inline std::vector<std::pair<int, int>> ToneRuns(const std::string& file, const std::vector<int>& tones) {
    const std::string bytes = ReadFile(file);
    std::vector<std::pair<int, int>> runs;
    const std::size_t fmt = bytes.find("fmt ");
    const std::size_t data = bytes.find("data");
    if (fmt == std::string::npos || data == std::string::npos || bytes.size() < data + 8) return runs;
    const auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8); };
    const unsigned channels = u16(fmt + 10);
    const unsigned rate = u16(fmt + 12) | u16(fmt + 14) << 16;
    const unsigned bits = u16(fmt + 22);
    if (bits != 16 || channels == 0 || rate == 0) return runs;
    std::vector<double> samples;
    for (std::size_t at = data + 8; at + 2 * channels <= bytes.size(); at += 2 * channels) {
        samples.push_back(static_cast<std::int16_t>(u16(at)));
    }
    const std::size_t window = rate / 10;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        double energy = 0;
        for (std::size_t i = 0; i < window; ++i) energy += samples[start + i] * samples[start + i];
        int best = 0;
        double bestPower = 0;
        for (int hz : tones) {
            // Goertzel: the power of one frequency in the window.
            const double w = 2 * M_PI * hz / rate;
            double s1 = 0, s2 = 0;
            for (std::size_t i = 0; i < window; ++i) {
                const double s0 = samples[start + i] + 2 * std::cos(w) * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = (s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / (window * window / 2.0);
            if (power > bestPower) {
                bestPower = power;
                best = hz;
            }
        }
        // The tone carries most of the window's energy, and the window is not silence.
        const double mean = energy / window;
        const int tone = (mean > 1e5 && bestPower > 0.5 * mean) ? best : 0;
        if (!runs.empty() && runs.back().first == tone) {
            ++runs.back().second;
        } else {
            runs.emplace_back(tone, 1);
        }
    }
    return runs;
}

// Packets of 20 ms that the player sends for a converted file of `seconds` (the
// conversion leads it with a tenth of a second of silence).
inline int PacketsOf(double seconds) { return static_cast<int>(std::floor((seconds + 0.1) * 50 + 1e-9)); }

}  // namespace orvanta::peers
