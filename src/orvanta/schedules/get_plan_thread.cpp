/*
 * Finds schedule rows as their second comes round, hands each to a seat and writes the run back to
 * the row. Execute picks one of two loops that call RunPass, which reads the clock once and takes
 * the tables in turn. For a table, the count step fills due_, the get step moves one row to a seat
 * and the update step writes its mark, so that order must hold. Rows without a seat stay in
 * waiting_ and unwritten marks in unmarked_ across passes. These maps belong to the thread running
 * the passes; other threads reach them through the locked cancels_ list.
 */
#include "orvanta/schedules/get_plan_thread.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <sqlite3.h>

#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "platform/datetime.h"
#include "platform/system_log.h"

namespace orvanta {
namespace {

constexpr std::string_view kNoSeatText = "No seat for call setup";
constexpr std::string_view kLockedReason = "Config.a was locked by another process";

// A whole number as the database holds it: an optional sign and decimal digits.
std::optional<std::int32_t> WholeNumber(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    // std::from_chars accepts a minus sign but no plus, so one plus is dropped first: "+7" gives
    // 7. With "+-7" the plus stays and the text is refused, as is a lone "+".
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Parsing stops at the first character that is not a digit, so "12a" yields 12 with end before
    // the "a"; comparing end refuses it. A number beyond 32 bits sets ec.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

// Rounds down where C++ division rounds toward zero: -1500 by 1000 gives -1 from the division and
// -2 here. This keeps times before the epoch and negative clock differences on the right second.
// The divisor must be positive.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    const std::int64_t q = value / divisor;
    return (value % divisor != 0 && value < 0) ? q - 1 : q;
}

}  // namespace

// The database, hand-off, settings and clock are held by reference and the error report by
// pointer, so they must outlive the runner.
GetPlanThread::GetPlanThread(ConfigDatabase& database, PlanSeatHandOff& handOff, const MiscellaneousInfo& settings,
                             ReportErrorThread* errorReport, const platform::Clock& clock,
                             std::function<void()> earthquakeCheck)
    : database_(database),
      handOff_(handOff),
      Settings(settings),
      ErrorReport(errorReport),
      clock_(clock),
      earthquakeCheck_(std::move(earthquakeCheck)) {}

// The thread has to end here, while the members still exist: Execute uses them until it returns,
// and they are destroyed before the base class's destructor runs.
GetPlanThread::~GetPlanThread() { Stop(); }

void GetPlanThread::Stop() {
    // The flag is set before the event, so a loop woken by the event finds it set. In the other
    // order the loop could wake, see nothing and begin another wait.
    Terminate();
    WakeEvent.SetEvent();
    WaitFor();
}

// Keeps the earliest deadline asked for. With 5000 pending, a call at 4900 for 300 ms gives 5200
// and changes nothing, while one for 50 ms gives 4950 and replaces it. A negative ms counts as
// now. The monotonic clock keeps a wall clock change from moving the deadline.
void GetPlanThread::PassWithin(std::int64_t ms) {
    const std::int64_t at = clock_.MonotonicNs() / 1000000 + std::max<std::int64_t>(0, ms);
    if (!passAtMs_ || at < *passAtMs_) passAtMs_ = at;
}

// Only queues the request, because waiting_ is used without a lock by the runner.
// TakeCancellations applies it at the next pass that reads the tables.
void GetPlanThread::CancelWaiting(PlanTable table, std::int32_t logId) {
    std::lock_guard lock(cancelLock_);
    cancels_.emplace_back(table, logId);
}

void GetPlanThread::Execute() {
    if (rests_) {
        RestingLoop();
        return;
    }
    while (!Terminated()) {
        std::int64_t wait = kPassIntervalMs;
        if (passAtMs_) {
            const std::int64_t left = *passAtMs_ - clock_.MonotonicNs() / 1000000;
            // A deadline inside the coming interval shortens the wait and is used up: 50 ms left
            // waits 50, an overdue one waits 0. With 500 ms left the wait stays 200 and the
            // deadline is kept for a later round.
            if (left <= kPassIntervalMs) {
                wait = std::max<std::int64_t>(0, left);
                passAtMs_.reset();
            }
        }
        if (wait > 0) WakeEvent.WaitFor(wait);
        // Stop ends the wait through the event, so the flag is tested again; otherwise a whole
        // pass would still run before the thread ended.
        if (Terminated()) break;
        try {
            RunPass();
        } catch (...) {
            // RunPass reports its own failures; whatever escapes it must not end the runner.
        }
    }
}

// Runs passes only when something calls for one. A table reading is called for by a change or the
// end of the rest, a bare pass by passWanted_ or passAtMs_. Each wait is followed by a fresh look
// at all conditions, so waking early does no harm.
void GetPlanThread::RestingLoop() {
    // The first pass follows a pass interval after the start, as it always did.
    std::int64_t lastReadMs = clock_.MonotonicNs() / 1000000;
    while (!Terminated()) {
        const std::int64_t nowMs = clock_.MonotonicNs() / 1000000;
        const bool asked = passWanted_.load() || (passAtMs_ && nowMs >= *passAtMs_);
        // The tables are read when they changed or the rest is over (or there is none),
        // at most once a pass interval.
        const bool tablesDue = tablesChanged_.load() || !restUntil_ ||
                               FloorDiv(clock_.WallNs(), 1000000000) >= *restUntil_;
        // Spaces readings by a full interval even when changes come fast: after a reading at 1000
        // ms, a change at 1050 is read at 1200.
        const std::int64_t readAllowedMs = lastReadMs + kPassIntervalMs;
        const bool read = tablesDue && nowMs >= readAllowedMs;
        if (!read && !asked) {
            std::optional<std::int64_t> wakeMs = passAtMs_;
            if (tablesDue && (!wakeMs || readAllowedMs < *wakeMs)) wakeMs = readAllowedMs;
            // The rest's end is passed on only while it lies ahead. Once the tables are due it may
            // already be behind the clock, and waiting for it would make the loop spin until the
            // interval allowed a reading.
            WaitForPass(wakeMs, tablesDue ? std::nullopt : restUntil_);
            continue;
        }
        if (asked) {
            // Cleared before the pass, so a request that arrives while the pass runs is kept and
            // leads to another one.
            passWanted_.store(false);
            if (passAtMs_ && nowMs >= *passAtMs_) passAtMs_.reset();
        }
        if (read) {
            lastReadMs = nowMs;
            // Cleared first: a write during the pass is read by the next one.
            tablesChanged_.store(false);
        }
        try {
            // When read is false the pass only reads the clock and runs the end-of-pass hook; the
            // tables and the rest stay as they are.
            RunPass(read);
        } catch (...) {
            // RunPass reports its own failures; whatever escapes it must not end the runner.
        }
    }
}

// Waits for the nearer of two deadlines on different clocks, compared by the milliseconds left on
// each. RestingLoop gives at least one of them: the allowed reading when the tables are due, the
// end of the rest when they are not.
void GetPlanThread::WaitForPass(std::optional<std::int64_t> monotonicMs, std::optional<std::int64_t> wallSecond) {
    const std::int64_t nowMs = clock_.MonotonicNs() / 1000000;
    if (wallSecond) {
        // A little into the second, so the pass reads it as the current one.
        const std::int64_t wallNs = *wallSecond * 1000000000 + 2000000;
        const std::int64_t wallLeftMs = (wallNs - clock_.WallNs()) / 1000000;
        if (!monotonicMs || wallLeftMs < *monotonicMs - nowMs) {
            // Waits on the wall clock itself rather than for a computed span, since the rest ends
            // at a wall second and the clock may be set meanwhile.
            WakeEvent.WaitUntilWall(wallNs);
            return;
        }
    }
    WakeEvent.WaitFor(monotonicMs ? std::max<std::int64_t>(0, *monotonicMs - nowMs) : -1);
}

bool GetPlanThread::RunPass(bool readTables) {
    if (!Settings.GetReady()) {
        // Once the flag is set again, the first pass reads only its own second.
        previousSecond_.reset();
        // Dropping ReadThrough means the seconds that went by while the flag was clear are not
        // caught up. Rows in waiting_ and unmarked_ are kept.
        tables_.fill(TableState{});
        restUntil_.reset();
        return false;
    }
    try {
        // The pass stamps are always built zero-padded with '/' and ':', so no
        // process-wide date format has to be restored before them.
        ReadClock();
        if (readTables) {
            if (restUntil_) {
                // Nothing was due in the seconds the runner rested, as the tables stood:
                // a row written meanwhile for one of them is not started late.
                const std::int64_t restedThrough = std::min(nowSecond_ - 1, *restUntil_ - 1);
                for (TableState& state : tables_) {
                    if (state.ReadThrough) state.ReadThrough = std::max(*state.ReadThrough, restedThrough);
                }
            }
            // Assumed until a count step fails and clears it. RestUntil refuses to rest after such
            // a pass, because the unread table may hold due rows.
            everyTableRead_ = true;
            // Cancellations come before the tables, so a cancelled row cannot take a seat that has
            // become free in this same pass.
            TakeCancellations();
            for (const PlanTable table : kPassTableOrder) RunTable(table);
            tableReads_.fetch_add(1, std::memory_order_acq_rel);
            restUntil_.reset();
            if (rests_) restUntil_ = RestUntil();
        }
    } catch (const std::exception& e) {
        // Without a rest the resting loop treats the tables as due, so a failed pass is followed
        // by a new reading after one interval.
        restUntil_.reset();
        Report("GetPlanThread::Execute", __LINE__, e.what());
    } catch (...) {
        restUntil_.reset();
        Report("GetPlanThread::Execute", __LINE__, "unknown exception");
    }
    // Stored only after the tables are done, because MissedReason compares against the previous
    // pass while they run. A pass that failed is stored too.
    previousSecond_ = nowSecond_;
    previousMonotonicMs_ = nowMonotonicMs_;
    RunEarthquakeCheck();
    // Counted last, so a thread that sees the new count knows the tables and the hook are
    // finished.
    passCount_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

// Returns the epoch second up to which no table has to be read, or nothing when the runner must
// keep reading every interval.
std::optional<std::int64_t> GetPlanThread::RestUntil() {
    // Waiting rows need a try at a seat on each pass and unwritten marks need their retry, so
    // neither may be left for the length of a rest.
    if (!everyTableRead_ || !waiting_.empty() || !unmarked_.empty()) return std::nullopt;
    {
        std::lock_guard lock(cancelLock_);
        if (!cancels_.empty()) return std::nullopt;
    }
    // The same statements a pass reads with, over the coming day: the first row they find
    // is the first that will be due, as long as the tables stay as they are.
    const std::int64_t from = nowSecond_ + 1;
    const std::int64_t to = nowSecond_ + kLookAheadSeconds;
    const std::vector<PassSegment> ahead = SplitIntoLocalDates(from, to, from);
    // If no row turns up, the rest ends one second after the range looked at, where the next look
    // begins.
    std::int64_t first = to + 1;
    DatabaseAccess access(database_);
    if (!access.IsOpen()) return std::nullopt;
    for (const PlanTable table : kPassTableOrder) {
        // PlanNow's rows are due at once or not at all: the pass has just handled them.
        if (table == PlanTable::PlanNow) continue;
        std::vector<DueRow> rows;
        if (!QueryDueRows(access, table, ahead, rows)) return std::nullopt;
        // Rows come grouped by table and date range, so all of them are compared to find the
        // earliest second.
        for (const DueRow& row : rows) first = std::min(first, row.Second);
    }
    return first;
}

// Takes the one reading that the whole pass shares, so that the window, the stamps and the
// lateness of its rows agree even if the pass takes long.
void GetPlanThread::ReadClock() {
    nowSecond_ = FloorDiv(clock_.WallNs(), 1000000000);
    nowMonotonicMs_ = clock_.MonotonicNs() / 1000000;
    const platform::LocalDateTime local = platform::ToLocal(nowSecond_ * 1000000000);
    CurrentDate = platform::FormatDateTime("yyyy/mm/dd", local);
    CurrentTime = platform::FormatDateTime("hh:nn:ss", local);
    WeekDay = MondayFirstWeekDay(local);
    MonthDay = platform::FormatDateTime("dd", local);
    clockStepSeconds_ = 0;
    if (previousSecond_) {
        // Example: the wall clock goes from 1000 to 1010 while 3000 ms pass, which gives a step of
        // 7. Crossing a second within a 200 ms interval gives 1, which is why MissedReason asks
        // for at least kLateSeconds.
        clockStepSeconds_ = (nowSecond_ - *previousSecond_) - FloorDiv(nowMonotonicMs_ - previousMonotonicMs_, 1000);
    }
}

void GetPlanThread::TakeCancellations() {
    std::vector<std::pair<PlanTable, std::int32_t>> cancels;
    {
        std::lock_guard lock(cancelLock_);
        // The swap keeps the lock short, so a caller of CancelWaiting does not wait for the
        // database writes below.
        cancels.swap(cancels_);
    }
    for (const auto& [table, logId] : cancels) {
        // A request names no stamp, so every waiting occurrence of the row is cancelled. A request
        // that matches none is dropped.
        for (auto entry = waiting_.begin(); entry != waiting_.end();) {
            const Occurrence key = entry->first;
            if (key.Table != table || key.LogID != logId) {
                ++entry;
                continue;
            }
            Event(RowText(table, logId, entry->second.Name, key.Stamp) +
                      ", waiting for a seat, is cancelled by Stop Task and does not start.",
                  false);
            // Recorded as run, so that it is no longer due.
            const std::string mark = RunMark(key);
            std::string error;
            // If the mark cannot be written the occurrence goes to unmarked_, which keeps
            // GetDataCount from taking it as due until RetryRunMarks succeeds.
            if (!WriteRunMark(table, logId, mark, error)) unmarked_[key] = mark;
            entry = waiting_.erase(entry);
        }
    }
}

void GetPlanThread::RunTable(PlanTable table) {
    struct Steps {
        std::int32_t (GetPlanThread::*Count)();
        bool (GetPlanThread::*Get)();
        void (GetPlanThread::*Update)();
    };
    // Indexed by the value of PlanTable, so the entries must stand in the order of that
    // enumeration.
    static constexpr std::array<Steps, 5> kSteps{{
        {&GetPlanThread::GetPlanOneDataCount, &GetPlanThread::GetPlanOneData, &GetPlanThread::UpdatePlanOneData},
        {&GetPlanThread::GetPlanDayDataCount, &GetPlanThread::GetPlanDayData, &GetPlanThread::UpdatePlanDayData},
        {&GetPlanThread::GetPlanMonthyDataCount, &GetPlanThread::GetPlanMonthyData,
         &GetPlanThread::UpdatePlanMonthyData},
        {&GetPlanThread::GetPlanTodayDataCount, &GetPlanThread::GetPlanTodayData, &GetPlanThread::UpdatePlanTodayData},
        {&GetPlanThread::GetPlanNowDataCount, &GetPlanThread::GetPlanNowData, &GetPlanThread::UpdatePlanNowData},
    }};
    const Steps& steps = kSteps.at(static_cast<std::size_t>(table));

    // The seconds of this table no pass has read yet, back to the catch-up limit. The
    // pass's own second is always read (passes within one second read it again, as does
    // a pass after the clock was set back); the RunDateTime stamps keep those from
    // starting a row twice. Seconds already read are read again while a row of theirs
    // waits for a seat.
    segments_.clear();
    if (table != PlanTable::PlanNow) {
        const TableState& state = tables_.at(static_cast<std::size_t>(table));
        const std::int64_t oldest = nowSecond_ - kCatchUpLimitSeconds;
        std::int64_t ownFrom = nowSecond_;
        // Example at second 1000: after a reading through 995 the new seconds start at 996, and
        // after one through 100 they start at 400, the catch-up limit. With no earlier reading
        // only second 1000 is new.
        if (state.ReadThrough && *state.ReadThrough < nowSecond_) ownFrom = std::max(*state.ReadThrough + 1, oldest);
        std::int64_t from = ownFrom;
        for (const auto& [key, waiting] : waiting_) {
            // Widens the window for waiting rows only. With new seconds from 996 and a row waiting
            // since 990, the rows of 990 to 995 come back with Own false, and GetDataCount drops
            // those that are not waiting.
            if (key.Table == table) from = std::min(from, waiting.Second);
        }
        windowFrom_ = std::max(from, oldest);
        segments_ = SplitIntoLocalDates(windowFrom_, nowSecond_, ownFrom);
    }

    const std::int32_t count = (this->*steps.Count)();
    // Each round uses up one entry of due_, whether or not a seat takes it. The mark is written
    // before the next round, because the next get step replaces current_.
    for (std::int32_t round = 0; round < count; ++round) {
        if ((this->*steps.Get)()) (this->*steps.Update)();
    }
    // Comes after the hand-offs, so a row about to be given up has had its try at a seat in this
    // pass.
    SweepWaiting(table);
}

std::int32_t GetPlanThread::GetDataCount(PlanTable table) {
    const PlanTableInfo& info = TableInfo(table);
    TableState& state = tables_.at(static_cast<std::size_t>(table));
    // Stays false unless the reading succeeds. SweepWaiting depends on it: after a failed reading
    // an empty seen_ would look as if all waiting rows had been deleted.
    countRead_ = false;
    due_.clear();
    nextDue_ = 0;
    seen_.clear();
    unlockedSince_.reset();
    try {
        std::vector<DueRow> rows;
        std::string failure;
        bool locked = false;
        {
            // The table's access ends here, before any row goes to a seat.
            DatabaseAccess access(database_);
            if (!access.IsOpen()) {
                failure = access.OpenErrorMessage();
            } else {
                // Done before the query, so that a mark written now is already in the table when
                // the due rows are read.
                RetryRunMarks(access, table);
                if (!QueryDueRows(access, table, segments_, rows)) {
                    locked = access->ErrorCode() == SQLITE_BUSY;
                    failure = access.ErrorMessage(kGetDataErrorText);
                } else if (table != PlanTable::PlanNow && state.ReadThrough &&
                           *state.ReadThrough + 1 < nowSecond_ - kCatchUpLimitSeconds) {
                    // Example: with ReadThrough at 100 and now at 1000 the window starts at 400,
                    // so seconds 101 to 399 are reported here. LockedSince is still set at this
                    // point, which lets MissedReason name a lock as the cause.
                    ReportPassedOver(access, table, *state.ReadThrough + 1, nowSecond_ - kCatchUpLimitSeconds - 1);
                }
            }
        }
        if (locked) {
            // Read again at the next pass, with every second since: the rows start late.
            if (!state.LockedSince) state.LockedSince = nowSecond_;
            // ReadThrough is left alone on this path; that is what makes the next window reach
            // back over the locked seconds.
            everyTableRead_ = false;
            return 0;
        }
        state.ReadThrough = nowSecond_;
        if (!failure.empty()) {
            everyTableRead_ = false;
            Report(info.CountStep, __LINE__, failure);
            return 0;
        }
        // Carries the start of the lock into the hand-offs of this pass, where it explains late
        // rows, after the lasting state is cleared.
        unlockedSince_ = state.LockedSince;
        state.LockedSince.reset();
        for (DueRow& row : rows) {
            // The key enters seen_ before the checks below can drop the row, because SweepWaiting
            // needs to know of every row that was found, not just those to be handed over.
            if (!seen_.insert(row.Key).second) continue;  // a local time the clock repeated
            // Already handed over or given up, with only the mark outstanding; the table still
            // shows it as due.
            if (unmarked_.contains(row.Key)) continue;
            if (!row.Own && !waiting_.contains(row.Key)) continue;
            due_.push_back(std::move(row));
        }
        countRead_ = true;
        return static_cast<std::int32_t>(due_.size());
    } catch (const std::exception& e) {
        everyTableRead_ = false;
        Report(info.CountStep, __LINE__, e.what());
        due_.clear();
        return 0;
    }
}

// Appends the due rows to rows, with one statement for PlanNow and one for each segment otherwise.
// Returns false at the first statement that fails, with the error still to be read from access, so
// callers must not use a partial list.
bool GetPlanThread::QueryDueRows(DatabaseAccess& access, PlanTable table, const std::vector<PassSegment>& segments,
                                 std::vector<DueRow>& rows) const {
    std::vector<SqlRow> result;
    if (table == PlanTable::PlanNow) {
        const DueQuery query = DueRowsQuery(table, PassSegment{});
        if (!access.Connection().Query(query.Sql, query.Values, result)) return false;
        for (SqlRow& values : result) {
            const std::optional<std::int32_t> logId = WholeNumber(values[kLogID]);
            if (!logId) continue;
            // A PlanNow row has no time of its own: its stamp is empty and its second is that of
            // the pass, so its lateness has to be worked out another way in GetData.
            rows.push_back(DueRow{Occurrence{table, *logId, ""}, nowSecond_, true, std::move(values)});
        }
        return true;
    }
    for (const PassSegment& segment : segments) {
        result.clear();
        const DueQuery query = DueRowsQuery(table, segment);
        if (!access.Connection().Query(query.Sql, query.Values, result)) return false;
        const std::int32_t segmentStart = SecondsOfDay(segment.FromTime);
        for (SqlRow& values : result) {
            const std::string_view time = DueTimeOfDay(table, values);
            const std::int32_t secondOfDay = SecondsOfDay(time);
            const std::optional<std::int32_t> logId = WholeNumber(values[kLogID]);
            if (secondOfDay < 0 || !logId) continue;
            // time is only a view, so the stamp takes its own copy before values is moved into the
            // row below.
            Occurrence key{table, *logId, segment.Date + " " + std::string(time)};
            // Counts from the start of the segment: if it begins at 10:00:00 as epoch second 5000,
            // a row at 10:00:07 gets 5007.
            const std::int64_t second = segment.FirstSecond + (secondOfDay - segmentStart);
            rows.push_back(DueRow{std::move(key), second, segment.Own, std::move(values)});
        }
    }
    return true;
}

void GetPlanThread::ReportPassedOver(DatabaseAccess& access, PlanTable table, std::int64_t from, std::int64_t to) {
    const PlanTableInfo& info = TableInfo(table);
    const std::string reason = MissedReason(table, to);
    const auto stampOf = [](std::int64_t second) {
        return platform::FormatDateTime("yyyy/mm/dd hh:nn:ss", platform::ToLocal(second * 1000000000));
    };
    // A clock moved by years is not searched second by second: the last week is.
    const std::int64_t listFrom = std::max(from, to - kPassedOverListSeconds + 1);
    if (listFrom > from) {
        Event(std::string(info.KindName.English) + " rows due from " + stampOf(from) + " to " + stampOf(listFrom - 1) +
                  " were not looked at: " + reason + ".",
              true);
    }
    std::vector<DueRow> rows;
    if (!QueryDueRows(access, table, SplitIntoLocalDates(listFrom, to, listFrom), rows)) {
        if (access->ErrorCode() != SQLITE_BUSY) Report(info.CountStep, __LINE__, access.ErrorMessage(kGetDataErrorText));
        return;
    }
    std::set<Occurrence> named;
    std::size_t lines = 0;
    std::size_t more = 0;
    for (const DueRow& row : rows) {
        // A repeated local time names the same occurrence twice, and one in unmarked_ was dealt
        // with already, so neither is reported as missed.
        if (!named.insert(row.Key).second || unmarked_.contains(row.Key)) continue;
        // Past the limit rows are only counted: 130 rows give 100 lines and one that speaks of 30
        // more.
        if (lines == kPassedOverLines) {
            ++more;
            continue;
        }
        ++lines;
        Event(RowText(table, row.Key.LogID, ColumnText(row.Values, kPlanName), row.Key.Stamp) +
                  " is passed over, more than " + std::to_string(kCatchUpLimitSeconds) + " s late: " + reason + ".",
              true);
    }
    if (more > 0) {
        Event(std::to_string(more) + " more " + info.KindName.English + " rows due up to " + stampOf(to) +
                  " are passed over: " + reason + ".",
              true);
    }
}

bool GetPlanThread::BuildRequest(PlanTable table, const DueRow& row, PlanBroadcastRequest& request,
                                 std::string& problem) const {
    const SqlRow& values = row.Values;
    const auto number = [&](DueColumn column, const char* name, std::int32_t& out) {
        const std::optional<std::int32_t> value = WholeNumber(values[column]);
        if (value) {
            out = *value;
            return true;
        }
        // Keeps the first bad column only, in the order the columns are read below. On failure
        // request may be partly filled and must not be used.
        if (problem.empty()) {
            problem = "'" + ColumnText(values, column) + "' is not a valid integer value: " + name + " of " +
                      TableInfo(table).Name + " LogID " + std::to_string(row.Key.LogID);
        }
        return false;
    };
    std::int32_t targetType = 0;
    bool valid = number(kTargetType, "TargetType", targetType);
    valid = number(kPlaySource, "PlaySource", request.PlaySource) && valid;
    valid = number(kDelayPlayTime, "DelayPlayTime", request.DelayPlayTime) && valid;
    valid = number(kRepeatTime, "RepeatTime", request.RepeatTime) && valid;
    valid = number(kPlayMicrophoneTime, "PlayMicrophoneTime", request.PlayMicrophoneTime) && valid;
    // Only the exact text 'true' means each station's own volume; then Volume is not read.
    if (ColumnText(values, kDefaultVolume) == "true") {
        request.Volume = -1;
    } else {
        valid = number(kVolume, "Volume", request.Volume) && valid;
    }
    if (!valid) return false;

    request.PlanLogID = row.Key.LogID;
    // Added in 64 bits because a column value near the top of the 32-bit range would overflow a
    // signed addition. A stored 2 becomes 5.
    request.BroadcastTargetType = static_cast<std::int32_t>(static_cast<std::int64_t>(targetType) + 3);
    request.PlanTargetIDs = ColumnText(values, kTargetID);
    // The broadcast log names the run as RunDateTime does.
    request.PlanRunTime = RunMark(row.Key);
    request.PlanKind = static_cast<std::int32_t>(table);
    request.PlanKindName = PickText(TableInfo(table).KindName, handOff_.LanguageIndex());
    request.PromptMusic = ColumnText(values, kPromptMusic);
    request.PlanMusic = ColumnText(values, kPlanMusic);
    request.PlanMusic2 = ColumnText(values, kPlanMusic2);
    request.PlanMusic3 = ColumnText(values, kPlanMusic3);
    request.EndMusic = ColumnText(values, kEndMusic);
    request.MicrophoneSource = ColumnText(values, kMicrophoneSource);
    return true;
}

// For PlanNow the result changes with each pass, so the mark made at hand-off is kept in unmarked_
// and retries write that same time.
std::string GetPlanThread::RunMark(const Occurrence& key) const {
    return key.Table == PlanTable::PlanNow ? PassStamp() : key.Stamp;
}

bool GetPlanThread::GetData(PlanTable table) {
    const PlanTableInfo& info = TableInfo(table);
    // Cleared on entry, so after a call that hands nothing over UpdateData cannot mark the row of
    // an earlier round.
    current_.reset();
    try {
        if (nextDue_ >= due_.size()) return false;
        // Moves on before anything can fail, so a bad row or an exception costs only its own round
        // and the next row still gets its turn.
        const DueRow& row = due_[nextDue_++];
        CurrentLogID = row.Key.LogID;
        // Every number is converted before a seat is taken, so a bad row never holds one.
        PlanBroadcastRequest request;
        std::string problem;
        if (!BuildRequest(table, row, request, problem)) {
            // A bad row is read again while it stays due, so badRows_ limits it to one report.
            // Once it converts properly it is forgotten, and a later fault is reported anew.
            if (badRows_.insert(row.Key).second) Report(info.GetStep, __LINE__, problem);
            return false;
        }
        badRows_.erase(row.Key);
        const std::string name = ColumnText(row.Values, kPlanName);
        if (handOff_.StartPlanBroadcast(request) < 0) {
            // Not marked: the row stays due and goes to the first seat that frees.
            if (waiting_.try_emplace(row.Key, Waiting{row.Second, nowMonotonicMs_, name}).second) {
                Report(info.GetStep, __LINE__, kNoSeatText);
            }
            return false;
        }
        // How late it starts, and why, when that is more than the passes' own step.
        std::int64_t late = nowSecond_ - row.Second;
        if (table == PlanTable::PlanNow) {
            const auto waited = waiting_.find(row.Key);
            // For PlanNow lateness is the time spent waiting, so 4500 ms give 4 s; failing that,
            // the time since a lock began that ended with this pass; otherwise it is 0.
            late = waited != waiting_.end() ? (nowMonotonicMs_ - waited->second.SinceMs) / 1000
                   : unlockedSince_         ? nowSecond_ - *unlockedSince_
                                            : 0;
        }
        if (late >= kLateSeconds) {
            Event(RowText(table, row.Key.LogID, name, row.Key.Stamp) + " starts " + std::to_string(late) +
                      " s late: " + LateReason(table, row) + ".",
                  false);
        }
        // Removed only after the event line, because LateReason looks in waiting_ to tell whether
        // a missing seat was the cause.
        waiting_.erase(row.Key);
        // Remembered before the mark is written, so a mark that fails cannot hand the
        // occurrence to a second seat. An older occurrence's mark still to be written
        // would overwrite this one's.
        std::erase_if(unmarked_, [&](const auto& entry) {
            return entry.first.Table == table && entry.first.LogID == row.Key.LogID;
        });
        // UpdateData takes the mark from here. It is the same text the seat was given, so the row
        // and the broadcast log agree.
        unmarked_[row.Key] = request.PlanRunTime;
        current_ = row.Key;
        return true;
    } catch (const std::exception& e) {
        Report(info.GetStep, __LINE__, e.what());
        return false;
    }
}

void GetPlanThread::UpdateData(PlanTable table) {
    const PlanTableInfo& info = TableInfo(table);
    try {
        if (!current_) return;
        const auto entry = unmarked_.find(*current_);
        if (entry == unmarked_.end()) return;
        std::string error;
        if (WriteRunMark(table, current_->LogID, entry->second, error)) {
            // entry->first lives inside unmarked_, so it has to be used before that entry is
            // erased.
            markFailed_.erase(entry->first);
            unmarked_.erase(entry);
        } else if (!error.empty() && markFailed_.insert(entry->first).second) {
            // Reported once; the retries at later passes stay quiet.
            Report(info.UpdateStep, __LINE__, error);
        }
    } catch (const std::exception& e) {
        Report(info.UpdateStep, __LINE__, e.what());
    }
}

bool GetPlanThread::WriteRunMark(DatabaseAccess& access, PlanTable table, std::int32_t logId,
                                 const std::string& runDateTime) {
    const DueQuery statement = RunMarkStatement(table, logId, runDateTime);
    return access.Connection().Execute(statement.Sql, statement.Values);
}

// Returns false with an empty error for a lock and with a text for other failures; callers use
// that to decide whether to report. In both cases the caller has to keep the mark for a retry.
bool GetPlanThread::WriteRunMark(PlanTable table, std::int32_t logId, const std::string& runDateTime,
                                 std::string& error) {
    DatabaseAccess access(database_);
    if (!access.IsOpen()) {
        error = access.OpenErrorMessage();
        return false;
    }
    if (WriteRunMark(access, table, logId, runDateTime)) return true;
    // Another process's lock is no failure to report: the mark is written once it lets go.
    if (access->ErrorCode() != SQLITE_BUSY) error = access.ErrorMessage(kWriteDataErrorText);
    return false;
}

void GetPlanThread::RetryRunMarks(DatabaseAccess& access, PlanTable table) {
    for (auto entry = unmarked_.begin(); entry != unmarked_.end();) {
        // Only marks of this table are tried, through the access already open for its reading. A
        // failed one stays in unmarked_ and is not reported here.
        if (entry->first.Table == table && WriteRunMark(access, table, entry->first.LogID, entry->second)) {
            markFailed_.erase(entry->first);
            entry = unmarked_.erase(entry);
        } else {
            ++entry;
        }
    }
}

void GetPlanThread::SweepWaiting(PlanTable table) {
    if (!countRead_) return;
    const PlanTableInfo& info = TableInfo(table);
    const std::int64_t oldest = nowSecond_ - kCatchUpLimitSeconds;
    for (auto entry = waiting_.begin(); entry != waiting_.end();) {
        const Occurrence key = entry->first;
        const Waiting& waiting = entry->second;
        if (key.Table != table) {
            ++entry;
            continue;
        }
        // Two clocks are checked. The monotonic one limits the real wait to 600000 ms; the wall
        // one also gives up a row whose second has left the window because the clock was set
        // forward. PlanNow rows have no second of their own, so only the first applies.
        const bool tooLong = nowMonotonicMs_ - waiting.SinceMs > kCatchUpLimitSeconds * 1000 ||
                             (table != PlanTable::PlanNow && waiting.Second < oldest);
        if (tooLong) {
            // Given up: marked run, as a row without a seat always was, so that it does not
            // start when the clock comes round to it again.
            Report(info.GetStep, __LINE__,
                   std::string(kNoSeatText) + ": " + info.Name + " LogID " + std::to_string(key.LogID) +
                       (key.Stamp.empty() ? std::string() : " at " + key.Stamp) + " given up after " +
                       std::to_string(kCatchUpLimitSeconds) + " s");
            Event(RowText(table, key.LogID, waiting.Name, key.Stamp) + " is passed over: no seat was free for " +
                      std::to_string(kCatchUpLimitSeconds) + " s.",
                  true);
            const std::string runDateTime = RunMark(key);
            std::string error;
            if (!WriteRunMark(table, key.LogID, runDateTime, error)) {
                if (!error.empty()) {
                    Report(info.UpdateStep, __LINE__, error);
                    markFailed_.insert(key);
                }
                // Kept even though the row never had a seat: until the mark is in the table, this
                // entry is what stops a later pass from taking it as due.
                unmarked_[key] = runDateTime;
            }
            entry = waiting_.erase(entry);
            continue;
        }
        // A waiting row this pass read but did not find is no longer due (edited, deleted).
        const bool read =
            table == PlanTable::PlanNow || (waiting.Second >= windowFrom_ && waiting.Second <= nowSecond_);
        // A row whose second lies after now, as when the clock was set back, was not looked for,
        // so its absence from seen_ proves nothing and it goes on waiting.
        if (read && !seen_.contains(key)) {
            entry = waiting_.erase(entry);
        } else {
            ++entry;
        }
    }
    // Forgets bad rows of this table that are no longer due, so the set does not keep growing and
    // the same occurrence can be reported if it returns.
    std::erase_if(badRows_, [&](const Occurrence& key) { return key.Table == table && !seen_.contains(key); });
}

std::string GetPlanThread::LateReason(PlanTable table, const DueRow& row) const {
    if (waiting_.contains(row.Key)) return "no seat was free";
    return MissedReason(table, row.Second);
}

// Tries the causes in order: a lock, a clock step, then a held-up runner. LockedSince covers a
// call made during the count step, unlockedSince_ one made after it.
std::string GetPlanThread::MissedReason(PlanTable table, std::int64_t second) const {
    const TableState& state = tables_.at(static_cast<std::size_t>(table));
    if (state.LockedSince || unlockedSince_) return std::string(kLockedReason);
    // Only seconds after the previous pass can have been jumped over. If that pass was at 1000 and
    // the clock then leapt to 1010, a row due at 1005 was skipped by the step, but one due at 998
    // was not.
    if (clockStepSeconds_ >= kLateSeconds && previousSecond_ && second > *previousSecond_) {
        return "the clock was set forward by " + std::to_string(clockStepSeconds_) + " s";
    }
    return "the schedule runner was held up";
}

// Catches everything the hook throws, so the pass is still counted and its result returned.
void GetPlanThread::RunEarthquakeCheck() {
    if (!earthquakeCheck_) return;
    try {
        earthquakeCheck_();
    } catch (const std::exception& e) {
        Report("GetPlanThread::GetEarthquakeData", __LINE__, e.what());
    } catch (...) {
        Report("GetPlanThread::GetEarthquakeData", __LINE__, "unknown exception");
    }
}

void GetPlanThread::Report(std::string_view functionName, std::int32_t line, std::string_view message) const {
    if (ErrorReport == nullptr) return;
    ErrorReport->ReportErrorThreadSafe(platform::FormatDateTime(platform::kDefaultDateTimePattern, clock_.LocalNow()),
                                       functionName, line, message);
}

void GetPlanThread::Event(const std::string& text, bool systemLog) const {
    if (EventReport != nullptr) {
        EventReport->ReportEventThreadSafe(platform::FormatDateTime(platform::kEventTimePattern, clock_.LocalNow()),
                                           text);
    }
    // Rows passed over go to the system log as well; late starts and cancellations appear only in
    // the event report.
    if (systemLog) platform::ReportSystemEvent(platform::EventLogType::Warning, 0, text);
}

std::string GetPlanThread::RowText(PlanTable table, std::int32_t logId, const std::string& name,
                                   const std::string& stamp) const {
    std::string text = std::string(TableInfo(table).KindName.English) + " \"" + name + "\" (LogID " +
                       std::to_string(logId) + ")";
    // The stamp is empty for PlanNow, so its text ends after the LogID.
    if (!stamp.empty()) text += " due at " + stamp;
    return text;
}

}  // namespace orvanta
