// One pass of the schedule runner over five tables of 200 rows each with nothing due,
// passes 200 ms apart as the runner makes them, against the simplest direct loop over the
// same rows, written with nothing of the program: the five tables' due statements for the
// pass's second (the benchmark's own SQL text, the same conditions the runner asks),
// prepared once on a SQLite connection of its own to the same file, each run under a lock
// of its own as an access of the program takes one, every row read out as text. The
// comparison alternates blocks of the runner and of the loop (compare.h: BENCH_PAIRS
// pairs of BENCH_BLOCK_MS each) and prints the ratio's median and range and the time and
// CPU per pass of both.
//
// Same file, same rows, same statements, same thread: what the runner costs beyond the
// loop is its own work (its date arithmetic, its statements' making, its access to the
// shared connection, what it keeps between passes). The loop is stronger in nothing else
// and weaker in nothing known.
//
// Run: flock /tmp/orvanta-bench.lock build/bench/bench_plan_pass
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <array>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "bench_config.h"
#include "compare.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/schedules/get_plan_thread.h"
#include "orvanta/store/database.h"
#include "platform/clock.h"

namespace {

using namespace orvanta;

constexpr int kRowsPerTable = 200;

class NoSeats final : public PlanSeatHandOff {
public:
    std::int32_t StartPlanBroadcast(const PlanBroadcastRequest&) override { return -1; }
    std::int32_t LanguageIndex() const override { return 0; }
};

struct Schedules {
    bench::BenchConfigFolder config;
    ConfigDatabase* database = config.database.get();
    platform::ManualClock clock;
    MiscellaneousInfo settings;
    NoSeats seats;

