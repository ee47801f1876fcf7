// An error report and the system log, captured by the test instead of written anywhere.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/runtime/reports.h"
#include "platform/system_log.h"
#include "support/system_log_capture.h"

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

using testsupport::SystemLogCapture;

}  // namespace orvanta::test
