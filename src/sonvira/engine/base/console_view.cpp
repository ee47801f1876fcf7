/*
 * Writes the engine's texts to an output and an error descriptor: OneLine gives each a single line
 * end and Write sends it out under one lock, with ErrorBox also reporting its line to the system
 * log once that lock is free.
 */
#include "sonvira/engine/base/console_view.h"

#include <cerrno>
#include <string>
#include <unistd.h>

#include "platform/system_log.h"

namespace sonvira {
namespace {

// Line ends as this system writes them: a line ends with one LF.
std::string OneLine(std::string_view text) {
    // "a \r\n" becomes "a\n" and an empty text becomes a bare LF; line breaks inside the text
    // stay.
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line + "\n";
}

}  // namespace

void ConsoleView::Write(int fd, std::string_view text) {
    // Held over the whole loop, so a line that takes several writes is not mixed with another
    // thread's.
    std::lock_guard lock(lock_);
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ConsoleView::EventLogLine(std::string_view time, std::string_view message) {
    Write(outputFd_, OneLine(std::string(time) + " " + std::string(message)));
}

void ConsoleView::ConsoleText(std::string_view text) { Write(outputFd_, OneLine(text)); }

void ConsoleView::ErrorBox(std::string_view title, std::string_view text) {
    const std::string line = std::string(title) + " " + std::string(text);
    Write(errorFd_, OneLine(line));
    platform::ReportSystemEvent(platform::EventLogType::Error, 0, line);
}

}  // namespace sonvira
