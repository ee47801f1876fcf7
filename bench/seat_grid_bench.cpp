// The seat grid's cost on the window thread: five seats of 300 connected legs refreshed
// as the 400 ms seat-display tick does, with the view painting what it is told changed.
// Compared in the same process with the same refresh reporting every cell (what a grid
// that rewrites each cell's text costs) and with an idle window. Prints thread CPU per
// tick and as a share of one core at one tick per 400 ms.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_seat_grid [ticks]
#include <QApplication>
#include <QTableView>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "orvanta/console/seat_grid_model.h"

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
    return 0;
}
