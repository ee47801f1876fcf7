// One pass of the schedule runner over five tables of 200 rows each with nothing due,
// passes 200 ms apart as the runner makes them, against the simplest direct loop over the
// same rows: the five tables' due statements for the pass's second, run bare on the same
// database, each in an access of its own as a pass makes them, and all on one connection
// that stays open. The first ratio is the runner's own share, the second adds what a
// connection kept open would save. Each comparison alternates blocks of the runner and of
// the loop (compare.h: BENCH_PAIRS pairs of BENCH_BLOCK_MS each) and prints the ratio's
// median and range and the time and CPU per pass of both.
//
// Run: flock /tmp/orvanta-bench.lock build/bench/bench_plan_pass
#include <benchmark/benchmark.h>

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

// The due statements of each table for one second, as a pass of the runner reads them.
class DirectLoop {
public:
    explicit DirectLoop(std::int64_t wallNs) : clock_(wallNs) {}
    // The next second's statements, 200 ms after the last.
    template <typename Run>
    void Pass(Run&& run) {
        clock_.AdvanceMs(GetPlanThread::kPassIntervalMs);
        const std::int64_t second = clock_.WallNs() / 1000000000;
        const std::vector<PassSegment> segments = SplitIntoLocalDates(second, second, second);
        for (const PlanTable table : kPassTableOrder) {
            const DueQuery query = DueRowsQuery(table, segments.front());
            rows_.clear();
            run(query, rows_);
        }
        benchmark::DoNotOptimize(rows_);
    }

private:
    platform::ManualClock clock_;
    std::vector<SqlRow> rows_;
};

template <typename Reference>
void CompareWithRunner(benchmark::State& state, Schedules& s, Reference&& reference) {
    GetPlanThread runner(*s.database, s.seats, s.settings, nullptr, s.clock);
    runner.RunPass();
    bench::Alternate(
        state,
        [&](bench::BlockTimer& block) {
            bench::RepeatForBlock(block, [&] {
                s.clock.AdvanceMs(GetPlanThread::kPassIntervalMs);
                runner.RunPass();
            });
        },
        [&](bench::BlockTimer& block) { bench::RepeatForBlock(block, reference); });
    state.counters["rows"] = 5 * kRowsPerTable;
    state.counters["table_reads"] = static_cast<double>(runner.TableReadCount());
}

void BM_PassAgainstDueStatementsInFiveAccesses(benchmark::State& state) {
    Schedules s;
    DirectLoop loop(s.clock.WallNs());
    CompareWithRunner(state, s, [&] {
        loop.Pass([&](const DueQuery& query, std::vector<SqlRow>& rows) {
            DatabaseAccess db(*s.database);
            db->Query(query.Sql, query.Values, rows);
        });
    });
}
BENCHMARK(BM_PassAgainstDueStatementsInFiveAccesses)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PassAgainstDueStatementsOnAnOpenConnection(benchmark::State& state) {
    Schedules s;
    SqliteConnection connection;
    connection.Open(s.database->FileName());
    DirectLoop loop(s.clock.WallNs());
    CompareWithRunner(state, s, [&] {
        loop.Pass([&](const DueQuery& query, std::vector<SqlRow>& rows) {
            connection.Query(query.Sql, query.Values, rows);
        });
    });
}
BENCHMARK(BM_PassAgainstDueStatementsOnAnOpenConnection)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
