// Text and byte helpers shared by the SIP code, the sessions, the reports and the
// console, and DebugTrace, the line writer to the debugger output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// One line of the report machinery's own failures, always on standard error: time,
// " fn:", function, " LN:", line, " ", message.
void DebugTrace(std::string_view timeText, std::string_view functionName, std::int32_t lineNumber,
                std::string_view message);

// The line form shared by DebugTrace and the error report.
std::string ErrorLineText(std::string_view timeText, std::string_view functionName, std::int32_t lineNumber,
                          std::string_view message);

// Size in bytes; -1 when the name is empty, the file is missing or cannot be read.
std::int32_t GetFileSizeOf(const std::string& fileName);

// True when every character is an ASCII decimal digit; true for the empty text.
bool IsAllDigits(std::string_view text);

std::string RemoveAngleChars(std::string_view text);

// Removes the first occurrence of `part` again and again (occurrences that a removal
// forms are removed too). Unchanged when either text is empty.
std::string RemoveAll(std::string text, std::string_view part);

// Replaces the first occurrence of `oldText` by `newText` again and again, searching from
// the start each time. When `newText` itself contains `oldText` that would never end, so
// then every occurrence of the original text is replaced once, left to right.
std::string ReplaceAll(std::string text, std::string_view oldText, std::string_view newText);

// Writes 2 x count lower-case hexadecimal characters (no terminating zero).
void BinToHexLower(const std::uint8_t* bytes, std::size_t count, char* out);
// 16 digest bytes as 32 lower-case hexadecimal characters and a terminating zero.
void DigestToHex(const std::uint8_t (&digest)[16], char (&out)[33]);
std::string DigestToHex(const std::uint8_t (&digest)[16]);

// Trims blanks and control characters; "<x>..." gives x.
std::string StripAngleBrackets(std::string_view text);
// Everything after the first "tag=", up to the next ';'; empty without "tag=".
std::string GetTagParam(std::string_view headerValue);
// Host of a SIP URI text, bracketed ("<sip:user@host:port>") or not.
std::string GetUriHost(std::string_view uri);

// The last / first n characters; empty when n is 0, negative or above the length.
std::string RightStr(std::string_view text, std::int64_t n);
std::string LeftStr(std::string_view text, std::int64_t n);

// Trims characters up to and including the blank from both ends (the platform's Trim).
// Inline: the SIP decoders call it several times for every header.
inline std::string_view Trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return text.substr(begin, end - begin);
}

// Splits at every ',' (an empty piece stays an empty id); an empty text gives no id.
std::vector<std::string> SplitIds(const std::string& text);
// The ids with ',' between them.
std::string JoinIds(const std::vector<std::string>& ids);

}  // namespace orvanta
