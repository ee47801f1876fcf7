/*
 * Queues log rows that could not be written to the database and writes them later in batches,
 * oldest first. Add tries the database directly while nothing waits and otherwise appends to the
 * queue and, once Restore has taken over the kept file, to that file too. Resume makes the first
 * attempt and starts a retry thread if rows remain; Close stops that thread, tries again and saves
 * the rest to the file. The database lock or access is taken before `mutex_`, an order that must
 * hold everywhere to avoid deadlock. Functions ending in Locked expect `mutex_` to be held, and
 * error reports are gathered and sent after the locks are released.
 */
#include "orvanta/store/pending_records.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include "orvanta/runtime/reports.h"
#include "orvanta/store/broadcast_journal.h"
#include "platform/files.h"

namespace orvanta {
namespace {

const char* WriterName(LogTable table) {
    return table == LogTable::SystemLogs ? "TMainForm::WriteSystemLog" : "CallSession::WriteBroadcastLog";
}

// Escapes the characters that structure the file, so a cell can hold neither a raw tab nor a raw
// line break. A cell of a, tab, b is written as the four characters a, \, t, b.
void AppendEscaped(std::string& line, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '\\': line += "\\\\"; break;
            case '\t': line += "\\t"; break;
            case '\r': line += "\\r"; break;
            case '\n': line += "\\n"; break;
            default: line += c;
        }
    }
}

std::string Unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        // An unknown escape yields the character after the backslash; this is also how a doubled
        // backslash becomes a single one.
        out += next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return out;
}

// The steady clock keeps the deadline in Close independent of changes to the system time.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string LogRecordLine(const LogRecord& record) {
    std::string line = record.Table == LogTable::SystemLogs ? "S" : "B";
    for (const std::string& cell : record.Cells) {
        line += '\t';
        AppendEscaped(line, cell);
    }
    line += '\n';
    return line;
}

std::vector<LogRecord> ParseLogRecordLines(std::string_view text) {
    std::vector<LogRecord> records;
    // Only text ended by a line break is parsed, so a last line cut off by a killed process is
    // dropped.
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        std::vector<std::string_view> fields;
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        // A valid line has the table letter and four cells. Empty cells still count, because two
        // tabs in a row give an empty field.
        if (fields.size() != 5 || (fields[0] != "S" && fields[0] != "B")) continue;
        LogRecord record;
        record.Table = fields[0] == "S" ? LogTable::SystemLogs : LogTable::BroadcastLog;
        for (std::size_t i = 0; i < record.Cells.size(); ++i) record.Cells[i] = Unescaped(fields[i + 1]);
        records.push_back(std::move(record));
    }
    return records;
}

// Lines for the error report, sent once the locks are left.
struct PendingRecords::Reports {
    struct Line {
        const char* Function;
        std::int32_t Number;
        std::string Text;
    };
    std::vector<Line> Lines;
};

PendingRecords::PendingRecords(ConfigDatabase& database, std::size_t limit) : database_(database), limit_(limit) {}

// An owner that did not call Close still gets one write attempt and the final save, without
// waiting for a busy database.
PendingRecords::~PendingRecords() {
    bool closed = false;
    {
        std::lock_guard lock(mutex_);
        closed = closed_;
    }
    if (!closed) Close(0);
}

void PendingRecords::SetErrorReport(ReportErrorThread* report) { errorReport_.store(report); }

std::size_t PendingRecords::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::string PendingRecords::KeptFile() const { return database_.ProgramFolder() + std::string(kFileName); }

void PendingRecords::Send(const Reports& reports) const {
    for (const Reports::Line& line : reports.Lines) {
        ReportError(errorReport_.load(), line.Function, line.Number, line.Text);
    }
}

