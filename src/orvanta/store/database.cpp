/*
 * Runs SQL on one SQLite file for several threads and other processes. A DatabaseAccess takes the
 * lock, opens the file or reopens a replaced one, and on leaving compares the connection's
 * counters with those at entry, which is how lock and storage trouble is noticed and reported.
 * Small works from many threads are gathered into one transaction by whichever caller is running
 * the groups, each with an undo point of its own. While the file is locked by another process, a
 * probe thread keeps trying the write lock to learn when it is free. Lock order: the database lock
 * first, then the probe's mutex.
 */
#include "orvanta/store/database.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/files.h"
#include "platform/thread.h"

namespace orvanta {
namespace {

// Statements a program this size prepares; past it the cache starts again rather than
// grow without bound on texts built at run time.
constexpr std::size_t kMaxCachedStatements = 256;

// The number of values must equal the number of parameters, or nothing is bound. SQLite counts
// parameters from 1. SQLITE_TRANSIENT makes it copy the text, so the caller's values need not
// outlive the call.
bool Bind(sqlite3_stmt* stmt, std::span<const SqlValue> values) {
    if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(stmt)) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        if (const auto* n = std::get_if<std::int64_t>(&values[i])) {
            rc = sqlite3_bind_int64(stmt, index, *n);
        } else if (const auto* t = std::get_if<std::string>(&values[i])) {
            rc = sqlite3_bind_text(stmt, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_null(stmt, index);
        }
        if (rc != SQLITE_OK) return false;
    }
    return true;
}

// Whether a statement that ran changed the database. BEGIN IMMEDIATE counts as a writer
// for SQLite (it takes the write lock) but changes nothing.
bool ChangesDatabase(sqlite3_stmt* stmt) {
    if (sqlite3_stmt_readonly(stmt) != 0) return false;
    const char* sql = sqlite3_sql(stmt);
    while (sql != nullptr && (*sql == ' ' || *sql == '\n' || *sql == '\t')) ++sql;
    return sql == nullptr || sqlite3_strnicmp(sql, "BEGIN", 5) != 0;
}

// Resets a statement when the step loop leaves, on every path, so it holds no lock.
struct ResetAtEnd {
    sqlite3_stmt* Stmt;
    ~ResetAtEnd() {
        sqlite3_reset(Stmt);
        sqlite3_clear_bindings(Stmt);
    }
};

}  // namespace

// NULL, an empty text and a column past the end of the row all give the empty string; a caller
// that must tell them apart looks at the row itself.
std::string ColumnText(const SqlRow& row, std::size_t column) {
    return column < row.size() && row[column] ? *row[column] : std::string();
}

SqliteConnection::~SqliteConnection() { Close(); }

bool SqliteConnection::Open(const std::string& fileName, OpenMode mode) {
    Close();
    error_.clear();
    errorCode_ = SQLITE_OK;
    // No allocation statistics: they take a process-wide lock on every allocation of
    // every connection, and nothing reads them. Only before SQLite's first use.
    static std::once_flag memoryStatistics;
    std::call_once(memoryStatistics, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::CreateIfMissing) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(fileName.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        // Extended result codes are not switched on yet, but the mask keeps this the primary code
        // either way. Text and code are taken before Close, because the handle that holds them
        // goes with it.
        errorCode_ = rc & 0xFF;
        if (errorCode_ == SQLITE_BUSY) ++busyFailures_;
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs_);
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_commit_hook(db_, &SqliteConnection::OnCommit, this);
    InstallRowHook();
    // The level belongs to the handle, so a light level set on the previous one is forgotten here.
    lightWanted_ = false;
    lightSet_ = false;
    return true;
}

