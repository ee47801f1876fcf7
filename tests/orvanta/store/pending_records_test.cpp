// Record rows that "Config.a" cannot take at once: kept in order while another connection
// holds the write lock and written soon after it ends, bounded, kept over a stop in the
// file the next start writes first, with the broadcasts a crash cut.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "orvanta/runtime/reports.h"
#include "orvanta/store/broadcast_journal.h"
#include "orvanta/store/pending_records.h"
#include "platform/files.h"
#include "platform/system_log.h"
#include "store_fixture.h"
#include "support/free_ports.h"

namespace orvanta::test {
namespace {

using Clock = std::chrono::steady_clock;

// Gives fractions of a millisecond. The steady clock does not jump when the system time is set, so
// the bounds checked below stay meaningful.
double MsSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Another connection holding the write lock, as another program would.
class WriteLock {
public:
    // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
    // write. If the lock is not obtained, held_ stays false, so a test has to check Held() before
    // it relies on the lock.
    explicit WriteLock(const std::string& file) {
        connection_.Open(file);
        held_ = connection_.Execute("BEGIN IMMEDIATE");
    }
    ~WriteLock() { Release(); }
    bool Held() const { return held_; }
    // Runs twice when a test releases by hand, since the destructor calls it again. Clearing held_
    // keeps the second call from rolling back a transaction that is already over.
    void Release() {
        if (held_) connection_.Execute("ROLLBACK");
        held_ = false;
        connection_.Close();
    }

private:
    SqliteConnection connection_;
    bool held_ = false;
};

struct Captured {
    std::vector<std::string> Lines;
};

void Capture(std::string_view line, void* context) { static_cast<Captured*>(context)->Lines.emplace_back(line); }

// User, date and time are fixed, so rows differ only in their text and can be compared as whole
// records.
LogRecord System(const std::string& text) { return {LogTable::SystemLogs, {"admin", "2024/03/01", "10:00:00", text}}; }
// The values go in by position: time, kind of broadcast, target, failed target.
LogRecord Broadcast(const std::string& target, const std::string& failed) {
    return {LogTable::BroadcastLog, {"2024/03/01 10:00:00", "Groups Broadcast Directly", target, failed}};
}

class PendingRecordsTest : public UpgradedDatabaseTest {
protected:
    void SetUp() override {
        // The base has to run first, because it prepares the database and folder the tests work
        // with.
        UpgradedDatabaseTest::SetUp();
        info_.SetDebugOutput(true);
        report_.SetInfo(&info_);
        platform::SetDebugOutputSinkForTesting(&Capture, &captured_);
    }
    // The sink points at a member of this fixture, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { platform::SetDebugOutputSinkForTesting(nullptr, nullptr); }

    std::string Column(const char* sql) { return Sql(sql); }
    std::string KeptFile() const { return folder_ + "Config.a.pending"; }
    // Reads the file back into records, so the tests compare rows and their order and not the
    // bytes of the format.
    std::vector<LogRecord> KeptRows() const {
        std::string content;
        platform::ReadWholeFile(KeptFile(), content);
        return ParseLogRecordLines(content);
    }
    // The time is set even when the rows do not drain within the limit, so it can be printed or
    // checked either way.
    bool WaitDrained(PendingRecords& records, double& ms) {
        const Clock::time_point from = Clock::now();
        const bool drained = testsupport::WaitUntil([&] { return records.Waiting() == 0; }, 3000);
        ms = MsSince(from);
        return drained;
    }

