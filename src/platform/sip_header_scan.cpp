/*
 * Splits the header section of a SIP message into headers and maps their names to ids.
 * SipCutStartLine takes off the start line, and SipHeaderScanner::Next then walks the rest line by
 * line: LineAt finds each line end through the positions that NextOf remembers, and SipHeaderIdOf
 * looks the name up in tables built at compile time. An unfolded header is given as views into the
 * message itself; only a continued one is joined in the caller's scratch text. The first fault
 * stops the scan for good.
 */
#include "platform/sip_header_scan.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Folds ASCII letters only, whatever the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The characters of a token (RFC 3261 25.1), which every header name is.
constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (const char c : std::string_view("-.!%*_+`'~")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// The cast matters: where char is signed, a byte above 127 would be a negative index.
bool IsTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

struct KnownName {
    std::string_view Lower;  // the long form in lower case
    char Compact;            // the compact form, 0 when there is none
    SipHeaderId Id;
};

constexpr std::array<KnownName, 24> kNames{{
    {"via", 'v', SipHeaderId::Via},
    {"from", 'f', SipHeaderId::From},
    {"to", 't', SipHeaderId::To},
    {"call-id", 'i', SipHeaderId::CallId},
    {"cseq", 0, SipHeaderId::CSeq},
    {"contact", 'm', SipHeaderId::Contact},
    {"expires", 0, SipHeaderId::Expires},
    {"content-length", 'l', SipHeaderId::ContentLength},
    {"content-type", 'c', SipHeaderId::ContentType},
    {"content-encoding", 'e', SipHeaderId::ContentEncoding},
    {"subject", 's', SipHeaderId::Subject},
    {"supported", 'k', SipHeaderId::Supported},
    {"authorization", 0, SipHeaderId::Authorization},
    {"proxy-authorization", 0, SipHeaderId::ProxyAuthorization},
    {"www-authenticate", 0, SipHeaderId::WwwAuthenticate},
    {"proxy-authenticate", 0, SipHeaderId::ProxyAuthenticate},
    {"record-route", 0, SipHeaderId::RecordRoute},
    {"refer-to", 'r', SipHeaderId::ReferTo},
    {"referred-by", 'b', SipHeaderId::ReferredBy},
    {"remote-party-id", 0, SipHeaderId::RemotePartyId},
    {"user-agent", 0, SipHeaderId::UserAgent},
    {"session-expires", 'x', SipHeaderId::SessionExpires},
    {"event", 'o', SipHeaderId::Event},
    {"allow-events", 'u', SipHeaderId::AllowEvents},
}};

// Only `s` is folded; `lower` must already be in lower case.
bool EqualsLower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (Lower(s[i]) != lower[i]) return false;
    }
    return true;
}

// The names by length, and where each length begins: a name is compared with the few
// names of its own length only.
constexpr std::size_t kLongestName = 19;
// Names of equal length may end up in any order, which does no harm because a lookup compares all
// of them.
constexpr auto kByLength = [] {
    std::array<KnownName, kNames.size()> names = kNames;
    std::sort(names.begin(), names.end(),
              [](const KnownName& a, const KnownName& b) { return a.Lower.size() < b.Lower.size(); });
    return names;
}();
// Entry n is the index of the first name with at least n characters, so the names of length n lie
// from entry n up to entry n + 1. Length 4 gives 2 to 4, the two names "from" and "cseq"; length 6
// gives 5 to 5, no name. The array has one entry beyond the longest length so that this length has
// an end too.
constexpr auto kLengthStart = [] {
    std::array<std::size_t, kLongestName + 2> start{};
    for (std::size_t length = 0, i = 0; length <= kLongestName + 1; ++length) {
        while (i < kByLength.size() && kByLength[i].Lower.size() < length) ++i;
        start[length] = i;
    }
    return start;
}();
// Adding a longer name without raising kLongestName stops the build here; SipHeaderIdOf would
// otherwise answer Other for it.
static_assert(kByLength.back().Lower.size() == kLongestName);

}  // namespace

SipHeaderId SipHeaderIdOf(std::string_view name) {
    // No long form has a single letter, so a one-letter name is looked up among the compact forms
    // only.
    if (name.size() == 1) {
        const char compact = Lower(name.front());
        for (const KnownName& known : kNames) {
            if (known.Compact == compact) return known.Id;
        }
        return SipHeaderId::Other;
    }
    // Keeps the index name.size() + 1 below inside kLengthStart.
    if (name.size() > kLongestName) return SipHeaderId::Other;
    for (std::size_t i = kLengthStart[name.size()]; i < kLengthStart[name.size() + 1]; ++i) {
        if (EqualsLower(name, kByLength[i].Lower)) return kByLength[i].Id;
    }
    return SipHeaderId::Other;
}

// The texts for TooLong and TooManyHeaders spell out the limits, so they must change together with
// kMaxSipHeaderLength and kMaxSipHeaders.
std::string_view SipHeaderFaultText(SipHeaderFault fault) {
    switch (fault) {
        case SipHeaderFault::None: return "no fault";
        case SipHeaderFault::NoColon: return "a header line without a colon";
        case SipHeaderFault::BadName: return "a header name that is empty or not a token";
        case SipHeaderFault::TooLong: return "a header longer than 1024 characters";
        case SipHeaderFault::Unterminated: return "the message ends inside a header line";
        case SipHeaderFault::StrayContinuation: return "a continuation line without a header before it";
        case SipHeaderFault::TooManyHeaders: return "more than 128 headers";
    }
    return "unknown fault";
}

