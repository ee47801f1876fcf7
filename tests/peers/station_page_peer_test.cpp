// A station made on the station page registers: the console (offscreen) adds it with the
// password the page generated and shows, and a sipp station registers with that password.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "console_peers.h"
#include "peer_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

TEST(StationPagePeerTest, AStationAddedOnThePageRegistersWithTheShownPassword) {
    const std::string missing = MissingForSipp();
    if (!missing.empty()) GTEST_SKIP() << missing;
    App();
    testsupport::TempDir temp;
    OrvantaProgram program(temp.path());
    StartedConsole console(program.Folder());
    ASSERT_TRUE(console.Started());
    TMainForm& form = console.form;

    form.ShowSheet("DeviceListSheet");
    QWidget* page = form.findChild<QWidget*>("DeviceListSheet");
    page->findChild<QPushButton*>("spSkinButton12")->click();
    page->findChild<QLineEdit*>("spSkinEdit5")->setText("37100");
    const std::string password = page->findChild<QLineEdit*>("spSkinEdit6")->text().toStdString();
    page->findChild<QPushButton*>("spSkinButton13")->click();
    ASSERT_EQ(program.Sql("select count(*) from DeviceLists where CustomerNO='37100'"), "1");

    SippStations stations(temp.path(), form.Control().GetSipUdpPort(), {"37100"}, "station_answer.xml", 0, 10,
                          "127.0.0.1", 3600, {password});
    EXPECT_TRUE(PumpUntil(
        [&] { return program.Sql("select HostInfo from DeviceLists where CustomerNO='37100'") == "127.0.0.1"; }, 20000))
        << stations.Output();
}

}  // namespace
}  // namespace orvanta::peers