void PendingRecords::Restore() {
    Reports reports;
    {
        std::lock_guard database(database_.Lock());
        std::string content;
        platform::ReadWholeFile(KeptFile(), content);
        std::vector<LogRecord> kept = ParseLogRecordLines(content);
        // The parsed rows are turned back into text to compare with the file. A difference means
        // it holds something the parser dropped, such as a half line, and has to be rewritten.
        std::string whole;
        for (const LogRecord& record : kept) whole += LogRecordLine(record);
        InterruptedBroadcasts interrupted = CollectInterruptedBroadcasts(database_.ProgramFolder());
        std::lock_guard lock(mutex_);
        // A line a killed process left half written would swallow the next one appended.
        const bool rewrite = whole != content || !interrupted.Files.empty() || !waiting_.empty();
        kept.insert(kept.end(), std::make_move_iterator(interrupted.Rows.begin()),
                    std::make_move_iterator(interrupted.Rows.end()));
        // Restored rows go ahead of rows added since start-up. With kept rows A and B, a journal
        // row C and a waiting row D, the queue becomes A, B, C, D.
        waiting_.insert(waiting_.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        // From here on the kept file mirrors the queue. Before this it may hold an earlier run's
        // rows, so KeepLocked and WriteBatch leave it alone.
        owned_ = true;
        journalFiles_ = std::move(interrupted.Files);
        std::string error;
        // The rewrite is durable because the journal entries are deleted right after it, and the
        // file then becomes the lasting copy of their rows.
        if (rewrite && !RewriteFileLocked(true, error)) {
            // The entries stay the only lasting copy until the rows are written.
            reports.Lines.push_back({"PendingRecords::Restore", __LINE__, error});
        } else {
            RemoveJournalEntriesLocked();
        }
    }
    Send(reports);
}

void PendingRecords::Resume() {
    {
        std::lock_guard lock(mutex_);
        // Set before the first attempt, so a row that fails from now on starts the retry thread
        // through KeepLocked, even if this attempt empties the queue.
        resumed_ = true;
    }
    if (WriteWaiting() == Outcome::AllWritten) return;
    std::lock_guard lock(mutex_);
    EnsureRetryThreadLocked();
}

// Returns true only when the row went straight into the database; false means it was queued, or
// dropped at the limit.
bool PendingRecords::Add(LogRecord record) {
    Reports reports;
    {
        DatabaseAccess access(database_);
        std::unique_lock lock(mutex_);
        // A row never overtakes the rows that wait.
        if (waiting_.empty()) {
            // The mutex is released for the insert, so Waiting() and other users of the queue are
            // not held up by a slow database.
            lock.unlock();
            if (access.IsOpen() && InsertLogRecord(access.Connection(), record)) return true;
            const std::string error =
                access.IsOpen() ? access.ErrorMessage(kWriteDataErrorText) : access.OpenErrorMessage();
            lock.lock();
            NoteFailureLocked(record.Table, access.MetBusy(), error, reports);
        }
        KeepLocked(std::move(record), reports);
    }
    Send(reports);
    return false;
}

void PendingRecords::KeepLocked(LogRecord record, Reports& reports) {
    if (waiting_.size() >= limit_) {
        // The loss is reported once; the flag is cleared when the queue has been written
        // completely.
        if (!limitReported_) {
            limitReported_ = true;
            reports.Lines.push_back({WriterName(record.Table), __LINE__,
                                     std::to_string(limit_) + " records wait to be written to " +
                                         std::string(ConfigDatabase::kFileName) +
                                         ": further records are lost until it can be written again."});
        }
        return;
    }
    if (owned_) {
        // One line more at the end of the file: a process killed now loses nothing.
        const int fd = ::open(KeptFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const bool appended = fd >= 0 && platform::WriteAll(fd, LogRecordLine(record));
        if (fd >= 0) ::close(fd);
        // A failed append does not drop the row: it still joins the queue in memory and can be
        // written from there.
        if (!appended) NoteFailureLocked(record.Table, false, "Cannot write " + KeptFile(), reports);
    }
    waiting_.push_back(std::move(record));
    // Before Resume no thread is started, and after Close none may be, as nobody would join it.
    if (resumed_ && !closed_) EnsureRetryThreadLocked();
    wake_.notify_one();
}

void PendingRecords::NoteFailureLocked(LogTable table, bool busy, const std::string& text, Reports& reports) {
    // Another process's lock is reported by the database layer, once for its whole length.
    if (busy || failureReported_) return;
    failureReported_ = true;
    reports.Lines.push_back({WriterName(table), __LINE__, text + " (kept, and written when it can be)"});
}

bool PendingRecords::RewriteFileLocked(bool durable, std::string& error) {
    // An empty queue is represented by no file at all, so the next start has nothing to restore.
    if (waiting_.empty()) {
        ::unlink(KeptFile().c_str());
        return true;
    }
    std::string content;
    for (const LogRecord& record : waiting_) content += LogRecordLine(record);
    return platform::WriteFileReplacing(KeptFile(), content, 0600, durable, error);
}

void PendingRecords::RemoveJournalEntriesLocked() {
    for (const std::string& file : journalFiles_) ::unlink(file.c_str());
    journalFiles_.clear();
}

// Writes the oldest rows in a single transaction. They are copied first because the mutex is not
// held during the database work, and they leave the queue only after the commit, so a failure
// loses none of them.
PendingRecords::Outcome PendingRecords::WriteBatch(Reports& reports) {
    DatabaseAccess access(database_);
    std::vector<LogRecord> batch;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) return Outcome::AllWritten;
        const std::size_t count = std::min(kBatch, waiting_.size());
        batch.assign(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    }
    bool ok = access.IsOpen();
    std::string error = ok ? std::string() : access.OpenErrorMessage();
    if (ok) {
        DatabaseTransaction transaction(access.Connection());
        ok = transaction.Begun();
        // The first failed insert ends the loop and skips the commit; the whole batch then stays
        // queued for the next try.
        for (std::size_t i = 0; ok && i < batch.size(); ++i) ok = InsertLogRecord(access.Connection(), batch[i]);
        ok = ok && transaction.Commit();
        if (!ok) error = access.ErrorMessage(kWriteDataErrorText);
    }
    std::lock_guard lock(mutex_);
    if (!ok) {
        const bool busy = access.MetBusy();
        NoteFailureLocked(batch.front().Table, busy, error, reports);
        return busy ? Outcome::Busy : Outcome::Failed;
    }
    // KeepLocked adds at the back only, so rows queued during the transaction stand behind the
    // batch and are not erased with it.
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(batch.size()));
    // The kept file is not touched while rows remain. A queue of two and a half batches gives
    // More, More, AllWritten.
    if (!waiting_.empty()) return Outcome::More;
    failureReported_ = false;
    limitReported_ = false;
    if (owned_) ::unlink(KeptFile().c_str());
    RemoveJournalEntriesLocked();
    return Outcome::AllWritten;
}

