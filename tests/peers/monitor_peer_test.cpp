// The console's monitors follow a real broadcast: the main window (offscreen) runs the
// program's run time, ten sipp stations register and answer a live group broadcast, and
// the seat grid and the status line show the legs connecting and going back to idle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include "orvanta/console/main_form.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/console/seat_monitor.h"
#include "orvanta/control/control_fixture.h"
#include "orvanta/seat/call_session.h"
#include "console_peers.h"
#include "peer_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

// Runs a ten-station group call end to end inside the test process. The group and two short tones
// go into the program folder first, because the form then starts its run time over that folder.
// The stations register to the port this run time reports, and only then does the broadcast start.
// From there the result is read solely from displayed text, the grid cells and two status labels,
// while PumpUntil waits for each change.
TEST(MonitorPeerTest, TheSeatGridAndStatusLineFollowALiveBroadcastToSippStations) {
    const std::string missing = MissingForSipp();
    if (!missing.empty()) GTEST_SKIP() << missing;
    App();
    testsupport::TempDir temp;
    OrvantaProgram program(temp.path());
    std::filesystem::create_directories(program.Folder() + "Music");
    const std::vector<std::string> numbers = program.AddGroup(37000, 10, "01");
    MakeTone(program.Folder() + "Music/prompt.wav", 0.4, 700);
    MakeTone(program.Folder() + "Music/end.wav", 0.4, 1300);

    test::RefusingClockSetter clockSetter;
    const RunTimeOptions options = TestProcessOptions(program.Folder(), clockSetter);
    TestBoxes boxes;
    TMainForm form(options, boxes);
    ASSERT_EQ(form.FormCreate({}), CreationEnd::Completed);
    // Delivers at once whatever FormCreate left posted to the form, so the check that the run time
    // started does not have to wait for an event loop.
    QCoreApplication::sendPostedEvents(&form);
    RunTimeControl& control = form.Control();
    ASSERT_TRUE(control.RuntimeStarted());
    form.ShowSheet("MonitorSheet");
    form.findChild<QComboBox*>("ComboBox2")->setCurrentIndex(0);

    RtpReceiver rtp;
    SippStations stations(temp.path(), control.Parts().Routing.GetSipUdpPort(), numbers, "station_answer.xml", rtp.Port(), 50);
    // The broadcast must not start before all ten accounts have a host recorded, since the grid
    // check below expects every one of their legs to connect.
    ASSERT_TRUE(PumpUntil(
        [&] { return program.Sql("select count(*) from DeviceLists where HostInfo='127.0.0.1'") == "10"; }, 30000))
        << stations.Output();

    LiveBroadcasts::LiveBroadcastRequest request;
    request.TargetIds = "01";
    request.PromptMusic = program.Folder() + "Music/prompt.wav";
    request.EndMusic = program.Folder() + "Music/end.wav";
    request.BeepTone = false;
    ASSERT_EQ(control.Parts().Live.StartLiveBroadcast(request), LiveBroadcasts::LiveStart::Started);
    const SeatGridModel& grid = form.SeatMonitor().Model();
    const auto cell = [&grid](int row, int column) {
        return grid.data(grid.index(row, column), Qt::DisplayRole).toString().toStdString();
    };
    const auto allConnected = [&] {
        // Column 1 is the caller leg, so station leg n sits in column n + 2: leg 0 in column 2,
        // leg 9 in column 11. Column 12 is the first leg without a station.
        for (int leg = 0; leg < 10; ++leg) {
            if (cell(0, leg + 2) != "CONNECTED") return false;
        }
        return true;
    };
    // The window's own timers drive the grid and the status line.
    ASSERT_TRUE(PumpUntil(allConnected, 15000)) << cell(0, 1) << " " << cell(0, 2);
    EXPECT_EQ(cell(0, 1), "CALL_OUT") << "the console's own caller leg";
    EXPECT_EQ(cell(0, 12), "IDLE") << "the eleventh leg has no station";
    // Polled because the label may change later than the grid. One of the five seats is busy,
    // which leaves four idle.
    ASSERT_TRUE(PumpUntil([&] { return form.findChild<QLabel*>("RzStatusPane5")->text() == "Progress:1"; }, 2000));
    EXPECT_EQ(form.findChild<QLabel*>("RzStatusPane1")->text(), "Idle:4");

    control.Parts().Live.StopLiveBroadcast(1, "01");
    ASSERT_TRUE(PumpUntil([&] { return cell(0, 2) == "IDLE" && cell(0, 11) == "IDLE" && cell(0, 1) == "IDLE"; },
                          20000))
        << cell(0, 1) << " " << cell(0, 2);
    ASSERT_TRUE(PumpUntil([&] { return form.findChild<QLabel*>("RzStatusPane1")->text() == "Idle:5"; }, 2000));
    // Stops the run time while the stations, the receiver and the form still exist; locals are
    // destroyed in reverse order, the stations before the form.
    control.StopRunTime(form, false);
}

}  // namespace
}  // namespace orvanta::peers
