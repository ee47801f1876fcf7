// The four reports (errors, events, warnings, SIP traffic): a settings record and a
// report thread each. Any thread writes a line through an entry point; the line goes at
// once, on the caller's thread and under the kind's lock, to the dated log file, the
// remote log host, the system log and the debugger output, as the record switches them.
// A log file that cannot be written (a full disk, a folder that cannot be made) is said in
// the system log with its path and the system's reason at most once a minute per kind,
// with the count of lines it cost since the last time: a disk that fills up must not
// fill the system log as well. A day's log file of one kind takes at most the kind's daily
// limit (100 MB): the line that would pass it is replaced by one that says the day's
// further lines are dropped, so no flood of traffic can fill the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/system_log.h"
#include "platform/thread.h"
#include "platform/udp_sender.h"

namespace orvanta {

// Settings of one report kind. Read by every reporting thread while the window thread
// may flip WriteFile, so every field is safe to read concurrently.
class ReportInfo {
public:
    virtual ~ReportInfo() = default;

    std::int32_t GetFolderMode() const { return FolderMode.load(); }
    std::string GetPrefix() const { return Prefix; }
    std::int32_t GetFileDateMode() const { return FileDateMode.load(); }
    std::int32_t GetMaxFileSizeMB() const { return MaxFileSizeMB.load(); }
    bool GetHourlyFiles() const { return HourlyFiles.load(); }
    std::string GetFolder() const;
    bool GetWriteFile() const { return WriteFile.load(); }
    std::string GetRemoteHost() const;
    std::int32_t GetRemotePort() const { return RemotePort.load(); }
    std::int32_t GetLocalPort() const { return LocalPort.load(); }
    bool GetSendRemote() const { return SendRemote.load(); }
    bool GetEventLog() const { return EventLog.load(); }
    bool GetDebugOutput() const { return DebugOutput.load(); }
    // The most one day's file (all its numbered parts) may take, in bytes; 0: no limit.
    static constexpr std::int64_t kDailyLimitBytes = 100000000;
    std::int64_t GetDailyLimitBytes() const { return DailyLimitBytes.load(); }

    void SetHourlyFiles(bool value) { HourlyFiles.store(value); }
    void SetFolder(const std::string& value);
    void SetWriteFile(bool value) { WriteFile.store(value); }
    void SetRemoteHost(const std::string& value);
    // Values outside 0..65535 are ignored.
    void SetRemotePort(std::int32_t value);
    void SetLocalPort(std::int32_t value);
    void SetSendRemote(bool value) { SendRemote.store(value); }
    void SetEventLog(bool value) { EventLog.store(value); }
    void SetDebugOutput(bool value) { DebugOutput.store(value); }
    void SetDailyLimitBytes(std::int64_t value) { DailyLimitBytes.store(value); }

    // The file layout is fixed for the running program; tests reach the other layouts.
    void SetLayoutForTesting(std::int32_t folderMode, std::int32_t fileDateMode, std::int32_t maxFileSizeMB);

protected:
    ReportInfo(const char* prefix, std::int32_t localPort) : Prefix(prefix), LocalPort(localPort) {}

private:
    mutable std::mutex mutex_;
    std::atomic<std::int32_t> FolderMode{2};
    const std::string Prefix;
    std::atomic<std::int32_t> FileDateMode{4};
    std::atomic<std::int32_t> MaxFileSizeMB{0};
    std::atomic<bool> HourlyFiles{false};
    std::string Folder;
    std::atomic<bool> WriteFile{false};
    std::string RemoteHost;
    std::atomic<std::int32_t> RemotePort{12};
    std::atomic<std::int32_t> LocalPort;
    std::atomic<bool> SendRemote{false};
    std::atomic<bool> EventLog{false};
    std::atomic<bool> DebugOutput{false};
    std::atomic<std::int64_t> DailyLimitBytes{kDailyLimitBytes};
};

class ReportErrorInfo final : public ReportInfo {
public:
    ReportErrorInfo() : ReportInfo("Err_", 4) {}
};
class ReportEventInfo final : public ReportInfo {
public:
    ReportEventInfo() : ReportInfo("Evn_", 8) {}
};
class ReportIpMsgInfo final : public ReportInfo {
public:
    ReportIpMsgInfo() : ReportInfo("IP_", 10) {}
};
class ReportWarningInfo final : public ReportInfo {
public:
    ReportWarningInfo() : ReportInfo("Wrn_", 6) {}
};

// The common design of the four report threads. The names each kind reports its own
// failures under come from Names.
class ReportThread : public platform::Thread {
public:
    struct Names {
        const char* ClassName;   // "ReportErrorThread"
        const char* FileSink;    // "WriteErrorToFile"
        const char* RemoteSink;  // "SendErrorToRemoteServer"
        const char* EventSink;   // "SendErrorToSystemEventLog"
        platform::EventLogType EventType;
    };

