// SipTimer: the millisecond timer-queue thread of the SIP legs (retransmission, call
// progress, microphone time, speaker connection, PBX registration). Unlike CommonTimerA
// an empty key never matches: AddTimer with an empty key always queues a new entry and
// DelTimer with an empty key removes nothing.
#pragma once

#include "orvanta/runtime/timers.h"

namespace orvanta {

using SipTimerParameter = BillingTimerParameter;

class SipTimer final : public TimerQueueThread {
public:
    SipTimer() : TimerQueueThread("SipTimer", Unit::Milliseconds, false) {}
    ~SipTimer() override { Stop(); }
    void SetInterval(std::int32_t ms) { SetIntervalMs(ms); }
    void AddTimer(std::int32_t id, const std::string& name, std::int64_t delayMs) { AddTimerEntry(id, name, delayMs); }
    void DelTimer(std::int32_t id, const std::string& name) { DelTimerEntry(id, name); }
};

}  // namespace orvanta
