// Shared by the schedule runner's tests: a shipped and upgraded "Config.a", a seat pool
// fake that records what it is handed, a console fake for the earthquake trigger, a clock
// the test moves (from Monday 2024/05/06 10:00:00 local time on) and the error report
// captured from the debugger output.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvanta/media/debug_capture.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/schedules/earthquake_trigger.h"
#include "orvanta/schedules/get_plan_thread.h"
#include "orvanta/store/store_fixture.h"
#include "platform/clock.h"

namespace orvanta::test {

class FakeSeats final : public PlanSeatHandOff {
public:
    std::int32_t StartPlanBroadcast(const PlanBroadcastRequest& request) override {
        std::lock_guard lock(mutex_);
        ++calls_;
        if (throwNext_) {
            throwNext_ = false;
            throw std::runtime_error("seat pool broken");
        }
        if (freeSeats_ <= 0) return -1;
        --freeSeats_;
        requests_.push_back(request);
        return static_cast<std::int32_t>(requests_.size() - 1) % 5;
    }
    std::int32_t LanguageIndex() const override {
        std::lock_guard lock(mutex_);
        return language_;
    }

    void SetFreeSeats(int seats) {
        std::lock_guard lock(mutex_);
        freeSeats_ = seats;
    }
    void SetLanguage(std::int32_t language) {
        std::lock_guard lock(mutex_);
        language_ = language;
    }
    void ThrowOnNextCall() {
        std::lock_guard lock(mutex_);
        throwNext_ = true;
    }
    int Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<PlanBroadcastRequest> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The TargetID of every request so far; the tests label their rows with it.
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const PlanBroadcastRequest& r : Requests()) targets.push_back(r.PlanTargetIDs);
        return targets;
    }

private:
    mutable std::mutex mutex_;
    int freeSeats_ = 1000;
    std::int32_t language_ = 0;
    bool throwNext_ = false;
    int calls_ = 0;
    std::vector<PlanBroadcastRequest> requests_;
};

// The console as the earthquake trigger sees it: counts the cuts, keeps the flag.
class RecordingHost final : public EarthquakeHost {
public:
    void CutAllBroadcasts() override { ++cuts; }
    bool GetEarthquakeBroadcasting() const override { return flag; }
    void SetEarthquakeBroadcasting(bool value) override { flag = value; }
    bool CutSettled() const override { return settled; }
    int cuts = 0;
    bool flag = false;
    bool settled = true;  // false: a call the cut ends has not had its BYE yet
};

// The error and event reports' lines, from their debugger output, and the system log.
class ReportCapture {
public:
    ReportCapture() {
        info_.SetDebugOutput(true);
        report_.SetInfo(&info_);
        eventInfo_.SetDebugOutput(true);
        events_.SetInfo(&eventInfo_);
    }

    ReportErrorThread* Report() { return &report_; }
    ReportEventThread* Events() { return &events_; }
    // System-log lines holding every one of the texts.
    int SystemLogCount(std::initializer_list<std::string_view> texts) const {
        int n = 0;
        for (const DebugCapture::Event& event : debug_.Events()) {
            n += std::all_of(texts.begin(), texts.end(),
                             [&](std::string_view text) { return event.Text.find(text) != std::string::npos; });
        }
        return n;
    }
    // Lines holding every one of the texts.
    int Count(std::initializer_list<std::string_view> texts) const {
        int n = 0;
        for (const std::string& line : debug_.DebugLines()) {
            n += std::all_of(texts.begin(), texts.end(),
                             [&](std::string_view text) { return line.find(text) != std::string::npos; });
        }
        return n;
    }
    std::string All() const {
        std::string text;
        for (const std::string& line : debug_.DebugLines()) text += line + "\n";
        return text;
    }

private:
    DebugCapture debug_;
    ReportErrorInfo info_;
    ReportErrorThread report_;
    ReportEventInfo eventInfo_;
    ReportEventThread events_;
};

class RunnerTest : public UpgradedDatabaseTest {
protected:
    void SetUp() override {
        UpgradedDatabaseTest::SetUp();
        SetTime(2024, 5, 6, 10, 0, 0);
        settings_.SetReady(true);
        runner_ = std::make_unique<GetPlanThread>(*database_, seats_, settings_, reports_.Report(), clock_,
                                                  [this] { EarthquakeCheck(); });
        runner_->SetEventReport(reports_.Events());
    }
    void TearDown() override {
        runner_.reset();
        UpgradedDatabaseTest::TearDown();
    }

    virtual void EarthquakeCheck() {}

    void SetTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0) {
        clock_.SetLocal(platform::LocalDateTime{.year = year,
                                                .month = month,
                                                .day = day,
                                                .hour = hour,
                                                .minute = minute,
                                                .second = second,
                                                .millisecond = millisecond});
    }
    // A pass at a time of Monday 2024/05/06.
    bool PassAt(int hour, int minute, int second, int millisecond = 0) {
        SetTime(2024, 5, 6, hour, minute, second, millisecond);
        return runner_->RunPass();
    }
    // Moves the clock (wall and monotonic) and runs a pass.
    bool PassAfter(std::int64_t ms) {
        clock_.AdvanceMs(ms);
        return runner_->RunPass();
    }

    // Adds a row with the usual values and returns its LogID. `columns` and `values` name
    // the table's own columns (times, dates, weekdays, UseState, RunDateTime); TargetID
    // labels the row, and any usual column may be given again in `columns` to override it.
    std::string AddRow(const std::string& table, const std::string& target, const std::string& columns,
                       const std::string& values) {
        std::string names = "TargetID";
        std::string data = "'" + target + "'";
        const std::vector<std::pair<std::string, std::string>> usual{
            {"TargetType", "0"}, {"PromptMusic", "'p.wav'"},   {"PlanMusic", "'m.wav'"},    {"EndMusic", "'e.wav'"},
            {"Volume", "10"},    {"DefaultVolume", "'false'"}, {"DelayPlayTime", "0"},      {"RepeatTime", "1"},
            {"PlaySource", "0"}, {"MicrophoneSource", "''"},   {"PlayMicrophoneTime", "5"}, {"PlanMusic2", "''"},
            {"PlanMusic3", "''"}};
        for (const auto& [column, value] : usual) {
            if (("," + columns + ",").find("," + column + ",") != std::string::npos) continue;
            names += "," + column;
            data += "," + value;
        }
        if (!columns.empty()) {
            names += "," + columns;
            data += "," + values;
        }
        return Sql("INSERT INTO " + table + " (PlanName," + names + ") VALUES ('" + target + "'," + data +
                   "); SELECT last_insert_rowid();");
    }
    std::string AddWeekly(const std::string& target, const std::string& time, const std::string& day = "OnMonday",
                          const std::string& startDate = "2024/01/01", const std::string& endDate = "2024/12/31") {
        return AddRow("PlanDay", target, "PlanTime,StartDate,EndDate,UseState," + day,
                      "'" + time + "','" + startDate + "','" + endDate + "','true','true'");
    }
    std::string RunDateTime(const std::string& table, const std::string& logId) {
        return Sql("SELECT ifnull(RunDateTime,'NULL') FROM " + table + " WHERE LogID=" + logId);
    }

    platform::ManualClock clock_;
    MiscellaneousInfo settings_;
    FakeSeats seats_;
    ReportCapture reports_;
    std::unique_ptr<GetPlanThread> runner_;
};

}  // namespace orvanta::test
