// One pass of the schedule runner over five tables of 200 rows each with nothing due,
// against its five due statements run bare, each in an access of its own (lock, open,
// statement, close) and all on one connection that stays open: the runner's own share,
// and what a connection kept open saves.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_config.h"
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

// Passes 200 ms apart, as the runner makes them.
void BM_PassNothingDue(benchmark::State& state) {
    Schedules s;
    GetPlanThread runner(*s.database, s.seats, s.settings, nullptr, s.clock);
    runner.RunPass();
    for (auto _ : state) {
        s.clock.AdvanceMs(GetPlanThread::kPassIntervalMs);
        runner.RunPass();
    }
    state.counters["rows"] = 5 * kRowsPerTable;
}
BENCHMARK(BM_PassNothingDue)->Unit(benchmark::kMicrosecond);

// Reference: the five due statements of one second on a connection opened once.
void BM_FiveDueStatementsOnAnOpenConnection(benchmark::State& state) {
    Schedules s;
    SqliteConnection connection;
    connection.Open(s.database->FileName());
    const std::vector<PassSegment> segments =
        SplitIntoLocalDates(s.clock.WallNs() / 1000000000, s.clock.WallNs() / 1000000000, 0);
    std::vector<SqlRow> rows;
    for (auto _ : state) {
        for (const PlanTable table : kPassTableOrder) {
            const DueQuery query = DueRowsQuery(table, segments.front());
            rows.clear();
            connection.Query(query.Sql, query.Values, rows);
        }
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_FiveDueStatementsOnAnOpenConnection)->Unit(benchmark::kMicrosecond);

// Reference: the same five statements, each in an access of its own, as a pass makes them.
void BM_FiveDueStatementsInFiveAccesses(benchmark::State& state) {
    Schedules s;
    const std::vector<PassSegment> segments =
        SplitIntoLocalDates(s.clock.WallNs() / 1000000000, s.clock.WallNs() / 1000000000, 0);
    std::vector<SqlRow> rows;
    for (auto _ : state) {
        for (const PlanTable table : kPassTableOrder) {
            DatabaseAccess db(*s.database);
            const DueQuery query = DueRowsQuery(table, segments.front());
            rows.clear();
            db->Query(query.Sql, query.Values, rows);
        }
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_FiveDueStatementsInFiveAccesses)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
