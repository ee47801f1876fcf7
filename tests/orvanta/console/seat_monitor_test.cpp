// The seat monitor: the page selector and grid over the five seats, the cells a tick
// reports, the status line's counts and indicators, the detail lists, the finds and the
// reset.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <functional>

#include "orvanta/console/console_fixture.h"
#include "orvanta/console/seat_monitor.h"
#include "orvanta/seat/call_session.h"
#include "support/free_ports.h"

namespace orvanta {
namespace {

// Adds helpers that start the form with its display timers stopped and read the grid, the detail
// lists and the seats behind them.
class SeatMonitorTest : public test::MainFormTest {
protected:
    // The run time starts from an event posted to the form, so that event is delivered here before
    // anything is checked. With both timers stopped, a test decides itself when a tick happens, by
    // calling Timer1Timer or PresentTimerTimer.
    TMainForm& Running() {
        TMainForm& form = Created();
        QCoreApplication::sendPostedEvents(&form);
        EXPECT_TRUE(form.Control().RuntimeStarted());
        // The ticks are driven by hand.
        Child<QTimer>("Timer1")->stop();
        Child<QTimer>("PresentTimer")->stop();
        form.ShowSheet("MonitorSheet");
        return form;
    }
    // Asks the model and not the view, so a cell can be read without being painted or scrolled
    // into sight. A cell without data comes back as an empty string.
    QString Cell(int row, int column) {
        const SeatGridModel& model = form_->SeatMonitor().Model();
        return model.data(model.index(row, column), Qt::DisplayRole).toString();
    }
    QStringList Lines(const char* list) {
        QStringList lines;
        auto* box = Child<QListWidget>(list);
        for (int i = 0; i < box->count(); ++i) lines << box->item(i)->text();
        return lines;
    }
    // Seats are numbered from 1 on the screen and from 0 in the container, so Seat(2) is entry 1.
    // The pointer is used unchecked, so the number must be that of an existing seat.
    CallSession& Seat(int number) { return *form_->Control().Parts().Seats.Get(number - 1); }
};

TEST_F(SeatMonitorTest, TheGridShowsThePickedPageAndReportsOnlyChangedCells) {
    TMainForm& form = Running();
    auto* selector = Child<QComboBox>("ComboBox2");
    // All five seats fit on a single page.
    ASSERT_EQ(selector->count(), 1);
    EXPECT_EQ(selector->currentIndex(), -1) << "empty until the operator picks a page";
    form.PresentTimerTimer();
    EXPECT_EQ(Cell(0, 0), "");

    selector->setCurrentIndex(0);
    // Picking the page fills the rows at once, before any tick: row 4 is seat 5, and row 5 lies
    // beyond the last seat and stays empty. The called cells read "NO" until the first tick brings
    // their state.
    EXPECT_EQ(Cell(4, 0), "5");
    EXPECT_EQ(Cell(5, 0), "");
    EXPECT_EQ(Cell(0, 1), "IDLE");
    EXPECT_EQ(Cell(0, 2), "NO");

    SeatGridModel& model = form.SeatMonitor().Model();
    std::vector<std::pair<QModelIndex, QModelIndex>> changes;
    // Collects the ranges the model reports, which is what a view would repaint.
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&changes](const QModelIndex& from, const QModelIndex& to) { changes.emplace_back(from, to); });
    form.PresentTimerTimer();
    EXPECT_EQ(Cell(0, 2), "IDLE");
    EXPECT_EQ(Cell(4, 301), "IDLE");
    // Drops the reports of the first tick, which turned the "NO" cells into "IDLE", so the next
    // tick is judged alone.
    changes.clear();
    form.PresentTimerTimer();
    EXPECT_EQ(changes.size(), 0u) << "nothing changed, nothing reported";

    // A called leg is shown two columns to the right of its index, after the seat number and the
    // caller: legs 3 and 4 of seat 2 are columns 5 and 6 of row 1. They are neighbours and make
    // one range; the caller of seat 4 makes the second.
    Seat(2).SetCalledState(3, SipUaState::CONNECTED);
    Seat(2).SetCalledState(4, SipUaState::ALERTING);
    Seat(4).SetCallerState(SipUaState::CALL_OUT);
    form.PresentTimerTimer();
    ASSERT_EQ(changes.size(), 2u) << "one run of neighbouring cells per row";
    EXPECT_EQ(changes[0].first, model.index(1, 5));
    EXPECT_EQ(changes[0].second, model.index(1, 6));
    EXPECT_EQ(Cell(1, 5), "CONNECTED");
    EXPECT_EQ(Cell(1, 6), "ALERTING");
    EXPECT_EQ(Cell(3, 1), "CALL_OUT");
}

