// The seat grid's cost on the window thread: five seats of 300 connected legs refreshed
// as the 400 ms seat-display tick does, with the view painting what it is told changed.
//
// The references are the benchmark's own, with nothing of the program's grid: a plain
// table model of the same shape and texts, shown in a view of the same size, that on each
// tick reads the same 1,505 states from the same source and (a) reports each changed cell
// on its own (the same work, done the plain way) or (b) reports every cell of each row (a
// grid that rewrites each cell's text each tick); and (c) an idle window (no refresh).
// The grid and each reference alternate in pairs (A B, B A, ...), each block `ticks`
// ticks, the ratio grid/reference per pair with its median and range. Reference (a) is
// the fair one: the same reads, the same comparisons, the same cells repainted; it is
// stronger in keeping no seat numbers or page and weaker in one report per changed cell
// where the grid reports each run of neighbouring changed cells at once.
//
// Then the whole main window over the program's five real seats (run time started on
// 127.0.0.1, every leg set CONNECTED, 20 changing each tick): the seat-display and status
// ticks with the detail lists, against a plain window of the benchmark's own whose only
// work is reference (a) over the same seats. The window does more than that reference (the
// status line, the detail lists): the ratio is what that costs beyond the grid.
// Prints thread CPU per tick and as a share of one core at one tick per 400 ms (the status
// tick's 100 ms counted four times per tick).
//   QT_QPA_PLATFORM=offscreen build/bench/bench_seat_grid [ticks] [pairs]
#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <vector>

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
constexpr int kRows = 15;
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

// The references' grid: rows of a seat number, its caller state and its legs' states,
// kept as state numbers and shown as their names.
class PlainGrid final : public QAbstractTableModel {
public:
    // A state as the grid reads it: a number from 0 to 13.
    using Read = std::function<int(int seat, int column)>;

    PlainGrid(int seats, bool everyCell) : seats_(seats), everyCell_(everyCell) {
        cells_.assign(static_cast<std::size_t>(kRows * (kLegs + 1)), -1);
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kRows; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kLegs + 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        if (index.column() == 0) return index.row() < seats_ ? QString::number(index.row() + 1) : QString();
        const int cell = Cell(index.row(), index.column());
        return cell < 0 ? QString() : Names()[static_cast<std::size_t>(cell)];
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        if (section == 0) return QStringLiteral("Seat");
        if (section == 1) return QStringLiteral("CallerStat");
        return QStringLiteral("CalledState") + QString::number(section - 2);
    }
    // One tick: column 1 the caller, 2 on the legs.
    void Refresh(const Read& read) {
        for (int row = 0; row < seats_; ++row) {
            for (int column = 1; column < kLegs + 2; ++column) {
                const int value = read(row, column);
                int& cell = Cell(row, column);
                if (cell == value) continue;
                cell = value;
                if (!everyCell_) emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole});
            }
            if (everyCell_) emit dataChanged(index(row, 1), index(row, kLegs + 1), {Qt::DisplayRole});
        }
    }

private:
    static const std::array<QString, 14>& Names() {
        static const std::array<QString, 14> names = {
            "IDLE",     "CALL_OUT",   "INCOMING",   "PROCEEDING", "PROGRESS",      "ALERTING",  "CALL_ERROR",
            "CANCELLING", "CANCELED", "TERMINATED", "CONNECTING", "CONNECTED", "DISCONNECTING", "REGISTING"};
        return names;
    }
    int& Cell(int row, int column) { return cells_[static_cast<std::size_t>(row * (kLegs + 1) + column - 1)]; }
    int Cell(int row, int column) const { return cells_[static_cast<std::size_t>(row * (kLegs + 1) + column - 1)]; }

    int seats_;
    bool everyCell_;
    std::vector<int> cells_;
};

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// CPU of the window thread per tick over `ticks` ticks of `tick`, painting included.
template <typename Tick>
double Block(int ticks, Tick&& tick) {
    QCoreApplication::processEvents();
    const double start = ThreadCpuMs();
    for (int i = 0; i < ticks; ++i) {
        tick(i);
        QCoreApplication::processEvents();
    }
    return (ThreadCpuMs() - start) / ticks;
}

struct Side {
    std::vector<double> Ms;  // per block
    double Median() const {
        std::vector<double> sorted = Ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
};

// The grid (A) against a reference (B), alternated in `pairs` pairs: A B, B A, ...; the
// ratio A/B per pair.
template <typename A, typename B>
void Alternate(int pairs, Side& a, Side& b, std::vector<double>& ratios, A&& runA, B&& runB) {
    for (int pair = 0; pair < pairs; ++pair) {
        double x = 0;
        double y = 0;
        if (pair % 2 == 0) {
            x = runA();
            y = runB();
        } else {
            y = runB();
            x = runA();
        }
        a.Ms.push_back(x);
        b.Ms.push_back(y);
        if (y > 0) ratios.push_back(x / y);
    }
}

void Line(const char* name, const Side& side, const std::vector<double>& ratios) {
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
        std::printf("%-46s %10.3f %12.3f\n", name, side.Median(), side.Median() / kTickMs * 100.0);
        return;
    }
    std::printf("%-46s %10.3f %12.3f   %.2f (%.2f-%.2f)\n", name, side.Median(), side.Median() / kTickMs * 100.0,
                sorted[sorted.size() / 2], sorted.front(), sorted.back());
}

