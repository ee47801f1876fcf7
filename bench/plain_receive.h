// The references' own datagram reading: up to 16 datagrams of a socket in one recvmmsg,
// into buffers set up once, and sockets on 127.0.0.1 served by one epoll thread of their
// own. Nothing of the program.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace orvanta::bench {

class ReceiveBatch {
public:
    static constexpr int kSize = 16;

    ReceiveBatch() {
        for (int i = 0; i < kSize; ++i) {
            vectors_[i] = {buffers_[i].data(), buffers_[i].size()};
            messages_[i].msg_hdr.msg_iov = &vectors_[i];
            messages_[i].msg_hdr.msg_iovlen = 1;
        }
    }
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    // What `fd` holds, up to kSize datagrams, without waiting: how many (0 for none).
    int Take(int fd) {
        const int got = ::recvmmsg(fd, messages_.data(), kSize, MSG_DONTWAIT, nullptr);
        return got > 0 ? got : 0;
    }

private:
    std::array<std::array<std::uint8_t, 2048>, kSize> buffers_{};
    std::array<iovec, kSize> vectors_{};
    std::array<mmsghdr, kSize> messages_{};
};

// A UDP socket on 127.0.0.1 at a port of the kernel's choice (socket `flags` beside
// SOCK_CLOEXEC); its port in `port`.
inline int LoopbackUdp(int flags, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | flags, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// `count` sockets on 127.0.0.1 and one thread that serves them by epoll, reading each
// ready one with ReceiveBatch and counting the datagrams; after a wake it waits `gap`
// before it looks again (0: at once).
class PlainReceiver {
public:
    PlainReceiver(int count, std::chrono::microseconds gap) : gap_(gap) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < count; ++i) {
            std::uint16_t port = 0;
            fds_.push_back(LoopbackUdp(SOCK_NONBLOCK, port));
            ports_.push_back(port);
            Watch(fds_.back(), static_cast<std::uint32_t>(i));
        }
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        Watch(stopFd_, UINT32_MAX);
        thread_ = std::thread([this] { Loop(); });
    }
    ~PlainReceiver() {
        const std::uint64_t one = 1;
        static_cast<void>(::write(stopFd_, &one, sizeof one));
        thread_.join();
        for (int fd : fds_) ::close(fd);
        ::close(stopFd_);
        ::close(epoll_);
    }
    PlainReceiver(const PlainReceiver&) = delete;
    PlainReceiver& operator=(const PlainReceiver&) = delete;
    const std::vector<std::uint16_t>& Ports() const { return ports_; }
    std::uint64_t Received() const { return received_.load(); }

private:
    void Watch(int fd, std::uint32_t id) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = id;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
    void Loop() {
        ReceiveBatch batch;
        std::vector<epoll_event> ready(256);
        auto next = std::chrono::steady_clock::now();
        std::uint64_t received = 0;
        int n = 0;
        while (true) {
            // A full set of ready sockets means more wait: looked at again at once.
            if (n < static_cast<int>(ready.size()) && std::chrono::steady_clock::now() < next) {
                std::this_thread::sleep_until(next);
            }
            n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), -1);
            next = std::chrono::steady_clock::now() + gap_;
            for (int r = 0; r < n; ++r) {
                const std::uint32_t i = ready[static_cast<std::size_t>(r)].data.u32;
                if (i == UINT32_MAX) return;
                received += static_cast<std::uint64_t>(batch.Take(fds_[i]));
            }
            received_.store(received, std::memory_order_relaxed);
        }
    }

    std::chrono::microseconds gap_;
    int epoll_ = -1;
    int stopFd_ = -1;
    std::vector<int> fds_;
    std::vector<std::uint16_t> ports_;
    std::atomic<std::uint64_t> received_{0};
    std::thread thread_;
};

}  // namespace orvanta::bench
