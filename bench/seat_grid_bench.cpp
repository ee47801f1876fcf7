// The seat grid's cost on the window thread: five seats of 300 connected legs refreshed
// as the 400 ms seat-display tick does, with the view painting what it is told changed.
// Compared in the same process with the same refresh reporting every cell (what a grid
// that rewrites each cell's text costs) and with an idle window. Then the whole main
// window over the program's five real seats (run time started on 127.0.0.1, every leg
// set CONNECTED): the seat-display and status ticks with the detail lists, against the
// same with every cell reported. Prints thread CPU per tick and as a share of one core
// at one tick per 400 ms (the status tick's 100 ms counted four times per tick).
//   QT_QPA_PLATFORM=offscreen build/bench/bench_seat_grid [ticks]
#include <QApplication>
#include <QTableView>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <QComboBox>
#include <QTimer>
#include <filesystem>
#include <unistd.h>

#include "orvanta/console/main_form.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/console/seat_grid_model.h"
#include "orvanta/console/seat_monitor.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"
#include "orvanta/store/schema.h"
#include "platform/ini_file.h"

namespace {

using orvanta::SeatGridModel;
using orvanta::SipUaState;

constexpr int kSeats = 5;
constexpr int kLegs = 300;
constexpr double kTickMs = 400.0;

// Every leg connected; `churn` legs of the first seat change state each tick (stations
// that answer or hang up meanwhile).
class ConnectedSeats final : public orvanta::SeatStateSource {
public:
    std::int32_t SeatCount() const override { return kSeats; }
    bool HasSeat(std::int32_t index) const override { return index < kSeats; }
    SipUaState CallerState(std::int32_t) const override { return SipUaState::CONNECTED; }
    SipUaState CalledState(std::int32_t seat, std::int32_t leg) const override {
        if (seat == 0 && leg < churn && (tick + leg) % 2 == 1) return SipUaState::ALERTING;
        return SipUaState::CONNECTED;
    }
    int churn = 0;
    int tick = 0;
};

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// CPU of the window thread per tick, painting included.
double Run(SeatGridModel& model, ConnectedSeats& seats, int ticks, bool refresh) {
    QCoreApplication::processEvents();
    const double start = ThreadCpuMs();
    for (int i = 0; i < ticks; ++i) {
        ++seats.tick;
        if (refresh) model.Refresh(seats);
        QCoreApplication::processEvents();
    }
    return (ThreadCpuMs() - start) / ticks;
}

class NoBoxes final : public orvanta::MessageBoxes {
public:
    void Show(QWidget*, orvanta::MessageKind, const QString&) override {}
    bool OkCancel(QWidget*, const QString&, const QString&) override { return false; }
    bool YesNo(QWidget*, const QString&) override { return false; }
    QString PickFolder(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QString> InputText(QWidget*, const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QString PickFile(QWidget*, const QString&, const QString&) override { return {}; }
};

// The main window's two ticks over the real seats, per 400 ms.
double RunWindow(orvanta::TMainForm& form, int ticks) {
    QCoreApplication::processEvents();
    const double start = ThreadCpuMs();
    for (int i = 0; i < ticks; ++i) {
        // A few legs change between ticks, as stations answer and hang up.
        orvanta::CallSession* seat = form.Control().Parts().Seats.Get(0);
        for (int leg = 0; leg < 20; ++leg) {
            seat->SetCalledState(leg, (i + leg) % 2 == 1 ? SipUaState::ALERTING : SipUaState::CONNECTED);
        }
        form.PresentTimerTimer();
        for (int status = 0; status < 4; ++status) form.Timer1Timer();
        QCoreApplication::processEvents();
    }
    return (ThreadCpuMs() - start) / ticks;
}

void WholeWindow(int ticks) {
    const std::string home = "/tmp/bench-seat-grid-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(home);
    std::string error;
    if (!orvanta::CreateConfigDatabase(home + "Config.a", orvanta::HashPassword("bench"), error)) {
        std::printf("no database: %s\n", error.c_str());
        return;
    }
    {
        orvanta::ConfigDatabase database(home);
        orvanta::DatabaseAccess access(database);
        access->Execute("insert into SysParameter values('127.0.0.1', 0)", {});
    }
    platform::IniFile(home + "history.ini").WriteBool("SNTP", "Active", false);
    {
        NoBoxes boxes;
        orvanta::RunTimeOptions options;
        options.ProgramFolder = home;
        options.ProbeSoundCard = [] { return true; };
        options.LocalAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
        options.CaptureDevices = [] { return std::vector<std::string>{}; };
        options.LocaleIsChinese = [] { return false; };
        options.Pause = [](std::int64_t) {};
        options.TerminateByName = [](const std::string&) {};
        options.AnyMediaPorts = true;
        orvanta::TMainForm form(options, boxes);
        form.FormCreate({});
        QCoreApplication::sendPostedEvents(&form);
        if (!form.Control().RuntimeStarted()) {
            std::printf("the run time did not start\n");
            return;
        }
        form.findChild<QTimer*>("Timer1")->stop();
        form.findChild<QTimer*>("PresentTimer")->stop();
        for (int s = 0; s < kSeats; ++s) {
            orvanta::CallSession* seat = form.Control().Parts().Seats.Get(s);
            seat->SetCallerState(SipUaState::CALL_OUT);
            for (int leg = 0; leg < kLegs; ++leg) seat->SetCalledState(leg, SipUaState::CONNECTED);
        }
        form.resize(1024, 768);
        form.show();
        form.ShowSheet("MonitorSheet");
        form.findChild<QComboBox*>("ComboBox2")->setCurrentIndex(0);
        form.PresentTimerTimer();
        const double changed = RunWindow(form, ticks);
        form.SeatMonitor().Model().SetReportEveryCell(true);
        const double every = RunWindow(form, ticks);
        form.SeatMonitor().Model().SetReportEveryCell(false);
        std::printf("-- the main window over the five real seats, 1,500 legs connected, 20 changing\n");
        std::printf("%-44s %10.3f %12.3f %8.2f\n", "seat display + 4 status ticks (the window)", changed,
                    changed / kTickMs * 100.0, 1.0);
        std::printf("%-44s %10.3f %12.3f %8.2f\n", "the same, every cell reported (reference)", every,
                    every / kTickMs * 100.0, every / changed);
        form.Control().StopRunTime(form, false);
    }
    std::filesystem::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 200;

    SeatGridModel model;
    model.SetCalledLegs(kLegs);
    QTableView view;
    view.setModel(&model);
    view.resize(1024, 480);
    view.setColumnWidth(0, 45);
    for (int column = 1; column < kLegs + 2; ++column) view.setColumnWidth(column, 100);
    view.show();
    model.SelectPage(0, kSeats);
    ConnectedSeats seats;
    model.Refresh(seats);

    std::printf("seat grid, %d seats x %d legs connected, %d ticks, CPU of the window thread\n", kSeats, kLegs, ticks);
    std::printf("%-44s %10s %12s %8s\n", "run", "ms/tick", "% of a core", "ratio");
    for (const int churn : {0, 20}) {
        seats.churn = churn;
        model.SetReportEveryCell(false);
        const double changed = Run(model, seats, ticks, true);
        model.SetReportEveryCell(true);
        const double every = Run(model, seats, ticks, true);
        model.SetReportEveryCell(false);
        const double idle = Run(model, seats, ticks, false);
        const auto line = [&](const char* name, double ms) {
            std::printf("%-44s %10.3f %12.3f %8.2f\n", name, ms, ms / kTickMs * 100.0, ms / changed);
        };
        std::printf("-- %d legs change each tick\n", churn);
        line("changed cells reported (the grid)", changed);
        line("every cell reported (reference)", every);
        line("idle window, no refresh (reference)", idle);
    }
    view.hide();
    WholeWindow(ticks);
    return 0;
}
