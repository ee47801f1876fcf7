// The 2 ms media clock that paces the wave-file players, and what a player needs of it.
//
// MediaClock is the player's side: a player that starts playing acquires the clock and
// releases it when it stops or its audio ends. GatedMediaClock is the clock itself: a
// timerfd thread that ticks while at least one player holds it and sleeps, disarmed,
// while none does, so an idle program is not woken 500 times a second. Its tick runs the
// callback (the console wakes every seat's players).
//
// Acquire and Release may be called from any thread; each Acquire is matched by one
// Release.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/periodic_timer.h"

namespace orvanta {

class MediaClock {
public:
    virtual ~MediaClock() = default;
    virtual void Acquire() = 0;
    virtual void Release() = 0;
};

class GatedMediaClock final : public MediaClock {
public:
    static constexpr std::int64_t kPeriodUs = 2000;

    GatedMediaClock() = default;
    ~GatedMediaClock() override { Stop(); }

    // Starts the clock's thread, disarmed. False when the timer cannot be made.
    bool Start(std::function<void()> onTick, std::int64_t periodUs = kPeriodUs);
    // Ends the thread; later acquisitions are counted but tick nothing.
    void Stop();

    void Acquire() override;
    void Release() override;

    std::int32_t GetUsers() const;
    bool Ticking() const { return timer_.Armed(); }
    std::uint64_t Ticks() const { return timer_.Ticks(); }

private:
    mutable std::mutex lock_;
    std::int32_t users_ = 0;
    bool running_ = false;
    platform::PeriodicTimer timer_;
};

}  // namespace orvanta
