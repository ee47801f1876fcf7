// The database layer and the shipped tables: no file is created by an access, values are
// bound, texts stay texts whatever the declared type, the lock admits its holder again,
// and the creation program makes a working "Config.a".
#include "orvanta/store/database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <thread>

#include "orvanta/store/credentials.h"
#include "orvanta/store/database_check.h"
#include "orvanta/store/schema.h"
#include "orvanta/store/schema_upgrades.h"
#include "orvanta/store/users.h"
#include "platform/files.h"
#include "store_fixture.h"

namespace orvanta::test {
namespace {

using DatabaseTest = ProgramFolderTest;

// Counts the syncs of write-ahead logs while it lives: SQLite's default file system with
// the sync of each log it opens wrapped (the log's own file object, its methods copied).
class WalSyncCounter {
public:
    // Copies the default VFS, swaps in its own xOpen and registers the copy as the new default
    // (the 1). Connections opened from then on go through it, so the counter has to exist before
    // the database is first opened; a connection already open keeps the VFS it started with.
    WalSyncCounter() {
        real_ = sqlite3_vfs_find(nullptr);
        counting_ = *real_;
        counting_.zName = "wal-sync-counter";
        counting_.xOpen = &Open;
        sqlite3_vfs_register(&counting_, 1);
    }
    // Unregistering the default leaves SQLite to pick any other VFS as default, so the real one is
    // registered again with the default flag. Connections opened through the copy must be closed
    // before this runs.
    ~WalSyncCounter() {
        sqlite3_vfs_unregister(&counting_);
        sqlite3_vfs_register(real_, 1);
    }
    WalSyncCounter(const WalSyncCounter&) = delete;
    WalSyncCounter& operator=(const WalSyncCounter&) = delete;

    // A running total that is not reset, even by a new counter. Callers take the value before and
    // after a step and use the difference.
    static int Count() { return syncs_.load(); }

private:
    // The real xOpen gets real_ and not the VFS passed in, since that one is the copy.
    // SQLITE_OPEN_WAL in the flags tells the write-ahead log from the main file and the other
    // journals, which keep their own methods untouched.
    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        const int rc = real_->xOpen(real_, name, file, flags, outFlags);
        if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) != 0 && file->pMethods != nullptr) {
            realMethods_ = file->pMethods;
            // SQLite's method table is constant and shared by many files, so it is copied and the
            // copy is changed. One static copy serves all logs: each open overwrites it, which
            // works as long as the logs come with the same table.
            walMethods_ = *file->pMethods;
            walMethods_.xSync = &Sync;
            file->pMethods = &walMethods_;
        }
        return rc;
    }
    // Counts first, then does the real sync, so commits keep both their durability and their true
    // cost. The latter matters for the timing figures printed by the sync test.
    static int Sync(sqlite3_file* file, int flags) {
        ++syncs_;
        return realMethods_->xSync(file, flags);
    }

    // The callbacks are plain C function pointers without an instance, so their state is static.
    // That also means two counters must not live at the same time. The count is atomic because a
    // sync may come from whichever thread commits.
    static inline sqlite3_vfs* real_ = nullptr;
    static inline sqlite3_vfs counting_{};
    static inline const sqlite3_io_methods* realMethods_ = nullptr;
    static inline sqlite3_io_methods walMethods_{};
    static inline std::atomic<int> syncs_{0};
};

TEST_F(DatabaseTest, AnAccessNeverCreatesAMissingDatabase) {
    ConfigDatabase database(folder_);
    {
        // SQLite's plain open call creates a missing file, which would then look like a database
        // without tables. The access has to stay closed and say why instead.
        DatabaseAccess db(database);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.OpenErrorMessage(), "Cannot open file error: unable to open database file");
    }
    EXPECT_FALSE(platform::FileExists(DbFile()));
}

TEST_F(DatabaseTest, ValuesAreBoundAndErrorsCarryTheDatabaseText) {
    CreateShippedDatabase();
    ConfigDatabase database(folder_);
    DatabaseAccess db(database);
    ASSERT_TRUE(db.IsOpen());
    // Holds a single quote, a double quote and a whole second statement. Pasted into the SQL text
    // it would end the literal early; bound as a value it must come back character by character.
    const std::string tricky = "O'Brien\"; DROP TABLE DMZ; --";
    ASSERT_TRUE(db->Execute("INSERT INTO DMZ (HostAddr, HostName, UseState, NoteText) VALUES (?, ?, ?, ?)",
                            {SqlText("10.0.0.9"), SqlText(tricky), SqlText("true"), SqlValue(nullptr)}));
    // quote() turns a NULL into the visible word NULL, which tells the bound nullptr apart from an
    // empty text.
    EXPECT_EQ(Sql("SELECT HostName, quote(NoteText) FROM DMZ"), tricky + "|NULL");
    // A second row with the same key is refused with the database's own text.
    EXPECT_FALSE(db->Execute("INSERT INTO DMZ (HostAddr) VALUES (?)", {SqlText("10.0.0.9")}));
    // The constant passed in supplies the front part, "write data error: ", and the database's own
    // message for the failed statement follows it.
    EXPECT_EQ(db.ErrorMessage(kWriteDataErrorText), "write data error: UNIQUE constraint failed: DMZ.HostAddr");
    std::vector<SqlRow> rows;
    EXPECT_FALSE(db->Query("select * from NoSuchTable", {}, rows));
    EXPECT_EQ(db.ErrorMessage(kGetDataErrorText), "get data error: no such table: NoSuchTable");
}

