// The database layer of "Config.a": one SQLite connection that stays open for the life of
// the program (WAL journal; every commit synced to the disk before it returns, except the
// registrar's grouped commits, see Durability), every statement prepared once with its
// values bound, and the one lock every thread holds around each access.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/change_notice.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvanta {

// Prefixes of the messages a failed access leaves for the operator, followed by the
// database's own error text.
inline constexpr std::string_view kOpenErrorText = "Cannot open file error: ";
inline constexpr std::string_view kGetDataErrorText = "get data error: ";
inline constexpr std::string_view kWriteDataErrorText = "write data error: ";

// A bound value: NULL, a whole number or a text (texts are always bound as texts).
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
// One result row, every column as its text (numbers in decimal); NULL is nothing.
using SqlRow = std::vector<std::optional<std::string>>;

// What a commit survives. An operator's save, a schedule's run mark, a log row: a power cut
// (synchronous=FULL, the write-ahead log is synced before COMMIT returns). The registrar's
// grouped commits: a killed program, but a power cut may take their last moments
// (synchronous=NORMAL); the stations' next registrations restore them, and a sync per
// group would cap the registrations a second.
enum class Durability { PowerCut, KilledProgram };

inline SqlValue SqlText(std::string_view text) { return SqlValue(std::string(text)); }
inline SqlValue SqlInt(std::int64_t value) { return SqlValue(value); }

// The column's text, or the empty text for NULL and for a column the row does not have.
std::string ColumnText(const SqlRow& row, std::size_t column);

class SqliteConnection {
public:
    enum class OpenMode { ExistingOnly, CreateIfMissing };
    static constexpr int kDefaultBusyTimeoutMs = 3000;

    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // False when the file does not open; ErrorText() says why.
    bool Open(const std::string& fileName, OpenMode mode = OpenMode::ExistingOnly);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    // How long a statement waits for a lock another process holds.
    void SetBusyTimeoutMs(int ms);

    // One statement; false on failure (ErrorText() says why). Statements are prepared
    // once and kept for the life of the connection.
    bool Execute(std::string_view sql, std::span<const SqlValue> values = {});
    bool Execute(std::string_view sql, std::initializer_list<SqlValue> values);
    // One statement that returns rows, appended to `rows`.
    bool Query(std::string_view sql, std::span<const SqlValue> values, std::vector<SqlRow>& rows);
    bool Query(std::string_view sql, std::initializer_list<SqlValue> values, std::vector<SqlRow>& rows);
    // Statements separated by ';' without values (the shipped schema).
    bool ExecuteScript(std::string_view sql);

    // The sync of the commits from here on: a grouped commit asks for the light one
    // (synchronous=NORMAL) for its transaction and gives it back after; every other commit
    // gets the durable one (FULL). The level itself is switched lazily, before the next
    // statement that runs outside a transaction and only when it differs, so the
    // registrar's back-to-back groups pay for no switch.
    void SetLightCommits(bool light) { lightWanted_ = light; }

    // Raises `notice` whenever a statement of this connection inserts, updates or deletes
    // a row of `table`, so a view of the table follows the writes of every thread without
    // reading it on a timer. Before other threads use the connection; kept over a reopen.
    void WatchTable(std::string table, platform::ChangeNotice* notice);

    // Rows changed by the last statement.
    std::int64_t Changes() const;
    // The error text of the last failure.
    const std::string& ErrorText() const { return error_; }
    // The primary result code of the last failure (SQLITE_BUSY, SQLITE_NOTADB, ...).
    int ErrorCode() const { return errorCode_; }
    // Whether a failure with that code says the files cannot be written (a full disk, an
    // I/O error, a file or folder that refuses writing), as against a refused statement.
    static bool IsStorageFault(int code);
    // For the last storage fault: the system's reason (the errno text, or for a full disk
    // "No space left on device") followed by SQLite's text in parentheses.
    const std::string& StorageFaultCause() const { return storageCause_; }
    // The file was opened for reading only (its mode or its folder forbid writing).
    bool IsReadOnly() const;
    sqlite3* Handle() const { return db_; }
    // Counts for the life of the object: statements that found the file locked by another
    // process (SQLITE_BUSY), statements that changed the database, write transactions
    // that reached the file (their commit returned), and storage faults.
    std::uint64_t BusyFailures() const { return busyFailures_; }
    std::uint64_t Writes() const { return writes_; }
    std::uint64_t Commits() const { return commits_; }
    std::uint64_t StorageFaults() const { return storageFaults_; }

private:
    bool Fail();
    // Brings the sync level in line with SetLightCommits (outside a transaction only).
    void ApplyCommitLevel();
    // One step; a write transaction it ends is counted in Commits once it returned.
    int Step(sqlite3_stmt* stmt);
    static int OnCommit(void* self);
    // The update hook of WatchTable (rowid: SQLite's 64-bit integer).
    static void OnRowChange(void* self, int operation, const char* database, const char* table, long long rowid);
    void InstallRowHook();
    sqlite3_stmt* Prepared(std::string_view sql);
    void FinalizeStatements();