void SqliteConnection::ApplyCommitLevel() {
    if (lightWanted_ == lightSet_ || sqlite3_get_autocommit(db_) == 0) return;
    sqlite3_stmt* stmt = Prepared(lightWanted_ ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
    if (stmt == nullptr) return;
    // A level that cannot be set leaves the one in force; its statement fails alone.
    if (sqlite3_step(stmt) == SQLITE_DONE) lightSet_ = lightWanted_;
    sqlite3_reset(stmt);
}

// May be called before the file is open: Open installs the hook again for each new handle. The
// notice is kept as a bare pointer and must outlive its use here.
void SqliteConnection::WatchTable(std::string table, platform::ChangeNotice* notice) {
    watched_.emplace_back(std::move(table), notice);
    InstallRowHook();
}

void SqliteConnection::InstallRowHook() {
    if (db_ != nullptr && !watched_.empty()) sqlite3_update_hook(db_, &SqliteConnection::OnRowChange, this);
}

// Called by SQLite in the middle of a step, before the commit, so a change that is rolled back
// later has raised its notice too. The hook must not use the connection.
void SqliteConnection::OnRowChange(void* self, int, const char*, const char* table, long long) {
    for (const auto& [name, notice] : static_cast<SqliteConnection*>(self)->watched_) {
        if (sqlite3_stricmp(name.c_str(), table) == 0) notice->Raise();
    }
}

int SqliteConnection::OnCommit(void* self) {
    static_cast<SqliteConnection*>(self)->committing_ = true;
    return 0;  // go on committing
}

// Every statement of Query and ExecuteScript passes here to keep the commit count honest. For
// BEGIN IMMEDIATE, UPDATE, COMMIT the UPDATE sets changedInTransaction_, the COMMIT fires the
// hook, and commits_ rises by one; without the UPDATE it stays as it was. A lone INSERT does both
// in its single step.
int SqliteConnection::Step(sqlite3_stmt* stmt) {
    committing_ = false;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE && ChangesDatabase(stmt)) changedInTransaction_ = true;
    // The hook runs before the pages are written: only a step that returned got through,
    // and only a transaction that changed something wrote anything.
    if (committing_ && rc == SQLITE_DONE && changedInTransaction_) ++commits_;
    committing_ = false;
    // Autocommit is back after COMMIT, ROLLBACK or a lone statement, so the next transaction
    // starts with a clear flag.
    if (sqlite3_get_autocommit(db_) != 0) changedInTransaction_ = false;
    return rc;
}

// Takes extended codes as well: SQLITE_IOERR_WRITE is 778, and 778 & 0xFF is 10, SQLITE_IOERR.
bool SqliteConnection::IsStorageFault(int code) {
    switch (code & 0xFF) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
            return true;
        default:
            return false;
    }
}

// Statements go first, because sqlite3_close_v2 keeps a handle alive while statements of it
// remain. Calling it on a closed connection does nothing.
void SqliteConnection::Close() {
    FinalizeStatements();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SqliteConnection::SetBusyTimeoutMs(int ms) {
    busyTimeoutMs_ = ms;
    if (db_ != nullptr) sqlite3_busy_timeout(db_, ms);
}

void SqliteConnection::FinalizeStatements() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
}

// Returns false so that callers can write "return Fail()". It must come directly after the failing
// call, since another SQLite call on the handle replaces the error it reads.
bool SqliteConnection::Fail() {
    if (db_ != nullptr) {
        error_ = sqlite3_errmsg(db_);
        errorCode_ = sqlite3_errcode(db_) & 0xFF;
    } else {
        error_ = "database not open";
        errorCode_ = SQLITE_MISUSE;
    }
    if (errorCode_ == SQLITE_BUSY) ++busyFailures_;
    if (db_ != nullptr && IsStorageFault(errorCode_)) {
        ++storageFaults_;
        // SQLite reports a full disk without the system's error (a short write sets none).
        const int systemError = errorCode_ == SQLITE_FULL ? ENOSPC : sqlite3_system_errno(db_);
        // A full disk reads like "No space left on device (database or disk is full)"; without a
        // system error SQLite's text stands alone.
        storageCause_ = systemError != 0 ? std::string(std::strerror(systemError)) + " (" + error_ + ")" : error_;
    }
    return false;
}

// The cache owns the statement; callers reset it but never finalize it. Null means either an error
// or a text with no statement in it, and Query tells the two apart by the error code.
sqlite3_stmt* SqliteConnection::Prepared(std::string_view sql) {
    if (const auto found = statements_.find(sql); found != statements_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK ||
        stmt == nullptr) {
        return nullptr;
    }
    // The new statement is not in the cache yet, so emptying it here leaves that one usable.
    if (statements_.size() >= kMaxCachedStatements) FinalizeStatements();
    statements_.emplace(std::string(sql), stmt);
    return stmt;
}