// A watched table raises its notice on every insert, update and delete of a row, also
// after the connection was opened afresh; writes of other tables, and a statement that
// changes no row, do not.
TEST_F(DatabaseTest, AWatchedTableRaisesItsNoticeOnEveryRowWriteOnly) {
    CreateShippedDatabase();
    ConfigDatabase database(folder_);
    int posted = 0;
    platform::ChangeNotice stations;
    stations.SetPoster([&posted] { ++posted; });
    database.WatchTable("DeviceLists", &stations);
    // Each write has its own access, which ends before the notice is looked at. A failing ASSERT
    // in here leaves only the lambda, not the whole test, so the loop goes on to the next case.
    const auto write = [&database](const char* sql) {
        DatabaseAccess db(database);
        ASSERT_TRUE(db.IsOpen());
        ASSERT_TRUE(db->Execute(sql)) << sql;
    };
    // The order matters: the row is inserted, changed and finally deleted, so the second round can
    // insert '20001' again. The DMZ row stays, which is why its statement says INSERT OR REPLACE.
    // The update for 'none' matches no row and so must raise nothing.
    const struct {
        const char* Sql;
        bool Raised;
    } cases[] = {
        {"INSERT INTO DeviceLists (CustomerNO, CustomerPwd, UseState) VALUES ('20001', '', 'true')", true},
        {"UPDATE DeviceLists SET HostInfo = '192.0.2.1' WHERE CustomerNO = '20001'", true},
        {"INSERT OR REPLACE INTO DMZ (HostAddr) VALUES ('10.0.0.9')", false},
        {"UPDATE DeviceLists SET HostInfo = '' WHERE CustomerNO = 'none'", false},
        {"DELETE FROM DeviceLists WHERE CustomerNO = '20001'", true},
    };
    for (const bool reopened : {false, true}) {
        if (reopened) {
            // Closing is done under the database's lock so that no access is using the connection.
            // SQLite's update hooks belong to one connection, so the watch has to be in place
            // again on the one the next write opens.
            std::lock_guard lock(database.Lock());
            database.Close();
        }
        for (const auto& c : cases) {
            write(c.Sql);
            // Take is called after each statement, also where nothing is expected, so that a
            // notice left over from one case would show up in the next.
            EXPECT_EQ(stations.Take(), c.Raised) << c.Sql << (reopened ? " (reopened)" : "");
        }
    }
    // Three of the five statements write a DeviceLists row, and the list runs twice: 3 * 2 = 6.
    EXPECT_EQ(posted, 6) << "one post for each write of a row";
}

