// GetPlanThread, the schedule runner: about every 200 ms, once the Ready flag is set, one
// pass reads the clock once, goes through PlanOne, PlanDay, PlanMonthy, PlanToday and
// PlanNow, hands every due row to an idle seat (lowest LogID first) and records the run
// in the row's RunDateTime; then it runs the end-of-pass hook (the earthquake check).
//
// Each table is read in an access of its own that ends before any row is handed to a
// seat, and each run mark is written in another: the database lock is never held across a
// seat hand-off, and never while another process holds "Config.a" (such a read or mark
// fails at once and is tried again at a later pass, without a report of its own: the
// database reports a lock that lasts).
//
// A pass reads every second of a table since the last pass that read it (at most
// kCatchUpLimitSeconds back), so a row whose second fell between two passes (a late pass,
// a table that could not be read, the clock stepped forward) still runs once, late, with
// an event line that says how late and why. A row older than that is passed over with an
// event line and a system-log line naming it. The first pass reads only its own second.
// A row is recorded as run with its own occurrence stamp (date and its time of day; for
// PlanNow the pass stamp), which is also the time the seat logs the broadcast with, so a
// clock set back does not start it again.
//
// A row that finds no idle seat stays due: it is handed over at the first pass that finds
// a seat, or given up after kCatchUpLimitSeconds, or cancelled by the sheet's Stop Task.
// Occurrences handed over whose run mark could not be written are remembered, never
// handed to a second seat, and their mark is written again at later passes.
//
// Threads: Start, Stop and the destructor belong to the owner; RunPass, PassWithin and the
// pass values (CurrentDate ...) belong to the runner's thread, or to a test that drives
// RunPass with no thread started. PassCount, Wake and CancelWaiting belong to any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/schedules/pass_window.h"
#include "orvanta/schedules/plan_hand_off.h"
#include "orvanta/schedules/plan_tables.h"
#include "orvanta/store/database.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvanta {

class MiscellaneousInfo;
class ReportErrorThread;
class ReportEventThread;

class GetPlanThread final : public platform::Thread {
public:
    static constexpr std::int64_t kPassIntervalMs = 200;
    // How far back a pass reads, and how long a row waits for a seat.
    static constexpr std::int64_t kCatchUpLimitSeconds = 600;
    // A row handed over this many seconds after its own second or later says why.
    static constexpr std::int64_t kLateSeconds = 2;
    // How far before the catch-up window the rows passed over are named one by one, and
    // how many lines a pass writes for them at most.
    static constexpr std::int64_t kPassedOverListSeconds = 7 * 86400;
    static constexpr std::size_t kPassedOverLines = 100;

    // `errorReport` may be null (nothing is reported). `earthquakeCheck` runs at the end of
    // every pass on the runner's thread; an exception from it is reported.
    GetPlanThread(ConfigDatabase& database, PlanSeatHandOff& handOff, const MiscellaneousInfo& settings,
                  ReportErrorThread* errorReport, const platform::Clock& clock = platform::DefaultClock(),
                  std::function<void()> earthquakeCheck = {});
    ~GetPlanThread() override;

    // The event log of late, passed-over, given-up and cancelled rows (null: none). Set
    // before Start.
    void SetEventReport(ReportEventThread* eventReport) { EventReport = eventReport; }

    // One pass. False when the Ready flag is clear: then nothing is read.
    bool RunPass();
    // Ends the loop and waits for it: returns once the pass under way has finished.
    void Stop();
    // The next pass starts now rather than at the end of the wait (a new alarm file);
    // a pass under way is followed by another at once. Any thread.
    void Wake() { WakeEvent.SetEvent(); }
    // The next pass starts at most `ms` after this call (the earthquake warning's seat
    // search). Runner's thread.
    void PassWithin(std::int64_t ms);
    // "Stop Task": an occurrence of the row (table, LogID) that waits for a seat is not
    // started; the next pass records it as run. Any thread.
    void CancelWaiting(PlanTable table, std::int32_t logId);

    const std::string& GetCurrentDate() const { return CurrentDate; }
    const std::string& GetCurrentTime() const { return CurrentTime; }
    std::int32_t GetWeekDay() const { return WeekDay; }
    const std::string& GetMonthDay() const { return MonthDay; }
    std::int32_t GetCurrentLogID() const { return CurrentLogID; }
    // "yyyy/mm/dd hh:nn:ss" of the last pass.
    std::string PassStamp() const { return CurrentDate + " " + CurrentTime; }
    std::uint64_t PassCount() const { return passCount_.load(std::memory_order_acquire); }

protected:
    void Execute() override;

private:
    // One occurrence of a row: the table, the LogID and the occurrence stamp (empty for
    // PlanNow, whose occurrence lasts while its RunDateTime is empty).
    struct Occurrence {
        PlanTable Table;
        std::int32_t LogID;
        std::string Stamp;
        auto operator<=>(const Occurrence&) const = default;
    };
    struct DueRow {
        Occurrence Key;
        std::int64_t Second = 0;  // epoch second of the occurrence
        bool Own = true;          // in the seconds this pass reads for the first time
        SqlRow Values;
    };
    struct Waiting {
        std::int64_t Second = 0;
        std::int64_t SinceMs = 0;  // monotonic
        std::string Name;
    };
    // What a table's reading met, across passes.
    struct TableState {
        std::optional<std::int64_t> ReadThrough;  // the last second a pass read
        // Since when (epoch second of the first pass that met it) another process holds
        // the file locked against the table's reading; the pass that reads it again says so.
        std::optional<std::int64_t> LockedSince;
    };

    void ReadClock();
    void TakeCancellations();
    void RunTable(PlanTable table);

