// CallRegisterSession: one of the 100 registrar sessions. The console hands it one
// REGISTER at a time (it marks the session REGISTING, then posts a RecvSipRequestEvent);
// the session answers at once with a digest challenge (401) or an acceptance (200 OK),
// writes a station's contact into its DeviceLists row, and returns to IDLE. Nothing is
// kept between two REGISTERs but the nonce cache.
//
// An answer to a challenge is accepted only when its nonce was issued to the same
// address by this system and is still young, its realm is the realm that nonce was
// issued for, its digest uri names this registrar (the host of the REGISTER's request
// URI or the system's own address), the account is enabled and the response matches;
// the nonce is then used up. Every refusal gets the same new 401.
//
// Threads: the creator sets everything before Start. The queue (SessionThread),
// GetUaState/SetUaState, IsIdle, BelongsToDialog and GetUaDialog are for any thread
// (the console's receive thread). The protocol steps run on the session thread only
// (or on a test's thread while the session is not started).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/registration/digest.h"
#include "orvanta/registration/register_message.h"
#include "orvanta/registration/session_thread.h"
#include "orvanta/registration/session_values.h"
#include "orvanta/runtime/session_event.h"
#include "orvanta/sip/sip_dialog.h"

namespace orvanta {

class ConfigDatabase;

// Results of VerifyUser.
inline constexpr std::int32_t kStationAccount = 0;
inline constexpr std::int32_t kAtaAccount = -1;
inline constexpr std::int32_t kNoAccount = 4;

// The registration columns of a DeviceLists row; all empty texts for an unregistration.
struct RegistrationColumns {
    bool Clear = true;
    std::string UserInfo;
    std::string HostInfo;
    std::int32_t HostPort = 0;
    std::string RecvAddr;
    std::int32_t RecvPort = 0;
    std::string STime;
    std::string ETime;
    std::string LocalIP;
    std::int32_t LocalPort = 0;
};

// Whether a digest uri names this registrar: a SIP URI whose host is the REGISTER's
// request-URI host or the system's own address (letter case ignored), with no port or
// the port of either (5060 standing for a request URI without port). Phones quote the
// request URI; sipp quotes the address and port it sends to.
bool DigestUriNamesRegistrar(std::string_view digestUri, const Sip_URL& requestUri, std::string_view localIp,
                             std::int32_t sipPort);

class CallRegisterSession final : public SessionThread {
public:
    static constexpr std::int32_t kDefaultExpires = 3600;
    // Added to a registration's lifetime before its ETime is written.
    static constexpr std::int32_t kExpiresMargin = 5;

    CallRegisterSession();
    ~CallRegisterSession() override;

    void SetDatabase(ConfigDatabase* database) { Database = database; }

    void SetUaState(SipUaState state) { UaState.store(state); }
    // IDLE with nothing queued: the console may hand it a new REGISTER.
    bool IsIdle() const { return GetUaState() == SipUaState::IDLE && GetQueueCount() == 0; }
    bool BelongsToDialog(std::string_view callId, std::string_view tag) const { return DialogMatches(callId, tag); }

    // 0 for an enabled station whose password gives `response`, -1 for an enabled ATA
    // account when no single station row has the name, 4 otherwise (also on any
    // database or key-store failure).
    std::int32_t VerifyUser(const std::string& userName, const std::string& realm, const std::string& nonce,
                            const std::string& uri, const std::string& response, const std::string& algorithm,
                            const std::string& method, const std::string& remoteIp);
    // Writes (or, for Clear, empties) the station's registration columns.
    void UpdateContactInfo(const std::string& account, const RegistrationColumns& columns);

    void DigestCalcHA1(std::string_view algorithm, std::string_view userName, std::string_view realm,
                       std::string_view password, std::string_view nonce, std::string_view cnonce,
                       HASHHEX& sessionKey) const {
        orvanta::DigestCalcHA1(algorithm, userName, realm, password, nonce, cnonce, sessionKey);
    }
    void DigestCalcResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                            std::string_view cnonce, std::string_view qop, std::string_view method,
                            std::string_view digestUri, std::string_view entityHash, HASHHEX& response) const {
        orvanta::DigestCalcResponse(ha1, nonce, nonceCount, cnonce, qop, method, digestUri, entityHash, response);
    }
    void DigestCalcNonce(std::string_view timeText, std::string_view dateText, std::string_view tickText,
                         std::string_view randomText, HASHHEX& nonce) const {
        orvanta::DigestCalcNonce(timeText, dateText, tickText, randomText, nonce);
    }
    void CvtHex(const std::uint8_t (&bin)[16], HASHHEX& hex) const { orvanta::CvtHex(bin, hex); }

private:
    void HandleEvent(const CallSessionEventData& event) override;
    void DecodeSipMessageForCaller(const std::string& remoteIp, std::int32_t remotePort);
    // The answer to a REGISTER with credentials: 0 / -1 when accepted, 4 to challenge.
    std::int32_t CheckCredentials(const std::string& remoteIp);
    void Send401ForCaller(const std::string& remoteIp, std::int32_t remotePort);
    void Send200ForRegister(const std::string& remoteIp, std::int32_t remotePort, std::int32_t accountKind);
    // Via, From, To with tag, Call-ID and CSeq lines of an answer.
    std::string AnswerHeaderLines() const;
    void ClearRuntimeDataForCaller();

    std::vector<std::string> Lines;
    RegisterMessage Message;
    ConfigDatabase* Database = nullptr;
};

}  // namespace orvanta
