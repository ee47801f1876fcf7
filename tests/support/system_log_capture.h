// The system log, captured by the test instead of written to syslog.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_log.h"

namespace testsupport {

// The system-log lines written while it lives.
class SystemLogCapture {
public:
    SystemLogCapture() { platform::SetSystemEventSinkForTesting(&Sink, this); }
    ~SystemLogCapture() { platform::SetSystemEventSinkForTesting(nullptr, nullptr); }
    SystemLogCapture(const SystemLogCapture&) = delete;
    SystemLogCapture& operator=(const SystemLogCapture&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The messages syslog would have got for them ("[category N] text"), in order.
    std::vector<std::string> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The lines written since the last Take.
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

private:
    static bool Sink(platform::EventLogType, std::uint16_t category, std::string_view text, void* self) {
        auto* capture = static_cast<SystemLogCapture*>(self);
        std::lock_guard lock(capture->mutex_);
        capture->lines_.emplace_back(text);
        capture->messages_.push_back(platform::SystemLogMessage(category, text));
        return true;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> messages_;
};

}  // namespace testsupport
