// MediaSocketPoller: one epoll thread that serves many media sockets (a seat's caller leg
// and its called legs) in place of a receive thread per socket. A station sends 50 RTP
// datagrams a second; with a thread per socket each of them wakes a thread of its own,
// here one wake-up serves every socket that is ready. Stations send out of phase, which
// alone would still wake the poller for almost every datagram, so under load it wakes at
// most once per wake interval (2 ms by default) and takes what has arrived meanwhile; a
// datagram after a quiet spell is served at once.
//
// The owner (the seat) creates and starts it, hands it to each UDPSource with SetPoller
// before starting the source, and stops it after closing the sources: the poller must
// outlive every source registered with it. Receive callbacks run on the poller thread,
// one datagram at a time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace orvanta {

class ReportErrorThread;
class UDPSource;

class MediaSocketPoller final : public platform::Thread {
public:
    static constexpr std::chrono::microseconds kDefaultWakeInterval{2000};

    // Throws std::runtime_error when the epoll instance or its wake-up cannot be created.
    // A zero interval serves every datagram as it arrives.
    explicit MediaSocketPoller(std::chrono::microseconds wakeInterval = kDefaultWakeInterval);
    // Stops the thread.
    ~MediaSocketPoller() override;
    MediaSocketPoller(const MediaSocketPoller&) = delete;
    MediaSocketPoller& operator=(const MediaSocketPoller&) = delete;

    // Before Start: where the poller reports its own failures.
    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }

    // Owner's thread: ends the thread and waits for it. Sources still registered receive
    // nothing more; they can still be closed.
    void Stop();

    // Any thread. Sockets registered now.
    std::size_t GetSocketCount() const;
    // True on the poller thread (in a receive callback).
    bool IsPollerThread() const;

private:
    friend class UDPSource;

    // Datagrams taken from one ready socket per round; the rest waits for the next
    // round, so one flooded socket cannot starve the others.
    static constexpr int kBatch = 16;
    static constexpr int kMaxDatagram = 2048;
    static constexpr int kEvents = 256;

    struct Slot {
        UDPSource* Source = nullptr;
        int Fd = -1;
        std::uint32_t Generation = 0;
    };

    // UDPSource (any thread): registers a bound socket; the handle to remove it, or -1
    // with errno set when epoll refused it.
    std::int64_t Add(int fd, UDPSource* source);
    // UDPSource::Close (any thread): after it returns, no callback of that socket runs
    // (except the one that called it, on the poller thread) and the poller no longer
    // touches its descriptor, so it may be closed.
    void Remove(std::int64_t handle);

    void Execute() override;
    void Serve(std::uint64_t key);

    ReportErrorThread* ErrorReport = nullptr;
    const std::chrono::microseconds wakeInterval_;
    int epollFd_ = -1;
    int wakeFd_ = -1;

    // Guards the slots and the serving marks between the poller and Add/Remove.
    mutable std::mutex mutex_;
    std::condition_variable served_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> freeSlots_;
    std::size_t socketCount_ = 0;
    std::thread::id pollerThread_;
    // The slot whose datagrams are being delivered, -1 when none; servingRemoved_ tells
    // the poller to stop delivering the rest of its batch.
    std::int64_t serving_ = -1;
    std::atomic<bool> servingRemoved_{false};

    // Poller thread only; allocated once.
    std::array<std::array<std::uint8_t, kMaxDatagram>, kBatch> buffers_{};
    std::array<sockaddr_in, kBatch> sources_{};
    std::array<iovec, kBatch> vectors_{};
    std::array<mmsghdr, kBatch> messages_{};
};

}  // namespace orvanta
