/*
 * Picks out of a received datagram what decides where it goes: the Call-ID and From tag, or
 * whether it is an INVITE whose To has no tag. ReadRouteKeys walks the header section through a
 * reader on which Begin was called before, while IsInviteWithoutToTag scans the datagram itself
 * and stops at To, where HasTagParameter judges the value.
 */
#include "orvanta/sip/sip_message_reader.h"

#include <algorithm>

#include "orvanta/runtime/helpers.h"

namespace orvanta {

std::string SipReadResult::Text() const {
    switch (What) {
        case Outcome::Read: return "Read.";
        case Outcome::NotSip: return "No SIP start line.";
        case Outcome::Malformed: break;
    }
    return "Malformed SIP message: " + std::string(platform::SipHeaderFaultText(Fault)) + " (line " +
           std::to_string(Line) + ").";
}

SipRouteKeys ReadRouteKeys(SipMessageReader& reader) {
    SipRouteKeys keys;
    ReadRouteKeys(reader, keys);
    return keys;
}

void ReadRouteKeys(SipMessageReader& reader, SipRouteKeys& keys) {
    // The caller may reuse keys, so a header absent from this datagram must not leave the previous
    // one's value.
    keys.CallId.clear();
    keys.FromTag.clear();
    keys.Problem.clear();
    const SipReadResult read = reader.ReadHeaders([&keys](const SipHeader& header) {
        if (header.Id == SipHeaderId::CallId) {
            keys.CallId.assign(Trim(header.Value));
        } else if (header.Id == SipHeaderId::From) {
            keys.FromTag = GetTagParam(header.Line);
        }
    });
    // A fault comes first because nothing read from a broken header section counts; CallId and
    // FromTag may still be filled then, so Problem has to be checked before they are used.
    if (!read.Ok()) {
        keys.Problem = read.Text();
    } else if (keys.FromTag.empty()) {
        keys.Problem = "From Header has no Tag";
    } else if (keys.CallId.empty()) {
        keys.Problem = "No Call-ID";
    } else {
        return;
    }
    keys.Problem.append(" StartLine:").append(reader.StartLine());
}

bool HasTagParameter(std::string_view value) {
    // A quoted display name may hold any of '<', ';' and "tag=".
    std::size_t at = 0;
    std::size_t open = std::string_view::npos;
    for (bool quoted = false; at < value.size(); ++at) {
        const char c = value[at];
        // Steps over the escaped character as well, so \" inside a name does not end the quotes.
        if (quoted && c == '\\') {
            ++at;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '<') {
            open = at;
            break;
        }
    }
    std::string_view params;
    if (open != std::string_view::npos) {
        const std::size_t close = value.find('>', open);
        if (close == std::string_view::npos) return false;
        params = value.substr(close + 1);
    } else {
        const std::size_t semi = value.find(';');
        if (semi == std::string_view::npos) return false;
        params = value.substr(semi);
    }
    // For sip:b@h;tag=7 the text is ;tag=7: the piece before the first semicolon is empty and
    // skipped, then tag=7 matches.
    while (!params.empty()) {
        const std::size_t semi = params.find(';');
        const std::string_view param = params.substr(0, semi);
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        const std::size_t equals = param.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = Trim(param.substr(0, equals));
        // Setting bit 0x20 folds ASCII case: T (0x54) and t (0x74) both give 0x74. A tag with an
        // empty value does not count.
        if (name.size() == 3 && (name[0] | 0x20) == 't' && (name[1] | 0x20) == 'a' && (name[2] | 0x20) == 'g' &&
            !Trim(param.substr(equals + 1)).empty()) {
            return true;
        }
    }
    return false;
}

bool IsInviteWithoutToTag(std::string_view datagram) {
    std::string_view rest;
    const std::string_view start = platform::SipCutStartLine(datagram, rest);
    if (!start.starts_with("INVITE ") || !start.ends_with(" SIP/2.0")) return false;
    // Only a continued header is ever copied; an empty text allocates nothing.
    std::string folded;
    platform::SipHeaderScanner scan(rest, folded);
    for (SipHeader header; scan.Next(header);) {
        if (header.Id == SipHeaderId::To) return !HasTagParameter(header.Value);
    }
    return false;
}

std::string_view SipViaSentBy(std::string_view value) {
    constexpr std::size_t kTransportLength = 11;  // "SIP/2.0/UDP"
    value = Trim(value);
    // substr throws when it starts past the end, so the minimum turns a value shorter than 11
    // characters into an empty result.
    return Trim(value.substr(std::min(kTransportLength, value.size())));
}

}  // namespace orvanta
