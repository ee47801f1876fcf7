#include "sonvira/ui/window_view.h"

#include <string>

#include "platform/system_log.h"
#include "sonvira/ui/ui_common.h"

namespace sonvira::ui {

void WindowView::EventLogLine(std::string_view time, std::string_view message) {
    emit eventLine(ToQ(time), ToQ(message));
}

void WindowView::ConsoleText(std::string_view text) { emit consoleText(ToQ(text)); }

void WindowView::StatusBarText(int part, std::string_view text) { emit statusText(part, ToQ(text)); }

void WindowView::ErrorBox(std::string_view title, std::string_view text) {
    // A failure shown in the window is said where a server nobody watches is seen too.
    const std::string line = std::string(title) + " " + std::string(text);
    platform::WriteStandardErrorLine(line);
    platform::ReportSystemEvent(platform::EventLogType::Error, 0, line);
    emit errorBox(ToQ(title), ToQ(text));
}

}  // namespace sonvira::ui
