#include "orvanta/registration/call_register_session.h"

#include <climits>
#include <exception>

#include "orvanta/registration/nonce_cache.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "platform/datetime.h"

namespace orvanta {
namespace {

// The Contact's expires parameter as the decimal text of a whole number within 32 bits;
// empty when it is absent or not such a number (it then counts as absent).
std::string ContactExpiresText(std::string_view text) {
    if (text.empty() || text.size() > 10 || !IsAllDigits(text)) return {};
    const long long value = std::stoll(std::string(text));
    if (value > INT32_MAX) return {};
    return std::to_string(value);
}

}  // namespace

CallRegisterSession::CallRegisterSession() : SessionThread("CallRegisterSession::Execute", 2000) {}

// Stopped here, while the whole session still exists for a record being handled.
CallRegisterSession::~CallRegisterSession() { Stop(); }

void CallRegisterSession::HandleEvent(const CallSessionEventData& event) {
    switch (event.GetEventType()) {
        case RecvSipRequestEvent:
            Lines = SplitSipLines(event.MessageRef());
            if (UaDialog.CallIdEquals(event.GetKey()) || GetUaState() == SipUaState::REGISTING) {
                DecodeSipMessageForCaller(event.GetRemoteIp(), event.GetRemotePort());
            }
            break;
        case CallClearEvent:
            ClearRuntimeDataForCaller();
            break;
        default:
            break;
    }
}

void CallRegisterSession::ClearRuntimeDataForCaller() {
    UaDialog.Reset();
    // Last, after the dialog: the console may hand the session out again from here on.
    SetUaState(SipUaState::IDLE);
}

void CallRegisterSession::DecodeSipMessageForCaller(const std::string& remoteIp, std::int32_t remotePort) {
    // Every decoding ends with the session free again, whatever its outcome.
    struct ResetAtEnd {
        CallRegisterSession& Session;
        ~ResetAtEnd() {
            try {
                Session.ClearRuntimeDataForCaller();
            } catch (const std::exception& e) {
                Session.ReportErrorText("CallRegisterSession::ClearRuntimeDataForCaller", __LINE__, e.what());
            }
        }
    } resetAtEnd{*this};

    const bool isSip = Message.Decode(Lines, [this](const std::string& message) {
        ReportErrorText("CallRegisterSession::DecodeSipMessageForCaller", __LINE__, message);
    });
    if (!isSip || !Message.IsRequest() || Message.StartLine.MethodCode != SipMethodCode::Register) return;
    if (GetUaState() != SipUaState::REGISTING) return;
    // An answer without these headers could not be matched by the device: no answer.
    if (!Message.HasTransactionHeaders()) return;

    UaDialog.SetRemoteTarget(EncodeSipUrl(Message.Contact.Url));
    UaDialog.SetRemoteCSeq(Message.CSeq.Number);
    UaDialog.SetCallId(Message.CallId);
    UaDialog.SetLocalTag(SessionLocalTag(platform::DefaultClock().LocalNow(), SeatId));
    UaDialog.SetLocalCSeq(0);
    UaDialog.SetRemoteTag(Message.From.GetTag());
    UaDialog.SetRemoteUri(Message.From.GetHeaderValue());
    UaDialog.SetLocalUri(Message.To.GetHeaderValue());
    UaDialog.SetRemoteSipIp(remoteIp);
    UaDialog.SetRemoteSipPort(static_cast<std::uint16_t>(remotePort));

    const std::int32_t accountKind = CheckCredentials(remoteIp);
    if (accountKind > 0) {
        Send401ForCaller(remoteIp, remotePort);
    } else {
        Send200ForRegister(remoteIp, remotePort, accountKind);
    }
}

std::int32_t CallRegisterSession::CheckCredentials(const std::string& remoteIp) {
    const SipAuthorizationHeader& auth = Message.Authorization;
    if (auth.GetNonce().empty() || auth.GetResponse().empty() || NonceCache == nullptr) return kNoAccount;
    // Only a nonce this system issued to this address, for this realm, and still young.
    const auto realm = NonceCache->FindPubKeyRealm(auth.GetNonce(), remoteIp);
    if (!realm || *realm != auth.GetRealm()) return kNoAccount;
    const std::string localIp = Settings != nullptr ? Settings->GetLocalIp() : std::string();
    const std::int32_t sipPort = Settings != nullptr ? Settings->GetSipPort() : 0;
    if (!DigestUriNamesRegistrar(auth.GetUri(), Message.StartLine.RequestUri, localIp, sipPort)) return kNoAccount;

    const std::int32_t kind = VerifyUser(auth.GetUserName(), auth.GetRealm(), auth.GetNonce(), auth.GetUri(),
                                         auth.GetResponse(), auth.GetAlgorithm(), "REGISTER", remoteIp);
    if (kind > 0) return kind;
    // One registration per nonce: a replayed request (or a copy handled by another
    // session at the same moment) is challenged afresh.
    if (!NonceCache->RemovePubKey(auth.GetNonce(), remoteIp)) return kNoAccount;
    return kind;
}

std::string CallRegisterSession::AnswerHeaderLines() const {
    std::string text;
    for (std::size_t i = 0; i < Message.ViaValues.size(); ++i) {
        std::string via = Message.ViaValues[i];
        if (i == 0 && via.find("rport") != std::string::npos) via = RemoveAll(via, ";rport");
        text.append("Via: SIP/2.0/UDP ").append(via).append("\r\n");
    }
    text.append(Message.From.GetHeaderText()).append("\r\n");
    text.append(Message.To.GetHeaderText());
    // A To that already carries a tag keeps it: a second tag would make the header invalid.
    if (Message.To.GetTag().empty()) text.append(";tag=").append(UaDialog.GetLocalTag());
    text.append("\r\n");
    text.append("Call-ID: ").append(Message.CallId).append("\r\n");
    text.append("CSeq: ").append(std::to_string(Message.CSeq.Number)).append(" REGISTER\r\n");
    return text;
}

void CallRegisterSession::Send401ForCaller(const std::string& remoteIp, std::int32_t remotePort) {
    try {
        // The realm is the address by which the device reached the registrar.
        const std::string realm = Message.StartLine.RequestUri.Host;
        const std::string nonce = NewDigestNonce();
        std::string text = "SIP/2.0 401 Unauthorized\r\n";
        text.append(AnswerHeaderLines());
        text.append("WWW-Authenticate: Digest realm=\"").append(realm).append("\", nonce=\"").append(nonce);
        text.append("\", algorithm=MD5\r\n");
        text.append("Content-Length: 0\r\n\r\n");
        if (OnSendSip) OnSendSip(remoteIp, text, remotePort);
        if (NonceCache != nullptr) NonceCache->AddPubKey(nonce, remoteIp, realm);
    } catch (const std::exception& e) {
        ReportErrorText("CallRegisterSession::Send401ForCaller", __LINE__, e.what());
    }
}

void CallRegisterSession::Send200ForRegister(const std::string& remoteIp, std::int32_t remotePort,
                                             std::int32_t accountKind) {
    try {
        const std::int64_t registeredNs = platform::DefaultClock().WallNs();
        // E: the Expires header (-1 when absent; a negative value counts as absent).
        const std::int32_t expires = Message.Expires.GetValue() < 0 ? -1 : Message.Expires.GetValue();
        // C: the Contact's expires parameter.
        std::string contactExpires = ContactExpiresText(Message.Contact.Expires);

        std::string text = "SIP/2.0 200 OK\r\n";
        text.append(AnswerHeaderLines());
        if (expires > 0) {
            text.append("Expires: ").append(std::to_string(expires)).append("\r\n");
            contactExpires = std::to_string(expires);
        } else if (expires < 0 && contactExpires.empty()) {
            contactExpires = std::to_string(kDefaultExpires);
            text.append("Expires: ").append(contactExpires).append("\r\n");
        } else if (expires < 0 && contactExpires != "0") {
            text.append("Expires: ").append(contactExpires).append("\r\n");
        }
        const bool wildcard = Message.ContactIsWildcard();
        const std::string& contactHost = Message.Contact.Url.Host;
        if (!wildcard && !contactHost.empty() && expires != 0 && contactExpires != "0") {
            Sip_Contact_URL contact = Message.Contact;
            contact.Expires = contactExpires;
            text.append(EncodeSipH_Contact(contact));
        }
        text.append("Content-Length: 0\r\n\r\n");
        if (OnSendSip) OnSendSip(remoteIp, text, remotePort);

        // Nothing is recorded for an ATA account.
        if (accountKind != kStationAccount) return;
        const std::string& account = Message.Authorization.GetUserName();
        const bool unregister = wildcard || (expires == 0 && (contactExpires.empty() || contactExpires == "0")) ||
                                (expires < 0 && contactExpires == "0");
        if (unregister) {
            UpdateContactInfo(account, RegistrationColumns{});
            return;
        }
        if (contactHost.empty()) return;

        const std::int64_t lifetime = std::stoll(contactExpires) + kExpiresMargin;
        const std::int32_t contactPort = Message.Contact.Url.Port;
        // Behind an address translator the device is reached at the datagram's source.
        const bool translated = contactHost != remoteIp || (contactPort != 0 && contactPort != remotePort);
        RegistrationColumns columns;
        columns.Clear = false;
        const std::string& contactUser = Message.Contact.Url.User;
        columns.UserInfo = !contactUser.empty() ? contactUser
                                                : contactHost + "-" + std::to_string(contactPort != 0 ? contactPort : 5060);
        columns.HostInfo = contactHost;
        columns.HostPort = contactPort != 0 ? contactPort : 5060;
        columns.RecvAddr = translated ? remoteIp : std::string();
        columns.RecvPort = translated && remotePort != 0 ? remotePort : 5060;
        columns.STime = platform::FormatDateTime(platform::kDateTimePattern, platform::ToLocal(registeredNs));
        columns.ETime = platform::FormatDateTime(platform::kDateTimePattern,
                                                 platform::ToLocal(registeredNs + lifetime * 1000000000LL));
        columns.LocalIP = Message.StartLine.RequestUri.Host;
        columns.LocalPort = Message.StartLine.RequestUri.Port;
        UpdateContactInfo(account, columns);
    } catch (const std::exception& e) {
        ReportErrorText("CallRegisterSession::Send200ForRegister", __LINE__, e.what());
    }
}

}  // namespace orvanta
