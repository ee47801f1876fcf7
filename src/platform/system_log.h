// System log and debugger output: where the Windows event log and OutputDebugString
// went. Entries go to syslog(3) under the program's ident; the category number is
// written into the text because syslog has no field for it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

enum class EventLogType { Error = 1, Warning = 2, Information = 4 };

// The ident of the entries ("Orvanta" unless a program sets its own before its first
// entry; later calls change nothing).
void SetSystemLogIdent(std::string_view ident);

// Writes one entry: "[category N] text". Returns false when the entry could not be
// handed to the system log.
bool ReportSystemEvent(EventLogType type, std::uint16_t category, std::string_view text);

// The message syslog gets for one entry: "[category N] text".
std::string SystemLogMessage(std::uint16_t category, std::string_view text);

// Text a peer chose, for a log line: in double quotes, at most `maxBytes` of it, with the
// quote and the backslash escaped by a backslash and every byte outside printable ASCII
// written as \xNN, so it can neither end the line nor close the quotes early.
std::string QuotedForLog(std::string_view text, std::size_t maxBytes = 64);

// Redirects ReportSystemEvent to a test sink; nullptr restores syslog.
using SystemEventSink = bool (*)(EventLogType, std::uint16_t, std::string_view, void* context);
void SetSystemEventSinkForTesting(SystemEventSink sink, void* context);

// Debugger output: the developer's trace (thread ids, a copy of every SIP datagram sent,
// the sound library's own messages). It reaches standard error only when switched on, so
// a server run by a service manager does not fill the journal; one write per call, so
// lines of several threads never mix.
void OutputDebugText(std::string_view text);

// Several lines at once, written with one write (a sink still gets them one by one).
void OutputDebugLines(std::initializer_list<std::string_view> lines);

// Off when the program starts.
void SetDebugOutputEnabled(bool enabled);
bool DebugOutputEnabled();
// Whether debugger output goes anywhere (switched on, or a test sink set): a caller on a
// hot path builds its lines only then.
bool DebugOutputWanted();
// On when the environment variable `name` is set to anything but "" or "0".
void EnableDebugOutputFromEnvironment(const char* name);

// Errors, warnings and the few lines an operator needs (where the server listens): always
// on standard error, one write per call.
void WriteStandardErrorLine(std::string_view text);

// Redirects both kinds of line to a test sink, whether the debugger output is switched
// on or not; nullptr restores standard error.
using DebugOutputSink = void (*)(std::string_view, void* context);
void SetDebugOutputSinkForTesting(DebugOutputSink sink, void* context);

}  // namespace platform
