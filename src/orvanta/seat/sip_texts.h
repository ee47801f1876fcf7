// Pieces of the SIP texts a seat builds for its legs: the request URI and Route lines of
// an in-dialog request, the Via of a leg's request, the Via echo of a response.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvanta {

class SipUaDialogState;

// The text up to the first CR or LF.
std::string FirstLineOf(std::string_view text);
// Leading blanks removed.
std::string TrimLeft(std::string_view text);
// The remote URI as a request URI: trimmed; when it starts with '<', the text between
// it and the next '>'.
std::string UriOfRemote(std::string_view remoteUri);

struct RoutedRequest {
    std::string RequestUri;
    std::string RouteLines;  // "Route: <...>" lines, each ended by CR LF
};
// Loose routing (first entry holds "lr") keeps the remote target as request URI and
// every entry as a Route line; strict routing sends to the first entry and puts the
// remote target last. No route set: the remote target alone.
RoutedRequest RouteRequest(const SipUaDialogState& dialog);

// "CSeq: <number> <method>" and CR LF.
std::string CSeqLine(std::int32_t number, std::string_view method);

// "Via: SIP/2.0/UDP <local ip>:<local port>;branch=<branch>" and CR LF.
std::string LegVia(const SipUaDialogState& dialog);

// The Via lines of a response, topmost first, from a Via text that lists the request's
// values last first (one per line). A topmost value that asked for rport gets received
// and rport set from the datagram's source.
std::string ViaEcho(std::string_view viaText, const std::string& sourceIp, std::int32_t sourcePort);

}  // namespace orvanta
