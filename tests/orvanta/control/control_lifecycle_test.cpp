// The window's creation, the run-time start, the login and the shutdown of the run-time
// control, with a recording host, a real "Config.a" and real threads and sockets on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <netinet/in.h>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "orvanta/control/console_texts.h"
#include "orvanta/control/control_fixture.h"
#include "orvanta/control/startup_values.h"
#include "orvanta/registration/call_register_session.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/registration/register_client.h"
#include "orvanta/runtime/timers.h"
#include "orvanta/schedules/earthquake_trigger.h"
#include "orvanta/sip/sip_timer.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/schema_upgrades.h"
#include "platform/clock.h"

namespace orvanta {
namespace {

// Adds two helpers to the shared control fixture. Upgrade must run before a control is made and
// after SetUp has written the shipped database; CallIndex turns the host's recorded calls into
// positions, so that a test can compare their order.
class LifecycleTest : public test::ControlTest {
protected:
    // Upgraded, so the system log table exists before the creation's first line.
    void Upgrade() {
        // A connection of the test's own, closed at the end of this method, so it is gone before
        // the control under test opens the same file.
        ConfigDatabase database(folder_);
        ASSERT_TRUE(RunSchemaUpgrades(database));
    }
    // Gives the position of the first call with this name. A name that was not called gives
    // calls.size(), which lies past each real position, so an "earlier than" check fails when its
    // left-hand call is missing.
    std::size_t CallIndex(const std::string& name) const {
        return static_cast<std::size_t>(std::find(host_.calls.begin(), host_.calls.end(), name) - host_.calls.begin());
    }
};

// The complete good case. FormCreate only prepares the records and posts WM_RUNTIME_START; since
// no message loop runs here, RuntimeStarted stays false until a test calls OnRuntimeStart itself.
TEST_F(LifecycleTest, TheCreationSetsUpEverythingAndPostsTheRunTimeStart) {
    Upgrade();
    // A folder and a loose file in temp: the creation clears the file away and leaves the
    // subfolder, which the two exists checks near the end show.
    std::filesystem::create_directories(folder_ + "temp/keep");
    test::WriteWholeFile(folder_ + "temp/old.wav", "x");
    RunTimeControl& control = CreatedControl();

    EXPECT_TRUE(host_.messages.empty());
    EXPECT_LT(CallIndex("ApplyLanguage"), CallIndex("SetupSeatGrid"));
    EXPECT_LT(CallIndex("SetupSeatGrid"), CallIndex("ShowSntpSettings"));
    EXPECT_LT(CallIndex("ShowSntpSettings"), CallIndex("ShowEarthquakePresence"));
    // The grid gets the same 300 legs that GetMaxCalledLegs reports below. Reset and a new host
    // both start this field at 0, so the value also proves that the call was made.
    EXPECT_EQ(host_.seatGridLegs, 300);
    EXPECT_EQ(host_.Posted(), std::vector<std::int32_t>{WM_RUNTIME_START});
    EXPECT_FALSE(control.RuntimeStarted());

    const MiscellaneousInfo& settings = control.Parts().Records.MiscInfo;
    EXPECT_TRUE(settings.GetReady());
    EXPECT_EQ(settings.GetSeatCount(), 5);
    EXPECT_EQ(settings.GetMaxCalledLegs(), 300);
    EXPECT_EQ(settings.GetCallerRtpBasePort(), 13000);
    EXPECT_EQ(settings.GetCalledRtpBasePort(), 13050);
    EXPECT_EQ(settings.GetRtpTimeout(), 180);
    EXPECT_EQ(settings.GetMusicFolder(), folder_ + "Music");
    EXPECT_EQ(settings.GetLocalIp(), "127.0.0.1");
    EXPECT_EQ(settings.GetSipPort(), 0) << "the stored port; the socket takes a free one at the run-time start";
    EXPECT_EQ(control.Parts().Records.AudioInfo.GetPCMA(), 1);
    EXPECT_EQ(control.Parts().Records.AudioInfo.GetPCMU(), 0);
    EXPECT_EQ(control.Parts().Records.AudioInfo.GetTelephoneEventPayloadType(), 101);
    EXPECT_TRUE(std::regex_match(control.Parts().Records.VersionText, std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
    // Level -1 means nobody is logged in; 0 is an administrator and 1 an operator in the login
    // tests.
    EXPECT_EQ(control.Parts().Operator.GetUserLevel(), -1);
    EXPECT_EQ(control.Parts().Options.GetCaptureDevices().Get(), std::vector<std::string>{"Null Input"});
    EXPECT_EQ(host_.sntp.Server1, "pool.ntp.org");
    EXPECT_FALSE(host_.sntp.Active);
    // The fake host starts with presence true, so false can only come from a
    // ShowEarthquakePresence(false) call. That covers the last name of the order checks above,
    // whose absence CallIndex would not show.
    EXPECT_FALSE(host_.presence);
    EXPECT_NE(control.Parts().Records.NonceCache.get(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "temp/old.wav"));
    EXPECT_TRUE(std::filesystem::exists(folder_ + "temp/keep"));
    // One row only, and with an empty UserName, because the creation writes it before anybody can
    // log in.
    EXPECT_EQ(Sql("select UserName || '|' || ContentText from SystemLogs"), "|Startup program.");
}

// Uses one sound that exists in both folders with different contents and one that exists only in
// the shipped folder. The first must stay as the site has it, the second must be copied, and the
// music folder must remain the program folder's own.
TEST_F(LifecycleTest, AProgramFolderElsewhereGetsTheShippedSoundsItLacksAndKeepsItsOwn) {
    Upgrade();
    const std::string shipped = folder_ + "build-output/Music/";
    std::filesystem::create_directories(shipped);
    test::WriteWholeFile(shipped + "Password-0.wav", "shipped prompt");
    test::WriteWholeFile(shipped + "Earthquake warning.wav", "shipped alarm");
    std::filesystem::create_directories(folder_ + "Music");
    test::WriteWholeFile(folder_ + "Music/Password-0.wav", "the site's own recording");
    // Built by hand instead of through CreatedControl, because that helper takes Options() as it
    // stands and offers no way to set ShippedSoundFolder.
    RunTimeOptions options = Options();
    options.ShippedSoundFolder = shipped;
    control_ = std::make_unique<RunTimeControl>(options);
    ASSERT_EQ(control_->FormCreate(host_, {}), CreationEnd::Completed);

    EXPECT_EQ(testsupport::ReadFileBytes(folder_ + "Music/Earthquake warning.wav"), "shipped alarm");
    EXPECT_EQ(testsupport::ReadFileBytes(folder_ + "Music/Password-0.wav"), "the site's own recording");
    EXPECT_EQ(control_->Parts().Records.MiscInfo.GetMusicFolder(), folder_ + "Music");
}

// Whether UDP port `port` of every address can be bound now.
bool UdpPortFree(std::uint16_t port) {
    // The probe holds the port only until the close below, so the answer is true for that moment
    // and the control can bind the port afterwards. If no socket can be made, the result is false
    // and the caller skips its test.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The empty braces zero the structure, which leaves sin_addr at INADDR_ANY. The bind therefore
    // also fails when another program holds the port on a single address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

TEST_F(LifecycleTest, AFailedParameterReadIsAnInformationBoxAndTheStartGoesOnWithTheFirstAddress) {
    // Without its row the creation takes port 3092 of every address, as a site's would.
    if (!UdpPortFree(3092)) GTEST_SKIP() << "UDP port 3092 is in use on this machine";
    // The upgrade comes before the drop, so the missing table is met by the parameter read of the
    // creation and not by this call.
    Upgrade();
    Sql("drop table SysParameter");
    RunTimeControl& control = CreatedControl();
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0].Kind, MessageKind::Information);
    EXPECT_EQ(host_.messages[0].Text, "get data error: no such table: SysParameter");
    EXPECT_EQ(control.Parts().Records.MiscInfo.GetLocalIp(), "192.0.2.7");
    EXPECT_EQ(control.Parts().Records.MiscInfo.GetSipPort(), 3092);
    EXPECT_EQ(host_.Posted(), std::vector<std::int32_t>{WM_RUNTIME_START});
}

// Each case breaks one thing the creation checks. The loop first restores a good program folder,
// then lets the case break it, so the cases do not build on each other. All of them must end
// alike: one error box, and the reason on standard error, in the system log and in an Err_ file.
TEST_F(LifecycleTest, AFailedCheckEndsTheCreationWithItsMessageAndSaysWhyWhereNobodyWatches) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
        std::string reason;  // part of the line on standard error, the system log and the error log
    };
    // Declared outside the loop because the last case fills it from its arrange function and the
    // lock must still be held while FormCreate runs. The loop releases it before it deletes the
    // database.
    std::unique_ptr<test::ShellLock> lock;
    // Another program's socket on the configured SIP port.
    const test::LoopbackSipSocket holder([](const std::string&, int, const std::string&) {});
    // The holder socket stays open for the whole test, so its port is certain to be taken when the
    // first case writes it into SysParameter.
    const std::string held = std::to_string(holder.Port());
    const std::vector<Case> cases = {
        {"the SIP port taken", [&] { Sql("delete from SysParameter; insert into SysParameter values('127.0.0.1', " + held + ")"); },
         "SIP port " + held + " could not be opened.Program may have become unstable.",
         "The SIP port " + held + " (address 127.0.0.1) could not be opened: Address already in use"},
        {"no sound card", [this] { soundCard_ = false; }, texts::kSoundCardMissing.English, "No sound input"},
        {"no sound card, Chinese",
         [this] {
             // Replaces the whole file, so the SNTP section has to be written again or the time
             // synchronisation would no longer be switched off. Language=1 selects the Chinese
             // text of the same message, while the logged reason stays English.
             soundCard_ = false;
             test::WriteWholeFile(folder_ + "history.ini", "[SYSTEM]\nLanguage=1\n[SNTP]\nActive=0\n");
         },
         texts::kSoundCardMissing.Chinese, "No sound input"},
        {"no Config.a", [this] { std::filesystem::remove(DbFile()); }, texts::kConfigMissing.English,
         "Config.a does not exist"},
        {"a DMZ of three columns",
         [this] { Sql("drop table DMZ; create table DMZ(HostAddr VARCHAR, HostName VARCHAR, UseState BOOL)"); },
         texts::kUpgradeFailed.English, "could not be upgraded: UpgradeDmzTable failed"},
        {"Config.a is no database", [this] { test::WriteWholeFile(DbFile(), std::string(2048, 'x')); },
         texts::kUpgradeFailed.English, "is not a database"},
        {"Config.a locked by another process",
         [&] {
             // The lock belongs to a separate process, which is what the expected reason speaks
             // of. The ASSERT after it returns only from this lambda, so on failure the loop still
             // goes on and reports the later checks too.
             lock = std::make_unique<test::ShellLock>(DbFile(), "BEGIN EXCLUSIVE");
             ASSERT_TRUE(lock->Held());
         },
         texts::kUpgradeFailed.English, "is locked by another process"},
    };
    std::filesystem::create_directories(folder_ + "Logs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset clears the recorded calls and answers but leaves onShowMessage alone, which is why
        // the loop clears that member itself after FormCreate.
        host_.Reset();
        soundCard_ = true;
        lock.reset();
        std::filesystem::remove_all(folder_ + "Logs");
        std::filesystem::create_directories(folder_ + "Logs");
        test::WriteWholeFile(folder_ + "history.ini", "[SNTP]\nActive=0\n");
        // SQLite's side files belong to the database they were written for. Left next to a newly
        // created Config.a, they could be replayed into it and change the case.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(DbFile() + suffix);
        std::filesystem::remove(DbFile());
        CreateShippedDatabase();
        c.arrange();
        test::ErrorCapture standardError;
        test::SystemLogCapture systemLog;
        bool reportedWhenShown = false;
        // The host calls this from inside ShowMessage, so it sees what had been reported at the
        // moment the box opened. Checking only after FormCreate returns could not tell a report
        // made before the box from one made after OK.
        host_.onShowMessage = [&] {
            const std::vector<std::string> lines = systemLog.Lines();
            reportedWhenShown = standardError.Text().find(c.reason) != std::string::npos &&
                                std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                                    return line.find(c.reason) != std::string::npos;
                                });
        };
        // MakeControl and not CreatedControl, since the latter expects CreationEnd::Completed.
        RunTimeControl& control = MakeControl();
        EXPECT_EQ(control.FormCreate(host_, {}), CreationEnd::ChecksFailed);
        // The function refers to variables of this loop pass. It must go before they do, or the
        // next message box would call into destroyed objects.
        host_.onShowMessage = nullptr;
        EXPECT_TRUE(reportedWhenShown) << "reported before the box waits for OK";
        ASSERT_EQ(host_.messages.size(), 1u);
        EXPECT_EQ(host_.messages[0].Kind, MessageKind::Error);
        EXPECT_EQ(host_.messages[0].Text, c.message);
        EXPECT_FALSE(control.Parts().Records.MiscInfo.GetReady());
        EXPECT_TRUE(host_.Posted().empty());
        // The creation stopped before the report objects were made, so the reason cannot have gone
        // through ErrorReport. The Err_ file read below shows that it reaches the error log all
        // the same.
        EXPECT_EQ(control.Parts().Records.ErrorReport.get(), nullptr);
        EXPECT_FALSE(host_.Called("ShowSntpSettings"));

