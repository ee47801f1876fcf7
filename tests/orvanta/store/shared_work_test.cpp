// Group commit: work that threads hand in at the same moment shares one transaction; each
// work keeps or undoes its own changes, a caller returns only once its changes are
// committed (an independent connection sees them), and a failed commit fails every work
// of its group.
#include "orvanta/store/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace orvanta::test {
namespace {

using Outcome = SharedWorkResult::Outcome;

class SharedWorkTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        CreateShippedDatabase();
        database_.emplace(folder_);
    }

    // Whether another connection (another reader of the file) sees the DMZ row.
    bool Committed(const std::string& host) {
        sqlite3* db = nullptr;
        int count = -1;
        if (sqlite3_open_v2(DbFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db, "SELECT count(*) FROM DMZ WHERE HostAddr = ?", -1, &stmt, nullptr);
            sqlite3_bind_text(stmt, 1, host.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW) count = sqlite3_column_int(stmt, 0);
            sqlite3_finalize(stmt);
        }
        sqlite3_close_v2(db);
        return count == 1;
    }

    // A work that adds the DMZ row `host` and asks to keep it or not.
    std::function<bool()> AddHost(const std::string& host, bool keep) {
        return [this, host, keep] {
            DatabaseAccess db(*database_);
            return db->Execute("INSERT INTO DMZ (HostAddr) VALUES (?)", {SqlText(host)}) && keep;
        };
    }

    struct Handed {
        SharedWorkResult Result;
        bool SeenOnReturn = false;
        std::string Thrown;
    };

    // Hands `works` in from threads of their own while the test holds the database, so
    // that the first becomes the runner and the rest wait together for the next group.
    std::vector<Handed> HandInTogether(const std::vector<std::function<bool()>>& works,
                                       const std::vector<std::string>& hosts, int* commits) {
        return HandInTogether(
            works.size(), [&](std::size_t i) { return database_->RunShared(works[i]); }, hosts, commits);
    }

    // The same for `works` works, each handed in by `hand`; `savepoints` (when given) counts the
    // savepoints set meanwhile.
    std::vector<Handed> HandInTogether(std::size_t works, const std::function<SharedWorkResult(std::size_t)>& hand,
                                       const std::vector<std::string>& hosts, int* commits, int* savepoints = nullptr) {
        std::vector<Handed> handed(works);
        std::vector<std::thread> threads;
        {
            DatabaseAccess hold(*database_);
            sqlite3_commit_hook(
                hold->Handle(), [](void* count) { return ++*static_cast<int*>(count), 0; }, commits);
            if (savepoints != nullptr) {
                sqlite3_trace_v2(
                    hold->Handle(), SQLITE_TRACE_STMT,
                    [](unsigned, void* counter, void* statement, void*) {
                        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
                        if (sql != nullptr && std::string_view(sql).starts_with("SAVEPOINT")) {
                            ++*static_cast<int*>(counter);
                        }
                        return 0;
                    },
                    savepoints);
            }
            for (std::size_t i = 0; i < works; ++i) {
                threads.emplace_back([&, i] {
                    try {
                        handed[i].Result = hand(i);
                    } catch (const std::exception& e) {
                        handed[i].Thrown = e.what();
                    }
                    handed[i].SeenOnReturn = Committed(hosts[i]);
                });
                // The first one runs the groups; the others queue behind it.
                std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 100 : 20));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (std::thread& t : threads) t.join();
        if (savepoints != nullptr) {
            DatabaseAccess db(*database_);
            sqlite3_trace_v2(db->Handle(), 0, nullptr, nullptr);
        }
        return handed;
    }

    std::optional<ConfigDatabase> database_;
};

TEST_F(SharedWorkTest, WorksHandedInTogetherShareACommitAndEachKeepsOrUndoesItsOwn) {
    std::vector<std::function<bool()>> works;
    std::vector<std::string> hosts;
    for (int i = 0; i < 8; ++i) {
        hosts.push_back("10.0.0." + std::to_string(i));
        works.push_back(AddHost(hosts.back(), i % 3 != 2));
    }
    // A work that fails half-way: its row goes, the others stay, its caller gets the error.
    works[4] = [this, add = AddHost(hosts[4], true)] {
        add();
        throw std::runtime_error("half-way");
        return true;
    };
    int commits = 0;
    const std::vector<Handed> handed = HandInTogether(works, hosts, &commits);
    for (std::size_t i = 0; i < handed.size(); ++i) {
        SCOPED_TRACE(hosts[i]);
        if (i == 4) {
            EXPECT_EQ(handed[i].Thrown, "half-way");
            EXPECT_FALSE(handed[i].SeenOnReturn);
        } else if (i % 3 != 2) {
            EXPECT_EQ(handed[i].Result.Result, Outcome::Kept);
            EXPECT_TRUE(handed[i].SeenOnReturn) << "committed before its caller goes on";
        } else {
            EXPECT_EQ(handed[i].Result.Result, Outcome::Undone);
            EXPECT_FALSE(handed[i].SeenOnReturn);
        }
    }
    EXPECT_EQ(Sql("SELECT group_concat(HostAddr, ',') FROM (SELECT HostAddr FROM DMZ ORDER BY HostAddr)"),
              "10.0.0.0,10.0.0.1,10.0.0.3,10.0.0.6,10.0.0.7");
    EXPECT_LT(commits, 5) << "five works kept, fewer commits";
}

