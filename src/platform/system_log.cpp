/*
 * Sends event entries to syslog, and trace and error lines to standard error, unless a test sink
 * is set to take them instead. One mutex guards both sinks, their contexts and the ident, while
 * the output switch and the sink flag are atomics that can be asked without locking. A sink runs
 * with that mutex held, so it must not call back into a function here that takes it. The ident has
 * to be chosen before the first entry reaches syslog, which opens the log once.
 */
#include "platform/system_log.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace platform {
namespace {

std::mutex g_sinkMutex;
SystemEventSink g_eventSink = nullptr;
void* g_eventContext = nullptr;
DebugOutputSink g_debugSink = nullptr;
void* g_debugContext = nullptr;
std::once_flag g_openlog;
// openlog keeps the pointer: the text lives as long as the process.
std::string g_ident = "Orvanta";
// Guarded by g_sinkMutex. It turns true just before openlog takes the pointer of g_ident, because
// assigning to the string later could move or overwrite text that syslog still reads.
bool g_identFixed = false;

std::atomic<bool> g_debugOutput{false};
std::atomic<bool> g_debugSinkSet{false};

// True when a test sink took the lines.
bool WriteToSink(std::initializer_list<std::string_view> lines) {
    std::lock_guard lock(g_sinkMutex);
    if (g_debugSink == nullptr) return false;
    for (const std::string_view text : lines) g_debugSink(text, g_debugContext);
    return true;
}

void WriteLines(std::initializer_list<std::string_view> lines) {
    std::string line;
    for (const std::string_view text : lines) {
        line.append(text);
        if (line.empty() || line.back() != '\n') line += '\n';
    }
    std::size_t done = 0;
    while (done < line.size()) {
        // A write may take only part of the buffer: done moves on by what was taken, an
        // interrupted call is tried again, and another error or a zero drops the rest.
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

int Priority(EventLogType type) {
    switch (type) {
        case EventLogType::Error: return LOG_ERR;
        case EventLogType::Warning: return LOG_WARNING;
        case EventLogType::Information: return LOG_INFO;
    }
    return LOG_INFO;
}

}  // namespace

void SetSystemLogIdent(std::string_view ident) {
    std::lock_guard lock(g_sinkMutex);
    if (!g_identFixed && !ident.empty()) g_ident = std::string(ident);
}

bool ReportSystemEvent(EventLogType type, std::uint16_t category, std::string_view text) {
    {
        std::lock_guard lock(g_sinkMutex);
        // The sink's own result goes back to the caller. The log is not opened on this path, so
        // the ident can still change.
        if (g_eventSink != nullptr) return g_eventSink(type, category, text, g_eventContext);
    }
    // The block above has to end first: the lambda takes the same mutex, which a thread cannot
    // lock twice.
    std::call_once(g_openlog, [] {
        std::lock_guard lock(g_sinkMutex);
        g_identFixed = true;
        openlog(g_ident.c_str(), LOG_PID | LOG_NDELAY, LOG_USER);
    });
    const std::string message = SystemLogMessage(category, text);
    // The message is an argument and not the format, so a % in it is written as it stands.
    syslog(Priority(type), "%s", message.c_str());
    return true;
}

std::string SystemLogMessage(std::uint16_t category, std::string_view text) {
    return "[category " + std::to_string(category) + "] " + std::string(text);
}

std::string QuotedForLog(std::string_view text, std::size_t maxBytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : text.substr(0, maxBytes)) {
        // A plain char may be signed, and a negative value would index outside kHex. Byte 0xE9
        // gives 14 and 9, written as \xe9.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (u < 0x20 || u >= 0x7F) {
            quoted += "\\x";
            quoted += kHex[u >> 4];
            quoted += kHex[u & 15];
        } else {
            quoted += c;
        }
    }
    return quoted + '"';
}

void SetSystemEventSinkForTesting(SystemEventSink sink, void* context) {
    std::lock_guard lock(g_sinkMutex);
    g_eventSink = sink;
    g_eventContext = context;
}

void OutputDebugText(std::string_view text) { OutputDebugLines({text}); }

void OutputDebugLines(std::initializer_list<std::string_view> lines) {
    if (!WriteToSink(lines) && g_debugOutput.load(std::memory_order_relaxed)) WriteLines(lines);
}

void SetDebugOutputEnabled(bool enabled) { g_debugOutput.store(enabled, std::memory_order_relaxed); }

bool DebugOutputEnabled() { return g_debugOutput.load(std::memory_order_relaxed); }

bool DebugOutputWanted() {
    return g_debugOutput.load(std::memory_order_relaxed) || g_debugSinkSet.load(std::memory_order_relaxed);
}

void EnableDebugOutputFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0' && std::string_view(value) != "0") SetDebugOutputEnabled(true);
}

void WriteStandardErrorLine(std::string_view text) {
    if (!WriteToSink({text})) WriteLines({text});
}

void SetDebugOutputSinkForTesting(DebugOutputSink sink, void* context) {
    std::lock_guard lock(g_sinkMutex);
    g_debugSink = sink;
    g_debugContext = context;
    g_debugSinkSet.store(sink != nullptr, std::memory_order_relaxed);
}

}  // namespace platform
