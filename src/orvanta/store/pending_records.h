// The rows of the two records (SystemLogs, BroadcastLog) on their way into "Config.a".
// A row that cannot be written at once (another program holds the file locked, the disk
// is full) is kept behind the rows already waiting and written, in order, as soon as the
// database takes it again; nobody waits for that. While rows wait they are also kept in
// "Config.a.pending" beside the database, so neither a stop nor a killed process loses
// them: the next start writes them before anything of its own, together with a row for
// each broadcast that a crash cut (broadcast_journal.h).
//
// Threads: Add from any thread (a seat, the window); Restore, Resume and Close from the
// window thread. The retry thread exists only once rows have had to wait, and sleeps
// while none wait.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvanta/store/system_logs.h"

namespace orvanta {

class ReportErrorThread;

// One row as a line of the kept file: "S" or "B" and the four texts, separated by tabs,
// with backslash, tab, CR and LF written as \\, \t, \r and \n; ends with LF.
std::string LogRecordLine(const LogRecord& record);
// The rows of such lines. A line that is not whole (no LF at its end, a field missing)
// is left out.
std::vector<LogRecord> ParseLogRecordLines(std::string_view text);

class PendingRecords {
public:
    static constexpr std::size_t kDefaultLimit = 10000;
    // While rows wait, how often the database is tried again.
    static constexpr std::int64_t kRetryMs = 300;
    static constexpr std::string_view kFileName = "Config.a.pending";

    // `limit`: the most rows kept; a row beyond it is lost, with one line.
    explicit PendingRecords(ConfigDatabase& database, std::size_t limit = kDefaultLimit);
    // Close(0) unless Close has run.
    ~PendingRecords();
    PendingRecords(const PendingRecords&) = delete;
    PendingRecords& operator=(const PendingRecords&) = delete;

    // Where failures are reported; none before it is set.
    void SetErrorReport(ReportErrorThread* report);

    // Start-up, before this run writes a row: the rows the last run kept, then one for
    // each broadcast it never ended, wait in front; from now on the waiting rows are kept
    // in the file.
    void Restore();
    // Start-up, once the tables exist: writes what waits, and from now on tries again
    // every kRetryMs while rows wait.
    void Resume();
    // Writes the row now when no row waits and the database takes it at once (true);
    // otherwise keeps it behind the waiting rows (false). Never waits for another process.
    bool Add(LogRecord record);
    // The end of a stop: tries for at most `boundMs` to write what waits while another
    // process holds the file locked, then keeps the rest in the file, written whole and
    // synced. A row added later is written at once or kept in the file too. A second
    // Close tries once.
    void Close(std::int64_t boundMs);

    std::size_t Waiting() const;
    std::string KeptFile() const;

private:
    enum class Outcome { AllWritten, Busy, Failed, More };
    struct Reports;

    // One transaction of at most kBatch waiting rows, in an access of its own.
    Outcome WriteBatch(Reports& reports);
    // Batches until none waits or one fails.
    Outcome WriteWaiting();
    // Under the database lock and mutex_: the row goes behind the waiting ones.
    void KeepLocked(LogRecord record, Reports& reports);
    // Under mutex_: a failure of this stretch of waiting, reported once.
    void NoteFailureLocked(LogTable table, bool busy, const std::string& text, Reports& reports);
    // Under the database lock and mutex_: the file holds the waiting rows again.
    bool RewriteFileLocked(bool durable, std::string& error);
    void RemoveJournalEntriesLocked();
    void EnsureRetryThreadLocked();
    void RetryLoop();
    void Send(const Reports& reports) const;

    static constexpr std::size_t kBatch = 500;

    ConfigDatabase& database_;
    const std::size_t limit_;
    std::atomic<ReportErrorThread*> errorReport_{nullptr};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<LogRecord> waiting_;
    bool owned_ = false;    // Restore ran: the file mirrors waiting_
    bool resumed_ = false;
    bool closed_ = false;
    bool failureReported_ = false;  // this stretch of waiting
    bool limitReported_ = false;
    // Journal entries whose rows wait only in memory (the file could not be written).
    std::vector<std::string> journalFiles_;
    std::thread retry_;
};

}  // namespace orvanta
