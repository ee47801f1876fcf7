// For the console's windows against real stations: message boxes the test answers, and
// a loop that runs the window's events until a condition holds.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <optional>
#include <string>
#include <vector>

#include "orvanta/console/console_fixture.h"
#include "orvanta/console/main_form.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/control/control_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {

class TestBoxes final : public MessageBoxes {
public:
    void Show(QWidget*, MessageKind, const QString& text) override { shown.push_back(text.toStdString()); }
    bool OkCancel(QWidget*, const QString&, const QString&) override { return answer; }
    bool YesNo(QWidget*, const QString&) override { return answer; }
    QString PickFolder(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QString> InputText(QWidget*, const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QString PickFile(QWidget*, const QString&, const QString&) override { return {}; }
    std::vector<std::string> shown;
    bool answer = false;
};

using test::App;

// Runs the window's event loop until `done` holds or `ms` pass.
template <typename Done>
bool PumpUntil(Done done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// The console in the test process over a program folder, with its run time started
// (Started() says whether it was).
class StartedConsole {
public:
    explicit StartedConsole(const std::string& folder) : form(TestProcessOptions(folder, clockSetter_), boxes) {
        if (form.FormCreate({}) == CreationEnd::Completed) QCoreApplication::sendPostedEvents(&form);
    }
    bool Started() { return form.Control().RuntimeStarted(); }

private:
    test::RefusingClockSetter clockSetter_;

public:
    TestBoxes boxes;
    TMainForm form;
};

}  // namespace orvanta::peers
