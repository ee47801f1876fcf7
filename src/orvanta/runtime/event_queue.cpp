/*
 * A locked first-in, first-out queue of owned records: posters append and signal, and a consumer
 * waits, then takes records until it gets null. Closing drops what is queued, refuses later posts
 * and releases the waiters until the queue is reopened.
 */
#include "orvanta/runtime/event_queue.h"

#include <chrono>

namespace orvanta {

bool SessionEventQueue::Post(std::unique_ptr<CallSessionEventData> event) {
    // Null is never queued, so a null from Take can only mean an empty queue.
    if (!event) return false;
    {
        std::lock_guard lock(lock_);
        if (closed_) return false;
        queue_.push_back(std::move(event));
        // Stored under the lock, so the counts follow the queue's changes in order while Count
        // reads without locking.
        count_.store(static_cast<std::int32_t>(queue_.size()), std::memory_order_relaxed);
    }
    posted_.notify_one();
    return true;
}

std::unique_ptr<CallSessionEventData> SessionEventQueue::Take() {
    std::lock_guard lock(lock_);
    if (queue_.empty()) return nullptr;
    std::unique_ptr<CallSessionEventData> event = std::move(queue_.front());
    queue_.pop_front();
    count_.store(static_cast<std::int32_t>(queue_.size()), std::memory_order_relaxed);
    return event;
}

bool SessionEventQueue::Wait(std::int64_t timeoutMs) {
    std::unique_lock lock(lock_);
    auto ready = [this] { return !queue_.empty() || closed_ || woken_; };
    if (timeoutMs < 0) {
        posted_.wait(lock, ready);
    } else {
        posted_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    // A wake sent while nobody waits is kept for the next Wait, and one Wait uses it up.
    woken_ = false;
    return !queue_.empty();
}

void SessionEventQueue::Wake() {
    {
        std::lock_guard lock(lock_);
        woken_ = true;
    }
    posted_.notify_all();
}

std::int32_t SessionEventQueue::Count() const { return count_.load(std::memory_order_relaxed); }

void SessionEventQueue::Close() {
    // Outlives the locked block, so the dropped records are destroyed after the lock is released.
    std::deque<std::unique_ptr<CallSessionEventData>> dropped;
    {
        std::lock_guard lock(lock_);
        closed_ = true;
        dropped.swap(queue_);
        count_.store(0, std::memory_order_relaxed);
    }
    posted_.notify_all();
}

void SessionEventQueue::Reopen() {
    std::lock_guard lock(lock_);
    closed_ = false;
}

bool SessionEventQueue::Closed() const {
    std::lock_guard lock(lock_);
    return closed_;
}

}  // namespace orvanta
