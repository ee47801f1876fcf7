// Collects the debugger-output and system-log lines written while it lives.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_log.h"

namespace orvanta::test {

// Construction points the debug-output and system-event sinks at this object; destruction sets
// both to null instead of restoring earlier ones, so a capture nested in another leaves the outer
// one unhooked. The static callbacks get the object back through the void pointer and append under
// the mutex, and the readers copy under the same mutex, so lines may arrive from other threads
// while a test looks at them.
class DebugCapture {
public:
    DebugCapture() {
        platform::SetDebugOutputSinkForTesting(&DebugCapture::OnDebug, this);
        platform::SetSystemEventSinkForTesting(&DebugCapture::OnEvent, this);
    }
    ~DebugCapture() {
        platform::SetDebugOutputSinkForTesting(nullptr, nullptr);
        platform::SetSystemEventSinkForTesting(nullptr, nullptr);
    }
    // The sinks hold this object's address: a copy would receive nothing, yet its destructor would
    // unhook the original.
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> DebugLines() const {
        std::lock_guard lock(mutex_);
        return debug_;
    }
    struct Event {
        std::uint16_t Category;
        std::string Text;
    };
    std::vector<Event> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Searches the copy made by DebugLines(), so lines written during the search are missed.
    bool HasDebugLineStartingWith(std::string_view prefix) const {
        for (const auto& line : DebugLines()) {
            if (line.starts_with(prefix)) return true;
        }
        return false;
    }

private:
    static void OnDebug(std::string_view text, void* self) {
        auto* me = static_cast<DebugCapture*>(self);
        std::lock_guard lock(me->mutex_);
        me->debug_.emplace_back(text);
    }
    static bool OnEvent(platform::EventLogType, std::uint16_t category, std::string_view text, void* self) {
        auto* me = static_cast<DebugCapture*>(self);
        std::lock_guard lock(me->mutex_);
        me->events_.push_back({category, std::string(text)});
        return true;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> debug_;
    std::vector<Event> events_;
};

}  // namespace orvanta::test