TEST_F(SharedWorkTest, AFailedCommitFailsEveryWorkOfItsGroup) {
    {
        DatabaseAccess db(*database_);
        ASSERT_TRUE(db->Execute("PRAGMA foreign_keys = ON"));
        ASSERT_TRUE(db->ExecuteScript(
            "CREATE TABLE Dangling (Host REFERENCES DMZ (HostAddr) DEFERRABLE INITIALLY DEFERRED);"));
    }
    std::vector<std::string> hosts = {"10.0.1.0", "10.0.1.1", "10.0.1.2", "10.0.1.3"};
    std::vector<std::function<bool()>> works;
    for (const std::string& host : hosts) works.push_back(AddHost(host, true));
    // Fine on its own; refused at COMMIT, which takes the whole group with it.
    works[2] = [this, add = AddHost(hosts[2], true)] {
        DatabaseAccess db(*database_);
        return add() && db->Execute("INSERT INTO Dangling VALUES ('nowhere')");
    };
    int commits = 0;
    const std::vector<Handed> handed = HandInTogether(works, hosts, &commits);
    EXPECT_EQ(handed[0].Result.Result, Outcome::Kept) << "the runner's own group went first";
    for (std::size_t i = 1; i < handed.size(); ++i) {
        SCOPED_TRACE(hosts[i]);
        EXPECT_EQ(handed[i].Result.Result, Outcome::NotCommitted);
        EXPECT_EQ(handed[i].Result.Error, "FOREIGN KEY constraint failed");
        EXPECT_FALSE(handed[i].SeenOnReturn);
    }
    EXPECT_EQ(Sql("SELECT group_concat(HostAddr) FROM DMZ"), "10.0.1.0");

    // A caller inside an access of its own is not left waiting for itself.
    DatabaseAccess db(*database_);
    EXPECT_EQ(database_->RunShared(AddHost("10.0.1.9", true)).Result, Outcome::Kept);
}

// Works that set their own undo point: one whose change is a single statement sets none,
// and a statement that fails takes back only its own rows, never its neighbours'.
TEST_F(SharedWorkTest, MarkedWorksSetAnUndoPointOnlyWhenTheyAskForOne) {
    ASSERT_EQ(WriteStatement(*database_, "INSERT INTO DMZ (HostAddr) VALUES ('10.0.3.99')", {}), "");
    using Marked = std::function<bool(SharedUndoPoint&)>;
    const auto insert = [this](std::string_view values) {
        DatabaseAccess db(*database_);
        return db->Execute(std::string("INSERT INTO DMZ (HostAddr) VALUES ") + std::string(values));
    };
    struct Case {
        const char* Name;
        Marked Work;
        Outcome Expected;
        const char* Stays;  // its rows found afterwards, by host
    };
    const std::vector<Case> cases = {
        {"the runner's own", [&](SharedUndoPoint&) { return insert("('10.0.3.0')"); }, Outcome::Kept, "10.0.3.0"},
        {"one statement kept", [&](SharedUndoPoint&) { return insert("('10.0.3.1')"); }, Outcome::Kept, "10.0.3.1"},
        // Its first row goes in, its second is refused: the statement is undone whole.
        {"one statement failing", [&](SharedUndoPoint&) { return insert("('10.0.3.2'), ('10.0.3.99')"); },
         Outcome::Undone, ""},
        {"two statements undone",
         [&](SharedUndoPoint& undo) { return undo.Set() && insert("('10.0.3.3')") && insert("('10.0.3.99')"); },
         Outcome::Undone, ""},
        {"two statements kept",
         [&](SharedUndoPoint& undo) { return undo.Set() && insert("('10.0.3.4')") && insert("('10.0.3.5')"); },
         Outcome::Kept, "10.0.3.4,10.0.3.5"},
        {"nothing changed", [](SharedUndoPoint&) { return false; }, Outcome::Undone, ""},
        {"one statement after one that failed", [&](SharedUndoPoint&) { return insert("('10.0.3.6')"); },
         Outcome::Kept, "10.0.3.6"},
    };
    std::vector<std::string> hosts;
    for (const Case& c : cases) hosts.push_back(std::string(c.Stays).substr(0, std::string(c.Stays).find(',')));
    int commits = 0;
    int savepoints = 0;
    const std::vector<Handed> handed = HandInTogether(
        cases.size(), [&](std::size_t i) { return database_->RunSharedMarked(cases[i].Work); }, hosts, &commits,
        &savepoints);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        EXPECT_EQ(handed[i].Result.Result, cases[i].Expected);
        if (!hosts[i].empty()) {
            EXPECT_TRUE(handed[i].SeenOnReturn) << "committed before its caller goes on";
        }
    }
    EXPECT_EQ(Sql("SELECT group_concat(HostAddr, ',') FROM (SELECT HostAddr FROM DMZ WHERE HostAddr LIKE '10.0.3.%' "
                  "AND HostAddr <> '10.0.3.99' ORDER BY HostAddr)"),
              "10.0.3.0,10.0.3.1,10.0.3.4,10.0.3.5,10.0.3.6");
    EXPECT_EQ(savepoints, 2) << "only the works that asked for one";
    EXPECT_LT(commits, 4);
}

