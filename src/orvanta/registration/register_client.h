// RegisterClient: the one thread that registers this system to the PBX as the account
// of the PBXInfo row. Each RegisterToPbxEvent (the console's re-registration timer)
// starts an attempt: REGISTER, the answer to the PBX's 401 digest challenge, up to
// three sends on its SIP timer (id 4000 + SeatCount), and the outcome written into
// PBX_INFO: RegisterState 1 registering, 2 registered, 3 failed, with RegisterTime.
//
// Only answers from the PBX's address that match the outstanding REGISTER (Call-ID,
// From tag, CSeq) count. The password is turned back into clear text only to compute
// a digest and wiped afterwards; the client nonce is random for every REGISTER with
// credentials.
//
// Threads: the creator sets everything before Start. The queue (SessionThread),
// GetUaState, GetUaDialog and IsRegisterClientDialog are for any thread (the console's
// receive thread, timer callbacks, the window thread). The protocol steps run on the
// client's thread only (or on a test's thread while it is not started).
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
#include "orvanta/store/pbx_info.h"

namespace orvanta {

class SipTimer;

class RegisterClient final : public SessionThread {
public:
    static constexpr std::int32_t kTimerAMs = 1000;
    // Sends and repeated challenges of one attempt before it fails.
    static constexpr std::int32_t kMaxRetries = 2;

    RegisterClient();
    ~RegisterClient() override;

    void SetPbxInfo(SharedPbxInfo* info) { PbxInfo = info; }
    void SetSipTimer(SipTimer* timer) { RegisterSipTimer = timer; }

    // The Call-ID and tag are those of the outstanding REGISTER.
    bool IsRegisterClientDialog(std::string_view callId, std::string_view tag) const {
        return DialogMatches(callId, tag);
    }

    // Reported under "RegisterClient::DigestCalcHA1" / "...DigestCalcResponse" on failure.
    void DigestCalcHA1(std::string_view algorithm, std::string_view userName, std::string_view realm,
                       std::string_view password, std::string_view nonce, std::string_view cnonce, HASHHEX& sessionKey);
    void DigestCalcResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                            std::string_view cnonce, std::string_view qop, std::string_view method,
                            std::string_view digestUri, std::string_view entityHash, HASHHEX& response);

private:
    void HandleEvent(const CallSessionEventData& event) override;
    void StartAttempt(const PBX_INFO& account);
    void SendRegister();
    void SendRegisterCredentials(const std::string& realm, const std::string& nonce, const std::string& algorithm,
                                 const std::string& opaque, const std::string& qop);
    std::string BuildRegister(const std::string& authorizationLine) const;
    void SendToServer(const std::string& text);
    void StartCallerTimerA(std::int64_t ms);
    void StopCallerTimerA();
    void ProcessCallerSipTimerADone();
    void ClearRuntimeDataForCaller();
    void DecodeSipMessageForCaller(std::string_view datagram, const std::string& remoteIp, std::int32_t remotePort);
    bool SentByServer(const std::string& remoteIp) const;
    void EndAttempt(std::int32_t registerState);
    void SendEvent(const std::string& text);
    void SendEvent2(const std::string& remoteIp, const std::string& text);
    void WriteEventLine(const std::string& remoteIp, const std::string& text, bool withAddress);

    RegisterMessage Message;
    platform::LocalDateTime StartTime;
    std::int64_t StartSeconds = 0;
    std::int32_t Flow = 0;
    std::int32_t RetryCount = 0;
    bool CredentialsSent = false;
    Sip_WWW_Authenticate SavedChallenge;
    std::string TimerKey;
    // The account of the current attempt, read once when it starts.
    PBX_INFO Account;
    // The last REGISTER sent; a retransmission repeats it byte for byte.
    std::string LastRequest;
    SharedPbxInfo* PbxInfo = nullptr;
    SipTimer* RegisterSipTimer = nullptr;
};

}  // namespace orvanta
