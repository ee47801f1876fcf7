// Shared by the run-time control tests: a host that records what the control asks of the
// window and answers its questions as the test says, and a program folder with a
// shipped "Config.a" whose SysParameter row names 127.0.0.1 and a free port, and a
// "history.ini" that keeps the time synchronisation off (nothing may leave 127.0.0.0/8).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvanta/control/console_host.h"
#include "orvanta/control/run_time_control.h"
#include "orvanta/registration/peer_support.h"
#include "orvanta/registration/registration_fixture.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/store/store_fixture.h"
#include "platform/clock_setter.h"

namespace orvanta::test {

class FakeHost final : public ConsoleHost {
public:
    void PostWindowMessage(std::int32_t message) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(message);
    }
    void ShowInformation(const std::string& text) override {
        std::lock_guard lock(mutex_);
        information_.push_back(text);
    }
    void DisplayChanged() override { ++displayChanges; }
    void ApplyLanguage() override { calls.push_back("ApplyLanguage"); }
    void SetQuickSlotCaptions(const std::array<std::string, 12>& names) override {
        calls.push_back("SetQuickSlotCaptions");
        quickSlotNames = names;
    }
    void ShowMessage(MessageKind kind, const std::string& text) override {
        calls.push_back("ShowMessage");
        messages.push_back({kind, text});
        if (onShowMessage) onShowMessage();
    }
    // Runs as a message box opens (the operator has not pressed OK yet).
    std::function<void()> onShowMessage;
    void SetupSeatGrid(std::int32_t legs) override {
        calls.push_back("SetupSeatGrid");
        seatGridLegs = legs;
    }
    void ShowSntpSettings(const SNTP_SETTINGS& settings) override {
        calls.push_back("ShowSntpSettings");
        sntp = settings;
    }
    void ShowEarthquakePresence(bool value) override {
        calls.push_back("ShowEarthquakePresence");
        presence = value;
    }
    bool RunCountdown(std::int64_t count, const std::string& version) override {
        calls.push_back("RunCountdown");
        countdowns.push_back(count);
        countdownVersion = version;
        if (!countdownAnswer) return false;
        PostWindowMessage(WM_RUNTIME_START);
        return true;
    }
    void AddSeatBlockItem(const std::string& text) override { seatBlocks.push_back(text); }
    void EnableDisplayTimers(bool enabled) override { calls.push_back(enabled ? "TimersOn" : "TimersOff"); }
    void SetRegisterTimer(bool enabled, std::int32_t intervalMs) override {
        registerTimerEnabled = enabled;
        registerTimerMs = intervalMs;
    }
    void AutoLogin(const std::string& password) override { autoLoginPasswords.push_back(password); }
    void ShowLoginPage() override { calls.push_back("ShowLoginPage"); }
    bool Confirm(const std::string& text, const std::string& caption) override {
        calls.push_back("Confirm");
        confirmText = text;
        confirmCaption = caption;
        return confirmAnswer;
    }

    // Back to a fresh host (the control keeps pointing at this one).
    void Reset() {
        {
            std::lock_guard lock(mutex_);
            posted_.clear();
            information_.clear();
        }
        calls.clear();
        messages.clear();
        quickSlotNames = {};
        seatGridLegs = 0;
        sntp = {};
        presence = true;
        countdownAnswer = true;
        countdowns.clear();
        countdownVersion.clear();
        seatBlocks.clear();
        registerTimerEnabled = false;
        registerTimerMs = 0;
        autoLoginPasswords.clear();
        confirmAnswer = true;
        confirmText.clear();
        confirmCaption.clear();
    }