    sqlite3* db_ = nullptr;
    std::string error_;
    int errorCode_ = 0;
    int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
    std::uint64_t busyFailures_ = 0;
    std::uint64_t writes_ = 0;
    std::uint64_t commits_ = 0;
    std::uint64_t storageFaults_ = 0;
    std::string storageCause_;
    bool lightWanted_ = false;           // SetLightCommits
    bool lightSet_ = false;              // synchronous=NORMAL is in force
    bool committing_ = false;            // the step under way is committing a write transaction
    bool changedInTransaction_ = false;  // a statement of the open transaction changed the database
    std::vector<std::pair<std::string, platform::ChangeNotice*>> watched_;  // WatchTable
    // Looked up by the statement's text without copying it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements_;
};

// The lock held around every access to "Config.a". The thread that holds it may take it
// again: a page reloads its grid, and the login writes its system-log row, while an
// operation that already holds it is still open.
class DatabaseLock {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

// How a work handed to ConfigDatabase::RunShared ended.
struct SharedWorkResult {
    enum class Outcome {
        Kept,          // its changes are committed (or it ran without a transaction and kept them)
        Undone,        // it asked for its changes to be undone
        NotOpen,       // the file did not open; the work did not run
        NotCommitted,  // it ran, but the transaction that held its changes was rolled back
        Busy,          // another process holds the file locked: the work did not run
    };
    Outcome Result = Outcome::NotCommitted;
    std::string Error;  // the database's text for NotOpen, NotCommitted and Busy
    int Code = 0;       // its primary result code (SqliteConnection::ErrorCode)
};

// Handed to a work of ConfigDatabase::RunSharedMarked: the point its changes are undone
// to when it asks for that. Setting it costs a statement of its own, so a work whose only
// change is one statement leaves it unset: SQLite undoes a failed statement whole by itself.
class SharedUndoPoint {
public:
    // Before the first change of a work that may make more than one, or may ask to undo
    // a change that succeeded. False when it cannot be set: the work must then change
    // nothing. A work that runs alone, outside a shared transaction, needs none.
    bool Set();
    bool IsSet() const { return set_; }

private:
    friend class ConfigDatabase;
    SqliteConnection* connection_ = nullptr;  // null: no shared transaction to mark
    bool set_ = false;
};

// "Config.a" in the program folder, its one connection and its lock. Owned by the
// console and shared by every thread that uses the database.
//
// The lock is held only around SQLite's own work: the connection never waits inside
// SQLite for a lock another process holds (its busy wait is 0), so a statement that finds
// the file locked fails at once with SQLITE_BUSY, and whoever must have it tries again
// after leaving the lock (RetryWhileBusy). A locked file that lasts is reported once, and
// once more when a write gets through again, with how long it was locked: from the first
// write it refused to the first that got through. While it is locked a probe tries the
// write lock every kBusyProbeMs (and gives it back at once), so the end is seen when it
// comes even where nothing else writes. A file that cannot be written (a full disk, an I/O
// error) is reported the same way: once with its cause, once when a commit gets through.
class ConfigDatabase {
public:
    static constexpr std::string_view kFileName = "Config.a";
    // How long the file stays locked before it is reported.
    static constexpr std::int64_t kBusyReportAfterMs = 1000;
    // How often the write lock is tried while another process holds it.
    static constexpr std::int64_t kBusyProbeMs = 200;

    // `programFolder` ends with '/'.
    explicit ConfigDatabase(std::string programFolder);
    ~ConfigDatabase();
    ConfigDatabase(const ConfigDatabase&) = delete;
    ConfigDatabase& operator=(const ConfigDatabase&) = delete;

    const std::string& ProgramFolder() const { return programFolder_; }
    // The file the database is: "Config.a", or when there is none, the one file of the
    // folder whose name differs from it only in letter case.
    std::string FileName() const;
    DatabaseLock& Lock() { return lock_; }
    // SqliteConnection::WatchTable on the one connection: before other threads use the
    // database.
    void WatchTable(std::string table, platform::ChangeNotice* notice) {
        connection_.WatchTable(std::move(table), notice);
    }