        EXPECT_NE(standardError.Text().find("Orvanta cannot run: "), std::string::npos) << standardError.Text();
        EXPECT_NE(standardError.Text().find(c.reason), std::string::npos) << standardError.Text();
        const auto logged = systemLog.Lines();
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                                [&](const std::string& line) { return line.find(c.reason) != std::string::npos; }));
        std::string errorLog;
        // Searches the subfolders too and joins the files whose name starts with Err_. Logs was
        // emptied at the start of the pass, so the text found belongs to this case alone.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ + "Logs")) {
            if (entry.path().filename().string().rfind("Err_", 0) == 0) errorLog += test::ReadFileBytes(entry.path());
        }
        EXPECT_NE(errorLog.find(" fn:TMainForm::FormCreate LN:"), std::string::npos) << errorLog;
        EXPECT_NE(errorLog.find(c.reason), std::string::npos) << errorLog;
        // Ends the control before the next pass deletes the database and the log folder it works
        // in.
        control_.reset();
    }
}

// Two starts against a locked database with a bound of 2000 ms. In the first the lock outlasts the
// bound and the creation must fail after one wait; in the second it is released at 1000 ms and the
// creation must complete.
TEST_F(LifecycleTest, TheWholeStartWaitsItsBoundOnceForALockedConfigAndThenReports) {
    constexpr std::int32_t kWaitMs = 2000;
    // Measures FormCreate alone, not the construction of the control. It sets its own
    // DatabaseWaitMs because the 300 ms of Options() would be too short to tell one wait from two.
    const auto create = [&] {
        RunTimeOptions options = Options();
        options.DatabaseWaitMs = kWaitMs;
        control_ = std::make_unique<RunTimeControl>(options);
        const auto start = std::chrono::steady_clock::now();
        const CreationEnd end = control_->FormCreate(host_, {});
        return std::make_pair(end, std::chrono::steady_clock::now() - start);
    };
    {
        test::ErrorCapture standardError;
        test::ShellLock lock(DbFile(), "BEGIN EXCLUSIVE");
        ASSERT_TRUE(lock.Held());
        const auto [end, took] = create();
        EXPECT_EQ(end, CreationEnd::ChecksFailed);
        // Each access of the start used to wait the bound again (five and more of them).
        EXPECT_GE(took, std::chrono::milliseconds(kWaitMs - 100));
        // One wait takes about 2000 ms and a second full wait would bring it to 4000 ms, so the
        // limit separates the two with room for a slow machine.
        EXPECT_LT(took, std::chrono::milliseconds(2 * kWaitMs)) << "one wait for the whole start";
        EXPECT_NE(standardError.Text().find("is locked by another process: the start waited 2 s for it"),
                  std::string::npos)
            << standardError.Text();
    }
    // Let go within the bound: the start goes on.
    host_.Reset();
    control_.reset();
    test::ShellLock brief(DbFile(), "BEGIN EXCLUSIVE");
    ASSERT_TRUE(brief.Held());
    // Releases the lock from a second thread, because this one is blocked inside FormCreate. Half
    // the bound leaves 1000 ms on either side, so the start has to wait and still has time to get
    // through.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs / 2));
        brief.Release();
    });
    // An EXPECT and not an ASSERT: an early return would skip the join, and destroying a thread
    // that is still joinable ends the whole program.
    EXPECT_EQ(create().first, CreationEnd::Completed);
    release.join();
}

