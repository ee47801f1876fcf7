#include "orvanta/media/media_socket_poller.h"

#include <arpa/inet.h>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "orvanta/media/udp_source.h"
#include "orvanta/runtime/reports.h"
#include "platform/socket_util.h"
#include "platform/thread.h"

namespace orvanta {
namespace {

// The receive threads' nice value.
constexpr int kReceivePriority = 10;

// A registration is its slot index and the slot's generation at the time: an event that
// epoll_wait took before the socket was removed names an older generation and is dropped,
// even when the slot (or the descriptor number) has been given to another socket since.
constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};
constexpr std::uint64_t kSweepKey = ~std::uint64_t{0} - 1;

std::uint64_t Key(std::uint32_t index, std::uint32_t generation) {
    return (std::uint64_t{generation} << 32) | index;
}
std::uint32_t IndexOf(std::uint64_t key) { return static_cast<std::uint32_t>(key); }
std::uint32_t GenerationOf(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }

}  // namespace

MediaSocketPoller::MediaSocketPoller(std::chrono::microseconds wakeInterval, std::chrono::milliseconds sweepInterval)
    : wakeInterval_(wakeInterval), sweepInterval_(sweepInterval) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    sweepEpollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sweepTimerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    bool ok = epollFd_ >= 0 && sweepEpollFd_ >= 0 && wakeFd_ >= 0 && sweepTimerFd_ >= 0;
    for (const auto& [fd, key] : {std::pair{wakeFd_, kWakeKey}, std::pair{sweepTimerFd_, kSweepKey}}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = key;
        ok = ok && ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) == 0;
    }
    if (!ok) {
        const int error = errno;
        for (int fd : {epollFd_, sweepEpollFd_, wakeFd_, sweepTimerFd_}) {
            if (fd >= 0) ::close(fd);
        }
        throw std::runtime_error("epoll err:" + platform::SystemErrorText(error));
    }
    for (int i = 0; i < kBatch; ++i) {
        vectors_[i] = {buffers_[i].data(), buffers_[i].size()};
        messages_[i].msg_hdr.msg_iov = &vectors_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
    }
}

MediaSocketPoller::~MediaSocketPoller() {
    Stop();
    for (int fd : {epollFd_, sweepEpollFd_, wakeFd_, sweepTimerFd_}) ::close(fd);
}

void MediaSocketPoller::Stop() {
    Terminate();
    const std::uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // The counter is full only when a wake-up is already pending.
    }
    WaitFor();
}

std::size_t MediaSocketPoller::GetSocketCount() const {
    std::lock_guard lock(mutex_);
    return socketCount_;
}

std::size_t MediaSocketPoller::GetSweptCount() const {
    std::lock_guard lock(mutex_);
    return sweptCount_;
}

void MediaSocketPoller::ArmSweeps(bool on) {
    itimerspec timing{};
    if (on) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::int64_t periodNs = std::chrono::nanoseconds(sweepInterval_).count();
        const std::int64_t first = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec + periodNs;
        timing.it_value = {static_cast<time_t>(first / 1000000000), static_cast<long>(first % 1000000000)};
        timing.it_interval = {static_cast<time_t>(periodNs / 1000000000), static_cast<long>(periodNs % 1000000000)};
    }
    ::timerfd_settime(sweepTimerFd_, on ? TFD_TIMER_ABSTIME : 0, &timing, nullptr);
}

bool MediaSocketPoller::IsPollerThread() const {
    std::lock_guard lock(mutex_);
    return pollerThread_ == std::this_thread::get_id();
}

