// A schedule made on the immediate sheet against sipp stations: the main window (offscreen)
// runs the program's run time, the operator saves the row through the sheet's own
// controls, the runner calls the stations and plays the programme, and Stop Task on the
// row ends the broadcast long before the programme would.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "console_peers.h"
#include "orvanta/console/main_form.h"
#include "orvanta/console/plan_sheet.h"
#include "orvanta/control/control_fixture.h"
#include "orvanta/seat/call_session.h"
#include "peer_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

TEST(PlanSheetPeerTest, AnImmediateScheduleSavedOnTheSheetPlaysToItsStationsUntilStopTask) {
    const std::string missing = MissingForSipp();
    if (!missing.empty()) GTEST_SKIP() << missing;
    App();
    testsupport::TempDir temp;
    OrvantaProgram program(temp.path());
    std::filesystem::create_directories(program.Folder() + "Music");
    const std::vector<std::string> numbers = {"37301", "37302", "37303"};
    std::vector<std::pair<std::string, std::string>> accounts;
    for (const std::string& number : numbers) accounts.emplace_back(number, "pw-" + number);
    program.AddStations(accounts);
    // Long enough that only Stop Task can end it within the test.
    const std::string programme = program.Folder() + "Music/programme.wav";
    MakeTone(programme, 30.0, 1000);

    test::RefusingClockSetter clockSetter;
    TestBoxes boxes;
    TMainForm form(TestProcessOptions(program.Folder(), clockSetter), boxes);
    ASSERT_EQ(form.FormCreate({}), CreationEnd::Completed);
    QCoreApplication::sendPostedEvents(&form);
    RunTimeControl& control = form.Control();
    ASSERT_TRUE(control.RuntimeStarted());

    RtpReceiver rtp;
    SippStations stations(temp.path(), control.GetSipUdpPort(), numbers, "station_answer.xml", rtp.Port(), 50);
    ASSERT_TRUE(PumpUntil(
        [&] { return program.Sql("select count(*) from DeviceLists where HostInfo='127.0.0.1'") == "3"; }, 30000))
        << stations.Output();

    form.ShowSheet("PlanNowSheet");
    auto* sheet = form.findChild<TPlanSheet*>("PlanNowSheet");
    ASSERT_NE(sheet, nullptr);
    const auto child = [&](const char* name) {
        QWidget* widget = sheet->findChild<QWidget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    };
    static_cast<QPushButton*>(child("spSkinButton35"))->click();  // New
    static_cast<QLineEdit*>(child("spSkinEdit36"))->setText("Peer");
    static_cast<QRadioButton*>(child("spSkinRadioButton26"))->click();  // stations
    sheet->SetTargets("37301,37302,37303", "37301,37302,37303", 1);
    static_cast<QRadioButton*>(child("spSkinRadioButton29"))->click();  // files
    static_cast<QLineEdit*>(child("spSkinEdit40"))->setText(QString::fromStdString(programme));
    static_cast<QPushButton*>(child("spSkinButton37"))->click();  // Save
    ASSERT_EQ(program.Sql("select TargetType||'|'||TargetID||'|'||PlanMusic from PlanNow"),
              "1|37301,37302,37303|" + programme)
        << (boxes.shown.empty() ? "" : boxes.shown.back());

    const auto received = [&] { return ReceivedRequests(stations.Trace()); };
    ASSERT_TRUE(PumpUntil([&] { return received().Count("ACK") >= 3; }, 20000)) << stations.Output();
    ASSERT_TRUE(PumpUntil([&] { return rtp.Legs().size() == 3; }, 5000));
    PumpUntil([] { return false; }, 1000);  // a second of the programme on the air
    const auto running = [&] {
        for (int s = 0; s < 5; ++s) {
            if (!control.GetSeatPool().Get(s)->IsIdle(10)) return true;
        }
        return false;
    };
    EXPECT_TRUE(running());
    EXPECT_EQ(received().Count("BYE"), 0u) << "the programme still plays";

    static_cast<QPushButton*>(child("spSkinButton39"))->click();  // Refresh: the row shows its run
    auto* grid = static_cast<QTableWidget*>(child("spSkinStringGrid7"));
    grid->setCurrentCell(0, 0);
    sheet->SelectCell(0);
    static_cast<QPushButton*>(child("spSkinButton72"))->click();  // Stop Task
    ASSERT_TRUE(PumpUntil([&] { return received().Count("BYE") >= 3; }, 10000)) << stations.Output();
    ASSERT_TRUE(PumpUntil([&] { return !running(); }, 10000)) << "the seat ends idle";
    rtp.WaitQuiet(500, 5000);

    const StationRequests requests = received();
    for (const std::string& number : numbers) {
        ASSERT_TRUE(requests.Methods.count(number)) << number;
        EXPECT_EQ(requests.Methods.at(number), (std::vector<std::string>{"MESSAGE", "INVITE", "ACK", "BYE"})) << number;
    }
    for (const auto& [port, leg] : rtp.Legs()) {
        EXPECT_EQ(leg.NotPcma20, 0u) << port;
        EXPECT_GE(static_cast<int>(leg.Packets), PacketsOf(1.0) - 5) << port;
        EXPECT_LT(static_cast<int>(leg.Packets), PacketsOf(15.0)) << "stopped long before the end, leg " << port;
    }
    EXPECT_TRUE(boxes.shown.size() <= 1) << boxes.shown.back();  // only the save's own answer
    control.StopRunTime(form, false);
}

}  // namespace
}  // namespace orvanta::peers
