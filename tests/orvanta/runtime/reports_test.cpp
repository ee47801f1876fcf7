/*
 * Runs the four kinds of report (errors, events, SIP messages, warnings) against a temporary Logs
 * folder, a clock set by hand and captured system outputs. A report reads its settings record for
 * each line and passes the line to the sinks that are on: dated file, system log, debugger and
 * UDP. The tests cover file naming, size limits, the exact bytes of each sink, what is said when a
 * sink fails, and lines coming from several threads. The settings record has to outlive the report
 * that points to it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "orvanta/runtime/reports.h"
#include "platform/clock.h"
#include "platform/system_log.h"
#include "support/free_ports.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

// One captured system-log entry. The text is copied because the sink receives only a view of it.
struct SystemEvent {
    platform::EventLogType type;
    std::uint16_t category;
    std::string text;
};

// Captures the system log and the debugger output for the life of the fixture.
class ReportsTest : public ::testing::Test {
protected:
    // The local time is fixed at 7 March 2026, 09:30, from which the expected folder and file
    // names in the tests follow. Only Logs itself is made here, since the reports create the dated
    // folders inside it but not Logs.
    ReportsTest() : useClock_(clock_) {
        platform::LocalDateTime t;
        t.year = 2026;
        t.month = 3;
        t.day = 7;
        t.hour = 9;
        t.minute = 30;
        clock_.SetLocal(t);
        fs::create_directory(dir_ / "Logs");
        platform::SetSystemEventSinkForTesting(&EventSink, this);
        platform::SetDebugOutputSinkForTesting(&DebugSink, this);
    }
    // The sinks hold a pointer to this fixture, so they are taken away before its members are
    // destroyed.
    ~ReportsTest() override {
        platform::SetSystemEventSinkForTesting(nullptr, nullptr);
        platform::SetDebugOutputSinkForTesting(nullptr, nullptr);
    }

    // The sink is a plain function, so the fixture arrives through the pointer given at
    // registration. The lock is there because reports may write from several threads.
    static bool EventSink(platform::EventLogType type, std::uint16_t category, std::string_view text, void* self) {
        auto* test = static_cast<ReportsTest*>(self);
        std::lock_guard lock(test->mutex_);
        test->events_.push_back({type, category, std::string(text)});
        return true;
    }
    static void DebugSink(std::string_view text, void* self) {
        auto* test = static_cast<ReportsTest*>(self);
        std::lock_guard lock(test->mutex_);
        test->debug_.emplace_back(text);
    }

    // The console's settings: files on, every other sink off.
    template <class Info>
    void ConsoleSettings(Info& info, bool writeFile = true) {
        // A template, so that each of the four settings types can be passed as it is.
        info.SetFolder(dir_ / "Logs");
        info.SetWriteFile(writeFile);
        info.SetEventLog(false);
        info.SetDebugOutput(false);
        info.SetSendRemote(false);
        info.SetRemoteHost("");
        info.SetRemotePort(12);
        info.SetLocalPort(0);
        info.SetHourlyFiles(false);
    }

    std::string Logs(const std::string& rest) const { return dir_ / ("Logs/" + rest); }

    // The order of these members matters: useClock_ refers to clock_, so clock_ must be built
    // before it and destroyed after it.
    platform::ManualClock clock_;
    platform::ScopedClockOverride useClock_;
    testsupport::TempDir dir_;
    std::mutex mutex_;
    std::vector<SystemEvent> events_;
    std::vector<std::string> debug_;
};

TEST_F(ReportsTest, ConsoleSettingsWriteThreeDatedFilesAndNoWarnings) {
    ReportErrorInfo errorInfo;
    ReportEventInfo eventInfo;
    ReportIpMsgInfo ipInfo;
    ReportWarningInfo warningInfo;
    ConsoleSettings(errorInfo);
    ConsoleSettings(eventInfo);
    ConsoleSettings(ipInfo);
    ConsoleSettings(warningInfo, false);
    ReportErrorThread errors;
    ReportEventThread eventsReport;
    ReportIpMsgThread ip;
    ReportWarningThread warnings;
    // The report keeps the pointer, so later changes to the record take effect without another
    // SetInfo, as the SetWriteFile calls below rely on.
    errors.SetInfo(&errorInfo);
    eventsReport.SetInfo(&eventInfo);
    ip.SetInfo(&ipInfo);
    warnings.SetInfo(&warningInfo);

    errors.ReportErrorThreadSafe("2026/3/7 09:30:00", "CallSession::SendInvite", 12, "boom");
    eventsReport.ReportEventThreadSafe("09:30:00.123", "Seat:0001 Flow:0000 Msg:ok\n");
    ip.ReportIpMsgThreadSafe("INVITE sip:1@127.0.0.1 SIP/2.0\r\nCall-ID: x\r\n\r\n");
    // An empty message writes nothing, not even a line end; the file compared below holds the
    // INVITE alone.
    ip.ReportIpMsgThreadSafe("");
    warnings.ReportWarningThreadSafe("t", "f", 1, "w");

    EXPECT_EQ(testsupport::ReadFileBytes(Logs("202603/Err_20260307.log")),
              "2026/3/7 09:30:00 fn:CallSession::SendInvite LN:12 boom\r\n");
    EXPECT_EQ(testsupport::ReadFileBytes(Logs("202603/Evn_20260307.log")),
              "09:30:00.123 Seat:0001 Flow:0000 Msg:ok\r\n")
        << "a line that ends in LF gets no second one";
    EXPECT_EQ(testsupport::ReadFileBytes(Logs("202603/IP_20260307.log")),
              "INVITE sip:1@127.0.0.1 SIP/2.0\r\r\nCall-ID: x\r\r\n\r\r\n")
        << "each LF is stored as CR LF, so CR LF becomes CR CR LF";
    EXPECT_FALSE(fs::exists(Logs("202603/Wrn_20260307.log")));
    // Exactly three entries, so the switched-off warning report has left no file under another
    // name either.
    EXPECT_EQ(std::distance(fs::directory_iterator(Logs("202603")), fs::directory_iterator()), 3);
    // Addresses, accounts and SIP traffic: readable by owner and group only.
    for (const char* name : {"202603/Err_20260307.log", "202603/Evn_20260307.log", "202603/IP_20260307.log"}) {
        EXPECT_EQ(fs::status(Logs(name)).permissions() & fs::perms::others_all, fs::perms::none) << name;
    }
    EXPECT_EQ(fs::status(Logs("202603")).permissions() & fs::perms::others_all, fs::perms::none);
    EXPECT_TRUE(ip.Writes());
    ipInfo.SetWriteFile(false);
    EXPECT_FALSE(ip.Writes()) << "no sink: callers skip building the line";
    ipInfo.SetWriteFile(true);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(debug_.empty());

    // The day changes: the next line goes to a new file, the month to a new folder.
    clock_.AdvanceMs(25LL * 24 * 3600 * 1000);
    // 25 days after 7 March is 1 April, which changes both the folder and the file name while the
    // same report object goes on.
    errors.ReportErrorThreadSafe("t", "f", 2, "april");
    EXPECT_TRUE(fs::exists(Logs("202604/Err_20260401.log")));

    // The check box turns the file sink off for the next line.
    errorInfo.SetWriteFile(false);
    errors.ReportErrorThreadSafe("t", "f", 3, "not written");
    // The April file still holds only its first line, so the switch worked without a new report
    // object.
    EXPECT_EQ(testsupport::ReadFileBytes(Logs("202604/Err_20260401.log")), "t fn:f LN:2 april\r\n");
}

TEST_F(ReportsTest, WithoutTheLogsFolderNothingIsWrittenAndNothingSaid) {
    // A missing Logs folder acts as a silent off switch: it is not created again, and neither the
    // system log nor the debugger hears of the lost line.
    fs::remove(dir_ / "Logs");
    ReportErrorInfo info;
    ConsoleSettings(info);
    ReportErrorThread errors;
    errors.SetInfo(&info);
    errors.ReportErrorThreadSafe("t", "f", 1, "lost");
    EXPECT_FALSE(fs::exists(dir_ / "Logs"));
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(debug_.empty());
}

TEST_F(ReportsTest, FileNameLayouts) {
    ReportErrorInfo info;
    ConsoleSettings(info);
    ReportErrorThread errors;
    EXPECT_EQ(errors.GetFileName(), "") << "no settings record, no file";
    errors.SetInfo(&info);
    // Modes 1 to 4 mean year, year and month, month and day, and full date, for the folder and for
    // the file name alike. A folder mode outside that range gives no dated folder, and a file mode
    // outside it gives no date. The hourly setting adds H and the hour whatever the date mode is,
    // so 09:30 gives H09.
    const struct {
        int folderMode;
        int fileDateMode;
        bool hourly;
        const char* expected;
    } cases[] = {
        {2, 4, false, "202603/Err_20260307.log"},
        {1, 2, false, "2026/Err_202603.log"},
        {3, 3, false, "0307/Err_0307.log"},
        {4, 1, false, "20260307/Err_2026.log"},
        {0, 4, false, "Err_20260307.log"},
        {5, 4, false, "Err_20260307.log"},
        {-1, 0, false, "Err_.log"},
        {2, 4, true, "202603/Err_20260307H09.log"},
        {0, 7, true, "Err_H09.log"},
    };
    for (const auto& c : cases) {
        info.SetLayoutForTesting(c.folderMode, c.fileDateMode, 0);
        info.SetHourlyFiles(c.hourly);
        EXPECT_EQ(errors.GetFileName(), Logs(c.expected)) << c.expected;
    }
}

TEST_F(ReportsTest, NumberedFilesBySize) {
    ReportErrorInfo info;
    ConsoleSettings(info);
    // The third argument turns on numbered files, which adds S00, S01 and so on to the name.
    info.SetLayoutForTesting(0, 4, 1);
    ReportErrorThread errors;
    errors.SetInfo(&info);
    const std::string s00 = Logs("Err_20260307S00.log");
    EXPECT_EQ(errors.GetFileName(), s00);
    std::ofstream(s00).close();
    // One byte under the limit of 1,000,000, so S00 still counts as having room. The size is
    // checked before a line is written, not against the line's own length, so the file may end up
    // slightly over the limit.
    fs::resize_file(s00, 999'999);
    errors.ReportErrorThreadSafe("t", "f", 1, "over the limit");
    EXPECT_GT(fs::file_size(s00), 1'000'000u) << "the line that passes the limit still goes into the file";
    EXPECT_EQ(errors.GetFileName(), Logs("Err_20260307S01.log"));
    // The lowest number with room is taken, not the one after the newest file, so lines can go to
    // S00 after S01 was chosen.
    fs::remove(s00);
    EXPECT_EQ(errors.GetFileName(), s00) << "a deleted file is taken again";

    // Fills S00 to S98 to exactly 1,000,000 bytes, which already counts as full. No S99 follows.
    for (int i = 0; i <= 98; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Err_20260307S%02d.log", i);
        const std::string path = Logs(name);
        std::ofstream(path).close();
        fs::resize_file(path, 1'000'000);  // sparse: no real megabytes written
    }
    EXPECT_EQ(errors.GetFileName(), Logs("Err_20260307S98.log")) << "with every file full, the last keeps growing";
}

// Every kind's file of a day takes at most the daily limit: then one line says so, the
// rest of the day is dropped (also after a restart), room made by emptying the file is
// used again, and the next day starts afresh.
TEST_F(ReportsTest, ADaysLogFileStopsAtItsLimitWithOneLineAndTheNextDayStartsAfresh) {
    EXPECT_EQ(ReportIpMsgInfo().GetDailyLimitBytes(), 100'000'000) << "the documented limit";
    ReportErrorInfo errorInfo;
    ReportEventInfo eventInfo;
    ReportIpMsgInfo ipInfo;
    ReportWarningInfo warningInfo;
    const std::string line(98, 'x');  // 100 bytes with its CR LF
    const std::string note =
        "2026/3/7 09:30:00 This log file has reached its limit of 1000 bytes for the day: the day's further lines "
        "are dropped.\r\n";
    // Lets one test body drive all four kinds: Make builds a report, and Write casts it back to
    // its own type, so both entries of a row must name the same class. The payload is shortened by
    // the length of the prefix each kind adds: "t fn:f LN:1 " takes 12 characters, "t " takes 2,
    // and a SIP message has none. Each line is then 98 characters, or 100 bytes with its line end.
    const struct {
        ReportInfo* Info;
        const char* File;
        std::function<std::unique_ptr<ReportThread>()> Make;
        std::function<void(ReportThread&)> Write;
    } kinds[] = {
        {&errorInfo, "Err_", [] { return std::make_unique<ReportErrorThread>(); },
         [&](ReportThread& t) { static_cast<ReportErrorThread&>(t).ReportErrorThreadSafe("t", "f", 1, line.substr(12)); }},
        {&eventInfo, "Evn_", [] { return std::make_unique<ReportEventThread>(); },
         [&](ReportThread& t) { static_cast<ReportEventThread&>(t).ReportEventThreadSafe("t", line.substr(2)); }},
        {&ipInfo, "IP_", [] { return std::make_unique<ReportIpMsgThread>(); },
         [&](ReportThread& t) { static_cast<ReportIpMsgThread&>(t).ReportIpMsgThreadSafe(line); }},
        {&warningInfo, "Wrn_", [] { return std::make_unique<ReportWarningThread>(); },
         [&](ReportThread& t) { static_cast<ReportWarningThread&>(t).ReportWarningThreadSafe("t", "f", 1, line.substr(12)); }},
    };
    const platform::LocalDateTime start = clock_.LocalNow();
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.File);
        // The previous kind left the clock a day later, so it is set back before this kind starts.
        clock_.SetLocal(start);
        ConsoleSettings(*kind.Info);
        kind.Info->SetDailyLimitBytes(1000);
        const std::string file = Logs(std::string("202603/") + kind.File + "20260307.log");
        {
            std::unique_ptr<ReportThread> report = kind.Make();
            report->SetInfo(kind.Info);
            // With 100 bytes a line, ten lines fill the 1000 bytes. The eleventh is replaced by
            // the note, and the other fourteen vanish without a word.
            for (int i = 0; i < 25; ++i) kind.Write(*report);
        }
        const std::string written = testsupport::ReadFileBytes(file);
        // The note itself does not count against the limit, so the file ends at 1000 bytes plus
        // the note's length.
        ASSERT_EQ(written.size(), 1000 + note.size()) << "got " << written.size() << " bytes";
        EXPECT_EQ(written.substr(1000), note);
        // A new object remembers nothing of the note, so it can only tell from the file that the
        // day is already full.
        std::unique_ptr<ReportThread> restarted = kind.Make();
        restarted->SetInfo(kind.Info);
        kind.Write(*restarted);
        EXPECT_EQ(fs::file_size(file), written.size()) << "the full day stays full after a restart, said once";
        // The limit follows the file's actual size, so the same report object writes again once
        // the file is emptied.
        fs::resize_file(file, 0);
        kind.Write(*restarted);
        EXPECT_EQ(fs::file_size(file), 100u) << "an emptied file takes lines again";
        clock_.AdvanceMs(24 * 3600 * 1000);
        kind.Write(*restarted);
        EXPECT_EQ(fs::file_size(Logs(std::string("202603/") + kind.File + "20260308.log")), 100u) << "the next day";
    }
}

TEST_F(ReportsTest, OwnFailuresGoToTheSystemLogAndTheOtherSinksStillRun) {
    // A plain file with the folder's name makes creating the folder fail, whatever rights the test
    // runs with.
    std::ofstream(Logs("202603")).close();  // a file where the dated folder belongs
    ReportErrorInfo info;
    ConsoleSettings(info);
    info.SetDebugOutput(true);
    info.SetEventLog(true);
    ReportErrorThread errors;
    errors.SetInfo(&info);
    errors.ReportErrorThreadSafe("t", "f", 7, "line");

    // The folder is named with the system's reason; no file is opened in its place.
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].category, 700);
    EXPECT_NE(events_[0].text.find(" fn:ReportErrorThread::GetFileName LN:"), std::string::npos);
    EXPECT_NE(events_[0].text.find("failed to create directory " + Logs("202603/") + ": Not a directory"),
              std::string::npos)
        << events_[0].text;
    EXPECT_EQ(events_[1].category, 100) << "the event-log sink still runs";
    EXPECT_EQ(events_[1].type, platform::EventLogType::Error);
    // The system log gets the line with its LF, while the debugger gets it without.
    EXPECT_EQ(events_[1].text, "t fn:f LN:7 line\n");
    // A debug trace of the own failure, then the line itself without a trailing LF.
    ASSERT_EQ(debug_.size(), 2u);
    EXPECT_NE(debug_[0].find("failed to create directory"), std::string::npos);
    EXPECT_EQ(debug_[1], "t fn:f LN:7 line");
}

TEST_F(ReportsTest, ALogFileThatCannotBeWrittenIsSaidAtMostOnceAMinuteWithItsPathAndCause) {
    const std::string file = Logs("202603/Err_20260307.log");
    fs::create_directories(file);  // a folder where the file belongs: every open fails
    ReportErrorInfo info;
    ConsoleSettings(info);
    ReportErrorThread errors;
    errors.SetInfo(&info);
    // A line a second for 150 s of the test's clock.
    for (int i = 0; i < 150; ++i) {
        errors.ReportErrorThreadSafe("t", "f", i, "line");
        clock_.AdvanceMs(1000);
    }
    ASSERT_EQ(events_.size(), 3u) << "got " << events_.size() << " system-log lines for 150 failing lines in 150 s";
    for (const SystemEvent& event : events_) {
        EXPECT_EQ(event.category, 701);
        EXPECT_NE(event.text.find("fn:ReportErrorThread::WriteErrorToFile"), std::string::npos);
        EXPECT_NE(event.text.find("Couldn't open file. " + file + ": Is a directory"), std::string::npos) << event.text;
    }
    // The second entry comes at second 60 and counts the 60 lines lost in between, so the losses
    // stay visible although most failures are not logged one by one.
    EXPECT_NE(events_[1].text.find("(60 lines not written since the last report)"), std::string::npos)
        << events_[1].text;

    // Once the file can be written the lines reach it, and nothing more is said.
    fs::remove(file);
    errors.ReportErrorThreadSafe("t", "f", 1, "written");
    EXPECT_EQ(testsupport::ReadFileBytes(file), "t fn:f LN:1 written\r\n");
    EXPECT_EQ(events_.size(), 3u);
}

TEST_F(ReportsTest, DebugAndEventLogSinks) {
    ReportEventInfo info;
    info.SetDebugOutput(true);
    info.SetEventLog(true);
    ReportEventThread report;
    report.SetInfo(&info);
    report.ReportEventThreadSafe("", "");  // the line is one blank: too short for the debugger
    report.ReportEventThreadSafe("09:00:00.000", "ends in LF\n");
    ASSERT_EQ(debug_.size(), 1u);
    EXPECT_EQ(debug_[0], "09:00:00.000 ends in LF");
    // Both lines reach the system log, even the blank one that the debugger did not get.
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1].text, "09:00:00.000 ends in LF\n");
    EXPECT_EQ(events_[1].type, platform::EventLogType::Information);
}

// Receives datagrams on the loopback address. The port is left at zero when binding, so the system
// picks a free one, and getsockname then tells which. The object owns the socket and closes it at
// the end of its life.
class UdpListener {
public:
    UdpListener() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Receiving gives up after two seconds, so a datagram that never comes yields "<nothing>"
        // and a failed comparison instead of a test that hangs.
        timeval tv{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpListener() { ::close(fd_); }
    int port() const { return port_; }
    std::string Receive(int* sourcePort = nullptr) {
        char buf[4096];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (sourcePort != nullptr) *sourcePort = ntohs(from.sin_port);
        return n < 0 ? std::string("<nothing>") : std::string(buf, static_cast<std::size_t>(n));
    }

private:
    int fd_;
    int port_ = 0;
};

TEST_F(ReportsTest, RemoteDatagramsCarryTheLineWithOneLf) {
    UdpListener listener;
    UdpListener busy;  // holds a port so that binding to it fails
    ReportIpMsgInfo info;
    info.SetSendRemote(true);
    info.SetRemoteHost("127.0.0.1");
    info.SetRemotePort(listener.port());
    info.SetLocalPort(0);
    ReportIpMsgThread report;
    report.SetInfo(&info);

    report.ReportIpMsgThreadSafe("REGISTER sip:127.0.0.1 SIP/2.0\r\n\r\n");
    EXPECT_EQ(listener.Receive(), "REGISTER sip:127.0.0.1 SIP/2.0\r\n\r\n") << "the bytes go unchanged";
    // A LF is added only where the line has none; the message before already ended in one and was
    // sent as it was.
    report.ReportIpMsgThreadSafe("no newline");
    EXPECT_EQ(listener.Receive(), "no newline\n");

    // The listener still holds this port, so the report cannot bind to it. The failure goes to the
    // system log under category 999 with the name of the sending method.
    info.SetLocalPort(busy.port());
    report.ReportIpMsgThreadSafe("cannot bind");
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].category, 999);
    EXPECT_NE(events_[0].text.find("fn:ReportIpMsgThread::SendIpMsgToRemoteServer"), std::string::npos);
}

TEST(ReportInfo, PortsOutsideTheirRangeAreIgnored) {
    ReportWarningInfo info;
    EXPECT_EQ(info.GetPrefix(), "Wrn_");
    EXPECT_EQ(info.GetLocalPort(), 6);
    EXPECT_EQ(info.GetRemotePort(), 12);
    // A value outside the range is dropped and the earlier one stays, rather than being cut to 16
    // bits: 70000 would otherwise turn into 4464. 65535 is the highest value accepted.
    info.SetRemotePort(70000);
    info.SetLocalPort(-1);
    EXPECT_EQ(info.GetRemotePort(), 12);
    EXPECT_EQ(info.GetLocalPort(), 6);
    info.SetRemotePort(65535);
    EXPECT_EQ(info.GetRemotePort(), 65535);
}

TEST_F(ReportsTest, LinesOfManyThreadsNeverMix) {
    ReportErrorInfo info;
    ConsoleSettings(info);
    ReportErrorThread errors;
    errors.SetInfo(&info);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    const std::string payload(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                // Thread 0 uses the NonThreadSafe method on purpose: its lines must stay whole too
                // while seven other threads write to the same file.
                if (t == 0) errors.ReportErrorNonThreadSafe("time", "T" + std::to_string(t), i, payload);
                else errors.ReportErrorThreadSafe("time", "T" + std::to_string(t), i, payload);
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::string bytes = testsupport::ReadFileBytes(Logs("202603/Err_20260307.log"));
    std::size_t lines = 0;
    std::size_t start = 0;
    // Cuts the file at each CR LF and requires every piece to begin with the fixed prefix and end
    // with the full payload. Two lines run into each other would break one of these checks, and a
    // lost line shows in the count of 8 * 200 = 1600.
    while (start < bytes.size()) {
        const auto end = bytes.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = bytes.substr(start, end - start);
        ASSERT_EQ(line.rfind("time fn:T", 0), 0u) << line;
        ASSERT_EQ(line.substr(line.size() - payload.size()), payload) << line;
        ++lines;
        start = end + 2;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(ReportsTest, ThePostedQueueIsWrittenByTheThread) {
    ReportEventInfo info;
    ConsoleSettings(info);
    ReportEventThread report;
    report.SetInfo(&info);
    // PostLine only queues the text; the report's own thread, started here, writes it. The line is
    // stored as posted, with no time in front.
    report.Start();
    report.PostLine("queued line");
    const std::string path = Logs("202603/Evn_20260307.log");
    // The file appears before its line is in it.
    testsupport::WaitUntil([&] { return fs::exists(path) && testsupport::ReadFileBytes(path) == "queued line\r\n"; }, 5000);
    // Compared again after the wait, so that a time-out of five seconds fails with the bytes
    // actually found.
    EXPECT_EQ(testsupport::ReadFileBytes(path), "queued line\r\n");
}

}  // namespace
}  // namespace orvanta