PendingRecords::Outcome PendingRecords::WriteWaiting() {
    Reports reports;
    Outcome outcome = Outcome::More;
    bool wroteSome = false;
    while (outcome == Outcome::More) {
        outcome = WriteBatch(reports);
        wroteSome = wroteSome || outcome == Outcome::More;
    }
    // If the first batch already failed, the file still matches the queue and needs no rewrite.
    if (wroteSome && outcome != Outcome::AllWritten) {
        // Rows written since the file was last made must not come back at the next start.
        std::lock_guard database(database_.Lock());
        std::lock_guard lock(mutex_);
        std::string error;
        if (owned_ && !RewriteFileLocked(false, error)) {
            reports.Lines.push_back({"PendingRecords::WriteWaiting", __LINE__, error});
        }
    }
    Send(reports);
    return outcome;
}

void PendingRecords::EnsureRetryThreadLocked() {
    // `retry_` stays joinable until Close joins it, so at most one thread is ever started.
    if (retry_.joinable() || closed_) return;
    retry_ = std::thread([this] { RetryLoop(); });
}

void PendingRecords::RetryLoop() {
    std::unique_lock lock(mutex_);
    while (!closed_) {
        // The loop tests the queue again after each wake-up, which also covers spurious ones.
        if (waiting_.empty()) {
            wake_.wait(lock);
            continue;
        }
        // Only closing ends this wait early. The notification for a new row does not, so a failing
        // database is tried once per interval and not once per row.
        if (wake_.wait_for(lock, std::chrono::milliseconds(kRetryMs), [this] { return closed_; })) break;
        // WriteWaiting locks `mutex_` itself; calling it with the lock held would deadlock.
        lock.unlock();
        WriteWaiting();
        lock.lock();
    }
}

void PendingRecords::Close(std::int64_t boundMs) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = !closed_;
        closed_ = true;
    }
    wake_.notify_all();
    // Joined without the mutex, which the thread needs in order to see `closed_` and leave. No new
    // thread can start, because `closed_` is already set.
    if (retry_.joinable()) retry_.join();
    // A repeated call gets no waiting time, just a single attempt.
    const std::int64_t deadline = SteadyMs() + (first ? boundMs : 0);
    // Only a busy database is worth waiting for; any other failure ends the loop at once. With a
    // bound of 250 ms and quick attempts, the pauses are about 100, 100 and 50 ms.
    while (WriteWaiting() == Outcome::Busy && SteadyMs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(100, deadline - SteadyMs())));
    }
    Reports reports;
    {
        std::lock_guard database(database_.Lock());
        std::lock_guard lock(mutex_);
        std::string error;
        // Rows still waiting survive the exit only in the kept file. If Restore never took it
        // over, or the rewrite fails, they are reported as lost.
        if (!waiting_.empty() && (!owned_ || !RewriteFileLocked(true, error))) {
            reports.Lines.push_back({"PendingRecords::Close", __LINE__,
                                     std::to_string(waiting_.size()) + " records could not be written to " +
                                         std::string(ConfigDatabase::kFileName) + " and are lost" +
                                         (error.empty() ? std::string(".") : ": " + error)});
        } else if (!waiting_.empty()) {
            // The journal entries go only now that their rows are durably in the kept file;
            // otherwise the next start would collect them a second time.
            RemoveJournalEntriesLocked();
        }
    }
    Send(reports);
}

}  // namespace orvanta
