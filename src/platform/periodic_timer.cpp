#include "platform/periodic_timer.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {

PeriodicTimer::~PeriodicTimer() { StopTimer(); }

bool PeriodicTimer::StartTimer(std::int64_t periodUs, Callback callback) {
    if (Started() || periodUs <= 0) return false;
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd_ < 0) return false;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t periodNs = periodUs * 1000;
    std::int64_t first = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec + periodNs;
    itimerspec timing{};
    timing.it_value.tv_sec = static_cast<time_t>(first / 1000000000);
    timing.it_value.tv_nsec = static_cast<long>(first % 1000000000);
    timing.it_interval.tv_sec = static_cast<time_t>(periodNs / 1000000000);
    timing.it_interval.tv_nsec = static_cast<long>(periodNs % 1000000000);
    if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &timing, nullptr) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    callback_ = std::move(callback);
    Start();
    return true;
}

void PeriodicTimer::StopTimer() {
    if (Started()) {
        Terminate();
        WaitFor();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void PeriodicTimer::Execute() {
    while (!Terminated()) {
        // The poll time-out only bounds how long a stop request can go unnoticed.
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready <= 0) continue;
        std::uint64_t expirations = 0;
        if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations) continue;
        if (expirations > 1) missed_.fetch_add(expirations - 1, std::memory_order_relaxed);
        ticks_.fetch_add(1, std::memory_order_relaxed);
        if (callback_ && !Terminated()) callback_();
    }
}

}  // namespace platform