TEST_F(DatabaseTest, BooleanDateAndDigitTextsStayTextsInEveryDeclaredType) {
    CreateShippedDatabase();
    ConfigDatabase database(folder_);
    // AtaList does not come with the shipped tables, so the upgrades have to run before the
    // inserts below can name it.
    ASSERT_TRUE(RunSchemaUpgrades(database));
    {
        DatabaseAccess db(database);
        // SQLite converts texts that look like numbers when a column's declared type has numeric
        // affinity: "020001" would become 20001 and no longer match its station. The values here
        // are chosen to show such a loss.
        ASSERT_TRUE(db->Execute(
            "INSERT INTO AtaList (CustomerNO, CustomerPwd, UseState, STime, ETime, DefaultVolume) VALUES (?, ?, ?, ?, ?, ?)",
            {SqlText("020001"), SqlText(""), SqlText("true"), SqlText("2024/03/01 08:00:00"),
             SqlText("2024/03/01 09:00:00"), SqlText("false")}));
        // Names only the key, so the other columns of this row take their declared defaults, which
        // are read back further down.
        ASSERT_TRUE(db->Execute("INSERT INTO AtaList (CustomerNO) VALUES (?)", {SqlText("20002")}));
        ASSERT_TRUE(db->Execute("INSERT INTO DMZ (HostAddr, HostName, UseState, NoteText) VALUES (?, ?, ?, ?)",
                                {SqlText("10.0.0.1"), SqlText("peer"), SqlText("false"), SqlText("")}));
        ASSERT_TRUE(db->Execute("INSERT INTO PlanMonthy (PlanName, PlanDateTime, UseState, RunDateTime, RunDay) "
                                "VALUES (?, ?, ?, ?, ?)",
                                {SqlText("m"), SqlText("08:00:00"), SqlText("true"), SqlText("2024/03/01 08:00:00"),
                                 SqlText("07")}));
        ASSERT_TRUE(db->Execute("INSERT INTO GroupInfo (GroupID, Name) VALUES (?, ?)", {SqlText("017"), SqlText("")}));
    }
    // typeof() gives the storage class of the value itself, not the declared type of its column.
    // Comparing the printed value alone would not tell a stored number from a text with the same
    // digits.
    EXPECT_EQ(Sql("SELECT CustomerNO, typeof(CustomerNO), UseState, typeof(UseState), STime, typeof(STime), "
                  "typeof(ETime), DefaultVolume, typeof(DefaultVolume) FROM AtaList WHERE CustomerNO='020001'"),
              "020001|text|true|text|2024/03/01 08:00:00|text|text|false|text");
    // The declared defaults are the texts as well.
    EXPECT_EQ(Sql("SELECT UseState, typeof(UseState), DefaultVolume, typeof(DefaultVolume), Volume, HostPort "
                  "FROM AtaList WHERE CustomerNO='20002'"),
              "true|text|true|text|35|5060");
    EXPECT_EQ(Sql("SELECT UseState, typeof(UseState), DefaultVolume, typeof(DefaultVolume) FROM DMZ"),
              "false|text|true|text");
    EXPECT_EQ(Sql("SELECT typeof(UseState), RunDateTime, typeof(RunDateTime), RunDay, typeof(RunDay) FROM PlanMonthy"),
              "text|2024/03/01 08:00:00|text|07|text");
    EXPECT_EQ(Sql("SELECT GroupID FROM GroupInfo WHERE GroupID='017'"), "017");
}

TEST_F(DatabaseTest, TheLockAdmitsItsHolderAgainAndKeepsOtherThreadsOut) {
    CreateShippedDatabase();
    ConfigDatabase database(folder_);
    std::atomic<bool> otherInside{false};
    // Declared outside the block because it must be joined after the outer access has ended. A
    // join inside the block would wait for a thread that is itself waiting for the lock.
    std::thread other;
    {
        DatabaseAccess outer(database);
        ASSERT_TRUE(outer.IsOpen());
        other = std::thread([&] {
            DatabaseAccess db(database);
            otherInside = true;
        });
        {
            // With a lock that is not recursive this line would hang. The inner access ends before
            // the check below, so that check also shows that its end does not give up the outer
            // access's hold.
            DatabaseAccess inner(database);  // a page reloading while its save holds the lock
            ASSERT_TRUE(inner.IsOpen());
            EXPECT_TRUE(inner->Execute("INSERT INTO DeviceGroup (GroupID, CustomerNO) VALUES ('01', '20001')"));
        }
        // Gives the other thread time to reach the lock. If it is slower than 50 ms the check
        // below still passes, so a loaded machine cannot make the test fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(otherInside);
    }
    other.join();
    EXPECT_TRUE(otherInside);
}

// The start-up check of every way "Config.a" can be unusable: each is named, none is
// silent, and a usable file passes.
TEST_F(DatabaseTest, TheStartUpCheckNamesEveryWayTheFileCannotBeUsed) {
    // Make puts the folder into the state to be checked, and Outcome and Reason are what the check
    // must then report. The reason is compared as a part of the text, since the full one may hold
    // paths or SQLite's own words.
    struct Case {
        const char* Name;
        std::function<void()> Make;
        DatabaseCheck::Result Outcome;
        const char* Reason;  // part of the reason
    };
    const std::vector<Case> cases = {
        {"usable", [&] { CreateShippedDatabase(); }, DatabaseCheck::Result::Usable, ""},
        {"missing", [] {}, DatabaseCheck::Result::Missing, "Config.a does not exist"},
        {"not a database", [&] { WriteWholeFile(DbFile(), std::string(4096, 'x')); }, DatabaseCheck::Result::Unusable,
         "is not a database"},
        {"read-only file",
         [&] {
             // The database is built first and its mode changed afterwards, because a file that is
             // read-only from the start could not be filled.
             CreateShippedDatabase();
             ::chmod(DbFile().c_str(), 0444);
         },
         DatabaseCheck::Result::Unusable, "Config.a is read-only"},
        {"read-only program folder",
         [&] {
             CreateShippedDatabase();
             ::chmod(folder_.c_str(), 0555);
         },
         DatabaseCheck::Result::Unusable, "is read-only: the database keeps its journal beside"},
        {"damaged",
         [&] {
             CreateShippedDatabase();
             // Overwrite the pages after the first with noise: the schema still reads, the
             // tables do not.
             std::string bytes = ReadFileBytes(DbFile());
             // A fixed pattern instead of random bytes, so that each run damages the file in the
             // same way: byte 4096 becomes 0, byte 4097 becomes 37, byte 4098 becomes 74.
             for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37) & 0xFF);
             WriteWholeFile(DbFile(), bytes);
         },
         DatabaseCheck::Result::Unusable, "Config.a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ::chmod(folder_.c_str(), 0755);
        // The cases share one folder, so the files of the previous one are removed. The side files
        // have to go too: a stale log or journal could be applied to the next database of that
        // name. The folder's mode is reset beforehand, as unlinking needs write permission on the
        // folder and one case takes it away.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((DbFile() + suffix).c_str());
        c.Make();
        ConfigDatabase database(folder_);
        const DatabaseCheck check = CheckConfigDatabase(database, 200);
        EXPECT_EQ(check.Outcome, c.Outcome) << check.Reason;
        EXPECT_NE(check.Reason.find(c.Reason), std::string::npos) << check.Reason;
        // (The administrator could write a read-only file; its mode says nobody should.)
        if (check.Reason.find("read-only") == std::string::npos && c.Outcome == DatabaseCheck::Result::Unusable) {
            EXPECT_FALSE(RunSchemaUpgrades(database)) << "an unusable file does not pass the upgrades either";
        }
    }
    ::chmod(folder_.c_str(), 0755);
}