TEST_F(SeatMonitorTest, TheStatusLineCountsSeatsAndLightsItsIndicators) {
    TMainForm& form = Running();
    form.Timer1Timer();
    EXPECT_EQ(Child<QLabel>("RzStatusPane1")->text(), "Idle:5");
    EXPECT_EQ(Child<QLabel>("RzStatusPane8")->text(), "No Dial-in Broadcasting");

    // A live broadcast with connected stations: its caller leg calls out, so Progress.
    Seat(1).SetCallerState(SipUaState::CALL_OUT);
    Seat(1).SetCalledState(0, SipUaState::CONNECTED);
    Seat(2).SetCallerState(SipUaState::CONNECTED);
    Seat(2).SetCalledState(7, SipUaState::CONNECTED);
    // These two seats get a flow state but keep their idle caller leg. They are still counted as
    // idle with seat 5, giving Idle:3, so the counts go by the caller leg and not by the flow.
    Seat(3).SetFlow(304);
    Seat(4).SetFlow(1204);
    form.Timer1Timer();
    EXPECT_EQ(Child<QLabel>("RzStatusPane1")->text(), "Idle:3");
    EXPECT_EQ(Child<QLabel>("RzStatusPane4")->text(), "Conn:1");
    EXPECT_EQ(Child<QLabel>("RzStatusPane5")->text(), "Progress:1");
    EXPECT_EQ(Child<QLabel>("RzStatusPane8")->text(), "Dial-in Broadcasting...");
    EXPECT_TRUE(Child<QLabel>("RzStatusPane8")->styleSheet().contains("255, 255, 0"));
    EXPECT_EQ(Child<QLabel>("RzStatusPane7")->text(), "No Schedule Broadcasting");
    Seat(3).SetFlow(0);
    Seat(4).SetFlow(0);
}

TEST_F(SeatMonitorTest, TheDetailFollowsTheCurrentRowAndTheFindsMoveIt) {
    TMainForm& form = Running();
    TSeatMonitorPage& monitor = form.SeatMonitor();
    Child<QComboBox>("ComboBox2")->setCurrentIndex(0);
    // The number is put into two seats, as the called one here and as the caller in seat 4, so the
    // find has a choice to make.
    Seat(2).EditRequest([](CallSessionCustomerInfo& info) { info.CalledCustomerNo = "777"; });
    Seat(4).EditRequest([](CallSessionCustomerInfo& info) { info.CallerCustomerNo = "777"; });

    boxes_.input = "777";
    monitor.FindByAccount1Click();
    EXPECT_EQ(monitor.CurrentSeatNumber(), 2) << "the lower seat wins";
    // The recorded question holds title, prompt and offered text. The last part is empty on the
    // first search and filled with the previous input later on.
    EXPECT_EQ(boxes_.questions.back(), "Find an Account.|Find an Account.|");
    // The detail lists are filled by a tick, so one is run before they are read.
    form.PresentTimerTimer();
    EXPECT_TRUE(Lines("ListBox2").contains("CustomerNo: 777"));
    EXPECT_TRUE(Lines("ListBox3").contains("CallerLocalPort: 13002"));
    EXPECT_TRUE(Lines("ListBox4").contains("CalledLocalPort: 13650"));
    // contains compares whole lines, so this passes when nothing follows the colon, that is, while
    // no codec is set.
    EXPECT_TRUE(Lines("ListBox4").contains("CalledCodec:"));
    EXPECT_TRUE(Lines("ListBox1").contains("FlowState: 0"));

    boxes_.input = "888";
    monitor.FindByAccount1Click();
    EXPECT_EQ(boxes_.Last(), "888 can not find.");
    EXPECT_EQ(monitor.CurrentSeatNumber(), 2) << "the grid is not moved";
    monitor.FindByAccount1Click();
    EXPECT_EQ(boxes_.questions.back(), "Find an Account.|Find an Account.|888") << "the last search is offered";

    // The first entry moves to seat 5 and the others must leave it there, so the order matters. 0,
    // 6 and -1 are numbers outside 1 to 5 and are ignored, while text that is no number, tried
    // next, brings an error box.
    for (const auto& [text, seat] : std::vector<std::pair<const char*, int>>{{"5", 5}, {"0", 5}, {"6", 5}, {"-1", 5}}) {
        boxes_.input = text;
        monitor.FindBySeat1Click();
        EXPECT_EQ(monitor.CurrentSeatNumber(), seat) << text;
    }
    boxes_.input = "five";
    monitor.FindBySeat1Click();
    EXPECT_EQ(boxes_.shown.back().Kind, MessageKind::Error);

    // Reset asks first; Cancel does nothing.
    boxes_.answer = false;
    monitor.Clear1Click();
    EXPECT_EQ(boxes_.questions.back(), "Seat:5 Data lost,Are you sure?|Orvanta");
    boxes_.answer = true;
    monitor.Clear1Click();
    // Leaving no page chosen takes away the current seat, and the next tick must empty the detail
    // instead of keeping the old lines.
    Child<QComboBox>("ComboBox2")->setCurrentIndex(-1);
    form.PresentTimerTimer();
    EXPECT_TRUE(Lines("ListBox1").isEmpty()) << "no page chosen, no detail";
}