    std::vector<std::int32_t> Posted() {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    std::vector<std::string> Information() {
        std::lock_guard lock(mutex_);
        return information_;
    }
    bool Called(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }

    struct Message {
        MessageKind Kind;
        std::string Text;
    };
    std::vector<std::string> calls;
    std::vector<Message> messages;
    std::array<std::string, 12> quickSlotNames;
    std::int32_t seatGridLegs = 0;
    SNTP_SETTINGS sntp;
    bool presence = true;
    bool countdownAnswer = true;
    std::vector<std::int64_t> countdowns;
    std::string countdownVersion;
    std::vector<std::string> seatBlocks;
    bool registerTimerEnabled = false;
    std::int32_t registerTimerMs = 0;
    std::vector<std::string> autoLoginPasswords;
    bool confirmAnswer = true;
    std::string confirmText;
    std::string confirmCaption;
    std::atomic<int> displayChanges{0};

private:
    std::mutex mutex_;
    std::vector<std::int32_t> posted_;
    std::vector<std::string> information_;
};

// The time synchronisation must never set the test machine's clock.
class RefusingClockSetter final : public platform::ClockSetter {
public:
    bool SetWallClock(std::int64_t, std::string& error) override {
        error = "not in tests";
        return false;
    }
};

// The report lines of a created control (error, warning, event and SIP traffic), taken
// from the debugger output instead of files.
class ReportCapture {
public:
    ReportCapture() {
        for (ReportInfo* info : {static_cast<ReportInfo*>(&error_), static_cast<ReportInfo*>(&warning_),
                                 static_cast<ReportInfo*>(&event_), static_cast<ReportInfo*>(&traffic_)}) {
            info->SetDebugOutput(true);
        }
    }

    void Attach(RunTimeControl& control) {
        control.Parts().Records.ErrorReport->SetInfo(&error_);
        control.Parts().Records.WarningReport->SetInfo(&warning_);
        control.Parts().Records.EventReport->SetInfo(&event_);
        control.Parts().Records.IpMsgReport->SetInfo(&traffic_);
    }
    // The lines since the last Clear.
    std::string Text() const { return output_.Text().substr(mark_); }
    void Clear() { mark_ = output_.Text().size(); }
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

private:
    ErrorCapture output_;  // takes every line of the debugger output
    std::size_t mark_ = 0;
    ReportErrorInfo error_;
    ReportWarningInfo warning_;
    ReportEventInfo event_;
    ReportIpMsgInfo traffic_;
};

// A peer socket on 127.0.0.1 that keeps every datagram it receives.
class RecordingPeer {
public:
    RecordingPeer()
        : socket_([this](const std::string&, int, const std::string& text) {
              std::lock_guard lock(mutex_);
              received_.push_back(text);
          }) {}
    int Port() const { return socket_.Port(); }
    std::vector<std::string> Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Waits for `count` datagrams, then a little longer so that one too many shows.
    bool WaitFor(std::size_t count, int timeoutMs = 3000) {
        const bool arrived = WaitUntil([&] { return Received().size() >= count; }, timeoutMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return arrived;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> received_;
    LoopbackSipSocket socket_;
};

class ControlTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        CreateShippedDatabase();
        // Port 0: the signalling socket takes a free port, read back once it is open.
        Sql("insert into SysParameter values('127.0.0.1', 0)");
        WriteWholeFile(folder_ + "history.ini", "[SNTP]\nActive=0\n");
    }

    void TearDown() override {
        control_.reset();
        ProgramFolderTest::TearDown();
    }

    RunTimeOptions Options() {
        RunTimeOptions options;
        options.ProgramFolder = folder_;
        options.ProbeSoundCard = [this] { return soundCard_; };
        options.LocalAddresses = [] { return std::vector<std::string>{"192.0.2.7", "127.0.0.1"}; };
        options.CaptureDevices = [] { return std::vector<std::string>{"Null Input"}; };
        options.Pause = [this](std::int64_t ms) { pauses_.push_back(ms); };
        options.TerminateByName = [this](const std::string& name) { terminated_.push_back(name); };
        options.ClockSetter = &clockSetter_;
        options.LocaleIsChinese = [] { return false; };
        options.AnyMediaPorts = true;
        options.DatabaseWaitMs = 300;
        return options;
    }

    RunTimeControl& MakeControl() {
        control_ = std::make_unique<RunTimeControl>(Options());
        return *control_;
    }

    // A control whose creation completed.
    RunTimeControl& CreatedControl(const std::vector<std::string>& parameters = {}) {
        RunTimeControl& control = MakeControl();
        EXPECT_EQ(control.FormCreate(host_, parameters), CreationEnd::Completed);
        if (control.Parts().Records.ErrorReport != nullptr) reports_.Attach(control);
        return control;
    }

    ReportCapture reports_;  // outlives the control, whose reports point at it
    FakeHost host_;
    RefusingClockSetter clockSetter_;
    bool soundCard_ = true;
    std::vector<std::int64_t> pauses_;
    std::vector<std::string> terminated_;
    std::unique_ptr<RunTimeControl> control_;
};

}  // namespace orvanta::test
