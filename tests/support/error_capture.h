// An error report and the system log, captured by the test instead of written anywhere.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/runtime/reports.h"
#include "platform/system_log.h"

namespace orvanta::test {

// An error report whose lines go only to the debugger output, captured here.
class ErrorCapture {
public:
    ErrorCapture() {
        info_.SetDebugOutput(true);
        report_.SetInfo(&info_);
        platform::SetDebugOutputSinkForTesting(&Sink, this);
    }
    ~ErrorCapture() { platform::SetDebugOutputSinkForTesting(nullptr, nullptr); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    ReportErrorThread* Report() { return &report_; }
    std::string Text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        text_.clear();
    }

private:
    static void Sink(std::string_view line, void* self) {
        auto* capture = static_cast<ErrorCapture*>(self);
        std::lock_guard lock(capture->mutex_);
        capture->text_.append(line).append("\n");
    }

    mutable std::mutex mutex_;
    std::string text_;
    ReportErrorInfo info_;
    ReportErrorThread report_;
};

// The system-log lines written while it lives (instead of syslog).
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

private:
    static bool Sink(platform::EventLogType, std::uint16_t, std::string_view text, void* self) {
        auto* capture = static_cast<SystemLogCapture*>(self);
        std::lock_guard lock(capture->mutex_);
        capture->lines_.emplace_back(text);
        return true;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace orvanta::test