    // Under the lock: the connection, opened first when it is not open (never creating
    // the file). Check IsOpen(); a failed open leaves it closed with its error text. At
    // the start of an outermost access, a file deleted or replaced since it was opened is
    // opened afresh, so nothing is ever written to a file that is no longer "Config.a".
    SqliteConnection& Connection();
    // Under the lock: closes the connection (so the file may be replaced); the next
    // access opens it again.
    void Close();
    // How long an access waits inside SQLite, under the lock, for a lock another process
    // holds on the file: 0 (the default) for every program that runs threads; a tool
    // alone with the file may wait there.
    void SetBusyTimeoutMs(int ms);
    // Where a file that stays locked by another process, or cannot be written, is reported
    // (error log and system log), at its start and at its end; called without the lock,
    // on the thread of the access that saw it. Set before other threads use the database.
    void SetBusyReport(std::function<void(const std::string& text)> report) {
        std::lock_guard lock(busyReportMutex_);
        busyReport_ = std::move(report);
    }
    // Whether the calling thread is inside an access of its own.
    bool HeldByThisThread();

    // Group commit, for writers that must not answer before their write is committed
    // (the registrar): `work` runs under the lock in a transaction shared with the work
    // other threads hand in meanwhile, each in a savepoint of its own, and one COMMIT
    // ends them all. `work` opens its own (nested) DatabaseAccess and returns true to keep
    // its changes, false to have them undone. Returns once that transaction has ended;
    // the work may have run on another caller's thread meanwhile (an exception it threw
    // is thrown here). When no transaction can begin (the file is read-only, or locked
    // by another process past the busy time-out) each work runs alone without one, as a
    // plain access would, and nothing is undone. Any thread.
    SharedWorkResult RunShared(const std::function<bool()>& work);
    // The same for a work that sets its own undo point (SharedUndoPoint::Set) before a
    // change that may have to be undone; what it changes before that is kept unless the
    // whole transaction is lost. Cheaper for the many works whose change is one statement.
    SharedWorkResult RunSharedMarked(const std::function<bool(SharedUndoPoint&)>& work);

private:
    friend class DatabaseAccess;
    // A work handed to RunShared. Its caller sleeps on Turn until the work is Done, or
    // until the last runner hands it the running of the groups (Runs) with the works it
    // had taken (Inherited).
    struct SharedJob {
        enum State : int { Waiting, Done, Runs };
        const std::function<bool()>* Work = nullptr;
        const std::function<bool(SharedUndoPoint&)>* MarkedWork = nullptr;  // in place of Work
        SharedWorkResult Result;
        std::exception_ptr Thrown;
        std::atomic<int> Turn{Waiting};
        SharedJob* Next = nullptr;  // the next older work handed in
        SharedJob* Inherited = nullptr;
    };
    // Groups one runner takes in a row before it hands the rest to the next waiting
    // caller (its own answer waits meanwhile).
    static constexpr int kGroupsPerRunner = 4;

    // What an outermost access met.
    struct AccessEnd {
        bool Busy = false;          // another process's lock refused a statement
        bool StorageFault = false;  // the files could not be written
        bool GotThrough = false;    // a write transaction was committed, or the probe had the write lock
        std::string Cause;          // of the storage fault
    };

    // The runner's loop: groups of what has been handed in, until nothing is left or it
    // has run its share and its own work is done.
    void RunSharedGroups(SharedJob& own);
    // Hands the job in and waits for its result.
    SharedWorkResult RunSharedJob(SharedJob& job);
    // Runs a group handed in together; sets every job's result.
    void RunSharedGroup(const std::vector<SharedJob*>& group);

    std::string programFolder_;
    DatabaseLock lock_;
    int depth_ = 0;  // accesses the lock's holder has open
    SqliteConnection connection_;
    int busyTimeoutMs_ = 0;
    // An outermost access ends: what it met of another process's lock and of the disk.
    // Returns the texts to report. Under the lock.
    std::vector<std::string> NoteAccessEnd(const AccessEnd& end);
    // The lock probe may report while the start still sets the report up.
    mutable std::mutex busyReportMutex_;
    std::function<void(const std::string&)> busyReport_;
    // The file locked by another process since (steady clock, ms; -1: not locked), and
    // whether that was reported.
    std::int64_t busySinceMs_ = -1;
    bool busyReported_ = false;
    // The files could not be written since (steady clock, ms; -1: they can); its cause.
    std::int64_t storageFaultSinceMs_ = -1;
    std::string storageFaultCause_;

    // The probe of another process's lock: a thread made at the first lock, woken while
    // one lasts, ended with the object.
    void WantBusyProbe(bool wanted);  // under the lock
    void RunBusyProbe();
    void ProbeWriteLock();
    std::thread busyProbe_;
    std::mutex probeMutex_;
    std::condition_variable probeWake_;
    bool probeWanted_ = false;
    bool probeStop_ = false;
    // The file the connection has open, and its identity then.
    std::string openedFile_;
    std::uint64_t openedDevice_ = 0;
    std::uint64_t openedInode_ = 0;
    // The works handed to RunShared and not yet taken, newest first (no lock: a caller
    // must not sleep just to hand one in), and whether a caller runs groups.
    std::atomic<SharedJob*> sharedPending_{nullptr};
    std::atomic<bool> sharedRunning_{false};
};

// One access: enters the lock and makes sure the connection is open; the destructor
// leaves the lock, on every path. The file is never created here: a missing "Config.a"
// is an open failure. Accesses on one thread nest.
class DatabaseAccess {
public:
    explicit DatabaseAccess(ConfigDatabase& database);
    ~DatabaseAccess();
    DatabaseAccess(const DatabaseAccess&) = delete;
    DatabaseAccess& operator=(const DatabaseAccess&) = delete;