QTableView* ShowGrid(QWidget* parent, QAbstractItemModel& model) {
    auto* view = new QTableView(parent);
    view->setModel(&model);
    view->resize(1024, 480);
    view->setColumnWidth(0, 45);
    for (int column = 1; column < kLegs + 2; ++column) view->setColumnWidth(column, 100);
    return view;
}

void GridAlone(int ticks, int pairs) {
    SeatGridModel grid;
    grid.SetCalledLegs(kLegs);
    grid.SelectPage(0, kSeats);
    PlainGrid changed(kSeats, false);
    PlainGrid every(kSeats, true);
    std::unique_ptr<QTableView> views[] = {std::unique_ptr<QTableView>(ShowGrid(nullptr, grid)),
                                           std::unique_ptr<QTableView>(ShowGrid(nullptr, changed)),
                                           std::unique_ptr<QTableView>(ShowGrid(nullptr, every))};
    for (auto& view : views) view->show();
    ConnectedSeats seats;
    const auto read = [&](int seat, int column) {
        return static_cast<int>(column == 1 ? seats.CallerState(seat) : seats.CalledState(seat, column - 2));
    };
    grid.Refresh(seats);
    changed.Refresh(read);
    every.Refresh(read);

    std::printf("seat grid, %d seats x %d legs connected, %d ticks a block, %d pairs, CPU of the window thread\n",
                kSeats, kLegs, ticks, pairs);
    std::printf("%-46s %10s %12s   %s\n", "run", "ms/tick", "% of a core", "grid / run: median (range)");
    for (const int churn : {0, 20}) {
        seats.churn = churn;
        const auto gridBlock = [&] {
            return Block(ticks, [&](int) {
                ++seats.tick;
                grid.Refresh(seats);
            });
        };
        const auto plainBlock = [&](PlainGrid& model) {
            return [&] {
                return Block(ticks, [&](int) {
                    ++seats.tick;
                    model.Refresh(read);
                });
            };
        };
        Side program;
        Side plainChanged;
        Side plainEvery;
        Side idle;
        std::vector<double> toChanged;
        std::vector<double> toEvery;
        std::vector<double> toIdle;
        Alternate(pairs, program, plainChanged, toChanged, gridBlock, plainBlock(changed));
        Alternate(pairs, program, plainEvery, toEvery, gridBlock, plainBlock(every));
        Alternate(pairs, program, idle, toIdle, gridBlock, [&] { return Block(ticks, [](int) {}); });
        std::printf("-- %d legs change each tick\n", churn);
        Line("changed cells reported (the grid)", program, {});
        Line("plain grid, each changed cell (reference a)", plainChanged, toChanged);
        Line("plain grid, every cell (reference b)", plainEvery, toEvery);
        Line("idle window, no refresh (reference c)", idle, toIdle);
    }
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

// A few legs change between ticks, as stations answer and hang up.
void Churn(orvanta::CallSession& seat, int tick) {
    for (int leg = 0; leg < 20; ++leg) {
        seat.SetCalledState(leg, (tick + leg) % 2 == 1 ? SipUaState::ALERTING : SipUaState::CONNECTED);
    }
}

void WholeWindow(int ticks, int pairs) {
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
        std::vector<orvanta::CallSession*> seats;
        for (int s = 0; s < kSeats; ++s) {
            orvanta::CallSession* seat = form.Control().Parts().Seats.Get(s);
            seat->SetCallerState(SipUaState::CALL_OUT);
            for (int leg = 0; leg < kLegs; ++leg) seat->SetCalledState(leg, SipUaState::CONNECTED);
            seats.push_back(seat);
        }
        form.resize(1024, 768);
        form.show();
        form.ShowSheet("MonitorSheet");
        form.findChild<QComboBox*>("ComboBox2")->setCurrentIndex(0);
        form.PresentTimerTimer();

        // The reference: a plain window with the plain grid over the same seats.
        QMainWindow plainWindow;
        PlainGrid plain(kSeats, false);
        plainWindow.setCentralWidget(ShowGrid(&plainWindow, plain));
        plainWindow.resize(1024, 768);
        plainWindow.show();
        const auto read = [&](int seat, int column) {
            const orvanta::CallSession& s = *seats[static_cast<std::size_t>(seat)];
            return static_cast<int>(column == 1 ? s.GetCallerState() : s.GetCalledState(column - 2));
        };
        plain.Refresh(read);

        Side window;
        Side reference;
        std::vector<double> ratios;
        Alternate(
            pairs, window, reference, ratios,
            [&] {
                return Block(ticks, [&](int i) {
                    Churn(*seats[0], i);
                    form.PresentTimerTimer();
                    for (int status = 0; status < 4; ++status) form.Timer1Timer();
                });
            },
            [&] {
                return Block(ticks, [&](int i) {
                    Churn(*seats[0], i);
                    plain.Refresh(read);
                });
            });
        std::printf("-- the main window over the five real seats, 1,500 legs connected, 20 changing\n");
        Line("seat display + 4 status ticks (the window)", window, {});
        Line("plain window, plain grid (reference a)", reference, ratios);
        form.Control().StopRunTime(form, false);
    }
    std::filesystem::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    GridAlone(ticks, pairs);
    WholeWindow(ticks, pairs);
    return 0;
}