TEST_F(DatabaseTest, AFileLockedByAnotherProcessIsWaitedForThenReported) {
    CreateShippedDatabase();
    // One object serves both halves on purpose: a check that failed on the lock must not keep the
    // same object from opening the file later.
    ConfigDatabase database(folder_);
    {
        // An exclusive lock of the older journal keeps even readers out.
        ShellLock other(DbFile(), "BEGIN EXCLUSIVE");
        ASSERT_TRUE(other.Held());
        const auto start = std::chrono::steady_clock::now();
        const DatabaseCheck check = CheckConfigDatabase(database, 300);
        // The check is given 300 ms and must use at least 250 of them. The 50 ms between leave
        // room for a wait that is made of short steps and stops a little early.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250)) << "a bounded wait first";
        EXPECT_EQ(check.Outcome, DatabaseCheck::Result::Unusable);
        EXPECT_NE(check.Reason.find("is locked by another process"), std::string::npos) << check.Reason;
    }
    // Let go within the wait: the start goes on.
    ShellLock brief(DbFile(), "BEGIN EXCLUSIVE");
    ASSERT_TRUE(brief.Held());
    // Releases after 200 ms, far inside the 3000 ms the check may wait, so the check starts
    // against a held lock and has to try again until it is free.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        brief.Release();
    });
    const DatabaseCheck check = CheckConfigDatabase(database, 3000);
    release.join();
    EXPECT_EQ(check.Outcome, DatabaseCheck::Result::Usable) << check.Reason;
    std::string error;
    EXPECT_TRUE(RunSchemaUpgrades(database, &error)) << error;
}

TEST_F(DatabaseTest, ANameInAnotherLetterCaseIsTheFileTheCheckAndEveryAccessUse) {
    CreateShippedDatabase();
    // Both 'C' and 'a' change their case. An access that opened the fixed name would find nothing
    // on a case-sensitive file system, while the check might still find the renamed file; both
    // have to settle on the same name.
    ASSERT_EQ(::rename(DbFile().c_str(), (folder_ + "config.A").c_str()), 0);
    ConfigDatabase database(folder_);
    EXPECT_EQ(database.FileName(), folder_ + "config.A");
    EXPECT_EQ(CheckConfigDatabase(database, 200).Outcome, DatabaseCheck::Result::Usable);
    ASSERT_TRUE(RunSchemaUpgrades(database));
    {
        DatabaseAccess db(database);
        ASSERT_TRUE(db.IsOpen());
        EXPECT_TRUE(db->Execute("INSERT INTO DMZ (HostAddr) VALUES ('10.9.9.9')"));
    }
    EXPECT_FALSE(platform::FileExists(DbFile())) << "no second database appears";
    EXPECT_EQ(Sqlite(folder_ + "config.A", "SELECT HostAddr FROM DMZ"), "10.9.9.9");
}