bool SqliteConnection::Execute(std::string_view sql, std::span<const SqlValue> values) {
    std::vector<SqlRow> ignored;
    return Query(sql, values, ignored);
}

bool SqliteConnection::Execute(std::string_view sql, std::initializer_list<SqlValue> values) {
    return Execute(sql, std::span<const SqlValue>(values.begin(), values.size()));
}

bool SqliteConnection::Query(std::string_view sql, std::initializer_list<SqlValue> values,
                             std::vector<SqlRow>& rows) {
    return Query(sql, std::span<const SqlValue>(values.begin(), values.size()), rows);
}

// Appends to `rows` without clearing it, and rows read before a failure stay there. Each value
// comes back as text, numbers included, with nullopt for NULL.
bool SqliteConnection::Query(std::string_view sql, std::span<const SqlValue> values, std::vector<SqlRow>& rows) {
    if (db_ == nullptr) return Fail();
    if (lightWanted_ != lightSet_) ApplyCommitLevel();
    sqlite3_stmt* stmt = Prepared(sql);
    if (stmt == nullptr) {
        // Only blanks or a comment prepare to nothing and succeed.
        if (sqlite3_errcode(db_) == SQLITE_OK) return true;
        return Fail();
    }
    ResetAtEnd reset{stmt};
    if (!Bind(stmt, values)) {
        // Set by hand, as this error is found here and SQLite's own text would not describe it;
        // the busy and storage counters stay untouched.
        error_ = "wrong number of values for the statement";
        errorCode_ = SQLITE_RANGE;
        return false;
    }
    for (;;) {
        const int rc = Step(stmt);
        if (rc == SQLITE_DONE) {
            if (sqlite3_stmt_readonly(stmt) == 0) ++writes_;
            return true;
        }
        if (rc != SQLITE_ROW) return Fail();
        const int count = sqlite3_column_count(stmt);
        SqlRow row;
        row.reserve(static_cast<std::size_t>(count));
        for (int c = 0; c < count; ++c) {
            // The text is fetched before its size: sqlite3_column_bytes then gives the length of
            // that very text, and embedded zero bytes survive.
            const auto* text = sqlite3_column_text(stmt, c);
            if (text == nullptr) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
            }
        }
        rows.push_back(std::move(row));
    }
}

// Compiles one statement at a time, since a later one may need a table that an earlier one
// creates. There is no transaction around the script: if the third statement fails, the first two
// stay unless the caller has begun one.
bool SqliteConnection::ExecuteScript(std::string_view sql) {
    if (db_ == nullptr) return Fail();
    if (lightWanted_ != lightSet_) ApplyCommitLevel();
    while (!sql.empty()) {
        const char* tail = nullptr;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) return Fail();
        if (stmt != nullptr) {
            int rc = SQLITE_ROW;
            while (rc == SQLITE_ROW) rc = Step(stmt);
            // Fail reads the error before sqlite3_finalize can disturb it.
            const bool ok = rc == SQLITE_DONE || Fail();
            sqlite3_finalize(stmt);
            if (!ok) return false;
        }
        if (tail == nullptr) break;
        sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    }
    return true;
}

std::int64_t SqliteConnection::Changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }

bool SqliteConnection::IsReadOnly() const { return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1; }

ConfigDatabase::ConfigDatabase(std::string programFolder) : programFolder_(std::move(programFolder)) {}

// The probe thread is joined before the database lock is taken. It needs that lock for its try, so
// joining while holding it could wait forever.
ConfigDatabase::~ConfigDatabase() {
    {
        std::lock_guard stop(probeMutex_);
        probeStop_ = true;
    }
    probeWake_.notify_all();
    if (busyProbe_.joinable()) busyProbe_.join();
    std::lock_guard lock(lock_);
    connection_.Close();
}

// The exact name wins over one in other letter case. When neither exists the exact name is
// returned, so messages and a first creation have a path to use.
std::string ConfigDatabase::FileName() const {
    const std::string exact = programFolder_ + std::string(kFileName);
    if (platform::FileExists(exact)) return exact;
    const std::string other = platform::FindFileIgnoringCase(programFolder_, kFileName);
    return other.empty() ? exact : other;
}

