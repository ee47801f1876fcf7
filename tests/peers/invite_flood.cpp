// A flood of new INVITEs without a body from many loopback addresses, for the peer tests
// and by hand: one socket bound to each address (every 127/8 address is local on Linux),
// the INVITEs spread evenly over the addresses and paced over the run, each with its own
// Call-ID and no To tag, sent once and never acknowledged. The answers are counted.
//
//   orvanta-test-invite-flood <target port> <addresses> <per second> <seconds> [first address]
//
// Sends only to 127.0.0.1; at most 100,000 a second for at most 30 s. At the end it writes
// one line of figures:
//   sent=<n> seconds=<s> rate=<n/s> addresses=<a> answers=<m> refusals415=<k> sendfailures=<f>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Source {
    int Fd = -1;
    std::string Ip;
    int Port = 0;
};

// The address `index` places after `first` (host order), skipping .0 and .255 in the last octet.
std::uint32_t NthAddress(std::uint32_t first, int index) {
    std::uint32_t address = first;
    for (int i = 0; i < index; ++i) {
        ++address;
        while ((address & 0xFF) == 0 || (address & 0xFF) == 0xFF) ++address;
    }
    return address;
}

bool Open(Source& source, std::uint32_t address) {
    source.Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (source.Fd < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    socklen_t length = sizeof local;
    if (::bind(source.Fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(source.Fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return false;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    source.Ip = text;
    source.Port = ntohs(local.sin_port);
    return true;
}

std::string Invite(const Source& from, int targetPort, int index, unsigned long long n) {
    const std::string id = std::to_string(index) + "-" + std::to_string(n);
    const std::string at = from.Ip + ":" + std::to_string(from.Port);
    return "INVITE sip:01@127.0.0.1:" + std::to_string(targetPort) + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " + at + ";branch=z9hG4bK-flood-" + id + ";rport\r\n"
           "From: <sip:stranger@" + from.Ip + ">;tag=f" + id + "\r\n"
           "To: <sip:01@127.0.0.1:" + std::to_string(targetPort) + ">\r\n"
           "Call-ID: flood-" + id + "@" + from.Ip + "\r\n"
           "CSeq: 1 INVITE\r\n"
           "Contact: <sip:stranger@" + at + ">\r\n"
           "Max-Forwards: 70\r\n"
           "Content-Length: 0\r\n\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s <target port> <addresses> <per second> <seconds> [first address]\n", argv[0]);
        return 2;
    }
    const int targetPort = std::atoi(argv[1]);
    const int addresses = std::atoi(argv[2]);
    const double perSecond = std::atof(argv[3]);
    const double seconds = std::atof(argv[4]);
    in_addr first{};
    if (::inet_pton(AF_INET, argc > 5 ? argv[5] : "127.0.16.1", &first) != 1 || (ntohl(first.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "the first address must be a 127/8 address\n");
        return 2;
    }
    if (targetPort <= 0 || targetPort > 65535 || addresses < 1 || addresses > 20000 || perSecond <= 0 ||
        perSecond > 100000 || seconds <= 0 || seconds > 30) {
        std::fprintf(stderr, "out of bounds: port 1-65535, 1-20000 addresses, up to 100000 a second, up to 30 s\n");
        return 2;
    }

    std::vector<Source> sources(static_cast<std::size_t>(addresses));
    for (int i = 0; i < addresses; ++i) {
        if (!Open(sources[static_cast<std::size_t>(i)], NthAddress(ntohl(first.s_addr), i))) {
            std::fprintf(stderr, "cannot bind a socket to address %d: %s\n", i, std::strerror(errno));
            return 1;
        }
    }

    // The answers, counted on their own thread while the flood runs.
    const int poll = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        ::epoll_ctl(poll, EPOLL_CTL_ADD, sources[i].Fd, &event);
    }
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> answers{0};
    std::atomic<unsigned long long> refusals415{0};
    std::thread counter([&] {
        std::vector<epoll_event> ready(256);
        char buffer[2048];
        while (!stop) {
            const int n = ::epoll_wait(poll, ready.data(), static_cast<int>(ready.size()), 100);
            for (int k = 0; k < n; ++k) {
                const int fd = sources[ready[static_cast<std::size_t>(k)].data.u64].Fd;
                for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                    ++answers;
                    if (got >= 11 && std::memcmp(buffer, "SIP/2.0 415", 11) == 0) ++refusals415;
                }
            }
        }
    });

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(targetPort));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned long long total = static_cast<unsigned long long>(perSecond * seconds);
    unsigned long long sent = 0;
    unsigned long long failures = 0;
    const Clock::time_point start = Clock::now();
    for (unsigned long long n = 0; n < total;) {
        // Whatever is due by now, the addresses taken in turn.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const unsigned long long due = std::min(total, static_cast<unsigned long long>(elapsed * perSecond) + 1);
        for (; n < due; ++n) {
            const int index = static_cast<int>(n % sources.size());
            const Source& from = sources[static_cast<std::size_t>(index)];
            const std::string text = Invite(from, targetPort, index, n / sources.size());
            if (::sendto(from.Fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target) ==
                static_cast<ssize_t>(text.size())) {
                ++sent;
            } else {
                ++failures;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    // The last answers are on their way.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    stop = true;
    counter.join();
    std::printf("sent=%llu seconds=%.3f rate=%.0f addresses=%d answers=%llu refusals415=%llu sendfailures=%llu\n",
                sent, took, sent / took, addresses, answers.load(), refusals415.load(), failures);
    std::fflush(stdout);
    for (Source& source : sources) ::close(source.Fd);
    ::close(poll);
    return 0;
}
