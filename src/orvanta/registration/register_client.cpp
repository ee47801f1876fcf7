/*
 * Registers one PBX account over SIP, one attempt at a time, driven by the events HandleEvent
 * receives. StartAttempt sends a REGISTER without credentials and starts timer A; a matching 401
 * makes DecodeSipMessageForCaller send a second one with a digest answer, and a 200 ends the
 * attempt as registered. While no answer comes, each timer expiry repeats the current request
 * until kMaxRetries is reached and the attempt ends as failed. UaDialog, TimerKey, RetryCount and
 * CredentialsSent carry the attempt between events, and ClearRuntimeDataForCaller resets them.
 */
#include "orvanta/registration/register_client.h"

#include <arpa/inet.h>
#include <cstdio>
#include <exception>

#include <openssl/crypto.h>

#include "orvanta/runtime/helpers.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/sip/sip_timer.h"
#include "orvanta/store/credentials.h"
#include "platform/datetime.h"
#include "platform/random.h"

namespace orvanta {
namespace {

// The nc field takes eight hexadecimal digits; it is sent only when the challenge names a qop.
constexpr std::string_view kNonceCount = "00000001";

// A fresh client nonce: 16 lower-case hexadecimal characters from the kernel.
std::string NewClientNonce() {
    std::uint8_t bytes[8];
    platform::FillRandom(bytes, sizeof bytes);
    char hex[16];
    BinToHexLower(bytes, sizeof bytes, hex);
    // The buffer has no terminating zero, so the length is given.
    return std::string(hex, sizeof hex);
}

// True for dotted-decimal IPv4 only; a host name or an IPv6 address gives false.
bool IsIpv4Literal(const std::string& text) {
    in_addr address{};
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

RegisterClient::RegisterClient() : SessionThread("RegisterClient::Execute", 4005) {}

// Stopped here, while the whole client still exists for a record being handled.
RegisterClient::~RegisterClient() { Stop(); }

void RegisterClient::HandleEvent(const CallSessionEventData& event) {
    switch (event.GetEventType()) {
        case RecvSipResponseEvent:
        case RecvSipRequestEvent:
            SendEvent2(event.GetRemoteIp(), "Recv SIP:" + std::string(SipFirstLine(event.MessageRef())));
            // A message of another Call-ID is logged but not decoded.
            if (UaDialog.CallIdEquals(event.GetKey())) {
                DecodeSipMessageForCaller(event.MessageRef(), event.GetRemoteIp(), event.GetRemotePort());
            }
            break;
        case TimerADoneEvent:
            SendEvent("TimerA Done.Key:" + event.GetKey());
            // A key other than the current one belongs to a timer since stopped or replaced, whose
            // event was already on its way.
            if (event.GetKey() == TimerKey) ProcessCallerSipTimerADone();
            break;
        case RegisterToPbxEvent: {
            SendEvent("REGISTER to PBX.");
            if (PbxInfo == nullptr) break;
            // The attempt works on a copy, so changes to the settings meanwhile do not mix into
            // its messages.
            const PBX_INFO account = PbxInfo->Get();
            if (PbxAccountComplete(account)) StartAttempt(account);
            break;
        }
        case CallClearEvent:
            // The timer goes first, because clearing forgets its key. Unlike EndAttempt, this
            // leaves the account's register state as it is.
            StopCallerTimerA();
            ClearRuntimeDataForCaller();
            break;
        default:
            break;
    }
}

// Fills the dialog completely before SendRegister, as BuildRegister reads addresses, tag, Call-ID,
// CSeq and branch from it. Register state 1 marks the attempt as under way; EndAttempt later
// replaces it with 2 or 3.
void RegisterClient::StartAttempt(const PBX_INFO& account) {
    // A previous attempt still under way is abandoned.
    StopCallerTimerA();
    Account = account;
    const std::string localIp = Settings != nullptr ? Settings->GetLocalIp() : std::string("0.0.0.0");
    const std::int32_t sipPort = Settings != nullptr ? Settings->GetSipPort() : 5060;

    UaDialog.SetRemoteSipIp(Account.ServerIP);
    UaDialog.SetRemoteSipPort(static_cast<std::uint16_t>(Account.ServerPort));
    StartTime = platform::DefaultClock().LocalNow();
    StartSeconds = Clock != nullptr ? Clock->GetSeconds() : 0;
    UaState.store(SipUaState::REGISTING);
    UaDialog.IncLocalCSeq();
    UaDialog.SetLocalTag(SessionLocalTag(StartTime, SeatId));
    // Start seconds, time, date and seat make up the Call-ID, so answers to an attempt begun at
    // another time do not match this one.
    UaDialog.SetCallId(std::to_string(StartSeconds) + "-" + std::to_string(TimeStampTime(StartTime)) + "-" +
                       std::to_string(TimeStampDate(StartTime)) + "-" + std::to_string(SeatId) + "@" + localIp);
    const std::string user = Account.UserName;
    // The leading blank belongs to the value: BuildRegister writes "From:", "To:" and "Contact:"
    // without one.
    UaDialog.SetRemoteUri(" <sip:" + user + "@" + Account.ServerIP + ":" + std::to_string(Account.ServerPort) + ">");
    // The remote URI names the account at the PBX and the local URI this program's own address;
    // the latter becomes the Contact, where the PBX is to reach the user.
    UaDialog.SetLocalUri(" <sip:" + user + "@" + localIp + ":" + std::to_string(sipPort) + ">");
    UaDialog.SetLocalIp(localIp);
    UaDialog.SetLocalPort(static_cast<std::uint16_t>(sipPort));
    RetryCount = 0;
    CredentialsSent = false;
    UaDialog.NewBranch();

    SendRegister();
    StartCallerTimerA(kTimerAMs);
    if (PbxInfo != nullptr) PbxInfo->SetRegisterState(1);
}

// Builds the request from the dialog and account alone, so with both unchanged it gives the same
// text again.
std::string RegisterClient::BuildRegister(const std::string& authorizationLine) const {
    const std::string remoteUri = UaDialog.GetRemoteUri();
    std::string text;
    text.append("REGISTER sip:").append(Account.ServerIP).append(":").append(std::to_string(Account.ServerPort));
    text.append(" SIP/2.0\r\n");
    text.append("From:").append(remoteUri).append(";tag=").append(UaDialog.GetLocalTag()).append("\r\n");
    // To repeats the From URI, since the user registers itself, and carries no tag because a
    // REGISTER belongs to no dialog.
    text.append("To:").append(remoteUri).append("\r\n");
    text.append("Contact:").append(UaDialog.GetLocalUri()).append("\r\n");
    text.append("CSeq: ").append(std::to_string(UaDialog.GetLocalCSeq())).append(" REGISTER\r\n");
    text.append("Via: SIP/2.0/UDP ").append(UaDialog.GetLocalIp()).append(":");
    text.append(std::to_string(UaDialog.GetLocalPort())).append(";branch=").append(UaDialog.GetBranch()).append("\r\n");
    text.append("Call-ID: ").append(UaDialog.GetCallId()).append("\r\n");
    // Either empty or a whole header line with its own line end.
    text.append(authorizationLine);
    text.append("Expires: ").append(std::to_string(Account.IntervalTime)).append("\r\n");
    text.append("Max-Forwards: 32\r\n");
    text.append("Allow: INVITE, OPTIONS, ACK, BYE, CANCEL, INFO, REFER, NOTIFY, UPDATE\r\n");
    // The second line end is the empty line that closes the headers; there is no body.
    text.append("Content-Length: 0\r\n\r\n");
    return text;
}

void RegisterClient::SendToServer(const std::string& text) {
    if (OnSendSip) OnSendSip(Account.ServerIP, text, Account.ServerPort);
    // Only the request line goes into the event log, so the Authorization header does not appear
    // there.
    SendEvent2(Account.ServerIP, "Send SIP:" + text.substr(0, text.find("\r\n")));
}

// Serves both the first sending and its repeats. CSeq and branch are left alone, so the PBX sees a
// repeat as the same transaction.
void RegisterClient::SendRegister() {
    try {
        LastRequest = BuildRegister({});
        SendToServer(LastRequest);
    } catch (const std::exception& e) {
        ReportErrorText("RegisterClient::SendRegister", __LINE__, e.what());
    }
}

// Answers a challenge with a digest computed from the stored password. When the password cannot be
// unprotected nothing is sent, yet the caller still starts the timer, so the attempt runs out
// through the retries and ends with state 3.
void RegisterClient::SendRegisterCredentials(const std::string& realm, const std::string& nonce,
                                             const std::string& algorithm, const std::string& opaque,
                                             const std::string& qop) {
    // Nothing to repeat until this REGISTER is built.
    LastRequest.clear();
    try {
        // Must match the URI in BuildRegister's request line, since the digest covers it.
        const std::string uri = "sip:" + Account.ServerIP + ":" + std::to_string(Account.ServerPort);
        const bool withQop = !qop.empty();
        // Whatever qop the challenge names, the answer takes "auth". Without one, nc and cnonce
        // stay empty, and both the digest and the header leave them out.
        const std::string messageQop = withQop ? "auth" : "";
        const std::string nonceCount = withQop ? std::string(kNonceCount) : "";
        const std::string cnonce = withQop ? NewClientNonce() : "";

        UnprotectResult password = UnprotectSecret(Account.UserPassword);
        if (!password.Ok) {
            OPENSSL_cleanse(password.Text.data(), password.Text.size());
            ReportErrorText("RegisterClient::SendRegisterCredentials", __LINE__, password.Error);
            return;
        }
        HASHHEX ha1;
        HASHHEX response;
        // The computation always takes MD5; the challenge's algorithm is echoed only.
        DigestCalcHA1("MD5", Account.UserName, realm, password.Text, nonce, cnonce, ha1);
        // OPENSSL_cleanse, because a plain memset on memory no longer read may be optimised away.
        OPENSSL_cleanse(password.Text.data(), password.Text.size());
        DigestCalcResponse(std::string_view(ha1, 32), nonce, nonceCount, cnonce, messageQop, "REGISTER", uri, "",
                           response);
        // HA1 is enough to compute responses for this realm without the password, so it is wiped
        // too.
        OPENSSL_cleanse(ha1, sizeof ha1);

        std::string line = "Authorization: Digest username=\"" + Account.UserName + "\",realm=\"" + realm +
                           "\",nonce=\"" + nonce + "\",uri=\"" + uri + "\"";
        // qop, nc and algorithm go without quotation marks and the other values with them, as RFC
        // 2617 lays down for this header.
        if (withQop) line += ",qop=" + messageQop + ",nc=" + nonceCount + ",cnonce=\"" + cnonce + "\"";
        if (!algorithm.empty()) line += ",algorithm=" + algorithm;
        line += ",response=\"" + std::string(response, 32) + "\"";
        if (!opaque.empty()) line += ",opaque=\"" + opaque + "\"";
        line += "\r\n";

        // Kept before sending, so the timer can repeat exactly this text.
        LastRequest = BuildRegister(line);
        SendToServer(LastRequest);
    } catch (const std::exception& e) {
        ReportErrorText("RegisterClient::SendRegisterCredentials", __LINE__, e.what());
    }
}

void RegisterClient::DigestCalcHA1(std::string_view algorithm, std::string_view userName, std::string_view realm,
                                   std::string_view password, std::string_view nonce, std::string_view cnonce,
                                   HASHHEX& sessionKey) {
    try {
        // Qualified, because the bare name would find this member again and recurse without end.
        orvanta::DigestCalcHA1(algorithm, userName, realm, password, nonce, cnonce, sessionKey);
    } catch (const std::exception& e) {
        ReportErrorText("RegisterClient::DigestCalcHA1", __LINE__, e.what());
    }
}

void RegisterClient::DigestCalcResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                                        std::string_view cnonce, std::string_view qop, std::string_view method,
                                        std::string_view digestUri, std::string_view entityHash, HASHHEX& response) {
    try {
        orvanta::DigestCalcResponse(ha1, nonce, nonceCount, cnonce, qop, method, digestUri, entityHash, response);
    } catch (const std::exception& e) {
        ReportErrorText("RegisterClient::DigestCalcResponse", __LINE__, e.what());
    }
}

// Callers make sure that no timer is running: the earlier one has been stopped or has just fired.
void RegisterClient::StartCallerTimerA(std::int64_t ms) {
    try {
        // The tick count makes the key differ from earlier ones, for example "5000IN" at tick
        // 5000, so HandleEvent can tell a late expiry from the current one. The 32-bit value wraps
        // after about 49.7 days.
        TimerKey = std::to_string(static_cast<std::uint32_t>(platform::DefaultClock().TickCountMs())) + "IN";
        if (RegisterSipTimer != nullptr) RegisterSipTimer->AddTimer(SeatId, TimerKey, ms);
        SendEvent("Caller TimerA Start.Key:" + TimerKey);
    } catch (const std::exception& e) {
        ReportErrorText("RegisterClient::StartCallerTimerA", __LINE__, e.what());
    }
}

void RegisterClient::StopCallerTimerA() {
    try {
        // An empty key means no timer is set, so a repeated call does nothing.
        if (TimerKey.empty()) return;
        if (RegisterSipTimer != nullptr) RegisterSipTimer->DelTimer(SeatId, TimerKey);
        SendEvent("Caller TimerA Stop.Key:" + TimerKey);
        TimerKey.clear();
    } catch (const std::exception& e) {
        ReportErrorText("RegisterClient::StopCallerTimerA", __LINE__, e.what());
    }
}

// Records the outcome with its time, 2 for registered and 3 for failed, and returns the client to
// idle. Stopping the timer needs TimerKey, so it comes before the clearing.
void RegisterClient::EndAttempt(std::int32_t registerState) {
    if (PbxInfo != nullptr) PbxInfo->SetRegisterState(registerState, platform::DefaultDateTimeText());
    StopCallerTimerA();
    ClearRuntimeDataForCaller();
}

void RegisterClient::ProcessCallerSipTimerADone() {
    try {
        // Only an attempt still waiting for its answer is repeated.
        if (GetUaState() != SipUaState::REGISTING) return;
        if (RetryCount >= kMaxRetries) {
            EndAttempt(3);
            return;
        }
        ++RetryCount;
        if (CredentialsSent) {
            // The same REGISTER with credentials: same CSeq, branch and client nonce.
            if (!LastRequest.empty()) SendToServer(LastRequest);
            StartCallerTimerA(kTimerAMs);
        } else {
            SendRegister();
            // Before the challenge the waits grow with the count. With T for kTimerAMs, requests
            // go out at 0, T, 2T, 4T and 7T, as far as kMaxRetries allows; with credentials sent,
            // the wait stays at T.
            StartCallerTimerA(static_cast<std::int64_t>(RetryCount) * kTimerAMs);
        }
    } catch (const std::exception& e) {
        ReportErrorText("RegisterClient::ProcessCallerSipTimerADone", __LINE__, e.what());
    }
}

// Forgets TimerKey without deleting the timer, so callers run StopCallerTimerA first. Account is
// kept; the next StartAttempt overwrites it.
void RegisterClient::ClearRuntimeDataForCaller() {
    try {
        TimerKey.clear();
        CredentialsSent = false;
        UaDialog.Reset();
        RetryCount = 0;
        StartTime = platform::LocalDateTime{};
        StartSeconds = 0;
        LastRequest.clear();
        ClearSipWWWAuthenticate(SavedChallenge);
        // Last, because PostRegisterToPbx posts a new attempt as soon as it reads IDLE.
        UaState.store(SipUaState::IDLE);
    } catch (const std::exception& e) {
        ReportErrorText("RegisterClient::ClearRuntimeDataForCaller", __LINE__, e.what());
    }
}

bool RegisterClient::SentByServer(const std::string& remoteIp) const {
    // A server given by name cannot be compared with the datagram's address.
    return !IsIpv4Literal(Account.ServerIP) || remoteIp == Account.ServerIP;
}

void RegisterClient::DecodeSipMessageForCaller(std::string_view datagram, const std::string& remoteIp,
                                               std::int32_t /*remotePort*/) {
    try {
        const bool isSip = Message.Decode(datagram, [this](const std::string& message) {
            ReportErrorText("RegisterClient::DecodeSipMessageForCaller", __LINE__, message);
        }).Ok();
        if (!isSip || !Message.IsResponse()) return;
        // All five must match. The CSeq test drops a repeated 401 to the first REGISTER: the
        // request with credentials carries the next number, so the late copy neither triggers
        // another answer nor uses up a retry.
        const bool outstanding = GetUaState() == SipUaState::REGISTING && Message.From.GetTag() == UaDialog.GetLocalTag() &&
                                 UaDialog.CallIdEquals(Message.CallId) &&
                                 Message.CSeq.Number == UaDialog.GetLocalCSeq() && SentByServer(remoteIp);
        if (!outstanding) return;

        const std::int32_t status = Message.StartLine.StatusCode;
        if (status == 200) {
            EndAttempt(2);
        } else if (status == 401) {
            // A 401 to a request with credentials means they were refused or the nonce has
            // expired. It is answered again with the new challenge, but only up to kMaxRetries.
            if (CredentialsSent && RetryCount >= kMaxRetries) {
                EndAttempt(3);
                return;
            }
            // The first challenge starts the count afresh, so timeouts before it do not shorten
            // the second phase. From then on, timer repeats and further 401 answers share one
            // count.
            RetryCount = CredentialsSent ? RetryCount + 1 : 0;
            // Holds only while the answer is built and sent, and shows in the event lines written
            // meanwhile. As it is not IDLE, no new attempt is posted.
            UaState.store(SipUaState::CALL_ERROR);
            StopCallerTimerA();
            SavedChallenge = Message.Challenge;
            // A request with credentials is a new transaction: next CSeq and new branch, while
            // Call-ID and tag stay.
            UaDialog.IncLocalCSeq();
            UaDialog.NewBranch();
            SendRegisterCredentials(SavedChallenge.Realm, SavedChallenge.Nonce, SavedChallenge.Algorithm,
                                    SavedChallenge.Opaque, SavedChallenge.Qop);
            UaState.store(SipUaState::REGISTING);
            // From now on the timer repeats LastRequest instead of building a REGISTER without
            // credentials.
            CredentialsSent = true;
            StartCallerTimerA(kTimerAMs);
        }
        // Provisional and other final answers change nothing: the timer decides.
    } catch (const std::exception& e) {
        ReportErrorText("RegisterClient::DecodeSipMessageForCaller", __LINE__, e.what());
    }
}

void RegisterClient::WriteEventLine(const std::string& remoteIp, const std::string& text, bool withAddress) {
    try {
        if (EventReport == nullptr) return;
        char head[64];
        // Seat and flow are padded to four digits, so seat 7 reads "Seat:0007". A head too long
        // for the buffer is cut short but still terminated.
        std::snprintf(head, sizeof head, "Seat:%04d Caller:%s Flow:%04d", SeatId,
                      std::string(SipUaStateText(GetUaState())).c_str(), Flow);
        std::string line(head);
        if (withAddress) line.append(" RIP:").append(WithFill(remoteIp));
        line.append(" Msg:").append(text);
        EventReport->ReportEventThreadSafe(platform::NowText(platform::kEventTimePattern), line);
    } catch (const std::exception& e) {
        ReportErrorText("RegisterClient::SendEvent", __LINE__, e.what());
    }
}

void RegisterClient::SendEvent(const std::string& text) { WriteEventLine({}, text, false); }

void RegisterClient::SendEvent2(const std::string& remoteIp, const std::string& text) {
    WriteEventLine(remoteIp, text, true);
}

}  // namespace orvanta
