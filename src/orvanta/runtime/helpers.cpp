/*
 * These functions keep no state between calls, so several threads can use them at once. Unsuitable
 * text or file names are answered by a value (an empty text, -1 or the text unchanged) and not by
 * an exception. The larger forms rest on the smaller ones: DebugTrace prints what ErrorLineText
 * builds, both DigestToHex forms end in BinToHexLower, and the bracket and host cutters start with
 * Trim.
 */
#include "orvanta/runtime/helpers.h"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_log.h"

namespace orvanta {

std::string ErrorLineText(std::string_view timeText, std::string_view functionName, std::int32_t lineNumber,
                          std::string_view message) {
    std::string line;
    // The 24 covers the fixed parts: 9 characters of labels and blanks plus at most 11 for a
    // 32-bit number with its sign, so the appends need no second allocation.
    line.reserve(timeText.size() + functionName.size() + message.size() + 24);
    line.append(timeText).append(" fn:").append(functionName).append(" LN:");
    line.append(std::to_string(lineNumber)).append(" ").append(message);
    return line;
}

void DebugTrace(std::string_view timeText, std::string_view functionName, std::int32_t lineNumber,
                std::string_view message) {
    platform::WriteStandardErrorLine(ErrorLineText(timeText, functionName, lineNumber, message));
}

std::int32_t GetFileSizeOf(const std::string& fileName) {
    if (fileName.empty()) return -1;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (end < 0) return -1;
    // Sizes above 2147483647 are held at that value; a plain cast would turn a 3 GB file into a
    // negative number, as if the call had failed.
    return end > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(end);
}

bool IsAllDigits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string RemoveAngleChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '<' && c != '>') out += c;
    }
    return out;
}

std::string RemoveAll(std::string text, std::string_view part) {
    if (text.empty() || part.empty()) return text;
    // The search restarts at 0 since a removal can join a new match: taking "ab" out of "aabb"
    // leaves "ab", which goes too. An empty part would match for ever, hence the check above.
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part)) text.erase(pos, part.size());
    return text;
}

std::string ReplaceAll(std::string text, std::string_view oldText, std::string_view newText) {
    if (oldText.empty() || newText.empty()) return text;
    if (newText.find(oldText) != std::string_view::npos) {
        std::string out;
        out.reserve(text.size());
        std::size_t from = 0;
        // `from` counts in the original text, so inserted text is not searched: "a" to "aa" turns
        // "aba" into "aabaa".
        for (auto pos = text.find(oldText); pos != std::string::npos; pos = text.find(oldText, from)) {
            out.append(text, from, pos - from).append(newText);
            from = pos + oldText.size();
        }
        out.append(text, from, std::string::npos);
        return out;
    }
    // Rescanning picks up matches that a replacement forms: "xx" to "x" takes "xxx" to "xx" and
    // then to "x".
    for (auto pos = text.find(oldText); pos != std::string::npos; pos = text.find(oldText)) {
        text.replace(pos, oldText.size(), newText);
    }
    return text;
}

void BinToHexLower(const std::uint8_t* bytes, std::size_t count, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: 0xA7 gives 'a', then '7'. The caller's buffer must hold 2 x count
        // characters.
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 0x0F];
    }
}

void DigestToHex(const std::uint8_t (&digest)[16], char (&out)[33]) {
    BinToHexLower(digest, 16, out);
    out[32] = '\0';
}

std::string DigestToHex(const std::uint8_t (&digest)[16]) {
    char out[33];
    DigestToHex(digest, out);
    return std::string(out, 32);
}

std::string StripAngleBrackets(std::string_view text) {
    const std::string_view t = Trim(text);
    if (t.empty() || t.front() != '<') return std::string(t);
    const auto close = t.find('>');
    if (close == std::string_view::npos) return {};
    return std::string(t.substr(1, close - 1));
}

std::string GetTagParam(std::string_view headerValue) {
    const auto pos = headerValue.find("tag=");
    if (pos == std::string_view::npos) return {};
    std::string_view rest = headerValue.substr(pos + 4);
    const auto semi = rest.find(';');
    if (semi != std::string_view::npos) rest = rest.substr(0, semi);
    return std::string(rest);
}

std::string GetUriHost(std::string_view uri) {
    std::string_view t = Trim(uri);
    if (!t.empty() && t.front() == '<') {
        const auto close = t.find('>');
        // Skips the 5 characters of "<sip:": in "<sip:bob@h1:5060>" the '>' is at 16, so 11
        // characters remain. With '>' before position 5, close - 5 would wrap to a huge count.
        t = (close == std::string_view::npos || close < 5) ? std::string_view{} : t.substr(5, close - 5);
    }
    // The '@' is cut before the colon, since the part in front of it may hold a colon too.
    if (const auto at = t.find('@'); at != std::string_view::npos) t = t.substr(at + 1);
    if (const auto colon = t.find(':'); colon != std::string_view::npos) t = t.substr(0, colon);
    return std::string(t);
}

std::string RightStr(std::string_view text, std::int64_t n) {
    if (n <= 0 || static_cast<std::uint64_t>(n) > text.size()) return {};
    return std::string(text.substr(text.size() - static_cast<std::size_t>(n)));
}

std::string LeftStr(std::string_view text, std::int64_t n) {
    if (n <= 0 || static_cast<std::uint64_t>(n) > text.size()) return {};
    return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::vector<std::string> SplitIds(const std::string& text) {
    std::vector<std::string> ids;
    if (text.empty()) return ids;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // The last piece is pushed before the break, so "a,,b" gives "a", "", "b" and "a," gives
        // "a", "".
        ids.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return ids;
}

std::string JoinIds(const std::vector<std::string>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) text += ',';
        text += ids[i];
    }
    return text;
}

}  // namespace orvanta