TEST(StartupValues, LanguageCommandLineAndSeatBlocks) {
    // Setting 0 follows the locale flag, so true gives index 1 and false gives 0. Setting 1 gives
    // index 1 even with the flag false, and 2 and 3 give index 0 even with it true.
    EXPECT_EQ(LanguageIndexFromSetting(0, true), 1);
    EXPECT_EQ(LanguageIndexFromSetting(0, false), 0);
    EXPECT_EQ(LanguageIndexFromSetting(1, false), 1);
    EXPECT_EQ(LanguageIndexFromSetting(2, true), 0);
    EXPECT_EQ(LanguageIndexFromSetting(3, true), 0);

    // Milliseconds become whole seconds with the fraction cut off towards zero: 5000 gives 5, 999
    // gives 0 and -2000 gives -2. The 9000000000 result does not fit in 32 bits, so the count has
    // to stay a 64-bit value.
    EXPECT_EQ(CountdownSeconds("5000"), 5);
    EXPECT_EQ(CountdownSeconds("999"), 0);
    EXPECT_EQ(CountdownSeconds("-2000"), -2);
    EXPECT_EQ(CountdownSeconds("9000000000000"), 9000000000);
    // The whole text must be a number. The trailing letter of "12x" and the leading blank of " 5"
    // are refused, although the usual C conversions would accept both.
    for (const char* bad : {"abc", "", "12x", " 5", "--1"}) {
        try {
            CountdownSeconds(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
        }
    }

    // A block holds 15 seats and the last one ends at the seat count. 15 seats still fit one
    // block, 16 open a second that holds only seat 16, and 31 give three blocks with seat 31 alone
    // in the last.
    EXPECT_EQ(SeatBlockItems(5), std::vector<std::string>{"No.1 (1~5)"});
    EXPECT_EQ(SeatBlockItems(15), std::vector<std::string>{"No.1 (1~15)"});
    EXPECT_EQ(SeatBlockItems(16), (std::vector<std::string>{"No.1 (1~15)", "No.2 (16~16)"}));
    EXPECT_EQ(SeatBlockItems(31), (std::vector<std::string>{"No.1 (1~15)", "No.2 (16~30)", "No.3 (31~31)"}));
}

// A parameter is either a delay or a program. The texts taken as programs here each hold a dot,
// slash or colon, so "10.5" is a program, while "abc" at the end is tried as a number and throws.
// Of two programs the last one counts; two delays each run a countdown.
TEST_F(LifecycleTest, TheCommandLineNamesTheStartupProgramAndTheDelays) {
    struct Case {
        std::vector<std::string> parameters;
        std::string startupProgram;
        std::vector<std::int64_t> countdowns;
        std::size_t posts;  // WM_RUNTIME_START posted (a countdown posts its own)
    };
    const std::vector<Case> cases = {
        {{}, "", {}, 1},
        {{"5000"}, "", {5}, 1},
        {{"999"}, "", {0}, 1},
        {{"-2000"}, "", {-2}, 1},
        {{"/opt/start.sh"}, "/opt/start.sh", {}, 1},
        {{"10.5"}, "10.5", {}, 1},
        {{"C:start", "3000"}, "C:start", {3}, 1},
        {{"a.sh", "b.sh"}, "b.sh", {}, 1},
        {{"1000", "2000"}, "", {1, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.empty() ? "no parameters" : c.parameters[0]);
        host_.Reset();
        RunTimeControl& control = MakeControl();
        EXPECT_EQ(control.FormCreate(host_, c.parameters), CreationEnd::Completed);
        EXPECT_EQ(control.Parts().Records.StartupProgram, c.startupProgram);
        EXPECT_EQ(host_.countdowns, c.countdowns);
        // Without a delay the control posts the start itself. With one, the fake host posts it
        // from RunCountdown and the control adds none, so {"5000"} gives 1 post and {"1000",
        // "2000"} gives 2.
        EXPECT_EQ(host_.Posted().size(), c.posts);
        if (!c.countdowns.empty()) {
            EXPECT_EQ(host_.countdownVersion, control.Parts().Records.VersionText);
        }
    }

    host_.Reset();
    // The first countdown is answered with Exit, so the second parameter is not reached: only the
    // count 1 is recorded, and no start is posted.
    host_.countdownAnswer = false;  // Exit
    EXPECT_EQ(MakeControl().FormCreate(host_, {"1000", "2000"}), CreationEnd::CountdownExit);
    EXPECT_EQ(host_.countdowns, std::vector<std::int64_t>{1});
    EXPECT_TRUE(host_.Posted().empty());

    host_.Reset();
    RunTimeControl& control = MakeControl();
    // The exception leaves FormCreate instead of becoming a message box, so the caller has to be
    // ready for it.
    EXPECT_THROW(control.FormCreate(host_, {"abc"}), std::invalid_argument);
    EXPECT_TRUE(control.Parts().Records.MiscInfo.GetReady()) << "the steps before the command line ran";
    EXPECT_TRUE(host_.Posted().empty());
}

TEST_F(LifecycleTest, TheCreationReadsTheSettingsFile) {
    // The key names must match what the control reads letter for letter, DefaultMircophoneSource
    // included. The volume is stored under the name of the device, so "Mic A" appears both as a
    // value and as a key.
    test::WriteWholeFile(folder_ + "history.ini",
                         "[SYSTEM]\nLanguage=1\nLog=1\n[LOGIN]\nUSERID=op1\nAutoLogin=1\nCertificate=$x\n"
                         "[DEVICE]\nDefaultMircophoneSource=Mic A\n[MicrophoneVolume]\nMic A=14\n"
                         "[ShortBroadcasting3]\nNAME=Hall\nTARGETTYPE=1\nTARGET=01,02\n[SNTP]\nActive=0\n");
    RunTimeControl& control = CreatedControl();
    EXPECT_EQ(control.GetLanguageIndex(), 1);
    EXPECT_EQ(control.Parts().Operator.GetLoginUserId(), "op1");
    EXPECT_TRUE(control.Parts().Operator.GetAutoLoginEnabled());
    EXPECT_EQ(control.Parts().Operator.GetLoginCertificate(), "$x");
    EXPECT_EQ(control.Parts().Options.GetDefaultMicrophoneSource(), "Mic A");
    EXPECT_EQ(control.Parts().Options.GetMicrophoneVolumes().GetMicrophoneVolume("Mic A"), 14);
    // The section numbers start at 1 and the slots at 0, so ShortBroadcasting3 fills slot 2.
    EXPECT_EQ(host_.quickSlotNames[2], "Hall");
    // A slot without a section keeps a default caption in the selected language, numbered from 1,
    // and the target type -1 checked below.
    EXPECT_EQ(host_.quickSlotNames[0], "快播1");
    EXPECT_EQ(control.Parts().QuickSlots.GetQuickSlots()[2].TargetType, 1);
    EXPECT_EQ(control.Parts().QuickSlots.GetQuickSlots()[2].Target, "01,02");
    EXPECT_EQ(control.Parts().QuickSlots.GetQuickSlots()[0].TargetType, -1);
}

// The base for tests that go on past the creation. It upgrades the database in SetUp, so each test
// can write to the upgraded tables before it makes its control.
class RunTimeTest : public LifecycleTest {
protected:
    void SetUp() override {
        // Must come first, because it creates the database file that Upgrade then opens.
        LifecycleTest::SetUp();
        Upgrade();
    }
    // A PBX account in use at the test's socket.
    void PbxAt(int port, int intervalTime) {
        // An update without a condition: it relies on the shipped database already holding an
        // account row and changes whatever rows are there.
        Sql("update PBXInfo set ServerIP='127.0.0.1', ServerPort=" + std::to_string(port) +
            ", UserName='8001', UserPassword='pbx-secret', UseState='true', IntervalTime=" +
            std::to_string(intervalTime));
    }
};

// Checks the workers the start makes, the signalling port and the first REGISTER, then sends the
// start a second time. The PBX here is a socket that records and does not answer, so the
// registration stays at its first step.
TEST_F(RunTimeTest, TheRunTimeStartCreatesEveryWorkerOnce) {
    test::RecordingPeer pbx;
    PbxAt(pbx.Port(), 5);
    RunTimeControl& control = CreatedControl();
    control.OnRuntimeStart(host_);

    EXPECT_TRUE(control.RuntimeStarted());
    EXPECT_EQ(host_.seatBlocks, std::vector<std::string>{"No.1 (1~5)"});
    // The timers are of different types, so their addresses are compared as plain pointers in one
    // loop.
    for (const void* timer :
         {static_cast<const void*>(control.Parts().Timers.GetBillingTimer()), static_cast<const void*>(control.Parts().Timers.GetSipTimerA()),
          static_cast<const void*>(control.Parts().Timers.GetRegisterSipTimer()), static_cast<const void*>(control.Parts().Timers.GetCallRetryTimer()),
          static_cast<const void*>(control.Parts().Timers.GetDigitTimer()), static_cast<const void*>(control.Parts().Timers.GetCallProgressTimer()),
          static_cast<const void*>(control.Parts().Timers.GetMicrophoneTimer()),
          static_cast<const void*>(control.Parts().Timers.GetSpeakerConnTimer())}) {
        EXPECT_NE(timer, nullptr);
    }
    EXPECT_EQ(control.Parts().Timers.GetSipTimerA()->GetInterval(), 100);
    EXPECT_EQ(control.Parts().Timers.GetBillingTimer()->GetInterval(), 250);
    for (std::int32_t i = 0; i < RunTimeControl::kRegisterPoolSize; ++i) {
        ASSERT_NE(control.Parts().Registrations.GetRegisterSession(i), nullptr);
        EXPECT_EQ(control.Parts().Registrations.GetRegisterSession(i)->GetSeatId(), 2000 + i);
    }
    ASSERT_NE(control.Parts().Registrations.GetRegisterClient(), nullptr);
    EXPECT_EQ(control.Parts().Registrations.GetRegisterClient()->GetSeatId(), 4005);
    for (std::int32_t s = 0; s < 5; ++s) {
        ASSERT_NE(control.Parts().Seats.Get(s), nullptr);
        EXPECT_EQ(control.Parts().Seats.Get(s)->GetSeatIndex(), s);
    }
    // The five seats have the indexes 0 to 4; the first index past them gives null instead of an
    // object.
    EXPECT_EQ(control.Parts().Seats.Get(5), nullptr);
    // The port the system chose is the one it announces.
    const std::uint16_t sipPort = control.Parts().Routing.GetSipUdpPort();
    EXPECT_NE(sipPort, 0);
    EXPECT_EQ(control.Parts().Records.MiscInfo.GetSipPort(), sipPort);
    EXPECT_TRUE(host_.Called("TimersOn"));
    EXPECT_TRUE(host_.registerTimerEnabled);
    // The 2500 ms are half of the 5 s interval that PbxAt stored.
    EXPECT_EQ(host_.registerTimerMs, 2500) << "an interval of 10 s or less still gives a positive timer";

    // The re-registration handler ran at once: the client registers to the PBX now.
    ASSERT_TRUE(pbx.WaitFor(1));
    {
        const std::vector<std::string> received = pbx.Received();
        EXPECT_EQ(received[0].rfind("REGISTER sip:127.0.0.1:" + std::to_string(pbx.Port()) + " SIP/2.0\r\n", 0), 0u);
        // The Via header tells the PBX where to send its reply. It must carry the port the socket
        // really got, since the configured 0 could not be answered.
        EXPECT_NE(received[0].find("Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(sipPort)), std::string::npos);
    }
    // State 1 stands for a REGISTER that was sent and has no answer yet; the keep-alive test below
    // shows that 2 is the registered state.
    EXPECT_EQ(control.Parts().Records.PBX_INFO.GetRegisterState(), 1);

    // A second WM_RUNTIME_START (two delay parameters) changes nothing.
    auto* client = control.Parts().Registrations.GetRegisterClient();
    // The start must notice that it already ran. Otherwise the register client would be replaced
    // while sessions may use it, and the seat block list would show its entries twice.
    control.OnRuntimeStart(host_);
    EXPECT_EQ(control.Parts().Registrations.GetRegisterClient(), client);
    EXPECT_EQ(host_.seatBlocks.size(), 1u);
}

// The alarm folder's watch wakes the runner, whose trigger cuts every seat and hands the
// warning to one, which calls the group's station; the station never answers, the seat
// gives the call up and the warning's flag is clear again. With nothing to cut, the seats'
// notice that they handled the cut brings the seat search well before the half second.
TEST_F(RunTimeTest, AnAlarmFileStartsTheWarningThroughTheRunnerAndTheSeat) {
    const std::string alarms = folder_ + "alarm";
    std::filesystem::create_directories(alarms);
    // Written before the control exists, because the creation reads the settings. GroupID=0 is an
    // index, not a group number: the report line and the DeviceGroup row below both call the group
    // 01.
    test::WriteWholeFile(folder_ + "history.ini", "[SNTP]\nActive=0\n[EARTHQUAKE]\nPath=" + alarms +
                                                      "\nActive=1\nGroupID=0\nAlarmFile=" + folder_ + "Music/none.wav\n");
    RunTimeControl& control = CreatedControl();
    control.OnRuntimeStart(host_);
    // A registered station of the group.
    test::RecordingPeer station;
    // The expiry lies far in the future so that the station counts as registered, and its port is
    // that of the recording socket, where the control's messages then arrive.
    Sql("insert into DeviceLists (CustomerNO, UseState, UserInfo, HostInfo, HostPort, RecvAddr, RecvPort, LocalIP, "
        "LocalPort, ETime) values ('5001', 'true', '5001', '127.0.0.1', " + std::to_string(station.Port()) +
        ", '', 0, '127.0.0.1', 0, '2999/12/31 23:59:59')");
    Sql("insert into DeviceGroup (GroupID, CustomerNO) values ('01', '5001')");
    // Creating this file sets off the warning, so it comes last: the station and its group have to
    // be in the database by then.
    test::WriteWholeFile(alarms + "/eew.xml", "<alarm/>");
    ASSERT_TRUE(station.WaitFor(2, 5000));
    const std::vector<std::string> received = station.Received();
    EXPECT_EQ(received[0].rfind("MESSAGE sip:5001@127.0.0.1:", 0), 0u) << received[0];
    EXPECT_EQ(received[1].rfind("INVITE sip:5001@127.0.0.1:", 0), 0u) << received[1];
    // The file is noted in history.ini once it has been handled. The leading line break makes the
    // search match a key at the start of a line and not the tail of a longer name.
    EXPECT_NE(test::ReadFileBytes(folder_ + "history.ini").find("\neew.xml=1"), std::string::npos);
    // The trigger's own figure, from the cut to the hand-over.
    const std::string lines = reports_.Text();
    const std::size_t line = lines.find("Earthquake warning: broadcast to group 01 on seat ");
    ASSERT_NE(line, std::string::npos) << lines;
    const std::size_t after = lines.find(" after ", line);
    ASSERT_NE(after, std::string::npos) << lines.substr(line, 200);
    // Skips the 7 characters of " after " to reach the first digit, and atoll stops at the first
    // character that is not one. The search for " after " began at the warning's own line, so an
    // earlier report cannot supply the number.
    const std::int64_t searchMs = std::atoll(lines.c_str() + after + 7);
    std::cout << "[ figures  ] nothing running: seat handed the warning " << searchMs << " ms after the cut\n";
    // A figure below kCutWaitMs shows that the seats' notice ended the wait. Had the trigger
    // waited for its time limit, the figure would be at least that limit.
    EXPECT_LT(searchMs, EarthquakeTrigger::kCutWaitMs) << "handed over " << searchMs << " ms after the cut";
    EXPECT_TRUE(test::WaitUntil([&] { return !control.GetEarthquakeBroadcasting(); }, 10000));
}

// PbxAt is not called, so the account stays as shipped and is not in use. The interval is still
// handed to the host, but the timer stays off, the client stays idle and no registration begins.
TEST_F(RunTimeTest, TheDefaultIntervalGivesTheReRegistrationTimerAndNoAccountNoRegister) {
    RunTimeControl& control = CreatedControl();
    control.OnRuntimeStart(host_);
    EXPECT_FALSE(host_.registerTimerEnabled);
    EXPECT_EQ(host_.registerTimerMs, 110000);
    EXPECT_EQ(control.Parts().Registrations.GetRegisterClient()->GetUaState(), SipUaState::IDLE);
    EXPECT_EQ(control.Parts().Records.PBX_INFO.GetRegisterState(), 0);
}

TEST_F(RunTimeTest, TheStartupProgramRunsFirstAndALongOneIsLeftRunning) {
    // The script does not exist yet at this point. The creation only stores its path, and the
    // run-time start is what runs it.
    RunTimeControl& control = CreatedControl({folder_ + "start.sh"});
    test::WriteWholeFile(folder_ + "start.sh", "#!/bin/sh\ntouch \"$0.ran\"\n");
    std::filesystem::permissions(folder_ + "start.sh", std::filesystem::perms::owner_all);
    control.OnRuntimeStart(host_);
    // The marker file is there as soon as OnRuntimeStart returns, so a short program is waited
    // for.
    EXPECT_TRUE(std::filesystem::exists(folder_ + "start.sh.ran"));
    // The fixture's Pause records the time and returns at once, so the 500 ms are checked without
    // being spent.
    EXPECT_EQ(pauses_, std::vector<std::int64_t>{500});

    control_.reset();
    pauses_.clear();
    RunTimeOptions options = Options();
    options.StartupProgramLimitMs = 1000;
    control_ = std::make_unique<RunTimeControl>(options);
    host_.Reset();
    // The shell writes its process number and then becomes the sleep through exec, which keeps
    // that number. The kill below therefore ends the sleep itself and leaves no child behind.
    test::WriteWholeFile(folder_ + "long.sh", "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
    std::filesystem::permissions(folder_ + "long.sh", std::filesystem::perms::owner_all);
    ASSERT_EQ(control_->FormCreate(host_, {folder_ + "long.sh"}), CreationEnd::Completed);
    // This control was made without CreatedControl, so its reports have to be attached by hand,
    // before the start writes the line looked for below.
    reports_.Attach(*control_);
    control_->OnRuntimeStart(host_);
    // The start went on while the program still ran (measured by the program itself, so
    // a slow machine or a sanitizer build cannot make it look otherwise), and left it running.
    EXPECT_TRUE(reports_.Contains("The start-up program still runs after 1 s"));
    EXPECT_NE(control_->Parts().Registrations.GetRegisterClient(), nullptr) << "the start went on";
    const pid_t longPid = std::atoi(test::ReadFileBytes(folder_ + "long.sh.pid").c_str());
    // An empty or missing number would read as 0, and kill with 0 signals the whole process group,
    // the test included. That is why this check must stop the test.
    ASSERT_GT(longPid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(longPid, 0), 0) << "still running";
    ::kill(longPid, SIGKILL);

    // A program that cannot be started: no wait beyond the pause.
    control_.reset();
    pauses_.clear();
    host_.Reset();
    ASSERT_EQ(MakeControl().FormCreate(host_, {"/nonexistent/start.sh"}), CreationEnd::Completed);
    control_->OnRuntimeStart(host_);
    EXPECT_EQ(pauses_, std::vector<std::int64_t>{500});
}

// Sends one text on each side of the 2048 byte limit, one with a secret in it, and two that have
// no address or no content. Only two datagrams may arrive, in the order sent, and the traffic
// lines must tell the same story.
TEST_F(RunTimeTest, UdpSendSendsWholeDatagramsUpToTheBufferAndWritesTheTrafficLine) {
    test::RecordingPeer peer;
    RunTimeControl& control = CreatedControl();
    control.Parts().Routing.UdpSend("127.0.0.1", "before the socket", peer.Port());  // no socket yet: nothing
    control.OnRuntimeStart(host_);
    reports_.Clear();

    const std::string full(2048, 'a');
    const std::string tooLong(2049, 'b');
    control.Parts().Routing.UdpSend("127.0.0.1", "Authorization: Digest response=\"secret\"\r\n", peer.Port());
    control.Parts().Routing.UdpSend("127.0.0.1", full, peer.Port());
    control.Parts().Routing.UdpSend("127.0.0.1", tooLong, peer.Port());
    control.Parts().Routing.UdpSend("", "no address", peer.Port());
    control.Parts().Routing.UdpSend("127.0.0.1", "", peer.Port());
    ASSERT_TRUE(peer.WaitFor(2));
    EXPECT_EQ(peer.Received(), (std::vector<std::string>{"Authorization: Digest response=\"secret\"\r\n", full}));
    const std::string lines = reports_.Text();
    // 41 is the length of the text that was really sent: 31 characters up to the equals sign, 8
    // for the quoted secret and 2 for the line end. The line shows eight asterisks instead of the
    // secret, so its own text is longer than Len says.
    const std::string sentLine = " Send To:127.0.0.1:" + std::to_string(peer.Port()) + " Len:41 Data:\n";
    EXPECT_NE(lines.find(sentLine + "Authorization: Digest response=\"********\"\r\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(sentLine + "Authorization: Digest response=\"secret\""), std::string::npos);
    EXPECT_NE(lines.find("Len:2048 Data:"), std::string::npos);
    EXPECT_NE(lines.find("TMainForm::UdpSend"), std::string::npos);
    // A message over the limit is refused whole and reported, not cut to 2048 bytes. An empty
    // address leaves no line at all.
    EXPECT_NE(lines.find("Message of 2049 bytes not sent"), std::string::npos);
    EXPECT_EQ(lines.find("no address"), std::string::npos);
}

TEST_F(RunTimeTest, TheKeepAliveGoesToThePbxOnlyWhileRegistered) {
    test::RecordingPeer pbx;
    RunTimeControl& control = CreatedControl();
    control.OnRuntimeStart(host_);
    // Works on a copy of the account and stores it back, so the address and port of the test
    // socket take effect together.
    PBX_INFO account = control.Parts().Records.PBX_INFO.Get();
    account.ServerIP = "127.0.0.1";
    account.ServerPort = pbx.Port();
    control.Parts().Records.PBX_INFO.SetAccount(account);
    // Only state 2 may send. One datagram for the four calls shows that 0, 1 and 3 stayed silent,
    // and WaitFor's extra 100 ms gives a surplus one time to appear.
    for (std::int32_t state : {0, 1, 3, 2}) {
        control.Parts().Records.PBX_INFO.SetRegisterState(state, "t");
        control.SendPbxKeepAlive();
    }
    ASSERT_TRUE(pbx.WaitFor(1));
    EXPECT_EQ(pbx.Received(), std::vector<std::string>{"  "});
}

TEST_F(RunTimeTest, TheAutomaticLoginGivesThePasswordToTheLoginPage) {
    // The file holds the password in protected form, while the host must receive the plain text,
    // since the login page checks it like a typed one.
    test::WriteWholeFile(folder_ + "history.ini", "[LOGIN]\nUSERID=admin\nAutoLogin=1\nCertificate=" +
                                                      ProtectSecret("secret") + "\n[SNTP]\nActive=0\n");
    CreatedControl().OnRuntimeStart(host_);
    EXPECT_EQ(host_.autoLoginPasswords, std::vector<std::string>{"secret"});

    // Automatic login needs both the switch and a stored password. The first file has the switch
    // without a password, the second the password without the switch, and neither may log in.
    for (const std::string& history : {std::string("[LOGIN]\nAutoLogin=1\n[SNTP]\nActive=0\n"),
                                       "[LOGIN]\nAutoLogin=0\nCertificate=" + ProtectSecret("secret") +
                                           "\n[SNTP]\nActive=0\n"}) {
        control_.reset();
        host_.Reset();
        test::WriteWholeFile(folder_ + "history.ini", history);
        CreatedControl().OnRuntimeStart(host_);
        EXPECT_TRUE(host_.autoLoginPasswords.empty()) << history;
    }
}

TEST_F(RunTimeTest, LoginSetsTheLevelAndWritesTheSystemLog) {
    Sql("insert into SysUserInfo values('op1', 'Operator', '" + test::CheapHash("pw1") + "', 1, 'true', '')");
    // This account has the right password and level 0 but is not in use, so only its UseState can
    // be what refuses it.
    Sql("insert into SysUserInfo values('off', 'Off', '" + test::CheapHash("pw2") + "', 0, 'false', '')");
    RunTimeControl& control = CreatedControl();
    struct Case {
        std::string user;
        std::string password;
        std::string message;
        std::int32_t level;
    };
    // The order matters, since the level carries over from row to row. It stays -1 through the
    // failures, becomes 1 for op1 and then 0 for admin, without a logout in between.
    const std::vector<Case> cases = {
        {"", "x", "Please Enter User ID.", -1},
        {"admin", "", "Please Enter Password.", -1},
        {"admin", "wrong", "Login Failed.Please check your User ID and Password.", -1},
        {"off", "pw2", "Login Failed.Please check your User ID and Password.", -1},
        {"op1", "pw1", "", 1},
        {"admin", "secret", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + "/" + c.password);
        const LoginOutcome outcome = control.Parts().Operator.Login(c.user, c.password);
        EXPECT_EQ(outcome.Message, c.message);
        EXPECT_EQ(outcome.LoggedIn, c.message.empty());
        EXPECT_EQ(control.Parts().Operator.GetUserLevel(), c.level);
    }
    EXPECT_EQ(control.Parts().Operator.GetLoginUserId(), "admin");
    EXPECT_TRUE(IsProtectedSecret(control.Parts().Operator.GetLoginCertificate()));
    EXPECT_EQ(control.Parts().Operator.LoginPageUserId(), "admin");
    // The attempts with an empty field leave no row. A failed login is logged with an empty
    // UserName and the ID that was tried in the text; a successful one carries the user's name.
    EXPECT_EQ(Sql("select UserName || '|' || ContentText from SystemLogs order by rowid"),
              "|Startup program.\n|Login Failed.User ID: admin\n|Login Failed.User ID: off\nop1|Login Successful.\n"
              "admin|Login Successful.");
    control.Parts().Operator.Logout();
    EXPECT_EQ(control.Parts().Operator.GetUserLevel(), -1);
    EXPECT_EQ(control.Parts().Operator.GetLoginUserId(), "");
    // The row still names admin although the login ID is empty afterwards, so Logout has to write
    // it with the name it held before clearing.
    EXPECT_EQ(Sql("select UserName || '|' || ContentText from SystemLogs order by rowid desc limit 1"),
              "admin|Logout Successful.");
}

// Walks through the three conditions in turn: nobody logged in, an operator, and an administrator
// who first declines and then agrees. Returning false keeps the window open.
TEST_F(RunTimeTest, OnlyALoggedInAdministratorWhoConfirmsShutsDown) {
    Sql("insert into SysUserInfo values('op1', 'Operator', '" + test::CheapHash("pw1") + "', 1, 'true', '')");
    RunTimeControl& control = CreatedControl();
    control.OnRuntimeStart(host_);

    EXPECT_FALSE(control.FormCloseQuery(host_));
    EXPECT_EQ(host_.messages.back().Text, "Please Login before you shutdown the program.");
    EXPECT_TRUE(host_.Called("ShowLoginPage"));

    control.Parts().Operator.Login("op1", "pw1");
    EXPECT_FALSE(control.FormCloseQuery(host_));
    EXPECT_EQ(host_.messages.back().Text, "Only Administrators can shutdown the program.");

    control.Parts().Operator.Login("admin", "secret");
    host_.confirmAnswer = false;
    EXPECT_FALSE(control.FormCloseQuery(host_));
    EXPECT_EQ(host_.confirmText, "Unload Orvanta,Are you sure?");
    EXPECT_EQ(host_.confirmCaption, "Orvanta");
    // Declining must leave the program untouched: no log row, the signalling socket still open and
    // no process ended.
    EXPECT_EQ(Sql("select count(*) from SystemLogs where ContentText='Shutdown program.'"), "0");
    EXPECT_NE(control.Parts().Routing.GetSipUdpPort(), 0);
    EXPECT_TRUE(terminated_.empty());

    host_.confirmAnswer = true;
    EXPECT_TRUE(control.FormCloseQuery(host_));
    EXPECT_EQ(Sql("select UserName || '|' || ContentText from SystemLogs order by rowid desc limit 1"),
              "admin|Shutdown program.");
    EXPECT_TRUE(host_.Called("TimersOff"));
    EXPECT_EQ(control.Parts().Routing.GetSipUdpPort(), 0);
    // One pause belongs to the socket's closing and is left out when there is no socket, as the
    // next test shows; both are only recorded here.
    EXPECT_EQ(pauses_, (std::vector<std::int64_t>{1000, 1000}));
    EXPECT_EQ(terminated_, std::vector<std::string>{"orvanta"});
    // The timer threads have ended; their objects stay for the sessions that hold them.
    ASSERT_NE(control.Parts().Timers.GetSipTimerA(), nullptr);
    EXPECT_TRUE(control.Parts().Timers.GetSipTimerA()->Finished());
    EXPECT_TRUE(control.Parts().Timers.GetBillingTimer()->Finished());
}

TEST_F(RunTimeTest, ShuttingDownBeforeTheRunTimeStartSkipsWhatWasNeverMade) {
    // The delay parameter makes the fake host post the start, but nothing delivers it, so this
    // control has no socket, timers or sessions when it is closed.
    RunTimeControl& control = CreatedControl({"5000"});
    control.Parts().Operator.Login("admin", "secret");
    EXPECT_TRUE(control.FormCloseQuery(host_));
    EXPECT_EQ(pauses_, std::vector<std::int64_t>{1000}) << "no pause after a socket that never existed";
    EXPECT_EQ(terminated_, std::vector<std::string>{"orvanta"});
}

// Whatever the status line and the seat display show tells the window once, until it has
// taken the change; writing a value that is already there tells nothing.
TEST_F(RunTimeTest, EveryChangeTheDisplaysShowReachesTheWindowOnceUntilTaken) {
    RunTimeControl& control = CreatedControl();
    control.OnRuntimeStart(host_);
    CallSession& seat = *control.Parts().Seats.Get(2);
    CallRegisterSession& session = *control.Parts().Registrations.GetRegisterSession(7);
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"caller leg", [&] { seat.SetCallerState(SipUaState::CALL_OUT); }},
        {"called leg", [&] { seat.SetCalledState(299, SipUaState::ALERTING); }},
        {"flow", [&] { seat.SetFlow(1200); }},
        {"registration session", [&] { session.SetUaState(SipUaState::REGISTING); }},
        {"earthquake flag", [&] { control.SetEarthquakeBroadcasting(true); }},
        {"language", [&] { control.Parts().Records.LanguageIndex.store(1); }},
        {"PBX state", [&] { control.Parts().Records.PBX_INFO.SetRegisterState(2, "2026/01/02 03:04:05"); }},
        {"last time synchronisation", [&] { control.Parts().Records.SNTP_SETTINGS.SetLastSync("2026/01/02 03:04:05"); }},
    };
    for (const auto& c : cases) {
        // Clears whatever is still pending, so that the count taken next starts from a state where
        // a change is reported.
        control.TakeDisplayChanges();
        const int before = host_.displayChanges.load();
        // The second call comes before the window has taken the first change, and the host must
        // still hear of it only once.
        c.change();
        c.change();
        EXPECT_EQ(host_.displayChanges.load(), before + 1) << c.what;
        EXPECT_TRUE(control.TakeDisplayChanges()) << c.what;
        // The value is already there and nothing is pending now, so this call separates
        // "unchanged" from "not yet taken".
        c.change();
        EXPECT_FALSE(control.TakeDisplayChanges()) << c.what << ": the same value again";
    }
    // Takes back the states that no real call stands behind before the fixture ends the control,
    // so its shutdown finds the seat and the session idle.
    seat.SetCallerState(SipUaState::IDLE);
    seat.SetCalledState(299, SipUaState::IDLE);
    seat.SetFlow(0);
    session.SetUaState(SipUaState::IDLE);
    control.SetEarthquakeBroadcasting(false);
}

// The call detector rests while no caller is connected; a caller that connects is watched
// and cut once its RTP has stopped for longer than the time-out.
TEST_F(RunTimeTest, TheCallDetectorWatchesACallerFromItsConnection) {
    // Both clock objects are declared before the control is made. The test moves the time by hand,
    // so the three-minute time-out passes at once.
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    RunTimeControl& control = CreatedControl();
    control.OnRuntimeStart(host_);
    CallSession& seat = *control.Parts().Seats.Get(1);
    platform::SleepMs(1500);  // the detector's first tick found nobody to watch
    EXPECT_FALSE(control.Parts().Seats.AnyCallerConnected());
    // The time of the last RTP packet is set before the state. In the other order the detector
    // could see a connected caller with an old time and cut it before the test moves the clock.
    seat.CallerUaDialog().SetLastRtpTime(control.Parts().Records.Clock->GetSeconds());
    seat.SetCallerState(SipUaState::CONNECTED);
    EXPECT_TRUE(control.Parts().Seats.AnyCallerConnected());
    // With the shipped time-out of 180 s this moves the clock by 182 s, so the silence is clearly
    // longer than the limit and not just equal to it.
    clock.AdvanceMs((control.Parts().Records.MiscInfo.GetRtpTimeout() + 2) * 1000LL);
    // The seat takes the detector's CallDisconnectEvent and leaves CONNECTED.
    EXPECT_TRUE(test::WaitUntil([&] { return seat.GetCallerState() != SipUaState::CONNECTED; }, 5000));
    // Its threads read the clock: they end before it does.
    control_.reset();
}

TEST_F(RunTimeTest, AStopSignalStopsWithoutQuestionsOrPauses) {
    RunTimeControl& control = CreatedControl();
    control.OnRuntimeStart(host_);
    // With false as the second argument the stop leaves out the pauses and the ending by process
    // name that a confirmed shutdown has, but it still closes the socket.
    control.StopRunTime(host_, false);
    EXPECT_EQ(control.Parts().Routing.GetSipUdpPort(), 0);
    EXPECT_TRUE(pauses_.empty());
    EXPECT_TRUE(host_.messages.empty());
    EXPECT_TRUE(terminated_.empty());
}

// A station that never answers the stop's BYE holds the stop 2 s, not until its leg gives
// up (4 s); the BYE (and its repeat) leave before the socket closes.
TEST_F(RunTimeTest, AStopWaitsAtMostTwoSecondsForAStationThatNeverAnswersItsBye) {
    RunTimeControl& control = CreatedControl();
    control.OnRuntimeStart(host_);
    test::RecordingPeer station;
    CallSession& seat = *control.Parts().Seats.Get(3);
    // The seat's own set-up clears its legs: the call is made up after it.
    ASSERT_TRUE(test::WaitUntil([&] { return seat.IsSetUp(); }, 5000));
    // Fills in by hand what a BYE needs: the call's identity, the local tag, and the address and
    // port it goes to.
    SipUaDialogState& leg = seat.CalledUaDialog(7);
    leg.SetCallId("stop-wait@127.0.0.1");
    leg.SetLocalTag("seat3");
    leg.SetRemoteSipIp("127.0.0.1");
    leg.SetRemoteSipPort(static_cast<std::uint16_t>(station.Port()));
    // Set last, so that the leg counts as connected only once its dialog data is complete.
    seat.SetCalledState(7, SipUaState::CONNECTED);

    const auto start = std::chrono::steady_clock::now();
    control.StopRunTime(host_, false);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The result is not used; the call only gives datagrams still under way time to be recorded
    // before they are counted.
    station.WaitFor(2, 500);
    std::size_t byes = 0;
    for (const std::string& text : station.Received()) byes += text.rfind("BYE ", 0) == 0 ? 1 : 0;
    std::printf("[ figures  ] stop with an unanswered BYE: %lld ms, %zu BYE sent\n", static_cast<long long>(tookMs), byes);
    EXPECT_GE(tookMs, RunTimeControl::kStopAnswerWaitMs);
    // The limit lies between the 2 s the stop may wait and the 4 s after which the leg itself
    // gives up, so it tells which of the two ended the stop.
    EXPECT_LT(tookMs, 3500) << "the stop took " << tookMs << " ms";
    EXPECT_GE(byes, 2u) << "the BYE at once and its repeat 1 s later; got " << byes;
    // The leg is still waiting for its answer, which shows that the stop did not wait for it to
    // finish.
    EXPECT_EQ(seat.GetCalledState(7), SipUaState::DISCONNECTING);
    EXPECT_EQ(control.Parts().Routing.GetSipUdpPort(), 0);
    // Nothing is handed a seat any more.
    EXPECT_EQ(control.Parts().Seats.FindIdleHandleForPlanBroadcast("01"), -1);
}

}  // namespace
}  // namespace orvanta