std::int64_t MediaSocketPoller::Add(int fd, UDPSource* source, bool swept) {
    std::uint64_t key;
    std::uint32_t index;
    {
        std::lock_guard lock(mutex_);
        if (freeSlots_.empty()) {
            index = static_cast<std::uint32_t>(slots_.size());
            try {
                slots_.emplace_back();
                freeSlots_.reserve(slots_.size());  // so that Remove never allocates
            } catch (const std::bad_alloc&) {
                errno = ENOMEM;
                return -1;
            }
        } else {
            index = freeSlots_.back();
            freeSlots_.pop_back();
        }
        Slot& slot = slots_[index];
        slot.Source = source;
        slot.Fd = fd;
        slot.Swept = swept;
        key = Key(index, slot.Generation);
        ++socketCount_;
        // Level-triggered: what one round leaves in the socket is reported again.
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = key;
        if (::epoll_ctl(swept ? sweepEpollFd_ : epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
            const int error = errno;
            slot = Slot{.Generation = slot.Generation + 1};
            freeSlots_.push_back(index);
            --socketCount_;
            errno = error;
            return -1;
        }
        if (swept && ++sweptCount_ == 1) ArmSweeps(true);
    }
    return static_cast<std::int64_t>(key);
}

void MediaSocketPoller::SetSwept(std::int64_t handle, bool swept) {
    if (handle < 0) return;
    const auto key = static_cast<std::uint64_t>(handle);
    const std::uint32_t index = IndexOf(key);
    std::lock_guard lock(mutex_);
    if (index >= slots_.size() || slots_[index].Generation != GenerationOf(key)) return;
    Slot& slot = slots_[index];
    if (slot.Swept == swept) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    // Added to the new set first: a datagram in between is served twice over at worst
    // (the second look finds nothing), never left unserved.
    if (::epoll_ctl(swept ? sweepEpollFd_ : epollFd_, EPOLL_CTL_ADD, slot.Fd, &event) != 0) return;
    ::epoll_ctl(swept ? epollFd_ : sweepEpollFd_, EPOLL_CTL_DEL, slot.Fd, nullptr);
    slot.Swept = swept;
    if (swept) {
        if (++sweptCount_ == 1) ArmSweeps(true);
    } else if (--sweptCount_ == 0) {
        ArmSweeps(false);
    }
}

void MediaSocketPoller::Remove(std::int64_t handle) {
    if (handle < 0) return;
    const auto key = static_cast<std::uint64_t>(handle);
    const std::uint32_t index = IndexOf(key);
    std::unique_lock lock(mutex_);
    if (index >= slots_.size() || slots_[index].Generation != GenerationOf(key)) return;
    Slot& slot = slots_[index];
    // No later epoll_wait reports the descriptor; an event already taken is dropped by
    // the generation check.
    ::epoll_ctl(slot.Swept ? sweepEpollFd_ : epollFd_, EPOLL_CTL_DEL, slot.Fd, nullptr);
    if (slot.Swept && --sweptCount_ == 0) ArmSweeps(false);
    slot = Slot{.Generation = slot.Generation + 1};
    --socketCount_;
    if (serving_ == static_cast<std::int64_t>(index)) {
        servingRemoved_.store(true, std::memory_order_relaxed);
        // On the poller thread this is the socket's own callback: the poller checks the
        // mark before it delivers or reads anything more of it.
        if (pollerThread_ != std::this_thread::get_id()) {
            served_.wait(lock, [&] { return serving_ != static_cast<std::int64_t>(index); });
        }
    }
    freeSlots_.push_back(index);
}

void MediaSocketPoller::Execute() {
    {
        std::lock_guard lock(mutex_);
        pollerThread_ = std::this_thread::get_id();
    }
    // What stations send back only keeps their legs alive and feeds the monitor, while a
    // frame sent late is heard: with 1,500 stations talking back, this thread's 75,000
    // datagrams a second must not delay the players' 20 ms frames. A lower priority for
    // this thread (no privilege needed) lets a waking player preempt it.
    platform::LowerCurrentThreadPriority(kReceivePriority);
    epoll_event events[kEvents];
    auto nextWake = std::chrono::steady_clock::now();
    int ready = 0;
    while (!Terminated()) {
        // Each socket's buffer holds dozens of datagrams; a full list of events means more
        // are ready at once.
        if (ready < kEvents && wakeInterval_.count() > 0 && std::chrono::steady_clock::now() < nextWake) {
            std::this_thread::sleep_until(nextWake);
        }
        ready = ::epoll_wait(epollFd_, events, kEvents, -1);
        nextWake = std::chrono::steady_clock::now() + wakeInterval_;
        if (ready < 0) {
            if (errno == EINTR) continue;
            ReportError(ErrorReport, "MediaSocketPoller::Execute", __LINE__,
                        "epoll_wait err:" + platform::SystemErrorText(errno));
            return;
        }
        for (int i = 0; i < ready && !Terminated(); ++i) {
            if (events[i].data.u64 == kWakeKey) {
                std::uint64_t count;
                while (::read(wakeFd_, &count, sizeof count) > 0) {
                }
                continue;
            }
            if (events[i].data.u64 == kSweepKey) {
                std::uint64_t expirations;
                if (::read(sweepTimerFd_, &expirations, sizeof expirations) > 0) Sweep();
                continue;
            }
            Serve(events[i].data.u64, 1);
        }
    }
}

void MediaSocketPoller::Sweep() {
    sweeps_.fetch_add(1, std::memory_order_relaxed);
    epoll_event events[kEvents];
    for (int pass = 0; pass < kSweepPasses && !Terminated(); ++pass) {
        // Only a look: a swept socket never makes the poller wait.
        const int ready = ::epoll_wait(sweepEpollFd_, events, kEvents, 0);
        for (int i = 0; i < ready && !Terminated(); ++i) Serve(events[i].data.u64, kSweepBatches);
        if (ready < kEvents) break;
    }
}

void MediaSocketPoller::Serve(std::uint64_t key, int batches) {
    const std::uint32_t index = IndexOf(key);
    UDPSource* source;
    int fd;
    {
        std::lock_guard lock(mutex_);
        if (index >= slots_.size() || slots_[index].Generation != GenerationOf(key)) return;
        source = slots_[index].Source;
        fd = slots_[index].Fd;
        serving_ = index;
        servingRemoved_.store(false, std::memory_order_relaxed);
    }
    char ip[INET_ADDRSTRLEN];
    for (int batch = 0; batch < batches && !servingRemoved_.load(std::memory_order_relaxed); ++batch) {
        for (int i = 0; i < kBatch; ++i) {
            messages_[i].msg_hdr.msg_name = &sources_[i];
            messages_[i].msg_hdr.msg_namelen = sizeof sources_[i];
            messages_[i].msg_hdr.msg_flags = 0;
        }
        // Failed receives (an ICMP port-unreachable after a send, nothing left) end the round.
        const int received = ::recvmmsg(fd, messages_.data(), kBatch, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < received; ++i) {
            if (servingRemoved_.load(std::memory_order_relaxed)) break;
            const msghdr& header = messages_[i].msg_hdr;
            // Over 2048 bytes (Linux would cut it silently) or empty: dropped.
            if ((header.msg_flags & MSG_TRUNC) != 0 || messages_[i].msg_len == 0) continue;
            ::inet_ntop(AF_INET, &sources_[i].sin_addr, ip, sizeof ip);
            source->DeliverDatagram(ip, ntohs(sources_[i].sin_port), buffers_[i].data(),
                                    static_cast<std::int32_t>(messages_[i].msg_len));
        }
        if (received < kBatch) break;
    }
    {
        std::lock_guard lock(mutex_);
        serving_ = -1;
    }
    served_.notify_all();
}

}  // namespace orvanta
