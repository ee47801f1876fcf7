/*
 * Counts the players holding the clock and arms the timer on the first, disarming it after the
 * last. One lock covers count and running flag, so they change together.
 */
#include "orvanta/media/media_clock.h"

namespace orvanta {

bool GatedMediaClock::Start(std::function<void()> onTick, std::int64_t periodUs) {
    std::lock_guard lock(lock_);
    if (running_) return true;
    // Players may acquire before the start, when Acquire just counts, so the timer is told whether
    // anyone already holds the clock.
    running_ = timer_.StartTimer(periodUs, std::move(onTick), users_ > 0);
    return running_;
}

void GatedMediaClock::Stop() {
    {
        std::lock_guard lock(lock_);
        running_ = false;
    }
    // Called without the lock, so a tick callback that is inside Acquire or Release can finish
    // while the timer stops.
    timer_.StopTimer();
}

void GatedMediaClock::Acquire() {
    std::lock_guard lock(lock_);
    if (++users_ == 1 && running_) timer_.Arm();
}

void GatedMediaClock::Release() {
    std::lock_guard lock(lock_);
    // A surplus release is ignored; a negative count would keep the next Acquire from reaching 1
    // and arming the timer.
    if (users_ == 0) return;
    if (--users_ == 0 && running_) timer_.Disarm();
}

std::int32_t GatedMediaClock::GetUsers() const {
    std::lock_guard lock(lock_);
    return users_;
}

}  // namespace orvanta