TEST_F(DatabaseTest, CommitsOutliveAKilledProcessAndACopyTakesEveryCommittedRow) {
    CreateShippedDatabase();
    // A process that commits a row and is killed at once, its connection still open.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child builds its own database object, and the parent has none yet at the time of the
        // fork: an open SQLite connection must not be carried across a fork.
        ConfigDatabase database(folder_);
        DatabaseAccess db(database);
        // SIGKILL ends the child without destructors, so the connection is not closed and its log
        // is not folded into the file. If the insert fails the child sends itself SIGTERM instead,
        // which the parent's check on the signal number reports.
        const bool ok = db->Execute("INSERT INTO DMZ (HostAddr) VALUES ('10.1.2.3')");
        ::kill(::getpid(), ok ? SIGKILL : SIGTERM);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(Sql("SELECT HostAddr FROM DMZ"), "10.1.2.3");

    // While the program runs, committed rows may sit in the write-ahead log: a copy of
    // the file alone would miss them, the backup interface does not.
    ConfigDatabase database(folder_);
    {
        // The block ends the access but not the connection, which the database object keeps open.
        // That matters here: when the last connection closes, SQLite writes the log back into the
        // file, and the plain copy would then hold the row after all.
        DatabaseAccess db(database);
        ASSERT_TRUE(db->Execute("INSERT INTO DMZ (HostAddr) VALUES ('10.4.5.6')"));
    }
    const std::string plainCopy = root_ + "/plain-copy.a";
    // Copies the main file without the log beside it, so the newest row must be missing. This
    // proves that the row really is still in the log when the backup is taken.
    WriteWholeFile(plainCopy, ReadFileBytes(DbFile()));
    EXPECT_EQ(Sqlite(plainCopy, "SELECT count(*) FROM DMZ WHERE HostAddr='10.4.5.6'"), "0");
    const std::string backup = root_ + "/export.a";
    std::string error;
    ASSERT_TRUE(BackupDatabase(database, backup, error)) << error;
    EXPECT_EQ(Sqlite(backup, "SELECT group_concat(HostAddr, ',') FROM DMZ"), "10.1.2.3,10.4.5.6");
    struct stat st {};
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    // The mask 077 picks the rights of group and others; none may be set, as the copy holds the
    // same stored passwords as the original.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// A power cut takes nothing an operator saved or a schedule marked run: those commits are
// synced to the write-ahead log before they return. The registrar's grouped commits are
// not (stations register again), and leave the connection durable behind them.
TEST_F(DatabaseTest, SavesAreSyncedAtTheirCommitAndOnlyTheRegistrarsGroupedCommitsAreNot) {
    CreateShippedDatabase();
    // Stands before the database so that its connection is opened through the counting VFS. Locals
    // are destroyed in reverse order, so the database also closes before the counter is taken
    // away.
    WalSyncCounter syncs;
    ConfigDatabase database(folder_);
    // Shared by the three lambdas below and raised by each commit, so that every written name is
    // different and the final texts show which commit wrote which row.
    int n = 0;
    // WriteStatement returns an error text, and an empty one means success.
    const auto save = [&] {
        return WriteStatement(database, "UPDATE GroupInfo SET Name=? WHERE GroupID='01'",
                              {SqlText("save " + std::to_string(++n))})
            .empty();
    };
    // The access is declared before the transaction and so outlives it: the transaction ends while
    // the lock is still held. Commit is tried only if the update went through.
    const auto pageTransaction = [&] {
        DatabaseAccess db(database);
        DatabaseTransaction transaction(db.Connection());
        return db->Execute("UPDATE GroupInfo SET Name=? WHERE GroupID='02'", {SqlText("page " + std::to_string(++n))}) &&
               transaction.Commit();
    };
    // The statement's own success is not enough here. Only the outcome Kept, reported after the
    // shared commit, counts as written.
    const auto grouped = [&] {
        return database
                   .RunShared([&] {
                       DatabaseAccess db(database);
                       return db->Execute("UPDATE GroupInfo SET Name=? WHERE GroupID='03'",
                                          {SqlText("registrar " + std::to_string(++n))});
                   })
                   .Result == SharedWorkResult::Outcome::Kept;
    };
    // Opening the connection and starting a new log can cause syncs of their own, so this first
    // save stays outside the measured cases. It also sets n to 1.
    ASSERT_TRUE(save());  // opens the connection and its log
    struct Case {
        const char* Name;
        std::function<bool()> Commit;
        bool Synced;
    };
    // The order is part of the test: the last save follows the grouped commit on the same
    // connection and shows that full syncing is back.
    const std::vector<Case> cases = {
        {"a page's save or a run mark (one statement)", save, true},
        {"a page's transaction", pageTransaction, true},
        {"the registrar's grouped commit", grouped, false},
        {"a save after a grouped commit", save, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int before = WalSyncCounter::Count();
        ASSERT_TRUE(c.Commit());
        const int synced = WalSyncCounter::Count() - before;
        if (c.Synced) {
            // At least one and not exactly one, because SQLite may sync the log more than once for
            // a commit, for example when it starts the log anew.
            EXPECT_GE(synced, 1) << "got " << synced << " syncs of the log";
        } else {
            EXPECT_EQ(synced, 0) << "got " << synced << " syncs of the log";
        }
    }
    // n was 1 for the opening save, then 2, 3, 4 and 5 for the cases. Group 01 was written three
    // times and keeps the last, "save 5"; the page's and the registrar's rows keep 3 and 4.
    EXPECT_EQ(Sql("SELECT group_concat(Name, ',') FROM GroupInfo WHERE GroupID IN ('01','02','03') ORDER BY GroupID"),
              "save 5,page 3,registrar 4");

    // What the sync costs on this disk (the figures only).
    const auto perCommitMs = [](const std::function<bool()>& commit) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) commit();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 20;
    };
    const double saveMs = perCommitMs(save);
    const double groupedMs = perCommitMs(grouped);
    std::printf("[ figures  ] commit of one statement: %.3f ms synced (a save), %.3f ms grouped (the registrar)\n",
                saveMs, groupedMs);
}

