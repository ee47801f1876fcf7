// LegTimer: one timer entry a leg keeps armed while it waits (Timer A of a request, the
// call-progress limit, the digit timer...): the key it was armed with, which the expiry
// event brings back, and the retransmissions made on it. Every arming takes a new key,
// so an expiry of an earlier arming no longer matches. The seat thread owns it.
#pragma once

#include <cstdint>
#include <string>

#include "orvanta/runtime/timers.h"
#include "orvanta/sip/sip_timer.h"

namespace orvanta {

class LegTimer {
public:
    // The retransmissions made before a transaction is given up.
    static constexpr std::int32_t kMaxRetries = 2;

    // The timer thread the entry goes to and the id (the seat index) it is armed with.
    void Attach(SipTimer* timer, std::int32_t id) {
        sip_ = timer;
        common_ = nullptr;
        id_ = id;
    }
    void Attach(CommonTimerA* timer, std::int32_t id) {
        common_ = timer;
        sip_ = nullptr;
        id_ = id;
    }

    // Arms the entry under `key` (a re-arm when the key is the armed one).
    void Arm(const std::string& key, std::int64_t delayMs) {
        key_ = key;
        if (sip_ != nullptr) sip_->AddTimer(id_, key_, delayMs);
        if (common_ != nullptr) common_->AddTimer(id_, key_, delayMs);
    }
    // Removes the armed entry; returns its key (empty when none was armed).
    std::string Stop() {
        std::string key;
        key.swap(key_);
        if (!key.empty()) {
            if (sip_ != nullptr) sip_->DelTimer(id_, key);
            if (common_ != nullptr) common_->DelTimer(id_, key);
        }
        return key;
    }
    // Takes `key` as the current one without arming an entry (an expiry made by hand).
    void Adopt(const std::string& key) { key_ = key; }
    // Forgets the key without removing the entry: its expiry is then ignored.
    void Forget() { key_.clear(); }
    bool Matches(const std::string& key) const { return !key_.empty() && key == key_; }
    bool Armed() const { return !key_.empty(); }
    const std::string& Key() const { return key_; }

    // The retransmission rule: true (and one more retry counted) while fewer than
    // kMaxRetries were made; the caller then sends again and re-arms for RetryDelayMs.
    bool TakeRetry() {
        if (retries_ >= kMaxRetries) return false;
        ++retries_;
        return true;
    }
    std::int64_t RetryDelayMs() const { return static_cast<std::int64_t>(retries_) * 1000; }
    std::int32_t Retries() const { return retries_; }
    void ResetRetries() { retries_ = 0; }

private:
    SipTimer* sip_ = nullptr;
    CommonTimerA* common_ = nullptr;
    std::int32_t id_ = 0;
    std::string key_;
    std::int32_t retries_ = 0;
};

}  // namespace orvanta
