/*
 * Carries a report line to up to four sinks. The entry points build the text and hand it to
 * WriteLine, which takes Lock and runs WriteToSinks; each sink then looks at Info and its own
 * switch and may do nothing. For the file, FilePath picks the path and FitsTheDay keeps the daily
 * count and may swap the text for the limit notice. Failures go to the system log or standard
 * error and not back through WriteLine, which would lock Lock twice on one thread. Execute sends
 * posted lines through the same sinks under the same lock.
 */
#include "orvanta/runtime/reports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

#include "orvanta/runtime/helpers.h"
#include "platform/datetime.h"
#include "platform/files.h"

namespace orvanta {
namespace {

constexpr std::uint16_t kCategoryReport = 100;
constexpr std::uint16_t kCategoryDirectory = 700;
constexpr std::uint16_t kCategoryOpenFile = 701;
constexpr std::uint16_t kCategoryException = 999;

// Any other mode gives null, which FilePath takes as no date part. The default modes, 2 for the
// folder and 4 for the file, give folder/yyyymm/Err_yyyymmdd.log for errors.
const char* DatePattern(std::int32_t mode) {
    switch (mode) {
        case 1: return "yyyy";
        case 2: return "yyyymm";
        case 3: return "mmdd";
        case 4: return "yyyymmdd";
        default: return nullptr;
    }
}

bool EndsWithLf(std::string_view s) { return !s.empty() && s.back() == '\n'; }

// The system's text of the error `errno` holds now, after the path it concerns.
std::string PathAndCause(const std::string& path) {
    // Kept first, since building the text may itself change errno.
    const int error = errno;
    return path + ": " + (error != 0 ? std::strerror(error) : "no reason given");
}

}  // namespace

std::string ReportInfo::GetFolder() const {
    std::lock_guard lock(mutex_);
    return Folder;
}

void ReportInfo::SetFolder(const std::string& value) {
    std::lock_guard lock(mutex_);
    Folder = value;
}

std::string ReportInfo::GetRemoteHost() const {
    std::lock_guard lock(mutex_);
    return RemoteHost;
}

void ReportInfo::SetRemoteHost(const std::string& value) {
    std::lock_guard lock(mutex_);
    RemoteHost = value;
}

void ReportInfo::SetRemotePort(std::int32_t value) {
    if (value >= 0 && value <= 65535) RemotePort.store(value);
}

void ReportInfo::SetLocalPort(std::int32_t value) {
    if (value >= 0 && value <= 65535) LocalPort.store(value);
}

void ReportInfo::SetLayoutForTesting(std::int32_t folderMode, std::int32_t fileDateMode, std::int32_t maxFileSizeMB) {
    FolderMode.store(folderMode);
    FileDateMode.store(fileDateMode);
    MaxFileSizeMB.store(maxFileSizeMB);
}

// The final classes have stopped the thread already in their own destructors, so StopThread must
// bear a second call.
ReportThread::~ReportThread() { StopThread(); }

void ReportThread::StopThread() {
    // The flag is set before the wake: with the event first, the loop could find the queue empty,
    // see no end and wait again without limit. Lines still queued when the flag is seen are not
    // written.
    Terminate();
    WakeEvent.SetEvent();
    WaitFor();
}

std::string ReportThread::FunctionName(const char* operation) const {
    return std::string(names_.ClassName) + "::" + operation;
}

// Goes to the system log whatever the EventLog switch says, so a kind whose own sinks fail can
// still say so.
void ReportThread::ReportOwnFailure(const char* operation, std::int32_t lineNumber, const std::string& message,
                                    std::uint16_t category) {
    const std::string time = platform::DefaultDateTimeText();
    const std::string fn = FunctionName(operation);
    SendMessageToSysLog(time, fn, lineNumber, message, category);
    DebugTrace(time, fn, lineNumber, message);
}

void ReportThread::ReportFileFailure(const char* operation, std::int32_t lineNumber, const std::string& message,
                                     std::uint16_t category) {
    const std::int64_t nowMs = platform::DefaultClock().MonotonicNs() / 1000000;
    std::uint64_t lines = 0;
    {
        // A lock of its own, since GetFileName is public and reaches this code without Lock.
        std::lock_guard lock(FileFailureLock);
        ++LinesNotWritten;
        // Failures at 0, 10, 59 and 61 seconds: the first is reported, the next two are counted,
        // the fourth is reported with 3 lines. The flag lets the first failure through even when
        // the monotonic clock still reads less than a minute.
        if (FileFailureReported && nowMs - FileFailureReportedMs < kFileFailureReportMs) return;
        FileFailureReported = true;
        FileFailureReportedMs = nowMs;
        lines = std::exchange(LinesNotWritten, 0);
    }
    std::string text = message;
    if (lines > 1) text += " (" + std::to_string(lines) + " lines not written since the last report)";
    ReportOwnFailure(operation, lineNumber, text, category);
}

void ReportThread::SendMessageToSysLog(const std::string& timeText, const std::string& functionName,
                                       std::int32_t lineNumber, const std::string& message, std::uint16_t category) {
    // Called from catch handlers, so a standard exception raised here ends as a trace line and
    // does not escape from them.
    try {
        const std::string text = ErrorLineText(timeText, functionName, lineNumber, message);
        if (!platform::ReportSystemEvent(names_.EventType, category, text)) {
            DebugTrace(platform::DefaultDateTimeText(), FunctionName("SendMessageToSysLog"), __LINE__,
                       "Could not report the event.");
        }
    } catch (const std::exception& e) {
        DebugTrace(platform::DefaultDateTimeText(), FunctionName("SendMessageToSysLog"), __LINE__, e.what());
    }
}

std::string ReportThread::GetFileName() { return FilePath(nullptr); }

std::string ReportThread::FilePath(std::string* dayStem) {
    const ReportInfo* info = Info.load();
    const platform::LocalDateTime now = platform::DefaultClock().LocalNow();
    if (info == nullptr) return {};
    const std::string folder = info->GetFolder();
    // The base folder has to exist: it is not created here, and without it WriteToFile drops the
    // line with no failure report.
    if (folder.empty() || !platform::DirectoryExists(folder)) return {};

    std::string dir = platform::WithTrailingSlash(folder);
    if (const char* pattern = DatePattern(info->GetFolderMode())) {
        dir += platform::FormatDateTime(pattern, now);
        dir += '/';
    }
    if (!platform::DirectoryExists(dir)) {
        // Cleared so that an older error is not given as the cause when the call fails without
        // setting errno.
        errno = 0;
        if (!platform::ForceDirectories(dir, 0750)) {
            ReportFileFailure("GetFileName", __LINE__, "failed to create directory " + PathAndCause(dir),
                              kCategoryDirectory);
            return dir;
        }
    }

    std::string name = info->GetPrefix();
    if (const char* pattern = DatePattern(info->GetFileDateMode())) name += platform::FormatDateTime(pattern, now);
    if (info->GetHourlyFiles()) name += "H" + platform::FormatDateTime("hh", now);
    if (dayStem != nullptr) *dayStem = dir + name;

    const std::int64_t limit = static_cast<std::int64_t>(info->GetMaxFileSizeMB()) * 1000000;
    if (info->GetMaxFileSizeMB() < 1) return dir + name + ".log";
    char candidate[32];
    for (int i = 0; i <= 98; ++i) {
        std::snprintf(candidate, sizeof candidate, "S%02d.log", i);
        const std::string path = dir + name + candidate;
        // The first part that is missing or still below the limit is taken: with 2 MB, S00 at
        // 2000100 bytes and S01 at 500, S01 is used. The size is looked at before the line is
        // added, so a part can end somewhat above the limit. With all 99 parts full, S98 goes on
        // growing.
        if (!platform::FileExists(path) || GetFileSizeOf(path) < limit) return path;
    }
    return dir + name + "S98.log";
}

bool ReportThread::Writes() const {
    const ReportInfo* info = Info.load();
    return info != nullptr &&
           (info->GetWriteFile() || info->GetSendRemote() || info->GetEventLog() || info->GetDebugOutput());
}

namespace {

// Every byte the day's files of `stem` hold (all numbered parts when files are split by size).
std::int64_t DaySize(const std::string& stem, bool numbered) {
    struct stat st {};
    if (!numbered) return ::stat((stem + ".log").c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    std::int64_t total = 0;
    char part[16];
    for (int i = 0; i <= 98; ++i) {
        std::snprintf(part, sizeof part, "S%02d.log", i);
        if (::stat((stem + part).c_str(), &st) != 0) break;
        total += static_cast<std::int64_t>(st.st_size);
    }
    return total;
}

std::string LimitText(std::int64_t bytes) {
    return bytes % 1000000 == 0 ? std::to_string(bytes / 1000000) + " MB" : std::to_string(bytes) + " bytes";
}

}  // namespace

// The running count in DayBytes saves asking the disk while there is room. Callers hold Lock,
// which guards the three Day fields. A limit of 0 or less turns the check off.
bool ReportThread::FitsTheDay(const ReportInfo& info, const std::string& dayStem, std::string& bytes) {
    const std::int64_t limit = info.GetDailyLimitBytes();
    if (limit <= 0) return true;
    const auto size = static_cast<std::int64_t>(bytes.size());
    const bool numbered = info.GetMaxFileSizeMB() >= 1;
    if (dayStem != DayStem) {
        DayStem = dayStem;
        // Read from disk, so a restart in the middle of the day goes on from what the file already
        // holds.
        DayBytes = DaySize(dayStem, numbered);
        // Only the line that says so passes the limit: a file beyond it has that line.
        DayLimitSaid = DayBytes > limit;
    }
    // Someone may have emptied the file to make room: the count is taken again here.
    if (DayBytes + size > limit) DayBytes = DaySize(dayStem, numbered);
    if (DayBytes + size <= limit) {
        if (DayBytes < limit) DayLimitSaid = false;
        return true;
    }
    // Dropped lines still pass the recount above, so writing resumes by itself once the file has
    // been emptied.
    if (DayLimitSaid) return false;
    DayLimitSaid = true;
    // With a limit of 1000, 990 bytes used and a line of 50, 1040 is too much: this notice takes
    // the line's place. It is longer than the 10 bytes left, so the count passes 1000 and later
    // lines are refused.
    bytes = platform::DefaultDateTimeText() + " This log file has reached its limit of " + LimitText(limit) +
            " for the day: the day's further lines are dropped.\r\n";
    return true;
}

// The file is opened, appended to and closed for each line, so it can be moved or emptied while
// the program runs.
void ReportThread::WriteToFile(std::string_view line) {
    const ReportInfo* info = Info.load();
    if (line.empty() || info == nullptr || !info->GetWriteFile()) return;
    try {
        std::string dayStem;
        const std::string path = FilePath(&dayStem);
        // A folder alone: it could not be made, and that is reported already.
        if (path.empty() || path.back() == '/') return;
        // Text mode: every LF is stored as CR LF, and the line ends with one.
        std::string bytes;
        bytes.reserve(line.size() + 16);
        for (char c : line) {
            if (c == '\n') bytes += '\r';
            bytes += c;
        }
        if (!EndsWithLf(line)) bytes += "\r\n";
        // Has to follow the conversion, as the limit counts stored bytes: "a", LF, "b" is 3
        // characters but 6 bytes in the file.
        if (!FitsTheDay(*info, dayStem, bytes)) return;
        // Log files hold addresses, accounts and SIP traffic: their owner and group only.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
        if (fd < 0) {
            ReportFileFailure(names_.FileSink, __LINE__, "Couldn't open file. " + PathAndCause(path),
                              kCategoryOpenFile);
            return;
        }
        errno = 0;
        const bool written = platform::WriteAll(fd, bytes);
        // The cause is read before close, which may set errno anew.
        const std::string cause = written ? std::string() : PathAndCause(path);
        ::close(fd);
        // Counts whole lines; what a failed write left in the file is picked up when the size is
        // next read from disk.
        if (written) DayBytes += static_cast<std::int64_t>(bytes.size());
        if (!written) ReportFileFailure(names_.FileSink, __LINE__, "Couldn't write file. " + cause, kCategoryException);
    } catch (const std::exception& e) {
        ReportFileFailure(names_.FileSink, __LINE__, e.what(), kCategoryException);
    }
}

void ReportThread::SendToRemoteServer(std::string_view line) {
    const ReportInfo* info = Info.load();
    if (line.empty() || info == nullptr || !info->GetSendRemote()) return;
    const std::string host = info->GetRemoteHost();
    if (host.empty()) return;
    try {
        // Settings are compared for each line, so a change takes effect with the next one and a
        // setter runs just when its value differs.
        if (info->GetLocalPort() != UdpSender.LocalPort()) UdpSender.SetLocalPort(info->GetLocalPort());
        if (UdpSender.RemoteHost() != host) UdpSender.SetRemoteHost(host);
        if (UdpSender.RemotePort() != info->GetRemotePort()) UdpSender.SetRemotePort(info->GetRemotePort());
        std::string payload(line);
        if (!EndsWithLf(line)) payload += '\n';
        UdpSender.SendBuffer(payload.data(), payload.size());
    } catch (const std::exception& e) {
        ReportOwnFailure(names_.RemoteSink, __LINE__, e.what(), kCategoryException);
    }
}

void ReportThread::SendToSystemEventLog(std::string_view line) {
    const ReportInfo* info = Info.load();
    if (line.empty() || info == nullptr || !info->GetEventLog()) return;
    try {
        std::string text(line);
        if (!EndsWithLf(line)) text += '\n';
        if (!platform::ReportSystemEvent(names_.EventType, kCategoryReport, text)) {
            // Traced to standard error and not sent by ReportOwnFailure, which would use the
            // system log that has just failed.
            DebugTrace(platform::DefaultDateTimeText(), FunctionName(names_.EventSink), __LINE__,
                       "Could not report the event.");
        }
    } catch (const std::exception& e) {
        DebugTrace(platform::DefaultDateTimeText(), FunctionName(names_.EventSink), __LINE__, e.what());
    }
}

void ReportThread::SendToDebugOutput(std::string_view line) {
    const ReportInfo* info = Info.load();
    if (line.size() < 2 || info == nullptr || !info->GetDebugOutput()) return;
    if (EndsWithLf(line)) line.remove_suffix(1);
    platform::OutputDebugText(line);
}

void ReportThread::WriteToSinks(std::string_view line) {
    WriteToFile(line);
    SendToRemoteServer(line);
    SendToSystemEventLog(line);
    // Has no handler of its own, so it belongs last: an exception from it goes up to the caller
    // after the other three sinks have had the line.
    SendToDebugOutput(line);
}

void ReportThread::WriteLine(std::string_view line, const char* entryPoint) {
    // Held through disk and network output, which keeps lines whole and in one order but makes
    // other callers of the same report wait for a slow disk.
    std::lock_guard lock(Lock);
    try {
        WriteToSinks(line);
    } catch (const std::exception& e) {
        DebugTrace(platform::DefaultDateTimeText(), FunctionName(entryPoint), __LINE__, e.what());
    } catch (...) {
        DebugTrace(platform::DefaultDateTimeText(), FunctionName(entryPoint), __LINE__, "Unknown exception.");
    }
}

void ReportThread::PostLine(std::string line) {
    {
        std::lock_guard lock(Lock);
        Queue.push_back(std::move(line));
    }
    WakeEvent.SetEvent();
}

void ReportThread::Execute() {
    try {
        while (!Terminated()) {
            // Only a posted line (or the end) wakes the loop; nothing posts in the running program.
            WakeEvent.WaitFor(-1);
            // Several posts may amount to one wake, so the queue is emptied before waiting again.
            // A post that comes after the empty check sets the event again and is not missed.
            while (!Terminated()) {
                // Locked for one line at a time, so the entry points can get in between posted
                // lines.
                std::lock_guard lock(Lock);
                if (Queue.empty()) break;
                const std::string line = std::move(Queue.front());
                Queue.pop_front();
                WriteToSinks(line);
            }
        }
    } catch (const std::exception& e) {
        ReportOwnFailure("Execute", __LINE__, e.what(), kCategoryException);
    }
}

ReportErrorThread::ReportErrorThread()
    : ReportThread({"ReportErrorThread", "WriteErrorToFile", "SendErrorToRemoteServer", "SendErrorToSystemEventLog",
                    platform::EventLogType::Error}) {}

void ReportErrorThread::ReportErrorThreadSafe(std::string_view timeText, std::string_view functionName,
                                              std::int32_t lineNumber, std::string_view message) {
    WriteLine(ErrorLineText(timeText, functionName, lineNumber, message), "ReportErrorThreadSafe");
}

void ReportErrorThread::ReportErrorNonThreadSafe(std::string_view timeText, std::string_view functionName,
                                                 std::int32_t lineNumber, std::string_view message) {
    WriteLine(ErrorLineText(timeText, functionName, lineNumber, message), "ReportErrorNonThreadSafe");
}

ReportEventThread::ReportEventThread()
    : ReportThread({"ReportEventThread", "WriteEventToFile", "SendEventToRemoteServer", "SendEventToSystemEventLog",
                    platform::EventLogType::Information}) {}

void ReportEventThread::ReportEventThreadSafe(std::string_view timeText, std::string_view text) {
    std::string line;
    line.reserve(timeText.size() + text.size() + 1);
    line.append(timeText).append(" ").append(text);
    WriteLine(line, "ReportEventThreadSafe");
}

ReportIpMsgThread::ReportIpMsgThread()
    : ReportThread({"ReportIpMsgThread", "WriteIpMsgToFile", "SendIpMsgToRemoteServer", "SendIpMsgToSystemEventLog",
                    platform::EventLogType::Information}) {}

// The text goes on with no time added, so the caller puts in what the line should show.
void ReportIpMsgThread::ReportIpMsgThreadSafe(std::string_view text) { WriteLine(text, "ReportIpMsgThreadSafe"); }

ReportWarningThread::ReportWarningThread()
    : ReportThread({"ReportWarningThread", "WriteWarningToFile", "SendWarningToRemoteServer",
                    "SendWarningToSystemEventLog", platform::EventLogType::Warning}) {}

void ReportWarningThread::ReportWarningThreadSafe(std::string_view timeText, std::string_view functionName,
                                                  std::int32_t lineNumber, std::string_view message) {
    WriteLine(ErrorLineText(timeText, functionName, lineNumber, message), "ReportWarningThreadSafe");
}

void ReportError(ReportErrorThread* report, std::string_view functionName, std::int32_t lineNumber,
                 std::string_view message) {
    // The time is taken inside the check, so a null report costs no formatting.
    if (report != nullptr) report->ReportErrorThreadSafe(platform::DefaultDateTimeText(), functionName, lineNumber, message);
}

}  // namespace orvanta