// Returns the connection even when opening failed, so callers must ask IsOpen. Device and inode
// reveal a file that was replaced under the same name; the old handle would go on using the old
// file, so it is closed and the new file opened.
SqliteConnection& ConfigDatabase::Connection() {
    std::lock_guard lock(lock_);
    struct stat st {};
    // Inside an access that has already looked, the file is the one it found.
    if (connection_.IsOpen() && depth_ > 1) return connection_;
    if (connection_.IsOpen()) {
        if (::stat(openedFile_.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == openedDevice_ &&
            static_cast<std::uint64_t>(st.st_ino) == openedInode_) {
            return connection_;
        }
        connection_.Close();
    }
    connection_.SetBusyTimeoutMs(busyTimeoutMs_);
    openedFile_ = FileName();
    if (!connection_.Open(openedFile_)) return connection_;
    if (::stat(openedFile_.c_str(), &st) == 0) {
        openedDevice_ = static_cast<std::uint64_t>(st.st_dev);
        openedInode_ = static_cast<std::uint64_t>(st.st_ino);
    }
    // Every commit is synced to the write-ahead log before it returns, so a power cut
    // loses none; only the registrar's grouped commits skip the sync (Durability). A file
    // that cannot take the journal (read-only, busy) keeps its own; its writes report why.
    std::vector<SqlRow> ignored;
    connection_.Query("PRAGMA journal_mode=WAL", {}, ignored);
    connection_.Execute("PRAGMA synchronous=FULL");
    return connection_;
}

void ConfigDatabase::Close() {
    std::lock_guard lock(lock_);
    connection_.Close();
}

void ConfigDatabase::SetBusyTimeoutMs(int ms) {
    std::lock_guard lock(lock_);
    busyTimeoutMs_ = ms;
    connection_.SetBusyTimeoutMs(ms);
}

namespace {

// "1.2" seconds of a count of milliseconds.
std::string Seconds(std::int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
    return text;
}

// The steady clock keeps the reported durations right when the system time is changed.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Called with the database lock held, at the end of an outermost access. It keeps two separate
// stretches of trouble, storage faults and locks, each running from its first failure to the first
// write that gets through, with -1 for none. It only returns the texts; the caller sends them
// after unlocking.
std::vector<std::string> ConfigDatabase::NoteAccessEnd(const AccessEnd& end) {
    const std::int64_t now = SteadyMs();
    std::vector<std::string> reports;
    // Only the first fault of a stretch is reported; later ones are silent until a write gets
    // through.
    if (end.StorageFault && storageFaultSinceMs_ < 0) {
        storageFaultSinceMs_ = now;
        storageFaultCause_ = end.Cause;
        reports.push_back(FileName() + " cannot be written: " + end.Cause +
                          ". Until it can, stations that register are answered 500 with Retry-After, an operator's "
                          "save says so on its page, and schedule run marks and log rows are kept and written once "
                          "it can.");
    } else if (end.GotThrough && !end.StorageFault && storageFaultSinceMs_ >= 0) {
        reports.push_back(FileName() + " can be written again; writes failed for " +
                          Seconds(now - storageFaultSinceMs_) + " s (" + storageFaultCause_ + ").");
        storageFaultSinceMs_ = -1;
        storageFaultCause_.clear();
    }
    if (end.Busy && !end.GotThrough) {
        // The first refusal only starts the clock and the probe. The report needs a further
        // refusal at least kBusyReportAfterMs later, and the probe's own refused tries count, so
        // it comes even when nobody else writes. A shorter lock passes without a word.
        if (busySinceMs_ < 0) {
            busySinceMs_ = now;
            WantBusyProbe(true);
        } else if (!busyReported_ && now - busySinceMs_ >= kBusyReportAfterMs) {
            busyReported_ = true;
            reports.push_back(FileName() +
                              " is locked by another process. Until it lets go, calls and media go on, stations that "
                              "register are answered 500 with Retry-After, an operator's save that cannot get through "
                              "says so on its page, and schedule run marks and log rows are kept and written once it "
                              "can.");
        }
    } else if (end.GotThrough && busySinceMs_ >= 0) {
        const std::int64_t lasted = now - busySinceMs_;
        const bool reported = busyReported_;
        busySinceMs_ = -1;
        busyReported_ = false;
        WantBusyProbe(false);
        if (reported) {
            reports.push_back(FileName() + " can be written again; another process held it locked for " +
                              Seconds(lasted) + " s (from the first write it refused to the first that got through).");
        }
    }
    return reports;
}

// The thread is started at the first lock met and then kept, asleep while it is not wanted, until
// the destructor stops it.
void ConfigDatabase::WantBusyProbe(bool wanted) {
    {
        std::lock_guard probe(probeMutex_);
        probeWanted_ = wanted;
        if (wanted && !busyProbe_.joinable()) busyProbe_ = std::thread([this] { RunBusyProbe(); });
    }
    if (wanted) probeWake_.notify_all();
}

void ConfigDatabase::RunBusyProbe() {
    std::unique_lock wait(probeMutex_);
    while (!probeStop_) {
        if (!probeWanted_) {
            probeWake_.wait(wait);
            continue;
        }
        // Only a stop cuts the pause short. probeWanted_ can change during it, so it is read again
        // before the try.
        probeWake_.wait_for(wait, std::chrono::milliseconds(kBusyProbeMs), [this] { return probeStop_; });
        if (probeStop_ || !probeWanted_) continue;
        // The database lock is taken before the probe's own (the order every access keeps).
        wait.unlock();
        try {
            ProbeWriteLock();
        } catch (...) {
            // The next try, or a write of another thread, ends the lock all the same.
        }
        wait.lock();
    }
}

void ConfigDatabase::ProbeWriteLock() {
    DatabaseAccess access(*this);
    // Read again under the database lock: a write of another thread may have ended the stretch
    // since the probe woke.
    if (!access.IsOpen() || busySinceMs_ < 0) return;
    SqliteConnection& connection = access.Connection();
    // Nothing is written: the write lock is taken and given back at once.
    if (connection.Execute("BEGIN IMMEDIATE")) {
        connection.Execute("ROLLBACK");
        // The empty transaction raises no commit count, so the flag tells the end of this access
        // that the lock was obtained, which ends the busy stretch.
        access.hadWriteLock_ = true;
    }
}

// The lock can be taken again by the thread that has it, so a successful try means it was free or
// already ours; depth_, readable now that it is held, tells which.
bool ConfigDatabase::HeldByThisThread() {
    if (!lock_.try_lock()) return false;  // another thread holds it
    const bool held = depth_ > 0;
    lock_.unlock();
    return held;
}

// Repeated calls set one savepoint only. Without a connection there is no shared transaction to go
// back in, and it reports success without doing anything.
bool SharedUndoPoint::Set() {
    if (set_ || connection_ == nullptr) return true;
    set_ = connection_->Execute("SAVEPOINT shared_work");
    return set_;
}

// The work runs behind a savepoint set for it beforehand, so returning false or throwing takes
// back its changes.
SharedWorkResult ConfigDatabase::RunShared(const std::function<bool()>& work) {
    SharedJob job;
    job.Work = &work;
    return RunSharedJob(job);
}

// Spares the savepoint for work that may not need one: it calls Set itself before the first change
// it might want undone. What it changed without a set point stays even when it returns false.
SharedWorkResult ConfigDatabase::RunSharedMarked(const std::function<bool(SharedUndoPoint&)>& work) {
    SharedJob job;
    job.MarkedWork = &work;
    return RunSharedJob(job);
}

// The job lives on the caller's stack and is linked into a list other threads read, so this must
// not return before the job is finished. An exception of the work is thrown again here, in the
// thread that asked for it.
SharedWorkResult ConfigDatabase::RunSharedJob(SharedJob& job) {
    if (HeldByThisThread()) {
        // A group run by another caller would wait for the lock this thread holds.
        RunSharedGroup({&job});
    } else {
        job.Next = sharedPending_.load();
        // A failed exchange puts the current head into job.Next, so the empty body simply tries
        // again.
        while (!sharedPending_.compare_exchange_weak(job.Next, &job)) {
        }
        if (!sharedRunning_.exchange(true)) {
            RunSharedGroups(job);
        } else {
            // The runner wakes this caller when its work is done, or hands it the running.
            platform::WaitWhileEquals(job.Turn, SharedJob::Waiting);
            if (job.Turn.load(std::memory_order_acquire) == SharedJob::Runs) RunSharedGroups(job);
        }
    }
    if (job.Thrown) std::rethrow_exception(job.Thrown);
    return job.Result;
}

// Runs group after group until the list is empty or the running is handed on. Works that arrive
// while one group commits form the next, so many callers share one commit.
void ConfigDatabase::RunSharedGroups(SharedJob& own) {
    SharedJob* taken = std::exchange(own.Inherited, nullptr);
    for (int groups = 0;; ++groups) {
        if (taken == nullptr) taken = sharedPending_.exchange(nullptr);
        if (taken == nullptr) {
            sharedRunning_.store(false);
            // A work handed in just before finds the running taken: take it up again.
            if (sharedPending_.load() == nullptr || sharedRunning_.exchange(true)) return;
            continue;
        }
        std::vector<SharedJob*> group;
        for (SharedJob* job = taken; job != nullptr; job = job->Next) group.push_back(job);
        // The list has its newest job first: A, B, C arrive as C, B, A.
        std::reverse(group.begin(), group.end());  // in the order they came
        // Keeps one caller from serving the others without end. Once its own job is done and it
        // has run kGroupsPerRunner groups, it passes the untouched list to the first waiting job.
        // sharedRunning_ stays true through the change, so no second runner can start.
        if (groups >= kGroupsPerRunner && own.Turn.load(std::memory_order_relaxed) == SharedJob::Done) {
            SharedJob* next = group.front();
            next->Inherited = taken;
            next->Turn.store(SharedJob::Runs, std::memory_order_release);
            platform::WakeWordWaiter(&next->Turn);
            return;
        }
        taken = nullptr;
        RunSharedGroup(group);
        // Walks the vector and not the Next links, as a job marked Done may vanish with its
        // caller's stack.
        for (SharedJob* done : group) {
            done->Turn.store(SharedJob::Done, std::memory_order_release);
            // From here on the job may be gone: its caller can return without sleeping.
            if (done != &own) platform::WakeWordWaiter(&done->Turn);
        }
    }
}

void ConfigDatabase::RunSharedGroup(const std::vector<SharedJob*>& group) {
    using Outcome = SharedWorkResult::Outcome;
    // An exception is kept for its caller and counts as false, so one failing work does not stop
    // the rest of the group.
    const auto run = [](SharedJob& job, SharedUndoPoint& undo) {
        try {
            return job.MarkedWork != nullptr ? (*job.MarkedWork)(undo) : (*job.Work)();
        } catch (...) {
            job.Thrown = std::current_exception();
            return false;
        }
    };
    try {
        DatabaseAccess access(*this);
        SqliteConnection& connection = access.Connection();
        if (!access.IsOpen()) {
            for (SharedJob* job : group) job->Result = {Outcome::NotOpen, connection.ErrorText(), connection.ErrorCode()};
            return;
        }
        std::size_t next = 0;
        while (next < group.size()) {
            // Normally one pass serves the whole group; another follows only when a failure rolled
            // the transaction back with works still to run.
            DatabaseTransaction transaction(connection, Durability::KilledProgram);
            if (!transaction.Begun()) {
                // Another process holds the file: nothing runs, the callers try again
                // without the lock.
                if (connection.ErrorCode() == SQLITE_BUSY) {
                    for (; next < group.size(); ++next) {
                        group[next]->Result = {Outcome::Busy, connection.ErrorText(), SQLITE_BUSY};
                    }
                    return;
                }
                // With any other error the works still run, without a transaction or undo point
                // around them, and each one's own answer becomes its result.
                for (; next < group.size(); ++next) {
                    SharedUndoPoint alone;
                    group[next]->Result.Result = run(*group[next], alone) ? Outcome::Kept : Outcome::Undone;
                }
                return;
            }
            std::vector<SharedJob*> kept;
            bool lost = false;
            while (next < group.size() && !lost) {
                SharedJob& job = *group[next++];
                SharedUndoPoint undo;
                undo.connection_ = &connection;
                if (job.MarkedWork == nullptr && !undo.Set()) {
                    job.Result = {Outcome::NotCommitted, connection.ErrorText(), connection.ErrorCode()};
                    continue;
                }
                const bool keep = run(job, undo);
                // A failure that rolls back the whole transaction (a full disk, an I/O
                // error) takes every change made in it so far.
                lost = sqlite3_get_autocommit(connection.Handle()) != 0;
                if (lost) {
                    const SharedWorkResult notCommitted{Outcome::NotCommitted, connection.ErrorText(),
                                                        connection.ErrorCode()};
                    // Say A and B were kept and C meets a full disk: A and B become NotCommitted,
                    // C too if it returned true and Undone if not, and D starts in a new
                    // transaction.
                    job.Result = keep ? notCommitted : SharedWorkResult{Outcome::Undone, {}};
                    for (SharedJob* undone : kept) undone->Result = notCommitted;
                } else if (!undo.IsSet()) {
                    // Nothing to release: what it changed stays, and it changed nothing it
                    // asks to undo.
                    if (keep) {
                        kept.push_back(&job);
                    } else {
                        job.Result.Result = Outcome::Undone;
                    }
                } else if (keep && connection.Execute("RELEASE shared_work")) {
                    // Releasing the savepoint only merges the changes into the transaction; the
                    // job gets its result after the commit.
                    kept.push_back(&job);
                } else {
                    connection.Execute("ROLLBACK TO shared_work");
                    // ROLLBACK TO leaves the savepoint on the stack. It is released too, or the
                    // next work's savepoint would nest inside it.
                    connection.Execute("RELEASE shared_work");
                    job.Result.Result = keep ? Outcome::NotCommitted : Outcome::Undone;
                }
            }
            if (lost) continue;  // what is left gets a transaction of its own
            // One commit decides for every kept job: all of them are Kept or all NotCommitted.
            const bool committed = transaction.Commit();
            const SharedWorkResult result = committed ? SharedWorkResult{Outcome::Kept, {}}
                                                      : SharedWorkResult{Outcome::NotCommitted, connection.ErrorText(),
                                                                         connection.ErrorCode()};
            for (SharedJob* job : kept) job->Result = result;
        }
    } catch (const std::exception& e) {
        // Whatever has no outcome yet was rolled back with the transaction.
        for (SharedJob* job : group) {
            if (job->Result.Result != Outcome::Kept && job->Result.Result != Outcome::Undone) {
                job->Result = {Outcome::NotCommitted, e.what()};
            }
        }
    }
}

// Runs while the members are being initialized. If it throws, the destructor of DatabaseAccess
// does not run, so depth and lock are put back here.
SqliteConnection& DatabaseAccess::Enter(ConfigDatabase& database) {
    database.lock_.lock();
    ++database.depth_;
    try {
        return database.Connection();
    } catch (...) {
        --database.depth_;
        database.lock_.unlock();
        throw;
    }
}

// The counters are noted after the file is opened, in the order the destructor needs them. An
// access inside another of the same thread is nested and leaves the judging to the outermost one.
DatabaseAccess::DatabaseAccess(ConfigDatabase& database)
    : database_(database),
      connection_(Enter(database)),
      nested_(database.depth_ > 1),
      busyAtEntry_(connection_.BusyFailures()),
      commitsAtEntry_(connection_.Commits()),
      storageFaultsAtEntry_(connection_.StorageFaults()) {}

DatabaseAccess::~DatabaseAccess() {
    std::vector<std::string> reports;
    if (!nested_) {
        ConfigDatabase::AccessEnd end;
        end.Busy = MetBusy();
        end.StorageFault = MetStorageFault();
        end.GotThrough = hadWriteLock_ || connection_.Commits() != commitsAtEntry_;
        if (end.StorageFault) end.Cause = connection_.StorageFaultCause();
        try {
            reports = database_.NoteAccessEnd(end);
        } catch (...) {
            // Out of memory for a report: the access itself has ended well.
        }
    }
    // Everything after the unlock works on the local copy of the reports, so a slow callback holds
    // up no other thread's access.
    --database_.depth_;
    database_.lock_.unlock();
    if (reports.empty()) return;
    std::function<void(const std::string&)> busyReport;
    {
        // The callback is copied under its own mutex and called outside it, so the call cannot
        // block someone who is replacing it.
        std::lock_guard lock(database_.busyReportMutex_);
        busyReport = database_.busyReport_;
    }
    if (!busyReport) return;
    for (const std::string& report : reports) {
        try {
            busyReport(report);
        } catch (...) {
            // A report that fails must not end the access that made it.
        }
    }
}

// Attempts count from 0: the first four pause 5, 10, 20 and 40 ms, 75 ms together, and each later
// one 50 ms.
void PauseWhileBusy(int attempt) {
    static constexpr int kPausesMs[] = {5, 10, 20, 40};
    const int ms = attempt < 4 ? kPausesMs[attempt] : 50;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string DatabaseAccess::OpenErrorMessage() const {
    return std::string(kOpenErrorText) + connection_.ErrorText();
}

std::string DatabaseAccess::ErrorMessage(std::string_view prefix) const {
    return std::string(prefix) + connection_.ErrorText();
}

// The empty string means the statement was executed; otherwise the text tells whether opening or
// writing failed.
std::string WriteStatement(ConfigDatabase& database, std::string_view sql, std::initializer_list<SqlValue> values) {
    return RetryWhileBusy(database, kBusyPatienceMs, [&](DatabaseAccess& db) -> std::string {
        if (!db.IsOpen()) return db.OpenErrorMessage();
        if (!db->Execute(sql, values)) return db.ErrorMessage(kWriteDataErrorText);
        return {};
    });
}

DatabaseTransaction::DatabaseTransaction(SqliteConnection& connection, Durability durability)
    : connection_(connection) {
    if (!connection_.IsOpen()) return;
    outermost_ = sqlite3_get_autocommit(connection_.Handle()) != 0;
    // Inside a transaction already open on this connection the object just joins it: it neither
    // begins, commits nor rolls back anything itself.
    if (!outermost_) {
        begun_ = true;
        return;
    }
    light_ = durability == Durability::KilledProgram;
    // Wanted before BEGIN, because the level cannot change once the transaction is open. IMMEDIATE
    // takes the write lock at the start, so a locked file is refused before any work is done.
    if (light_) connection_.SetLightCommits(true);
    begun_ = connection_.Execute("BEGIN IMMEDIATE");
    if (!begun_ && light_) connection_.SetLightCommits(false);
}

DatabaseTransaction::~DatabaseTransaction() {
    // A successful ROLLBACK leaves the error text of the failure that abandoned it.
    if (outermost_ && begun_ && !done_) connection_.Execute("ROLLBACK");
    // Comes after the rollback, so the full level is back in force before the next statement
    // outside.
    if (light_) connection_.SetLightCommits(false);
}

// True from a joined transaction promises nothing on disk yet; the outermost commit decides. If
// COMMIT fails, done_ stays false and the destructor rolls back.
bool DatabaseTransaction::Commit() {
    if (!begun_ || done_) return false;
    if (!outermost_) return true;
    done_ = connection_.Execute("COMMIT");
    return done_;
}

// The access is held for the whole copy, so other threads of the program wait until it is
// finished.
bool BackupDatabase(ConfigDatabase& database, const std::string& targetFile, std::string& error) {
    DatabaseAccess access(database);
    if (!access.IsOpen()) {
        error = access.OpenErrorMessage();
        return false;
    }
    return CopyDatabaseThroughBackup(access->Handle(), targetFile, error);
}

// The copy is built beside the target and renamed over it at the end, so readers see the old file
// or the complete new one. On failure the temporary file is removed and an existing target is left
// as it was.
bool CopyDatabaseThroughBackup(sqlite3* source, const std::string& targetFile, std::string& error) {
    std::string temp = targetFile + ".new-XXXXXX";
    // mkstemp creates the file with mode 0600, which the rename carries over to the target.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "Cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    sqlite3* target = nullptr;
    bool ok = sqlite3_open_v2(temp.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
        // -1 copies all pages in a single step; anything but SQLITE_DONE, a busy source included,
        // counts as failure.
        ok = backup != nullptr && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        if (backup != nullptr) sqlite3_backup_finish(backup);
        if (!ok) error = sqlite3_errmsg(target);
    } else {
        error = target != nullptr ? sqlite3_errmsg(target) : "out of memory";
    }
    // SQLite may hand out a handle even when opening fails, so it is closed on both paths; closing
    // null does nothing.
    sqlite3_close_v2(target);
    if (ok && ::rename(temp.c_str(), targetFile.c_str()) != 0) {
        error = "Cannot create " + targetFile + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace orvanta
