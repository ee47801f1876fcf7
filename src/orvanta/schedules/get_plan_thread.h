// GetPlanThread, the schedule runner: about every 200 ms, once the Ready flag is set, one
// pass reads the clock once, goes through PlanOne, PlanDay, PlanMonthy, PlanToday and
// PlanNow, hands every due row to an idle seat (lowest LogID first) and records the run
// in the row's RunDateTime; then it runs the end-of-pass hook (the earthquake check).
//
// A pass reads every second since the previous pass (at most kCatchUpLimitSeconds back),
// so a row whose second fell between two passes (a late pass, a long database lock, the
// clock stepped forward) still runs once, late. The first pass reads only its own second.
// A row is recorded as run with its own occurrence stamp (date and its time of day; for
// PlanNow the pass stamp), so a clock set back does not start it again.
//
// A row that finds no idle seat stays due: it is handed over at the first pass that finds
// a seat, or given up after kCatchUpLimitSeconds. Occurrences handed over whose run mark
// could not be written are remembered, never handed to a second seat, and their mark is
// written again at later passes.
//
// Threads: Start, Stop and the destructor belong to the owner; RunPass and the pass
// values (CurrentDate ...) belong to the runner's thread, or to a test that drives
// RunPass with no thread started. PassCount and Wake belong to any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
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

class GetPlanThread final : public platform::Thread {
public:
    static constexpr std::int64_t kPassIntervalMs = 200;
    // How far back a pass reads, and how long a row waits for a seat.
    static constexpr std::int64_t kCatchUpLimitSeconds = 600;

    // `errorReport` may be null (nothing is reported). `earthquakeCheck` runs at the end of
    // every pass on the runner's thread; an exception from it is reported.
    GetPlanThread(ConfigDatabase& database, PlanSeatHandOff& handOff, const MiscellaneousInfo& settings,
                  ReportErrorThread* errorReport, const platform::Clock& clock = platform::DefaultClock(),
                  std::function<void()> earthquakeCheck = {});
    ~GetPlanThread() override;

    // One pass. False when the Ready flag is clear: then nothing is read.
    bool RunPass();
    // Ends the loop and waits for it: returns once the pass under way has finished.
    void Stop();
    // The next pass starts now rather than at the end of the wait (a new alarm file);
    // a pass under way is followed by another at once. Any thread.
    void Wake() { WakeEvent.SetEvent(); }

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
    };

    void ReadClock();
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

    // Reads the table's due rows into due_ (one statement per run of seconds) and returns
    // how many there are.
    std::int32_t GetDataCount(PlanTable table);
    // Hands the next due row to a seat: true when a seat took it.
    bool GetData(PlanTable table);
    // Records the run of the row the get step handed over.
    void UpdateData(PlanTable table);

    bool QueryDueRows(PlanTable table, std::vector<DueRow>& rows);
    // False (and `problem` says why) when a number column is not a whole number.
    bool BuildRequest(PlanTable table, const DueRow& row, PlanBroadcastRequest& request, std::string& problem) const;
    bool WriteRunMark(PlanTable table, std::int32_t logId, const std::string& runDateTime);
    void RetryRunMarks(PlanTable table);
    // Gives up rows that waited too long for a seat, forgets those no longer due.
    void SweepWaiting(PlanTable table);
    void RunEarthquakeCheck();
    void Report(std::string_view functionName, std::int32_t line, std::string_view message) const;

    ConfigDatabase& database_;
    PlanSeatHandOff& handOff_;
    const MiscellaneousInfo& Settings;
    ReportErrorThread* const ErrorReport;
    const platform::Clock& clock_;
    const std::function<void()> earthquakeCheck_;
    platform::AutoResetEvent WakeEvent;
    std::atomic<std::uint64_t> passCount_{0};

    // The pass: one clock reading.
    std::string CurrentDate;
    std::string CurrentTime;
    std::int32_t WeekDay = 0;
    std::string MonthDay;
    std::int32_t CurrentLogID = 0;
    std::int64_t nowSecond_ = 0;
    std::int64_t nowMonotonicMs_ = 0;
    std::optional<std::int64_t> previousSecond_;
    std::vector<PassSegment> segments_;
    std::int64_t windowFrom_ = 0;

    // The table under way: its database access, its due rows, the one handed over last.
    std::optional<DatabaseAccess> access_;
    bool countRead_ = false;
    std::vector<DueRow> due_;
    std::size_t nextDue_ = 0;
    std::set<Occurrence> seen_;  // every due occurrence the count step read
    std::optional<Occurrence> current_;

    // Across passes, for this run of the program.
    std::map<Occurrence, std::string> unmarked_;  // handed over, run mark not written: the mark
    std::map<Occurrence, Waiting> waiting_;       // no seat yet ("No seat for call setup" reported)
    std::set<Occurrence> badRows_;                // a bad number column reported
};

}  // namespace orvanta
