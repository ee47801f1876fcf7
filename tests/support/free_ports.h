// Free ports on 127.0.0.1 for the peers of a test or benchmark, and a wait for a peer;
// no test framework needed.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "wait_scale.h"

namespace testsupport {

// Locks the first of `count` files "<prefix>N.lock" that no other process holds; the
// slot and the open lock file (kept open to keep the lock), or {-1, -1} when all are held.
inline std::pair<int, int> LockFreeSlot(const std::string& prefix, int count) {
    for (int slot = 0; slot < count; ++slot) {
        const std::string lock = prefix + std::to_string(slot) + ".lock";
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {slot, fd};
        ::close(fd);
    }
    return {-1, -1};
}

// Ports handed to peers come from a block below the kernel's ephemeral range that this
// test process holds a lock on. A port picked by binding to 0 and closing can be taken by
// any process's next ephemeral socket before the peer binds it (and two such picks in a
// row can return the same port); the block is shared with no one. Media ports of the
// program under test lie above the blocks, the peers' own ephemeral sockets above those.
class TestPortBlock {
public:
    static constexpr int kFirst = 2000;
    static constexpr int kSize = 300;
    static constexpr int kBlocks = 40;  // up to 14,000

    static TestPortBlock& Instance() {
        static TestPortBlock block;
        return block;
    }

    // `count` consecutive ports, the first even, each free now for `type` on every
    // address; 0 when none was found.
    int Take(int type, int count) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (first_ == 0) return EphemeralRun(type, count);
        for (int tried = 0; tried < kSize; tried += 2) {
            if (next_ + count > first_ + kSize) next_ = first_;
            const int base = next_;
            next_ += (count + 1) & ~1;
            if (FreeRun(type, base, count)) return base;
        }
        return 0;
    }

private:
    TestPortBlock() {
        const auto [block, fd] = LockFreeSlot("/tmp/orvanta-test-peer-ports-", kBlocks);
        if (fd < 0) return;
        lockFd_ = fd;  // held until the process ends
        first_ = next_ = kFirst + block * kSize;
    }

    static bool FreeRun(int type, int base, int count) {
        std::vector<int> held;
        for (int port = base; port < base + count; ++port) {
            const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                if (fd >= 0) ::close(fd);
                break;
            }
            held.push_back(fd);
        }
        const bool free = static_cast<int>(held.size()) == count;
        for (const int fd : held) ::close(fd);
        return free;
    }

    // Every block is taken (more test processes than blocks): the kernel's choice.
    static int EphemeralRun(int type, int count) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            int port = 0;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                port = ntohs(address.sin_port) & ~1;
            }
            ::close(fd);
            if (port > 0 && port + count <= 65536 && FreeRun(type, port, count)) return port;
        }
        return 0;
    }

    std::mutex mutex_;
    int lockFd_ = -1;
    int first_ = 0;
    int next_ = 0;
};

// A port on 127.0.0.1 for a socket of `type` that no other test process is handed.
inline int FreeLoopbackPort(int type) { return TestPortBlock::Instance().Take(type, 1); }
inline int FreeUdpPort() { return FreeLoopbackPort(SOCK_DGRAM); }
inline int FreeTcpPort() { return FreeLoopbackPort(SOCK_STREAM); }

// A media port for sipp (-mp): sipp binds it and the next three (RTCP, video and video
// RTCP) and gives up when one is taken, so all four must be free on every address (the
// programs' media sockets bind 0.0.0.0). 0 when none was found.
inline int FreeSippMediaPort() { return TestPortBlock::Instance().Take(SOCK_DGRAM, 4); }

// Calls `step` until `done` holds or `timeoutMs` of real time passed (waiting for a peer;
// longer under ThreadSanitizer).
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs, const std::function<void()>& step = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * kWaitScale;
    while (true) {
        if (step) step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace testsupport
