/*
 * Runs a callback at fixed intervals on a thread that waits in poll for a timerfd or an eventfd.
 * Arm and Disarm only reprogram the timerfd, under armLock_, while the thread lives on; StopTimer
 * writes to the eventfd to wake it, waits for its end and only then closes both descriptors. The
 * callback runs without the lock, so it may itself call Arm or Disarm.
 */
#include "platform/periodic_timer.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {
namespace {

timespec FromNs(std::int64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

}  // namespace

// Stops the thread here, while the members that Execute uses still exist.
PeriodicTimer::~PeriodicTimer() { StopTimer(); }

bool PeriodicTimer::StartTimer(std::int64_t periodUs, Callback callback, bool armed) {
    if (Started() || periodUs <= 0) return false;
    fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0 || stopFd_ < 0) {
        StopTimer();
        return false;
    }
    periodNs_ = periodUs * 1000;
    callback_ = std::move(callback);
    if (armed && !Arm()) {
        StopTimer();
        return false;
    }
    Start();
    return true;
}

bool PeriodicTimer::Arm() {
    std::lock_guard lock(armLock_);
    if (fd_ < 0) return false;
    if (armed_.load()) return true;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    itimerspec timing{};
    timing.it_value = FromNs(static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec + periodNs_);
    timing.it_interval = FromNs(periodNs_);
    if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &timing, nullptr) != 0) return false;
    armed_.store(true, std::memory_order_release);
    return true;
}

void PeriodicTimer::Disarm() {
    std::lock_guard lock(armLock_);
    if (fd_ < 0 || !armed_.load()) return;
    const itimerspec off{};
    ::timerfd_settime(fd_, 0, &off, nullptr);
    armed_.store(false, std::memory_order_release);
}

void PeriodicTimer::StopTimer() {
    if (Started()) {
        Terminate();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
        WaitFor();
    }
    std::lock_guard lock(armLock_);
    armed_.store(false);
    for (int* fd : {&fd_, &stopFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void PeriodicTimer::Execute() {
    while (!Terminated()) {
        // Sleeps until a tick or the stop: nothing wakes a disarmed timer.
        pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // After EINTR both revents are still 0, so the pass ends at the continue below.
        if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (Terminated() || (p[1].revents & POLLIN) != 0) break;
        if ((p[0].revents & POLLIN) == 0) continue;
        std::uint64_t expirations = 0;
        // Disarm may reset the timer between poll and this read; the descriptor is non-blocking,
        // so the read then fails and the loop waits again.
        if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations) continue;
        // One read returns the expirations since the last: 3 means two grid points went by
        // unserved, so missed_ grows by 2, ticks_ by 1, and the callback runs once.
        if (expirations > 1) missed_.fetch_add(expirations - 1, std::memory_order_relaxed);
        ticks_.fetch_add(1, std::memory_order_relaxed);
        if (callback_ && !Terminated()) callback_();
    }
}

}  // namespace platform