std::string_view SipCutStartLine(std::string_view message, std::string_view& rest) {
    // find gives npos when there is no CR; the minimum turns that into the end of the message. The
    // LF is then sought only before the CR, so the earlier of the two wins.
    const std::size_t cr = std::min(message.size(), message.find('\r'));
    const std::size_t stop = std::min(cr, message.substr(0, cr).find('\n'));
    std::size_t next = stop;
    // For "A\r\nB" the line stops at 1 and the rest begins at 3; a lone CR or LF is skipped as one
    // character.
    if (next < message.size()) next += (message[next] == '\r' && next + 1 < message.size() && message[next + 1] == '\n') ? 2 : 1;
    rest = message.substr(next);
    return message.substr(0, stop);
}

SipHeaderScanner::SipHeaderScanner(std::string_view headers, std::string& scratch)
    : text_(headers), scratch_(scratch), cr_(headers.find('\r')), lf_(headers.find('\n')) {
    // Views that an earlier scan gave into the same scratch text end here.
    scratch_.clear();
}

// `from` must never go backwards within a scan: a remembered position at or after it is returned
// without searching again. An npos is kept too, so a text without any CR is not searched for one
// at each line.
std::size_t SipHeaderScanner::NextOf(char c, std::size_t from, std::size_t& known) const {
    if (known != std::string_view::npos && known < from) known = text_.find(c, from);
    return known;
}

bool SipHeaderScanner::Fail(SipHeaderFault fault) {
    fault_ = fault;
    done_ = true;
    return false;
}

bool SipHeaderScanner::LineAt(std::size_t at, std::string_view& line, std::size_t& next) {
    const std::size_t stop = std::min(NextOf('\r', at, cr_), NextOf('\n', at, lf_));
    line = text_.substr(at, stop - at);
    // The line then holds the rest of the text, and `next` is left as the caller set it.
    if (stop == std::string_view::npos) return false;
    next = stop + ((text_[stop] == '\r' && stop + 1 < text_.size() && text_[stop + 1] == '\n') ? 2 : 1);
    return true;
}

bool SipHeaderScanner::Next(SipHeader& header) {
    if (done_) return false;
    // Headers that end without an empty line are no fault; the body just stays empty.
    if (at_ >= text_.size()) {
        done_ = true;
        return false;
    }
    ++line_;
    std::string_view first;
    std::size_t next = text_.size();
    const bool terminated = LineAt(at_, first, next);
    // A line of blanks only is not empty, so it does not end the headers; it counts as a
    // continuation.
    if (first.empty() && terminated) {
        body_ = text_.substr(next);
        done_ = true;
        return false;
    }
    // front() has a character to read: an empty terminated line has returned above, and an
    // unterminated one holds at least one character because at_ is inside the text.
    if (IsBlank(first.front())) return Fail(SipHeaderFault::StrayContinuation);
    if (!terminated) return Fail(SipHeaderFault::Unterminated);
    if (++count_ > kMaxSipHeaders) return Fail(SipHeaderFault::TooManyHeaders);
    // The name and its colon stand on the first line; only the value may be continued.
    const std::size_t colon = first.find(':');
    if (colon == std::string_view::npos) return Fail(SipHeaderFault::NoColon);
    // The line does not begin with a blank, so the name starts at its first character; header.Name
    // below is cut by length alone because of this.
    std::string_view name = first.substr(0, colon);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    if (name.empty()) return Fail(SipHeaderFault::BadName);
    for (const char c : name) {
        if (!IsTokenChar(c)) return Fail(SipHeaderFault::BadName);
    }

    // Continuation lines; the length counts the text of every line, not the line ends.
    std::size_t length = first.size();
    std::size_t end = next;
    bool continued = false;
    while (end < text_.size() && IsBlank(text_[end])) {
        ++line_;
        std::string_view more;
        // LineAt takes the position by value, so `end` can serve as both start and result.
        if (!LineAt(end, more, end)) return Fail(SipHeaderFault::Unterminated);
        length += more.size();
        continued = true;
        // Tested inside the loop so that a long run of continuations is given up early; the test
        // after the loop is for headers of a single line. A first line of 1000 characters and a
        // continuation of 24, its leading blank included, just pass.
        if (length > kMaxSipHeaderLength) return Fail(SipHeaderFault::TooLong);
    }
    if (length > kMaxSipHeaderLength) return Fail(SipHeaderFault::TooLong);

    std::string_view whole = first;
    if (continued) {
        // Joined into the scratch text, which is never longer than the lines it joins:
        // reserved once for the whole text, it never moves while views into it exist.
        if (scratch_.capacity() < text_.size()) scratch_.reserve(text_.size());
        const std::size_t start = scratch_.size();
        std::string_view head = first;
        while (!head.empty() && IsBlank(head.back())) head.remove_suffix(1);
        scratch_.append(head);
        // "Subject: a " continued by "  b" becomes "Subject: a b"; a continuation of blanks only
        // adds nothing.
        ForEachSipLine(text_.substr(next, end - next), [this](std::string_view more) {
            const std::string_view trimmed = TrimBlanks(more);
            if (trimmed.empty()) return;
            scratch_.push_back(' ');
            scratch_.append(trimmed);
        });
        whole = std::string_view(scratch_).substr(start);
    }

    header.Id = SipHeaderIdOf(name);
    header.Name = whole.substr(0, name.size());
    // The colon's position still holds in the joined text, since trimming the first line's end
    // stops at the colon at the latest.
    header.Value = TrimBlanks(whole.substr(colon + 1));
    header.Line = whole;
    at_ = end;
    return true;
}

}  // namespace platform
