// SessionEventQueue: the queue every session thread (seat, registration session, PBX
// client) takes its work from. Any thread posts; the owner's thread waits for a post,
// then takes records out in order. Closing it frees what is queued and refuses later
// posts, so nothing is left to a thread that has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "orvanta/runtime/session_event.h"

namespace orvanta {

class SessionEventQueue {
public:
    SessionEventQueue() = default;
    SessionEventQueue(const SessionEventQueue&) = delete;
    SessionEventQueue& operator=(const SessionEventQueue&) = delete;

    // Any thread. False (and the record is freed) when the queue is closed or the
    // record is null.
    bool Post(std::unique_ptr<CallSessionEventData> event);
    // The owner's thread: the oldest record, or null when none is queued.
    std::unique_ptr<CallSessionEventData> Take();
    // The owner's thread: waits until a record is queued, the queue is closed or
    // `timeoutMs` passed (negative: no limit). True when a record is queued.
    bool Wait(std::int64_t timeoutMs);
    // Any thread: wakes a waiting owner without posting.
    void Wake();
    std::int32_t Count() const;
    // Frees every queued record; later posts are refused until Reopen.
    void Close();
    void Reopen();
    bool Closed() const;

private:
    mutable std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::unique_ptr<CallSessionEventData>> queue_;
    // queue_'s size, written under lock_ and read without it: the routing asks every
    // session's count for each REGISTER it places.
    std::atomic<std::int32_t> count_{0};
    bool closed_ = false;
    bool woken_ = false;
};

}  // namespace orvanta
