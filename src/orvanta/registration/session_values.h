// What the registration sessions share besides the digest: the send callback they hand
// every datagram to, the numbers they derive from the local date and time for tags,
// Call-IDs and nonces, and the padding of their event lines.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace orvanta {

// Bound to the console's UdpSend: destination address, the whole datagram text,
// destination port. Called on the session's own thread.
using SipSendEvent =
    std::function<void(const std::string& remoteIp, const std::string& message, std::int32_t remotePort)>;

// One datagram of a batch: destination address, the whole text, destination port.
struct OutgoingSip {
    std::string_view RemoteIp;
    std::string_view Message;
    std::int32_t RemotePort = 0;
};
// Bound to the routing's UdpSendMany: sends the datagrams in order, with as few system
// calls as the socket allows.
using SipBatchSendEvent = std::function<void(std::span<const OutgoingSip> datagrams)>;

// Days since 30 December 1899 with the fraction of the day elapsed, in decimal with at
// most 15 significant digits and '.' as decimal point ("45678.5123456789").
std::string DateTimeNumberText(const platform::LocalDateTime& t);

// The local tag of a session's dialog: DateTimeNumberText, '.', the session id.
std::string SessionLocalTag(const platform::LocalDateTime& t, std::int32_t seatId);

// The day number counted from 1 January of year 1 (that day is 1).
std::int32_t TimeStampDate(const platform::LocalDateTime& t);
// Milliseconds since local midnight.
std::int32_t TimeStampTime(const platform::LocalDateTime& t);

// ASCII letters compared without regard to case (algorithm names, hosts, nonce keys).
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
std::string LowerCase(std::string_view text);

// The text followed by the blanks that bring it to 15 characters (none when longer).
std::string WithFill(std::string_view text);

}  // namespace orvanta