    ReportErrorInfo info_;
    ReportErrorThread report_;
    Captured captured_;
};

TEST_F(PendingRecordsTest, RowsThatMeetALockWaitInOrderWithoutHoldingTheCallerAndAreWrittenSoonAfterIt) {
    PendingRecords records(*database_);
    records.SetErrorReport(&report_);
    records.Restore();
    records.Resume();
    // Add returns true when the row went straight into the database and false when it has to wait.
    ASSERT_TRUE(records.Add(System("before")));

    WriteLock lock(DbFile());
    ASSERT_TRUE(lock.Held());
    std::vector<LogRecord> added;
    double worstAddMs = 0;
    // Even numbers go to BroadcastLog and odd ones to SystemLogs, so rows 1, 3, 5, 7 and 9 and
    // Groups 2 to 10 must each come out in order in their own table.
    for (int i = 1; i <= 10; ++i) {
        // A seat's row and the window's rows, interleaved, from two threads in turn.
        const LogRecord row = i % 2 == 0 ? Broadcast("Group " + std::to_string(i), "Station " + std::to_string(i))
                                         : System("row " + std::to_string(i));
        const Clock::time_point from = Clock::now();
        // Each thread is joined before the next one starts, so the calls come from different
        // threads but in a known order. The measured time includes starting the thread.
        std::thread([&] { EXPECT_FALSE(records.Add(row)); }).join();
        worstAddMs = std::max(worstAddMs, MsSince(from));
        added.push_back(row);
    }
    EXPECT_EQ(KeptRows(), added) << "what waits is in the file, in order";
    // Two retry periods pass under the lock, so at least one retry has the chance to fail, and it
    // must not lose or reorder anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * PendingRecords::kRetryMs));
    EXPECT_EQ(records.Waiting(), 10u) << "still locked";
    lock.Release();
    // Behind the waiting rows, though the database would take it now.
    EXPECT_FALSE(records.Add(System("after")));
    double drainedMs = 0;
    ASSERT_TRUE(WaitDrained(records, drainedMs)) << records.Waiting() << " of 11 rows still wait";
    std::printf("[ figures  ] a row handed over under the lock: worst %.1f ms; all written %.0f ms after the lock\n",
                worstAddMs, drainedMs);
    // The scale widens the time limits for slow machines.
    EXPECT_LT(worstAddMs, 100.0 * testsupport::kWaitScale);
    EXPECT_LT(drainedMs, 1500.0 * testsupport::kWaitScale);
    // The inner query sorts first, because group_concat joins the rows in the order it receives
    // them.
    EXPECT_EQ(Column("SELECT group_concat(ContentText, ',') FROM (SELECT ContentText FROM SystemLogs ORDER BY LogID)"),
              "before,row 1,row 3,row 5,row 7,row 9,after");
    EXPECT_EQ(Column("SELECT group_concat(BroadcastTarget || ':' || FailureTarget, ',') FROM "
                     "(SELECT * FROM BroadcastLog ORDER BY LogID)"),
              "Group 2:Station 2,Group 4:Station 4,Group 6:Station 6,Group 8:Station 8,Group 10:Station 10");
    // The file exists only while rows wait. Left behind, it would be read again at the next start
    // and its rows written twice.
    EXPECT_FALSE(platform::FileExists(KeptFile()));
    // The lock is the database layer's to report; no line for each row.
    EXPECT_TRUE(captured_.Lines.empty()) << captured_.Lines.front();
}

TEST_F(PendingRecordsTest, TheBoundKeepsTheOldestRowsAndSaysSoInOneLine) {
    // With room for 5 rows, rows 1 to 5 are kept and rows 6 to 8 are refused. The three losses
    // give one line, not three.
    PendingRecords records(*database_, 5);
    records.SetErrorReport(&report_);
    records.Restore();
    records.Resume();
    WriteLock lock(DbFile());
    ASSERT_TRUE(lock.Held());
    for (int i = 1; i <= 8; ++i) records.Add(System("row " + std::to_string(i)));
    EXPECT_EQ(records.Waiting(), 5u);
    ASSERT_EQ(captured_.Lines.size(), 1u) << "got " << captured_.Lines.size() << " lines for 3 lost rows";
    EXPECT_NE(captured_.Lines[0].find("5 records wait to be written to Config.a: further records are lost"),
              std::string::npos)
        << captured_.Lines[0];
    lock.Release();
    double drainedMs = 0;
    ASSERT_TRUE(WaitDrained(records, drainedMs));
    EXPECT_EQ(Column("SELECT group_concat(ContentText, ',') FROM (SELECT ContentText FROM SystemLogs ORDER BY LogID)"),
              "row 1,row 2,row 3,row 4,row 5");
}

TEST_F(PendingRecordsTest, AStopKeepsWhatWaitsAndTheNextStartWritesItFirstWithTheBroadcastsACrashCut) {
    // Texts the file must carry unchanged.
    const LogRecord odd = Broadcast("Hall\tEast\\West", "Gate 1,\n樓梯");
    // What a run that was killed while it appended a row kept: half a line at the end.
    WriteWholeFile(KeptFile(), LogRecordLine(System("kept")) + "S\tadmin\t2024/03/01");
    // Held until the second start, so nothing reaches the database and each row has to survive in
    // the file.
    WriteLock lock(DbFile());
    ASSERT_TRUE(lock.Held());
    {
        PendingRecords records(*database_);
        records.Restore();
        records.Resume();
        records.Add(System("Shutdown program."));
        records.Add(odd);
        // Restore has to drop the half line before anything is appended. It has no line end, so
        // "Shutdown program." would otherwise run on in the same line and be lost with it.
        EXPECT_EQ(KeptRows(), (std::vector<LogRecord>{System("kept"), System("Shutdown program."), odd}))
            << "the half line swallowed a row appended after it";
        // A seat that never ended its broadcast.
        std::string error;
        const LogRecord cut = Broadcast("Lobby", texts::kBroadcastInterrupted.English);
        ASSERT_TRUE(WriteRunningBroadcast(folder_, 3, cut, error)) << error;
        const Clock::time_point from = Clock::now();
        // The lock outlasts the bound, so Close has to use up its 300 ms and then give up with the
        // rows kept. The lower limit of 290 leaves a little room for timer rounding.
        records.Close(300);
        const double closeMs = MsSince(from);
        std::printf("[ figures  ] the stop tried %.0f ms (bound 300 ms) under the lock\n", closeMs);
        EXPECT_GE(closeMs, 290.0);
        EXPECT_LT(closeMs, 1000.0 * testsupport::kWaitScale);
        // Still three rows: the broadcast in the journal is not moved into this file until the
        // next Restore.
        EXPECT_EQ(KeptRows().size(), 3u);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        // The dot at the end matters: it matches names that continue after "Config.a.pending" but
        // not the kept file itself.
        EXPECT_EQ(entry.path().filename().string().find("Config.a.pending."), std::string::npos)
            << "a temporary file is left: " << entry.path();
    }

    PendingRecords next(*database_);
    next.Restore();
    EXPECT_TRUE(std::filesystem::is_empty(folder_ + "Journal")) << "the entry is in the kept file now";
    // The three kept rows and the interrupted broadcast. Restore moves the entry even while the
    // database is locked, since it only touches files.
    EXPECT_EQ(KeptRows().size(), 4u);
    // Resume has not run yet, so the new row queues behind the four older ones.
    EXPECT_FALSE(next.Add(System("Startup program.")));
    lock.Release();
    // With the lock gone, Resume writes the waiting rows before it returns, so the count can be
    // checked at once without polling.
    next.Resume();
    EXPECT_EQ(next.Waiting(), 0u);
    EXPECT_FALSE(platform::FileExists(KeptFile()));
    EXPECT_EQ(Column("SELECT group_concat(ContentText, ',') FROM (SELECT ContentText FROM SystemLogs ORDER BY LogID)"),
              "kept,Shutdown program.,Startup program.");
    EXPECT_EQ(Column("SELECT count(*) FROM BroadcastLog"), "2");
    // Tab, backslash, line break and Chinese text all come back unchanged. The tab separates
    // fields in the file and the line break separates rows, so both must be escaped there.
    EXPECT_EQ(Column("SELECT BroadcastTarget FROM BroadcastLog ORDER BY LogID LIMIT 1"), "Hall\tEast\\West");
    EXPECT_EQ(Column("SELECT FailureTarget FROM BroadcastLog ORDER BY LogID LIMIT 1"), "Gate 1,\n樓梯");
    // The interrupted broadcast comes last because Restore placed it behind the rows already in
    // the file.
    EXPECT_EQ(Column("SELECT BroadcastTarget || '|' || FailureTarget FROM BroadcastLog ORDER BY LogID DESC LIMIT 1"),
              "Lobby|[Broadcast interrupted]");
}

}  // namespace
}  // namespace orvanta::test
