#include "orvanta/media/media_socket_poller.h"

#include <arpa/inet.h>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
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

std::uint64_t Key(std::uint32_t index, std::uint32_t generation) {
    return (std::uint64_t{generation} << 32) | index;
}
std::uint32_t IndexOf(std::uint64_t key) { return static_cast<std::uint32_t>(key); }
std::uint32_t GenerationOf(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }

}  // namespace

MediaSocketPoller::MediaSocketPoller(std::chrono::microseconds wakeInterval) : wakeInterval_(wakeInterval) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) throw std::runtime_error("epoll_create1 err:" + platform::SystemErrorText(errno));
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    if (wakeFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) {
        const int error = errno;
        if (wakeFd_ >= 0) ::close(wakeFd_);
        ::close(epollFd_);
        throw std::runtime_error("eventfd err:" + platform::SystemErrorText(error));
    }
    for (int i = 0; i < kBatch; ++i) {
        vectors_[i] = {buffers_[i].data(), buffers_[i].size()};
        messages_[i].msg_hdr.msg_iov = &vectors_[i];
        messages_[i].msg_hdr.msg_iovlen = 1;
    }
}

MediaSocketPoller::~MediaSocketPoller() {
    Stop();
    ::close(wakeFd_);
    ::close(epollFd_);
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

bool MediaSocketPoller::IsPollerThread() const {
    std::lock_guard lock(mutex_);
    return pollerThread_ == std::this_thread::get_id();
}

std::int64_t MediaSocketPoller::Add(int fd, UDPSource* source) {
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
        key = Key(index, slot.Generation);
        ++socketCount_;
    }
    // Level-triggered: what one round leaves in the socket is reported again.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
        const int error = errno;
        std::lock_guard lock(mutex_);
        Slot& slot = slots_[index];
        slot = Slot{.Generation = slot.Generation + 1};
        freeSlots_.push_back(index);
        --socketCount_;
        errno = error;
        return -1;
    }
    return static_cast<std::int64_t>(key);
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
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, slot.Fd, nullptr);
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
            Serve(events[i].data.u64);
        }
    }
}

void MediaSocketPoller::Serve(std::uint64_t key) {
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
    for (int i = 0; i < kBatch; ++i) {
        messages_[i].msg_hdr.msg_name = &sources_[i];
        messages_[i].msg_hdr.msg_namelen = sizeof sources_[i];
        messages_[i].msg_hdr.msg_flags = 0;
    }
    // Failed receives (an ICMP port-unreachable after a send, nothing left) end the round.
    const int received = ::recvmmsg(fd, messages_.data(), kBatch, MSG_DONTWAIT, nullptr);
    char ip[INET_ADDRSTRLEN];
    for (int i = 0; i < received; ++i) {
        if (servingRemoved_.load(std::memory_order_relaxed)) break;
        const msghdr& header = messages_[i].msg_hdr;
        // Over 2048 bytes (Linux would cut it silently) or empty: dropped.
        if ((header.msg_flags & MSG_TRUNC) != 0 || messages_[i].msg_len == 0) continue;
        ::inet_ntop(AF_INET, &sources_[i].sin_addr, ip, sizeof ip);
        source->DeliverDatagram(ip, ntohs(sources_[i].sin_port), buffers_[i].data(),
                                static_cast<std::int32_t>(messages_[i].msg_len));
    }
    {
        std::lock_guard lock(mutex_);
        serving_ = -1;
    }
    served_.notify_all();
}

}  // namespace orvanta