    bool IsOpen() const { return connection_.IsOpen(); }
    SqliteConnection& Connection() { return connection_; }
    SqliteConnection* operator->() { return &connection_; }

    // "Cannot open file error: " and the reason the open failed.
    std::string OpenErrorMessage() const;
    // The prefix followed by the error text of the last failed statement.
    std::string ErrorMessage(std::string_view prefix) const;
    // Inside another access of the same thread (leaving it does not leave the lock).
    bool Nested() const { return nested_; }
    // A statement of this access found the file locked by another process.
    bool MetBusy() const { return connection_.BusyFailures() != busyAtEntry_; }
    // A statement of this access found the files could not be written.
    bool MetStorageFault() const { return connection_.StorageFaults() != storageFaultsAtEntry_; }

private:
    friend class ConfigDatabase;
    static SqliteConnection& Enter(ConfigDatabase& database);

    ConfigDatabase& database_;
    SqliteConnection& connection_;
    bool nested_ = false;
    std::uint64_t busyAtEntry_ = 0;
    std::uint64_t commitsAtEntry_ = 0;
    std::uint64_t storageFaultsAtEntry_ = 0;
    bool hadWriteLock_ = false;  // the busy probe took the write lock
};

// How long an access that is wanted now (a page's save, a log row) keeps trying a file
// another process holds locked, waiting outside the lock between its tries.
inline constexpr std::int64_t kBusyPatienceMs = 3000;

// The pause before try `attempt` (from 0) of an access that found the file locked.
void PauseWhileBusy(int attempt);

// Runs `work(access)` in an access of its own. When a statement of it found the file
// locked by another process, the access is left, the thread pauses without the lock and
// runs `work` again, until `patienceMs` have passed; the last run's result is returned.
// `work` must leave nothing half done when a statement fails that way: one statement, or
// one transaction (DatabaseTransaction begins IMMEDIATE, so it fails at its start). A
// thread already inside an access cannot leave the lock: its `work` runs once.
template <typename Work>
std::invoke_result_t<Work&, DatabaseAccess&> RetryWhileBusy(ConfigDatabase& database, std::int64_t patienceMs,
                                                            Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0;; ++attempt) {
        {
            DatabaseAccess access(database);
            auto result = work(access);
            if (!access.MetBusy() || access.Nested() ||
                std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(patienceMs)) {
                return result;
            }
        }
        PauseWhileBusy(attempt);
    }
}

// One statement in an access of its own, tried again while another process holds the file
// locked (kBusyPatienceMs): the operator's message when the database does not open or the
// statement fails ("write data error: ..."), empty on success.
std::string WriteStatement(ConfigDatabase& database, std::string_view sql, std::initializer_list<SqlValue> values);

// A transaction of one access: BEGIN IMMEDIATE now, COMMIT by Commit(), ROLLBACK when it
// goes out of scope uncommitted. Nests inside an outer transaction (the start-up runs
// the upgrades as one): only the outermost begins and ends, and only its durability
// counts.
class DatabaseTransaction {
public:
    explicit DatabaseTransaction(SqliteConnection& connection, Durability durability = Durability::PowerCut);
    ~DatabaseTransaction();
    DatabaseTransaction(const DatabaseTransaction&) = delete;
    DatabaseTransaction& operator=(const DatabaseTransaction&) = delete;

    // False when BEGIN failed (the connection's error says why).
    bool Begun() const { return begun_; }
    bool Commit();

private:
    SqliteConnection& connection_;
    bool outermost_ = false;
    bool begun_ = false;
    bool done_ = false;
    bool light_ = false;  // asked the connection for a light commit
};

// A consistent copy of the whole database at `targetFile` made through SQLite's backup
// interface under the lock, so it holds every committed row whatever sits in the WAL.
// The copy appears whole (a temporary file renamed into place) with mode 0600. False,
// with `error` set, on failure.
bool BackupDatabase(ConfigDatabase& database, const std::string& targetFile, std::string& error);
// The same from any open connection: the copy is made beside `targetFile` and renamed
// over it only when whole.
bool CopyDatabaseThroughBackup(sqlite3* source, const std::string& targetFile, std::string& error);

}  // namespace orvanta
