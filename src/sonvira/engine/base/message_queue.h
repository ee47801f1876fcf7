// Thread messages: a command id and one parameter (a speaker or list index), posted by
// any thread and taken in order by the one thread that owns the queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace sonvira {

struct ThreadMessage {
    std::uint32_t Id = 0;
    std::uint32_t Param = 0;
};

class MessageQueue {
public:
    explicit MessageQueue(std::size_t capacity = 10000) : capacity_(capacity) {}
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // False when the queue is full: the message is lost, as a thread message that
    // cannot be posted.
    bool Post(std::uint32_t id, std::uint32_t param);
    // Waits up to `timeoutMs` (negative: without limit) for the next message.
    bool Take(ThreadMessage& message, std::int64_t timeoutMs);
    std::size_t Size() const;

private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<ThreadMessage> messages_;
};

}  // namespace sonvira
