/*
 * Hands small commands from posting threads to a waiting one through a bounded deque under one
 * mutex. Post refuses at once when the deque is full, while Take sleeps until a message arrives or
 * its time runs out.
 */
#include "sonvira/engine/base/message_queue.h"

#include <chrono>

namespace sonvira {

bool MessageQueue::Post(std::uint32_t id, std::uint32_t param) {
    {
        std::lock_guard lock(mutex_);
        if (messages_.size() >= capacity_) return false;
        messages_.push_back(ThreadMessage{id, param});
    }
    cv_.notify_one();
    return true;
}

bool MessageQueue::Take(ThreadMessage& message, std::int64_t timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !messages_.empty(); };
    if (timeoutMs < 0) {
        // The predicate is checked before sleeping and after every wake-up, so a message posted
        // earlier is not missed.
        cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    message = messages_.front();
    messages_.pop_front();
    return true;
}

std::size_t MessageQueue::Size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

}  // namespace sonvira
