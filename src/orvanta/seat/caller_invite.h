// What a caller's new INVITE sets up and what it is refused with, shared by the seat that
// takes the call and the screen that answers an INVITE before any seat is taken, so a
// caller sees the same texts from either.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta {

class AudioInformation;
class SDPPacket;
class SipUaDialogState;
struct PBX_INFO;
struct SipMessageFields;

// The caller dialog of a new INVITE (decoded into `message`, from `remoteIp`:`remotePort`):
// its Call-ID, tags, CSeq, URIs, remote target, route set and, in the record-route
// list, the INVITE's Via values that the answers echo.
void TakeCallerDialog(SipUaDialogState& dialog, const SipMessageFields& message, const std::string& localTag,
                      const std::string& remoteIp, std::int32_t remotePort);

// The payload type of the first codec of G.723, G.729, PCMA, PCMU (in this order) that the
// decoded offer lists and `audio` enables; -1 when there is none.
std::int32_t ChooseCallerCodec(const SDPPacket& offer, const AudioInformation& audio);

// Whether the INVITE comes from the PBX: its account in use and the server's address and
// port (any port when the account names none).
bool IsPbxSource(const PBX_INFO& pbx, const std::string& remoteIp, std::int32_t remotePort);

// "SIP/2.0 <status> <reason>" to the caller's INVITE.
std::string InviteRefusalText(const SipUaDialogState& dialog, std::int32_t status, const std::string& reason);

// The 407 challenge: the INVITE's own From and To lines (`fromLine`, `toLine`, as
// received), `viaText` as decoded, and a Digest challenge of `realm` and `nonce`.
std::string ChallengeText(const SipUaDialogState& dialog, const std::string& viaText, const std::string& fromLine,
                          const std::string& toLine, const std::string& realm, const std::string& nonce);

}  // namespace orvanta
