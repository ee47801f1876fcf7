/*
 * Builds header lines and request URIs as plain text from a leg's dialog state or from stored
 * header values. The functions keep no state and change none of their inputs, so they can be
 * called in any order. ViaEcho relies on the reversed Via text that SipMessageFields collects.
 */
#include "orvanta/seat/sip_texts.h"

#include <vector>

#include "orvanta/runtime/helpers.h"
#include "orvanta/seat/sip_message_fields.h"
#include "orvanta/sip/sip_dialog.h"
#include "orvanta/sip/sip_via.h"

namespace orvanta {

// Text without a line end is returned whole, because substr accepts npos as its length.
std::string FirstLineOf(std::string_view text) {
    const std::size_t end = text.find_first_of("\r\n");
    return std::string(text.substr(0, end));
}

std::string TrimLeft(std::string_view text) {
    const std::size_t start = text.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

// "<sip:100@host>;tag=1" becomes "sip:100@host". If the closing bracket is missing, everything
// after the opening one is kept.
std::string UriOfRemote(std::string_view remoteUri) {
    std::string_view uri = Trim(remoteUri);
    if (!uri.empty() && uri.front() == '<') {
        uri.remove_prefix(1);
        uri = uri.substr(0, uri.find('>'));
    }
    return std::string(uri);
}

std::string CSeqLine(std::int32_t number, std::string_view method) {
    return "CSeq: " + std::to_string(number) + " " + std::string(method) + "\r\n";
}

// Entries must come without angle brackets, which are added here. For target T and routes A, B,
// loose routing gives request URI T with Route lines A, B; strict routing gives request URI A with
// Route lines B, T, so the target still travels with the request.
RoutedRequest RouteRequest(const SipUaDialogState& dialog) {
    RoutedRequest result;
    const std::string target = dialog.GetRemoteTarget();
    const std::int32_t count = dialog.GetRouteCount();
    if (count == 0) {
        result.RequestUri = target;
        return result;
    }
    const std::string first = dialog.GetRoute(0);
    if (first.find("lr") != std::string::npos) {
        result.RequestUri = target;
        for (std::int32_t n = 0; n < count; ++n) result.RouteLines += "Route: <" + dialog.GetRoute(n) + ">\r\n";
    } else {
        result.RequestUri = first;
        for (std::int32_t n = 1; n < count; ++n) result.RouteLines += "Route: <" + dialog.GetRoute(n) + ">\r\n";
        result.RouteLines += "Route: <" + target + ">\r\n";
    }
    return result;
}

// The branch is read from the dialog, not created here, so it must be set before the request is
// built.
std::string LegVia(const SipUaDialogState& dialog) {
    return "Via: SIP/2.0/UDP " + dialog.GetLocalIp() + ":" + std::to_string(dialog.GetLocalPort()) +
           ";branch=" + dialog.GetBranch() + "\r\n";
}

std::string ViaEcho(std::string_view viaText, const std::string& sourceIp, std::int32_t sourcePort) {
    std::vector<std::string> lines = SplitSipLines(viaText);
    std::string text;
    bool topmost = true;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string& value = *it;
        // Only the first value written can be adjusted, as the datagram's source says nothing
        // about earlier hops.
        if (topmost && value.find("rport") != std::string::npos) {
            SipViaValue via;
            via.Decode("SIP/2.0/UDP " + value);
            if (via.GetHost() != sourceIp) via.SetReceived(sourceIp);
            if (via.GetPort() != sourcePort) via.SetRport(sourcePort);
            text += "Via: " + via.BulidValue() + "\r\n";
        } else {
            text += "Via: SIP/2.0/UDP " + value + "\r\n";
        }
        topmost = false;
    }
    return text;
}

}  // namespace orvanta