    ~ReportThread() override;

    // Written by the creator before Start; while it is null nothing is written.
    void SetInfo(const ReportInfo* info) { Info.store(info); }
    const ReportInfo* GetInfo() const { return Info.load(); }

    // Path of the log file for the current moment; empty when no file is to be written,
    // the dated folder alone (ending in '/') when that folder cannot be made.
    std::string GetFileName();
    // How often at most a failing log file is said in the system log.
    static constexpr std::int64_t kFileFailureReportMs = 60000;
    // Whether a line would go anywhere now: callers that build costly lines (every SIP
    // datagram) skip the work when it would not.
    bool Writes() const;

    // Queues a line for the thread's own loop. Nothing in the program posts lines; the
    // entry points write at once.
    void PostLine(std::string line);

protected:
    explicit ReportThread(const Names& names) : names_(names) {}
    // Ends the loop and waits for it. Each final class calls it from its own destructor,
    // so the thread never runs while the object is being taken apart.
    void StopThread();

    // Writes one whole line under the lock; `entryPoint` names the caller in traces.
    void WriteLine(std::string_view line, const char* entryPoint);

    void Execute() override;

private:
    // The path for the current moment and, in `dayStem`, the day's file without its
    // number and ".log" (the key of the daily limit).
    std::string FilePath(std::string* dayStem);
    // Whether `bytes` (a line as stored) may go to the day's file; at the limit, `bytes`
    // becomes the one line that says so (true), and later lines of the day are refused.
    bool FitsTheDay(const ReportInfo& info, const std::string& dayStem, std::string& bytes);
    void WriteToSinks(std::string_view line);
    void WriteToFile(std::string_view line);
    void SendToRemoteServer(std::string_view line);
    void SendToSystemEventLog(std::string_view line);
    void SendToDebugOutput(std::string_view line);
    void SendMessageToSysLog(const std::string& timeText, const std::string& functionName, std::int32_t lineNumber,
                             const std::string& message, std::uint16_t category);
    // Own-failure report and a debug trace of the same message.
    void ReportOwnFailure(const char* operation, std::int32_t lineNumber, const std::string& message,
                          std::uint16_t category);
    // The same for a line the file sink could not write, at most once every
    // kFileFailureReportMs (DefaultClock's monotonic time); the lines in between are counted.
    void ReportFileFailure(const char* operation, std::int32_t lineNumber, const std::string& message,
                           std::uint16_t category);
    std::string FunctionName(const char* operation) const;

    const Names names_;
    std::mutex Lock;
    std::deque<std::string> Queue;
    platform::AutoResetEvent WakeEvent;
    platform::UdpSender UdpSender;
    std::atomic<const ReportInfo*> Info{nullptr};
    std::mutex FileFailureLock;
    bool FileFailureReported = false;
    std::int64_t FileFailureReportedMs = 0;
    std::uint64_t LinesNotWritten = 0;  // since the last file failure report
    // The daily limit's count, under Lock.
    std::string DayStem;
    std::int64_t DayBytes = 0;
    bool DayLimitSaid = false;
};

class ReportErrorThread final : public ReportThread {
public:
    ReportErrorThread();
    ~ReportErrorThread() override { StopThread(); }
    void ReportErrorThreadSafe(std::string_view timeText, std::string_view functionName, std::int32_t lineNumber,
                               std::string_view message);
    // Kept for the window-timer handlers that call it; it takes the lock as well, so
    // its lines never mix with other threads' lines.
    void ReportErrorNonThreadSafe(std::string_view timeText, std::string_view functionName, std::int32_t lineNumber,
                                  std::string_view message);
};

class ReportEventThread final : public ReportThread {
public:
    ReportEventThread();
    ~ReportEventThread() override { StopThread(); }
    void ReportEventThreadSafe(std::string_view timeText, std::string_view text);
};

class ReportIpMsgThread final : public ReportThread {
public:
    ReportIpMsgThread();
    ~ReportIpMsgThread() override { StopThread(); }
    void ReportIpMsgThreadSafe(std::string_view text);
};

class ReportWarningThread final : public ReportThread {
public:
    ReportWarningThread();
    ~ReportWarningThread() override { StopThread(); }
    void ReportWarningThreadSafe(std::string_view timeText, std::string_view functionName, std::int32_t lineNumber,
                                 std::string_view message);
};

// Writes an error line with the current default date-time text; does nothing when the
// report is null. The usual way catch blocks report.
void ReportError(ReportErrorThread* report, std::string_view functionName, std::int32_t lineNumber,
                 std::string_view message);

}  // namespace orvanta
