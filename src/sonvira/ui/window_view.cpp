#include "sonvira/ui/window_view.h"

#include "sonvira/ui/ui_common.h"

namespace sonvira::ui {

void WindowView::EventLogLine(std::string_view time, std::string_view message) {
    emit eventLine(ToQ(time), ToQ(message));
}

void WindowView::ConsoleText(std::string_view text) { emit consoleText(ToQ(text)); }

void WindowView::StatusBarText(int part, std::string_view text) { emit statusText(part, ToQ(text)); }

void WindowView::ErrorBox(std::string_view title, std::string_view text) { emit errorBox(ToQ(title), ToQ(text)); }

}  // namespace sonvira::ui