TEST_F(DatabaseTest, ShippedTablesHaveTheirColumnsInOrderTheGroupsAndOneAdministrator) {
    CreateShippedDatabase();
    EXPECT_EQ(Sql("SELECT group_concat(name, ',') FROM pragma_table_info('PlanOne')"),
              "LogID,PlanName,PlanDateTime,TargetType,TargetID,UseState,RunDateTime,PromptMusic,PlanMusic,EndMusic,"
              "NoteText,Volume,DefaultVolume,DelayPlayTime,RepeatTime,PlaySource,MicrophoneSource,PlayMicrophoneTime");
    EXPECT_EQ(Sql("SELECT group_concat(name, ',') FROM pragma_table_info('PlanDay')"),
              "LogID,PlanName,StartDate,EndDate,PlanTime,TargetType,TargetID,UseState,RunDateTime,PromptMusic,"
              "PlanMusic,EndMusic,OnSaturday,OnSunday,NoteText,Volume,DefaultVolume,DelayPlayTime,RepeatTime,"
              "PlaySource,MicrophoneSource,PlayMicrophoneTime,OnMonday,OnTuesday,OnWednesday,OnThursday,OnFriday");
    EXPECT_EQ(Sql("SELECT group_concat(name, ',') FROM pragma_table_info('PlanNow')"),
              "LogID,PlanName,TargetType,TargetID,RunDateTime,PromptMusic,PlanMusic,EndMusic,NoteText,Volume,"
              "DefaultVolume,DelayPlayTime,RepeatTime,PlaySource,MicrophoneSource,PlayMicrophoneTime");
    EXPECT_EQ(Sql("SELECT group_concat(name, ',') FROM pragma_table_info('DeviceLists')"),
              "CustomerNO,CustomerPwd,UseState,UserName,NoteText,UserInfo,HostInfo,HostPort,RecvAddr,RecvPort,STime,"
              "ETime,LocalIP,LocalPort,Volume");
    EXPECT_EQ(Sql("SELECT group_concat(name, ',') FROM pragma_table_info('PBXInfo')"),
              "ServerIP,ServerPort,UserName,UserPassword,UseState,IntervalTime,NoteText,IvrInspect,IvrPassword,"
              "PromptMusic,EndMusic,Volume,DefaultVolume");
    // For these tables only the number of columns is compared, so a renamed or moved column in
    // them would not be noticed here.
    const std::pair<const char*, int> counts[] = {
        {"SysParameter", 2}, {"SysUserInfo", 6}, {"GroupInfo", 3}, {"DeviceGroup", 2}, {"DMZ", 4},
        {"PlanMonthy", 21}, {"PlanToday", 18},
    };
    for (const auto& [table, columns] : counts) {
        EXPECT_EQ(Sql(std::string("SELECT count(*) FROM pragma_table_info('") + table + "')"), std::to_string(columns))
            << table;
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM sqlite_master WHERE name IN ('AtaList', 'SystemLogs', 'BroadcastLog')"), "0");
    EXPECT_EQ(Sql("SELECT group_concat(GroupID, ',') FROM GroupInfo"),
              "01,02,03,04,05,06,07,08,09,10,11,12,13,14,15,16");
    // A second account would add another line to the output, so this one comparison also proves
    // that the administrator is the sole user.
    EXPECT_EQ(Sql("SELECT UserID, UserGroup, UseState FROM SysUserInfo"), "admin|0|true");
    EXPECT_TRUE(VerifyPassword("secret", Sql("SELECT UserPassword FROM SysUserInfo")).Matches);
    std::string error;
    // Creating over an existing file must fail and say so, rather than replace the accounts and
    // settings in it.
    EXPECT_FALSE(CreateConfigDatabase(DbFile(), CheapHash("other"), error));
    EXPECT_NE(error.find("exists already"), std::string::npos);
}

TEST_F(DatabaseTest, CreationProgramTakesThePasswordFromTheEnvironmentOrDrawsOne) {
    const std::string tool = std::string(ORVANTA_BINARY_DIR) + "/bin/orvanta-create-config";

    int code = -1;
    std::string out = RunProgram({tool, folder_}, &code, {"ORVANTA_ADMIN_PASSWORD=Chosen-Pw1"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(out.find("Chosen-Pw1"), std::string::npos);  // a chosen password is not echoed
    EXPECT_TRUE(VerifyPassword("Chosen-Pw1", Sql("SELECT UserPassword FROM SysUserInfo WHERE UserID='admin'")).Matches);
    struct stat st {};
    ASSERT_EQ(::stat(DbFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    // The log files have their folder from the start, readable by owner and group only.
    ASSERT_EQ(::stat((folder_ + "Logs").c_str(), &st), 0) << "no Logs folder beside Config.a";
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0750u);

    // A second run leaves the database alone.
    out = RunProgram({tool, folder_}, &code, {"ORVANTA_ADMIN_PASSWORD=Other"});
    // Finding a database already there is a success for the program, unlike for
    // CreateConfigDatabase, which returns false. An installation step can therefore be repeated
    // without failing.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(VerifyPassword("Chosen-Pw1", Sql("SELECT UserPassword FROM SysUserInfo")).Matches);

    // Without the variable and without a terminal a password is drawn and printed once.
    const std::string second = root_ + "/second/";
    ASSERT_EQ(::mkdir(second.c_str(), 0755), 0);
    out = RunProgram({tool, second}, &code, {"ORVANTA_ADMIN_PASSWORD="});
    ASSERT_EQ(code, 0) << out;
    const std::string marker = "shown only this once: ";
    const std::size_t at = out.find(marker);
    ASSERT_NE(at, std::string::npos) << out;
    // The drawn password is the 16 characters right after the marker. It must match the stored
    // hash, and the last query shows that the table does not hold it in clear.
    const std::string drawn = out.substr(at + marker.size(), 16);
    EXPECT_TRUE(VerifyPassword(drawn, Sqlite(second + "Config.a", "SELECT UserPassword FROM SysUserInfo")).Matches);
    EXPECT_EQ(Sqlite(second + "Config.a", "SELECT count(*) FROM SysUserInfo WHERE UserPassword LIKE '%" + drawn + "%'"),
              "0");
}

TEST_F(DatabaseTest, PasswordResetGivesAnAdministratorOfAStoppedFolderANewPassword) {
    const std::string tool = std::string(ORVANTA_BINARY_DIR) + "/bin/orvanta-create-config";
    int code = -1;
    RunProgram({tool, folder_}, &code, {"ORVANTA_ADMIN_PASSWORD=Old-Pw1"});
    ASSERT_EQ(code, 0);
    // 'x' is no valid hash, so any change to these two rows is easy to see. Group 0 marks an
    // administrator and 1 an ordinary user; 'chief' starts disabled so that the reset has
    // something to enable.
    Sql("INSERT INTO SysUserInfo VALUES ('chief', 'Chief', 'x', 0, 'false', ''), ('clerk', 'Clerk', 'x', 1, 'true', '')");
    const auto stored = [this](const char* user) {
        return Sql(std::string("SELECT UserPassword FROM SysUserInfo WHERE UserID='") + user + "'");
    };
    // Puts the options before the folder and hands the password over in the environment. The exit
    // status goes into the shared code variable, which must be read before the next call
    // overwrites it.
    const auto reset = [&](std::vector<std::string> options, const std::string& password) {
        std::vector<std::string> argv = {tool, "--reset-password"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(folder_);
        return RunProgram(argv, &code, {"ORVANTA_ADMIN_PASSWORD=" + password});
    };

    {
        // The running program's connection: open, idle between accesses.
        ConfigDatabase running(folder_);
        // The look-up makes the object open its connection, which then stays open. That idle
        // connection is what the tool has to notice.
        ASSERT_EQ(FindLoginAccount(running, "admin", "Old-Pw1").Result, LoginAccount::Status::Found);
        reset({}, "New-Pw2");
        EXPECT_EQ(code, 1) << "refused while the program has the folder open";
        EXPECT_TRUE(VerifyPassword("Old-Pw1", stored("admin")).Matches);
    }

    // Stopped: the new password logs in through the login's own look-up, the old one no more.
    std::string out = reset({}, "New-Pw2");
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(out.find("New-Pw2"), std::string::npos);  // a chosen password is not echoed
    {
        ConfigDatabase database(folder_);
        // Uses the look-up of the real login instead of only comparing hashes, so a reset that
        // left the account unusable in another way would fail here.
        const LoginAccount account = FindLoginAccount(database, "admin", "New-Pw2");
        EXPECT_EQ(account.Result, LoginAccount::Status::Found);
        EXPECT_EQ(account.UserGroup, 0);
        EXPECT_EQ(FindLoginAccount(database, "admin", "Old-Pw1").Result, LoginAccount::Status::NotFound);
    }
    EXPECT_TRUE(IsPasswordHash(stored("admin")));

    // A disabled administrator is enabled again; a drawn password is printed once.
    out = reset({"--user", "chief"}, "");
    ASSERT_EQ(code, 0) << out;
    const std::string marker = "shown only this once: ";
    ASSERT_NE(out.find(marker), std::string::npos) << out;
    EXPECT_TRUE(VerifyPassword(out.substr(out.find(marker) + marker.size(), 16), stored("chief")).Matches);
    EXPECT_EQ(Sql("SELECT UseState FROM SysUserInfo WHERE UserID='chief'"), "true");

    // Only an administrator's password is reset; a user's account and an unknown one stay as they are.
    for (const char* user : {"clerk", "nobody"}) {
        reset({"--user", user}, "Other-Pw3");
        EXPECT_EQ(code, 1) << user;
    }
    EXPECT_EQ(stored("clerk"), "x");
    EXPECT_EQ(Sql("SELECT count(*) FROM SysUserInfo"), "3");
    // No database: nothing is made.
    const std::string empty = root_ + "/empty/";
    ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
    RunProgram({tool, "--reset-password", empty}, &code, {"ORVANTA_ADMIN_PASSWORD=Other-Pw3"});
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(platform::FileExists(empty + "Config.a"));
}

TEST_F(DatabaseTest, CreationProgramStoresTheChosenSipAddressAndPort) {
    const std::string tool = std::string(ORVANTA_BINARY_DIR) + "/bin/orvanta-create-config";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> environment;
        int exitCode;
        const char* row;  // the SysParameter table afterwards; nullptr: no "Config.a" was made
    };
    const std::vector<Case> cases = {
        {"no choice", {}, {}, 0, ""},
        {"options", {"--sip-address", "127.0.0.1", "--sip-port", "5070"}, {}, 0, "127.0.0.1|5070"},
        {"environment", {}, {"ORVANTA_SIP_ADDRESS=127.0.0.1", "ORVANTA_SIP_PORT=0"}, 0, "127.0.0.1|0"},
        {"an option wins", {"--sip-address", "127.0.0.1"}, {"ORVANTA_SIP_ADDRESS=10.1.2.3", "ORVANTA_SIP_PORT=5099"}, 0,
         "127.0.0.1|5099"},
        {"the address alone takes 3092", {"--sip-address", "10.1.2.3"}, {}, 0, "10.1.2.3|3092"},
        {"a port without its address", {"--sip-port", "5070"}, {}, 2, nullptr},
        {"a short address form", {"--sip-address", "127.1"}, {}, 2, nullptr},
        {"every address", {"--sip-address", "0.0.0.0"}, {}, 2, nullptr},
        {"a port out of range", {"--sip-address", "127.0.0.1", "--sip-port", "65536"}, {}, 2, nullptr},
        {"a port that is no number", {}, {"ORVANTA_SIP_ADDRESS=127.0.0.1", "ORVANTA_SIP_PORT=50x"}, 2, nullptr},
        {"an unknown option", {"--sip-adress", "127.0.0.1"}, {}, 2, nullptr},
    };
    int folderNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh folder, since the program leaves an existing database as it is
        // and would keep the choice of the case before.
        const std::string folder = root_ + "/choice" + std::to_string(++folderNumber) + "/";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::vector<std::string> argv = {tool};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(folder);
        // The test's own environment may name none: empty values count as unset.
        std::vector<std::string> environment = {"ORVANTA_ADMIN_PASSWORD=Chosen-Pw1", "ORVANTA_SIP_ADDRESS=",
                                                "ORVANTA_SIP_PORT="};
        // The case's own entries come after the empty ones for the same names, so the expected
        // rows depend on the later entry winning in RunProgram.
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        int code = -1;
        const std::string out = RunProgram(argv, &code, environment);
        EXPECT_EQ(code, c.exitCode) << out;
        if (c.row == nullptr) {
            EXPECT_FALSE(platform::FileExists(folder + "Config.a"));
            continue;
        }
        EXPECT_EQ(Sqlite(folder + "Config.a", "SELECT LocalIP, LocalPort FROM SysParameter"), c.row);
        // The program reads the row as the system-parameter page writes it.
        if (*c.row != '\0') {
            // The address must be stored as text and the port as a real integer. The row
            // comparison above cannot tell, because 5070 prints the same in both storage classes.
            EXPECT_EQ(Sqlite(folder + "Config.a", "SELECT typeof(LocalIP), typeof(LocalPort) FROM SysParameter"),
                      "text|integer");
        }
    }
}

}  // namespace
}  // namespace orvanta::test