    // The count, get and update steps of each table.
    std::int32_t GetPlanOneDataCount() { return GetDataCount(PlanTable::PlanOne); }
    bool GetPlanOneData() { return GetData(PlanTable::PlanOne); }
    void UpdatePlanOneData() { UpdateData(PlanTable::PlanOne); }
    std::int32_t GetPlanDayDataCount() { return GetDataCount(PlanTable::PlanDay); }
    bool GetPlanDayData() { return GetData(PlanTable::PlanDay); }
    void UpdatePlanDayData() { UpdateData(PlanTable::PlanDay); }
    std::int32_t GetPlanMonthyDataCount() { return GetDataCount(PlanTable::PlanMonthy); }
    bool GetPlanMonthyData() { return GetData(PlanTable::PlanMonthy); }
    void UpdatePlanMonthyData() { UpdateData(PlanTable::PlanMonthy); }
    std::int32_t GetPlanTodayDataCount() { return GetDataCount(PlanTable::PlanToday); }
    bool GetPlanTodayData() { return GetData(PlanTable::PlanToday); }
    void UpdatePlanTodayData() { UpdateData(PlanTable::PlanToday); }
    std::int32_t GetPlanNowDataCount() { return GetDataCount(PlanTable::PlanNow); }
    bool GetPlanNowData() { return GetData(PlanTable::PlanNow); }
    void UpdatePlanNowData() { UpdateData(PlanTable::PlanNow); }

    // Reads the table's due rows into due_ in an access of its own (one statement per run
    // of seconds) and returns how many there are.
    std::int32_t GetDataCount(PlanTable table);
    // Hands the next due row to a seat: true when a seat took it.
    bool GetData(PlanTable table);
    // Records the run of the row the get step handed over.
    void UpdateData(PlanTable table);

    bool QueryDueRows(DatabaseAccess& access, PlanTable table, const std::vector<PassSegment>& segments,
                      std::vector<DueRow>& rows);
    // Names every row due in the seconds from..to, which no pass will read any more.
    void ReportPassedOver(DatabaseAccess& access, PlanTable table, std::int64_t from, std::int64_t to);
    // False (and `problem` says why) when a number column is not a whole number.
    bool BuildRequest(PlanTable table, const DueRow& row, PlanBroadcastRequest& request, std::string& problem) const;
    // The RunDateTime an occurrence is recorded with, and logged with by the seat.
    std::string RunMark(const Occurrence& key) const;
    bool WriteRunMark(DatabaseAccess& access, PlanTable table, std::int32_t logId, const std::string& runDateTime);
    // In an access of its own. On failure `error` says why, and stays empty when another
    // process's lock refused it (the mark is tried again later, without a report).
    bool WriteRunMark(PlanTable table, std::int32_t logId, const std::string& runDateTime, std::string& error);
    void RetryRunMarks(DatabaseAccess& access, PlanTable table);
    // Gives up rows that waited too long for a seat, forgets those no longer due.
    void SweepWaiting(PlanTable table);
    // Why a row handed over `late` seconds after its second is late.
    std::string LateReason(PlanTable table, const DueRow& row) const;
    // Why the seconds up to `second` were not read in time.
    std::string MissedReason(PlanTable table, std::int64_t second) const;
    void RunEarthquakeCheck();
    void Report(std::string_view functionName, std::int32_t line, std::string_view message) const;
    // One event line; `systemLog` also writes it to the system log.
    void Event(const std::string& text, bool systemLog) const;
    // "Weeky Schedule \"name\" (LogID 7) due at 2024/05/06 10:00:02".
    std::string RowText(PlanTable table, std::int32_t logId, const std::string& name, const std::string& stamp) const;

    ConfigDatabase& database_;
    PlanSeatHandOff& handOff_;
    const MiscellaneousInfo& Settings;
    ReportErrorThread* const ErrorReport;
    ReportEventThread* EventReport = nullptr;
    const platform::Clock& clock_;
    const std::function<void()> earthquakeCheck_;
    platform::AutoResetEvent WakeEvent;
    std::atomic<std::uint64_t> passCount_{0};
    std::optional<std::int64_t> passAtMs_;  // monotonic ms of a pass asked for (runner's thread)
    std::mutex cancelLock_;
    std::vector<std::pair<PlanTable, std::int32_t>> cancels_;

    // The pass: one clock reading.
    std::string CurrentDate;
    std::string CurrentTime;
    std::int32_t WeekDay = 0;
    std::string MonthDay;
    std::int32_t CurrentLogID = 0;
    std::int64_t nowSecond_ = 0;
    std::int64_t nowMonotonicMs_ = 0;
    // The previous pass's clock readings, and how far the wall clock moved beyond the
    // monotonic one since then (a clock set forward; negative: set back).
    std::optional<std::int64_t> previousSecond_;
    std::int64_t previousMonotonicMs_ = 0;
    std::int64_t clockStepSeconds_ = 0;
    std::array<TableState, 5> tables_{};
    // The table under way: the seconds it reads, whether a lock held its reading up until
    // this pass (since that second), its due rows, the one handed over last.
    std::vector<PassSegment> segments_;
    std::int64_t windowFrom_ = 0;
    std::optional<std::int64_t> unlockedSince_;
    bool countRead_ = false;
    std::vector<DueRow> due_;
    std::size_t nextDue_ = 0;
    std::set<Occurrence> seen_;  // every due occurrence the count step read
    std::optional<Occurrence> current_;

    // Across passes, for this run of the program.
    std::map<Occurrence, std::string> unmarked_;  // handed over, run mark not written: the mark
    std::set<Occurrence> markFailed_;             // unmarked_ whose failure was reported
    std::map<Occurrence, Waiting> waiting_;       // no seat yet ("No seat for call setup" reported)
    std::set<Occurrence> badRows_;                // a bad number column reported
};

}  // namespace orvanta
