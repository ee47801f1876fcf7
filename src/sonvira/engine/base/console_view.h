// The view of a run without windows: event log lines and console text go to standard
// output, one whole line per write; message boxes go to standard error and the system
// log. Status bar texts and page refreshes are not shown.
#pragma once

#include <mutex>

#include "sonvira/engine/base/engine_view.h"

namespace sonvira {

class ConsoleView final : public EngineView {
public:
    explicit ConsoleView(int outputFd = 1, int errorFd = 2) : outputFd_(outputFd), errorFd_(errorFd) {}

    void EventLogLine(std::string_view time, std::string_view message) override;
    void ConsoleText(std::string_view text) override;
    void StatusBarText(int, std::string_view) override {}
    void ErrorBox(std::string_view title, std::string_view text) override;

private:
    void Write(int fd, std::string_view text);

    int outputFd_;
    int errorFd_;
    std::mutex lock_;
};

}  // namespace sonvira
