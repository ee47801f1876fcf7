// build/bin/orvanta killed during a broadcast to sipp stations: the next start records the
// broadcast as interrupted, and the Broadcast Record page (offscreen, in the test process)
// shows the mark.
#include <gtest/gtest.h>

#include <QTableWidget>
#include <csignal>

#include "console_peers.h"
#include "orvanta/console/log_pages.h"
#include "orvanta/control/run_time_records.h"
#include "peer_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

// Kills the running program while it plays a file to three stations, starts it again on the same
// folder and checks what the second run makes of the first. The folder under temp_ carries the
// state across: the Journal entry of the running broadcast goes in, one BroadcastLog row comes
// out, and the page, built in the test process, reads that folder too. The steps depend on their
// order: legs heard, kill, restart, query, page.
class RecordsPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingForSipp();
        if (!missing.empty()) GTEST_SKIP() << missing;
        App();
    }
    testsupport::TempDir temp_;
};

TEST_F(RecordsPeerTest, ABroadcastAKillCutIsRecordedAsInterruptedAfterTheNextStartAndThePageShowsIt) {
    OrvantaProgram program(temp_.path());
    // Traditional Chinese: the mark follows the language its broadcast's type was written in.
    test::WriteWholeFile(program.Folder() + "history.ini", "[SYSTEM]\nLog=1\nLanguage=1\n[SNTP]\nActive=0\n");
    std::filesystem::create_directories(program.Folder() + "Music");
    const std::vector<std::string> group = program.AddGroup(37000, 3, "03");
    // Twenty seconds outlast the 15 s allowed for the legs below, so the broadcast is still
    // running when the kill comes.
    MakeTone(program.Folder() + "Music/long.wav", 20.0, 900);
    ASSERT_TRUE(program.Start()) << program.Output();
    RtpReceiver rtp;
    SippStations stations(temp_.path(), program.Port(), group, "station_answer.xml", rtp.Port());
    ASSERT_TRUE(program.WaitRegistered(group.size())) << stations.Output();

    program.InsertPlanNow("03", "", program.Folder() + "Music/long.wav", "", 20);
    ASSERT_TRUE(test::WaitUntil([&] { return rtp.Legs().size() >= group.size(); }, 15000)) << program.Log("Err_");
    const std::string journal = program.Folder() + "Journal";
    // Has to be looked at before the kill: without an entry here, the empty Journal checked after
    // the restart would prove nothing.
    EXPECT_FALSE(std::filesystem::is_empty(journal)) << "no entry for the running broadcast";
    ::kill(program.Pid(), SIGKILL);
    ASSERT_TRUE(test::WaitUntil([&] { return !program.Running(); }, 5000));
    EXPECT_EQ(program.Sql("select count(*) from BroadcastLog"), "0");

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.Start()) << program.Output();
    // Read as soon as Start returns, with no waiting. FailureTarget has no ifnull: a NULL there
    // would turn the whole concatenation into NULL and fail the comparison.
    const std::string row = program.Sql(
        "select BroadcastType || '|' || BroadcastTarget || '|' || FailureTarget from BroadcastLog");
    // Rows are counted as newlines plus one, so a single line without a newline gives 1; empty
    // output is 0.
    std::printf("[ figures  ] after the kill, the next start answered in %.0f ms with %zu interrupted row(s)\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count(),
                row.empty() ? std::size_t{0} : static_cast<std::size_t>(std::count(row.begin(), row.end(), '\n') + 1));
    EXPECT_EQ(row, "立即執行排程|Group 03|[廣播中斷]");
    EXPECT_TRUE(std::filesystem::is_empty(journal));
    EXPECT_FALSE(std::filesystem::exists(program.Folder() + "Config.a.pending"));

    RunTimeRecords records(program.Folder());
    TestBoxes boxes;
    TBroadcastLogSheet sheet(records, boxes, nullptr);
    sheet.BroadcastLogSheetShow();
    ASSERT_EQ(sheet.Grid()->rowCount(), 1) << (boxes.shown.empty() ? "" : boxes.shown.front());
    const QTableWidgetItem* failed = sheet.Grid()->item(0, 3);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text().toStdString(), "[廣播中斷]");
    EXPECT_EQ(failed->foreground().color(), QColor(192, 0, 0)) << "the mark stands out";
    // The neighbouring cell is the control: red on the whole row would not single out the mark.
    EXPECT_NE(sheet.Grid()->item(0, 2)->foreground().color(), QColor(192, 0, 0));
    EXPECT_EQ(program.Stop(), 0) << program.Output();
}

}  // namespace
}  // namespace orvanta::peers
