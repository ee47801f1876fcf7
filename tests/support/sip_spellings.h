// Header spellings that every reader of received SIP must take alike, and header sections
// it must refuse. A spelling rewrites the header lines of a datagram written with the
// usual names ("Call-ID: value"); the start line and the body stay as they are.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sip_header_scan.h"

namespace sipcases {

struct SipSpelling {
    const char* Name;
    // The header line for a usual name and its value.
    std::string (*Line)(std::string_view name, std::string_view value);
};

inline std::string SipLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline std::string SipUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The compact form of a usual name, or the name itself.
inline std::string SipCompact(std::string_view name) {
    struct Pair {
        std::string_view Long;
        std::string_view Compact;
    };
    constexpr Pair kPairs[] = {{"Via", "v"},     {"From", "f"},           {"To", "t"},
                               {"Call-ID", "i"}, {"Contact", "m"},        {"Content-Length", "l"},
                               {"Content-Type", "c"}, {"Supported", "k"}, {"Subject", "s"}};
    for (const Pair& p : kPairs) {
        if (p.Long == name) return std::string(p.Compact);
    }
    return std::string(name);
}

inline std::vector<SipSpelling> SipSpellings() {
    using V = std::string_view;
    return {
        {"as usual", [](V n, V v) { return std::string(n) + ": " + std::string(v); }},
        {"lower case, no blank after the colon", [](V n, V v) { return SipLower(n) + ":" + std::string(v); }},
        {"upper case, a tab after the colon", [](V n, V v) { return SipUpper(n) + ":\t" + std::string(v); }},
        {"blanks before the colon", [](V n, V v) { return SipLower(n) + " \t : " + std::string(v); }},
        {"Call-Id and Cseq",
         [](V n, V v) {
             const std::string name = n == "Call-ID" ? "Call-Id" : n == "CSeq" ? "Cseq" : std::string(n);
             return name + ": " + std::string(v);
         }},
        {"compact forms", [](V n, V v) { return SipCompact(n) + ": " + std::string(v); }},
        {"every value on a continuation line", [](V n, V v) { return std::string(n) + ":\r\n\t " + std::string(v); }},
        {"a Contact without angle brackets",
         [](V n, V v) {
             std::string value(v);
             if (n == "Contact" && value.starts_with('<') && value.find('>') != std::string::npos) {
                 value.erase(value.find('>'), 1);
                 value.erase(0, 1);
             }
             return std::string(n) + ": " + value;
         }},
    };
}

// `datagram` (written with the usual "Name: value" lines) with its headers respelled.
inline std::string Respell(std::string_view datagram, const SipSpelling& spelling) {
    const std::size_t headersEnd = datagram.find("\r\n\r\n");
    const std::size_t startEnd = datagram.find("\r\n");
    if (startEnd == std::string_view::npos || headersEnd == std::string_view::npos || headersEnd < startEnd) {
        return std::string(datagram);
    }
    std::string out(datagram.substr(0, startEnd + 2));
    std::string_view headers = datagram.substr(startEnd + 2, headersEnd - startEnd);
    while (!headers.empty()) {
        const std::size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        const std::size_t colon = line.find(": ");
        out += colon == std::string_view::npos ? std::string(line)
                                               : spelling.Line(line.substr(0, colon), line.substr(colon + 2));
        out += "\r\n";
        headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
    }
    out += datagram.substr(headersEnd + 2);
    return out;
}

// A header line as a reader gives it: every line end with the blanks around it as one
// blank.
inline std::string Joined(std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\r' && line[i] != '\n') {
            out += line[i];
            continue;
        }
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        while (i + 1 < line.size() && (line[i + 1] == '\r' || line[i + 1] == '\n' || line[i + 1] == ' ' ||
                                       line[i + 1] == '\t')) {
            ++i;
        }
        out += ' ';
    }
    return out;
}

struct MalformedSipHeaders {
    const char* Name;
    std::string Headers;  // the text after the start line
    platform::SipHeaderFault Fault;
};

// Header sections that no reader may take: each ends the read with its fault.
inline std::vector<MalformedSipHeaders> MalformedSipHeaderSections() {
    using F = platform::SipHeaderFault;
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-m\r\n";
    const std::string from = "From: <sip:30001@127.0.0.1>;tag=m\r\n";
    const std::string callId = "Call-ID: m@127.0.0.1\r\n";
    std::string many = via + from + callId;
    for (int i = 0; i < 130; ++i) many += "X-Note-" + std::to_string(i) + ": n\r\n";
    return {
        {"a header line without a colon", via + from + "Call-ID m@127.0.0.1\r\n\r\n", F::NoColon},
        {"the colon only on a continuation line", via + from + "Call-ID\r\n : m@127.0.0.1\r\n\r\n", F::NoColon},
        {"an empty name", via + from + callId + ": x\r\n\r\n", F::BadName},
        {"a name with a blank inside", via + from + "Call ID: m@127.0.0.1\r\n\r\n", F::BadName},
        {"a name of blanks only, first", " \t : x\r\n" + via + from + callId + "\r\n", F::StrayContinuation},
        {"an over-long line", via + from + callId + "Subject: " + std::string(1100, 's') + "\r\n\r\n", F::TooLong},
        {"an over-long continued header",
         via + from + callId + "Subject: " + std::string(600, 's') + "\r\n " + std::string(600, 't') + "\r\n\r\n",
         F::TooLong},
        {"ends inside a header line", via + from + "Call-ID: m@127.0.0", F::Unterminated},
        {"ends inside a continuation line", via + from + callId + "Subject: a\r\n b", F::Unterminated},
        {"more than 128 headers", many + "\r\n", F::TooManyHeaders},
    };
}

}  // namespace sipcases