// Nothing changes: no status, seat-display or station-view tick, only the clock's each
// second. A change (a seat's leg, a registration state on the page in front) shows within
// the display's period, and the timers rest again afterwards.
TEST_F(SeatMonitorTest, TheDisplaysRestWhileNothingChangesAndFollowEachChange) {
    // Uses the plain created form and not Running, because here the timers themselves are under
    // test and must be left to start and stop on their own.
    TMainForm& form = Created();
    QCoreApplication::sendPostedEvents(&form);
    ASSERT_TRUE(form.Control().RuntimeStarted());
    auto* status = Child<QTimer>("Timer1");
    auto* seats = Child<QTimer>("PresentTimer");
    auto* stations = Child<QTimer>("ShowDeviceTimer");
    const auto pump = [] { QCoreApplication::processEvents(); };
    // Events are processed while waiting, since no event loop runs in the test and without that no
    // timer would fire.
    const auto until = [&pump](const std::function<bool()>& done) { return testsupport::WaitUntil(done, 5000, pump); };
    // The station timer is left out because it follows the page in front and live broadcasts, not
    // changes of the seats.
    const auto resting = [&] { return !status->isActive() && !seats->isActive(); };
    ASSERT_TRUE(until(resting)) << "nothing changes, nothing ticks";
    EXPECT_FALSE(stations->isActive()) << "no station view in front, no live broadcast";
    auto* clock = Child<QLabel>("Label1");
    // Waiting for a different text proves the clock moves while the other timers rest. A date and
    // time written like 2026/01/02 03:04:05 has 19 characters.
    const QString second = clock->text();
    ASSERT_TRUE(until([&] { return clock->text() != second; })) << "the clock still shows each second";
    EXPECT_EQ(clock->text().size(), 19) << clock->text().toStdString();

    // No tick is called by hand, so the change itself has to wake the resting timers.
    Seat(4).SetCallerState(SipUaState::CALL_OUT);
    ASSERT_TRUE(until([&] { return Child<QLabel>("RzStatusPane1")->text() == "Idle:4"; }));
    EXPECT_EQ(Child<QLabel>("RzStatusPane5")->text(), "Progress:1");
    ASSERT_TRUE(until(resting));

    form.ShowSheet("MonitorSheet");
    Child<QComboBox>("ComboBox2")->setCurrentIndex(0);
    Seat(2).SetCalledState(5, SipUaState::CONNECTED);
    // Seat 4 changed before the page was picked and seat 2 after it; both must appear. Called leg
    // 5 is column 7.
    ASSERT_TRUE(until([&] { return Cell(1, 7) == "CONNECTED" && Cell(3, 1) == "CALL_OUT"; }));
    Seat(2).SetCalledState(5, SipUaState::IDLE);
    Seat(4).SetCallerState(SipUaState::IDLE);
    // Going back to idle is a change like the others: the cells must show it first, and then the
    // timers must stop again.
    ASSERT_TRUE(until([&] { return Cell(1, 7) == "IDLE" && Cell(3, 1) == "IDLE" && resting(); }));

    form.ShowSheet("PBXInfoSheet");
    // Waits for rest first, so the text below can come from nothing but the registration change.
    ASSERT_TRUE(until(resting));
    form.Control().Parts().Records.PBX_INFO.SetRegisterState(3, "2026/01/02 03:04:05");
    auto* pbx = Child<QLabel>("spSkinLabel25");
    ASSERT_TRUE(until([&] { return pbx->text() == "Registration Failed(2026/01/02 03:04:05)"; }));

    form.ShowSheet("StationMonitorSheet");
    // Checked without waiting: the timer starts and stops with the change of page itself.
    EXPECT_TRUE(stations->isActive()) << "the station view in front follows the database";
    form.ShowSheet("EmptySheet");
    EXPECT_FALSE(stations->isActive());
}

TEST_F(SeatMonitorTest, AShownMonitorGoesAwayWithItsWindow) {
    TMainForm& form = Running();
    // The window is really shown, so destroying it later also hides its child widgets, which is
    // the moment this test is about.
    form.show();
    auto* selector = Child<SeatPageSelector>("ComboBox2");
    selector->setCurrentIndex(0);
    form.PresentTimerTimer();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.isVisible());
    EXPECT_EQ(Cell(0, 0), "1");
    int closeUps = 0;
    QObject::connect(selector, &SeatPageSelector::CloseUp, [&closeUps] { ++closeUps; });
    // A QPointer turns null when its widget is destroyed, so these can be asked after the form has
    // gone, when plain pointers would dangle.
    const QPointer<QWidget> monitor = Child<QWidget>("MonitorSheet");
    const QPointer<QWidget> shownSelector = selector;
    const QPointer<QWidget> grid = Child<QTableView>("StringGrid1");
    const QPointer<QWidget> menu = Child<QMenu>("PopupMenu1");
    // The page selector hides with the window; a list that was never open does not close
    // up, so nothing reaches the freed run time.
    form_.reset();
    // Gives events still queued at the destruction the chance to arrive before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(monitor.isNull());
    EXPECT_TRUE(shownSelector.isNull());
    EXPECT_TRUE(grid.isNull());
    EXPECT_TRUE(menu.isNull());
    // Counted over the whole destruction: hiding the selector must not pass for the closing of its
    // list.
    EXPECT_EQ(closeUps, 0);
}

}  // namespace
}  // namespace orvanta
