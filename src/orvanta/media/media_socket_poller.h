// MediaSocketPoller: one epoll thread that serves many media sockets (a seat's caller leg
// and its called legs) in place of a receive thread per socket. A station sends 50 RTP
// datagrams a second; with a thread per socket each of them wakes a thread of its own,
// here one wake-up serves every socket that is ready. Stations send out of phase, which
// alone would still wake the poller for almost every datagram, so under load it wakes at
// most once per wake interval (2 ms by default) and takes what has arrived meanwhile; a
// datagram after a quiet spell is served at once.
//
// A socket whose datagrams need no prompt answer (a station's RTP that only keeps its
// leg's counters) can be swept instead (UDPSource::SetSweptReceive): nothing wakes for
// it, and every sweep interval (200 ms by default, on the interval's own grid, while at
// least one socket is swept) the poller takes in one pass what each swept socket holds.
// Each datagram still reaches the callback, in order, only later; a socket's receive
// buffer holds about a second of one stream.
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
    static constexpr std::chrono::milliseconds kDefaultSweepInterval{200};

    // Throws std::runtime_error when the epoll instances, the wake-up or the sweep timer
    // cannot be created. A zero wake interval serves every datagram as it arrives.
    explicit MediaSocketPoller(std::chrono::microseconds wakeInterval = kDefaultWakeInterval,
                               std::chrono::milliseconds sweepInterval = kDefaultSweepInterval);
    // Stops the thread.
    ~MediaSocketPoller() override;
    MediaSocketPoller(const MediaSocketPoller&) = delete;
    MediaSocketPoller& operator=(const MediaSocketPoller&) = delete;

    // Before Start: where the poller reports its own failures.
    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }

    // Owner's thread: ends the thread and waits for it. Sources still registered receive
    // nothing more; they can still be closed.
    void Stop();

    // Any thread. Sockets registered now, and how many of them are swept.
    std::size_t GetSocketCount() const;
    std::size_t GetSweptCount() const;
    // Sweeps made so far.
    std::uint64_t GetSweeps() const { return sweeps_.load(std::memory_order_relaxed); }
    // True on the poller thread (in a receive callback).
    bool IsPollerThread() const;

private:
    friend class UDPSource;

    // Datagrams taken from one ready socket per round; the rest waits for the next
    // round, so one flooded socket cannot starve the others. A sweep takes up to
    // kSweepBatches batches from each swept socket.
    static constexpr int kBatch = 16;
    static constexpr int kSweepBatches = 4;
    // epoll_wait passes of one sweep: more than kEvents swept sockets can be ready.
    static constexpr int kSweepPasses = 8;
    static constexpr int kMaxDatagram = 2048;
    static constexpr int kEvents = 256;

    struct Slot {
        UDPSource* Source = nullptr;
        int Fd = -1;
        std::uint32_t Generation = 0;
        bool Swept = false;
    };

    // UDPSource (any thread): registers a bound socket, swept or served as its datagrams
    // arrive; the handle to remove it, or -1 with errno set when epoll refused it.
    std::int64_t Add(int fd, UDPSource* source, bool swept);
    // UDPSource (any thread, its callbacks included): moves a registered socket between
    // the two ways of serving; a handle no longer registered is ignored.
    void SetSwept(std::int64_t handle, bool swept);
    // UDPSource::Close (any thread): after it returns, no callback of that socket runs
    // (except the one that called it, on the poller thread) and the poller no longer
    // touches its descriptor, so it may be closed.
    void Remove(std::int64_t handle);

    void Execute() override;
    // One socket's datagrams to its callback: one batch, or up to kSweepBatches.
    void Serve(std::uint64_t key, int batches);
    void Sweep();
    // Under mutex_: the sweep timer runs exactly while a socket is swept.
    void ArmSweeps(bool on);

    ReportErrorThread* ErrorReport = nullptr;
    const std::chrono::microseconds wakeInterval_;
    const std::chrono::milliseconds sweepInterval_;
    // The sockets served as their datagrams arrive, the wake-up and the sweep timer.
    int epollFd_ = -1;
    // The swept sockets: only looked at, never waited on.
    int sweepEpollFd_ = -1;
    int wakeFd_ = -1;
    int sweepTimerFd_ = -1;
    std::atomic<std::uint64_t> sweeps_{0};

    // Guards the slots and the serving marks between the poller and Add/Remove.
    mutable std::mutex mutex_;
    std::condition_variable served_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> freeSlots_;
    std::size_t socketCount_ = 0;
    std::size_t sweptCount_ = 0;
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
