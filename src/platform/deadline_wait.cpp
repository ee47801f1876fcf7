/*
 * Lets one thread sleep in a single poll on two descriptors, a timer for its deadline and an event
 * counter for wake-ups. Wait sets or disarms the timer, blocks, and consumes whichever event it
 * reports. Wake only writes to the counter, so a wake-up sent before the wait begins is kept and
 * ends it at once.
 */
#include "platform/deadline_wait.h"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/socket_util.h"

namespace platform {

DeadlineWait::DeadlineWait() {
    timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (timerFd_ < 0 || wakeFd_ < 0) {
        // Saved first, because the close calls below may overwrite errno.
        const int error = errno;
        if (timerFd_ >= 0) ::close(timerFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        throw std::runtime_error("timerfd err:" + SystemErrorText(error));
    }
}

DeadlineWait::~DeadlineWait() {
    ::close(timerFd_);
    ::close(wakeFd_);
}

void DeadlineWait::Wake() {
    const std::uint64_t one = 1;
    // Fails only when the counter is full, that is with a wake-up pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

// One read sets the counter back to zero, so several Wake calls end a single wait. The descriptor
// is non-blocking, so nothing pending means an immediate return.
void DeadlineWait::Clear() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &count, sizeof count);
}

DeadlineWait::Result DeadlineWait::Wait(std::int64_t deadlineNs) {
    if (deadlineNs >= 0) {
        itimerspec timing{};
        // 0 would disarm the timer: a deadline at the clock's origin is long past anyway.
        const std::int64_t at = deadlineNs > 0 ? deadlineNs : 1;
        timing.it_value.tv_sec = static_cast<time_t>(at / 1000000000);
        timing.it_value.tv_nsec = static_cast<long>(at % 1000000000);
        ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &timing, nullptr);
        armed_ = true;
    } else if (armed_) {
        // An all-zero time disarms the timer, so a deadline left over from an earlier wait that
        // was woken cannot end this unlimited one.
        const itimerspec off{};
        ::timerfd_settime(timerFd_, 0, &off, nullptr);
        armed_ = false;
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}};
    // A signal merely restarts the poll; the deadline is absolute and held by the timer, so
    // nothing has to be recomputed.
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    // When both are ready the wake-up wins. The timer is left as it is, with `armed_` still true,
    // and the next Wait sets it anew or disarms it.
    if ((fds[0].revents & POLLIN) != 0) {
        Clear();
        return Result::Woken;
    }
    std::uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t read = ::read(timerFd_, &expirations, sizeof expirations);
    // The timer has no interval, so once expired it needs no disarming.
    armed_ = false;
    return Result::Deadline;
}

}  // namespace platform