TEST_F(SharedWorkTest, WorkOnAFileThatDoesNotOpenDoesNotRun) {
    ASSERT_EQ(::unlink(DbFile().c_str()), 0);
    bool ran = false;
    const SharedWorkResult result = database_->RunShared([&] { return ran = true; });
    EXPECT_EQ(result.Result, Outcome::NotOpen);
    EXPECT_EQ(result.Error, "unable to open database file");
    EXPECT_FALSE(ran);
}

TEST_F(SharedWorkTest, AnotherProcesssLockIsWaitedOutWithoutTheLockAndReportedOnce) {
    std::mutex mutex;
    std::vector<std::string> reported;
    database_->SetBusyReport([&](const std::string& text) {
        std::lock_guard lock(mutex);
        reported.push_back(text);
    });
    {
        ShellLock other(DbFile(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(other.Held());
        // Group commit does not run its work while the file is locked: the caller decides
        // whether to wait.
        bool ran = false;
        EXPECT_EQ(database_->RunShared([&] { return ran = true; }).Result, Outcome::Busy);
        EXPECT_FALSE(ran);

        // A write waits for the file outside the lock: meanwhile other threads read.
        std::atomic<bool> written{false};
        std::string message = "not yet";
        std::thread writer([&] {
            message = WriteStatement(*database_, "INSERT INTO DMZ (HostAddr) VALUES ('10.0.2.1')", {});
            written = true;
        });
        int reads = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1300);
        while (std::chrono::steady_clock::now() < until) {
            DatabaseAccess db(*database_);
            std::vector<SqlRow> rows;
            if (db->Query("SELECT count(*) FROM DMZ", {}, rows)) ++reads;
            EXPECT_FALSE(written.load()) << "the write got through a lock that was held";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GT(reads, 10) << "readers are not held up by the waiting writer";
        other.Release();
        writer.join();
        EXPECT_EQ(message, "");
    }
    EXPECT_TRUE(Committed("10.0.2.1"));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(reported.size(), 2u);
        EXPECT_NE(reported[0].find("Config.a is locked by another process"), std::string::npos) << reported[0];
        EXPECT_NE(reported[1].find("Config.a can be written again"), std::string::npos) << reported[1];
    }
    // Inside an access of its own a thread cannot leave the lock: it tries once.
    ShellLock again(DbFile(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(again.Held());
    DatabaseAccess held(*database_);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(WriteStatement(*database_, "INSERT INTO DMZ (HostAddr) VALUES ('10.0.2.2')", {}).find("database is locked"),
              std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBusyPatienceMs));
    database_->SetBusyReport({});
}

TEST_F(SharedWorkTest, AnotherProcesssLockIsMeasuredFromItsFirstRefusalToItsEndWhenNothingElseWrites) {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::time_point>> reported;
    database_->SetBusyReport([&](const std::string& text) {
        std::lock_guard lock(mutex);
        reported.emplace_back(text, Clock::now());
    });
    Clock::time_point refused;
    Clock::time_point released;
    {
        ShellLock other(DbFile(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(other.Held());
        ASSERT_EQ(database_->RunShared([] { return true; }).Result, Outcome::Busy);
        refused = Clock::now();
        // Nothing else tries the file: what is said comes from the database's own probe.
        std::this_thread::sleep_until(refused + std::chrono::milliseconds(1600));
        other.Release();
        released = Clock::now();
    }
    const auto count = [&] {
        std::lock_guard lock(mutex);
        return reported.size();
    };
    // The report stays set: the probe's thread may still be inside it. Nothing calls it
    // once the lock has ended.
    for (int i = 0; i < 300 && count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(mutex);
    ASSERT_EQ(reported.size(), 2u);
    const std::string& opening = reported[0].first;
    EXPECT_NE(opening.find("Config.a is locked by another process."), std::string::npos) << opening;
    EXPECT_NE(opening.find("answered 500 with Retry-After"), std::string::npos) << opening;
    EXPECT_EQ(opening.find("tried again"), std::string::npos) << opening;
    const std::string& closing = reported[1].first;
    const std::string said = "another process held it locked for ";
    ASSERT_NE(closing.find(said), std::string::npos) << closing;
    const double measured = std::stod(closing.substr(closing.find(said) + said.size()));
    const double real = std::chrono::duration<double>(released - refused).count();
    const double late = std::chrono::duration<double, std::milli>(reported[1].second - released).count();
    std::printf("[ figures  ] lock of %.2f s from its first refusal: reported as %.1f s, %.0f ms after its end\n", real,
                measured, late);
    EXPECT_NEAR(measured, real, 0.75) << closing;
    EXPECT_LT(late, 1000.0) << "the end is seen without another write";
}

}  // namespace
}  // namespace orvanta::test