    Schedules() {
        // Rows of every day and weekday, at night times the passes from 10:00 on do not reach;
        // the immediate ones have all run.
        const std::string usual =
            "TargetType,TargetID,Volume,DefaultVolume,DelayPlayTime,RepeatTime,PlaySource,"
            "PlayMicrophoneTime";
        const std::string values = "0,'01,02',10,'false',0,1,0,5";
        DatabaseAccess db(*database);
        db->Execute("BEGIN");
        for (int i = 0; i < kRowsPerTable; ++i) {
            const std::string time = "'0" + std::to_string(1 + i / 60) + ":" + std::to_string(10 + i % 50) + ":00'";
            db->Execute("INSERT INTO PlanOne (PlanName,PlanDateTime,UseState," + usual +
                        ") VALUES ('x','2024/05/06 '||" + time + ",'true'," + values + ")");
            db->Execute(
                "INSERT INTO PlanDay (PlanName,PlanTime,StartDate,EndDate,UseState,OnMonday,OnTuesday,OnWednesday,"
                "OnThursday,OnFriday,OnSaturday,OnSunday," +
                usual + ") VALUES ('x'," + time +
                ",'2024/01/01','2024/12/31','true','true','true','true','true','true','true','true'," + values + ")");
            db->Execute("INSERT INTO PlanMonthy (PlanName,PlanDateTime,RunDay,StartDate,EndDate,UseState," + usual +
                        ") VALUES ('x'," + time + ",'06','2024/01/01','2024/12/31','true'," + values + ")");
            db->Execute("INSERT INTO PlanToday (PlanName,PlanDateTime,PlanDate,UseState," + usual + ") VALUES ('x'," +
                        time + ",'2024/05/06','true'," + values + ")");
            db->Execute("INSERT INTO PlanNow (PlanName,RunDateTime," + usual + ") VALUES ('x','2024/05/06 09:00:00'," +
                        values + ")");
        }
        db->Execute("COMMIT");
        clock.SetLocal(platform::LocalDateTime{.year = 2024, .month = 5, .day = 6, .hour = 10});
        settings.SetReady(true);
    }
};

// The due statements of each table for one second, as a pass of the runner reads them:
// ?1 the date, ?2 and ?3 the second's time of day (both the same), ?4 the day of the
// month; PlanOne's ?1 and ?2 are the date and time together.
constexpr const char* kColumns =
    "SELECT LogID,TargetType,TargetID,PromptMusic,PlanMusic,EndMusic,Volume,DefaultVolume,DelayPlayTime,"
    "RepeatTime,PlaySource,MicrophoneSource,PlayMicrophoneTime,PlanMusic2,PlanMusic3,PlanName";

class DirectLoop {
public:
    DirectLoop(const std::string& file, std::int64_t wallNs) : second_(wallNs / 1000000000) {
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        const std::string head = kColumns;
        const std::vector<std::string> sql = {
            head + ",PlanDateTime FROM PlanOne WHERE UseState='true' AND PlanDateTime BETWEEN ?1 AND ?2 AND "
                   "(RunDateTime IS NULL OR RunDateTime<>PlanDateTime) ORDER BY PlanDateTime,LogID",
            "",  // PlanDay: its weekday column, made for each date
            head + ",PlanDateTime FROM PlanMonthy WHERE StartDate<=?1 AND EndDate>=?1 AND UseState='true' AND "
                   "RunDay=?4 AND PlanDateTime BETWEEN ?2 AND ?3 AND (RunDateTime IS NULL OR "
                   "RunDateTime<>?1||' '||PlanDateTime) ORDER BY PlanDateTime,LogID",
            head + ",PlanDateTime FROM PlanToday WHERE UseState='true' AND PlanDate=?1 AND PlanDateTime BETWEEN ?2 "
                   "AND ?3 AND (RunDateTime IS NULL OR RunDateTime<>?1||' '||PlanDateTime) ORDER BY "
                   "PlanDateTime,LogID",
            head + " FROM PlanNow WHERE RunDateTime IS NULL OR RunDateTime='' ORDER BY LogID"};
        for (std::size_t t = 0; t < sql.size(); ++t) statements_[t] = Prepare(sql[t]);
        static constexpr const char* kWeekDays[] = {"OnSunday",   "OnMonday", "OnTuesday", "OnWednesday",
                                                    "OnThursday", "OnFriday", "OnSaturday"};
        for (int d = 0; d < 7; ++d) {
            weekly_[static_cast<std::size_t>(d)] =
                Prepare(head + ",PlanTime FROM PlanDay WHERE StartDate<=?1 AND EndDate>=?1 AND " + kWeekDays[d] +
                        "='true' AND UseState='true' AND (RunDateTime IS NULL OR RunDateTime<>?1||' '||PlanTime) AND "
                        "PlanTime BETWEEN ?2 AND ?3 ORDER BY PlanTime,LogID");
        }
    }
    ~DirectLoop() {
        for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
        for (sqlite3_stmt* statement : weekly_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    DirectLoop(const DirectLoop&) = delete;
    DirectLoop& operator=(const DirectLoop&) = delete;

    // The next pass, 200 ms after the last: the statements of the second it falls in.
    void Pass() {
        passNs_ += GetPlanThread::kPassIntervalMs * 1000000;
        const time_t second = static_cast<time_t>(second_ + passNs_ / 1000000000);
        tm local{};
        localtime_r(&second, &local);
        char date[16];
        char time[16];
        char monthDay[4];
        char stamp[32];
        std::strftime(date, sizeof date, "%Y/%m/%d", &local);
        std::strftime(time, sizeof time, "%H:%M:%S", &local);
        std::strftime(monthDay, sizeof monthDay, "%d", &local);
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
        rows_.clear();
        for (std::size_t t = 0; t < statements_.size(); ++t) {
            sqlite3_stmt* statement = t == 1 ? weekly_[static_cast<std::size_t>(local.tm_wday)] : statements_[t];
            std::lock_guard lock(lock_);
            if (t == 0) {
                sqlite3_bind_text(statement, 1, stamp, -1, SQLITE_STATIC);
                sqlite3_bind_text(statement, 2, stamp, -1, SQLITE_STATIC);
            } else if (t < 4) {
                sqlite3_bind_text(statement, 1, date, -1, SQLITE_STATIC);
                sqlite3_bind_text(statement, 2, time, -1, SQLITE_STATIC);
                sqlite3_bind_text(statement, 3, time, -1, SQLITE_STATIC);
                if (t == 2) sqlite3_bind_text(statement, 4, monthDay, -1, SQLITE_STATIC);
            }
            while (sqlite3_step(statement) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    row.emplace_back(text != nullptr ? text : "");
                }
                rows_.push_back(std::move(row));
            }
            sqlite3_reset(statement);
        }
        benchmark::DoNotOptimize(rows_);
    }
    // Statements that could not be prepared (the loop would do less than the runner).
    int Unprepared() const {
        int n = 0;
        for (std::size_t t = 0; t < statements_.size(); ++t) n += t != 1 && statements_[t] == nullptr;
        for (sqlite3_stmt* statement : weekly_) n += statement == nullptr;
        return n;
    }
    std::size_t Rows() const { return rows_.size(); }

private:
    sqlite3_stmt* Prepare(const std::string& sql) {
        if (sql.empty()) return nullptr;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        return statement;
    }

    sqlite3* db_ = nullptr;
    std::array<sqlite3_stmt*, 5> statements_{};
    std::array<sqlite3_stmt*, 7> weekly_{};
    std::int64_t second_;
    std::int64_t passNs_ = 0;
    std::mutex lock_;
    std::vector<std::vector<std::string>> rows_;
};

void BM_PassAgainstPlainStatements(benchmark::State& state) {
    Schedules s;
    GetPlanThread runner(*s.database, s.seats, s.settings, nullptr, s.clock);
    runner.RunPass();
    DirectLoop loop(s.database->FileName(), s.clock.WallNs());
    bench::Alternate(
        state,
        [&](bench::BlockTimer& block) {
            bench::RepeatForBlock(block, [&] {
                s.clock.AdvanceMs(GetPlanThread::kPassIntervalMs);
                runner.RunPass();
            });
        },
        [&](bench::BlockTimer& block) { bench::RepeatForBlock(block, [&] { loop.Pass(); }); });
    state.counters["rows"] = 5 * kRowsPerTable;
    state.counters["table_reads"] = static_cast<double>(runner.TableReadCount());
    state.counters["ref_unprepared"] = loop.Unprepared();
    state.counters["ref_due_rows"] = static_cast<double>(loop.Rows());
}
BENCHMARK(BM_PassAgainstPlainStatements)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
