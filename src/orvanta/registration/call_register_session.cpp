#include "orvanta/registration/call_register_session.h"

#include <chrono>
#include <climits>
#include <exception>
#include <utility>

#include "orvanta/registration/auth_guard.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/registration/registrar_worker.h"
#include "orvanta/registration/server_transactions.h"
#include "orvanta/registration/station_passwords.h"
#include "orvanta/registration/stored_digest.h"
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

// Texts of local time made at most once per second (or millisecond) on each thread: the
// conversion takes the C library's time-zone lock, which the threads serving the
// sessions would otherwise queue on, and the texts cost formatting.
class LocalTimeText {
public:
    // "yyyy/mm/dd hh:nn:ss" of the moment.
    const std::string& DateTime(std::int64_t wallNs) {
        const std::int64_t second = FloorDiv(wallNs, kNsPerSecond);
        if (second != second_ || text_.empty()) {
            text_ = platform::FormatDateTime(platform::kDateTimePattern, platform::ToLocal(second * kNsPerSecond));
            second_ = second;
        }
        return text_;
    }
    // DateTimeNumberText of the moment.
    const std::string& Number(std::int64_t wallNs) {
        const std::int64_t ms = FloorDiv(wallNs, kNsPerMs);
        if (ms != second_ || text_.empty()) {
            text_ = DateTimeNumberText(platform::ToLocal(ms * kNsPerMs));
            second_ = ms;
        }
        return text_;
    }

private:
    static constexpr std::int64_t kNsPerSecond = 1000000000;
    static constexpr std::int64_t kNsPerMs = 1000000;
    static std::int64_t FloorDiv(std::int64_t value, std::int64_t unit) {
        return value / unit - (value % unit < 0 ? 1 : 0);
    }
    std::int64_t second_ = 0;  // the unit of time the text holds
    std::string text_;
};

}  // namespace

CallRegisterSession::CallRegisterSession() : SessionThread("CallRegisterSession::Execute", 2000) {}

// Stopped here, while the whole session still exists for a record being handled.
CallRegisterSession::~CallRegisterSession() { Stop(); }

void CallRegisterSession::HandleEvent(const CallSessionEventData& event) {
    if (PrepareEvent(event)) CompleteEvent(event);
}

bool CallRegisterSession::PrepareEvent(const CallSessionEventData& event) {
    switch (event.GetEventType()) {
        case RecvSipRequestEvent:
            // Every REGISTER handed over is answered, also one queued behind another (the
            // signed REGISTER that follows a 401 may arrive before the session has reset).
            SetUaState(SipUaState::REGISTING);
            return BeginRegister(event.MessageRef(), event.RemoteIpRef(), event.GetRemotePort());
        case CallClearEvent:
            ClearRuntimeDataForCaller();
            return false;
        default:
            return false;
    }
}

void CallRegisterSession::CompleteEvent(const CallSessionEventData& event) {
    FinishRegister(event.RemoteIpRef(), event.GetRemotePort());
}

void CallRegisterSession::ClearRuntimeDataForCaller() {
    UaDialog.Reset();
    // Last, after the dialog: the console may hand the session out again from here on.
    SetUaState(SipUaState::IDLE);
}

// Every decoding ends with the session free again, whatever its outcome, unless it is
// kept for the database; a request left unanswered (a failure in between) is handled
// afresh when it comes again.
struct CallRegisterSession::ResetAtEnd {
    CallRegisterSession& Session;
    bool Kept = false;
    ~ResetAtEnd() {
        if (Kept) return;
        try {
            if (Session.PendingKey && Session.Transactions != nullptr) {
                Session.Transactions->Abandon(*Session.PendingKey);
            }
            Session.PendingKey.reset();
            Session.Accepted.reset();
            Session.KnownPassword.reset();
            Session.ClearRuntimeDataForCaller();
        } catch (const std::exception& e) {
            Session.ReportErrorText("CallRegisterSession::ClearRuntimeDataForCaller", __LINE__, e.what());
        }
    }
};

void CallRegisterSession::DecodeSipMessageForCaller(std::string_view datagram, const std::string& remoteIp,
                                                    std::int32_t remotePort) {
    if (BeginRegister(datagram, remoteIp, remotePort)) FinishRegister(remoteIp, remotePort);
}

bool CallRegisterSession::BeginRegister(std::string_view datagram, const std::string& remoteIp,
                                        std::int32_t remotePort) {
    ResetAtEnd resetAtEnd{*this};

    const bool isSip = Message.Decode(datagram, [this](const std::string& message) {
        ReportErrorText("CallRegisterSession::DecodeSipMessageForCaller", __LINE__, message);
    }).Ok();
    if (!isSip || !Message.IsRequest() || Message.StartLine.MethodCode != SipMethodCode::Register) return false;
    if (GetUaState() != SipUaState::REGISTING) return false;
    // An answer without these headers could not be matched by the device: no answer.
    if (!Message.HasTransactionHeaders()) return false;
    if (Transactions != nullptr) {
        const ServerTransactionCache::RequestKey key = ServerTransactionCache::Key(
            Message.CallId, Message.CSeq.Number, "REGISTER", Message.ViaValues.front(), remoteIp, remotePort);
        const ServerTransactionCache::Lookup known = Transactions->Begin(key);
        // A copy of a request being answered is absorbed; one already answered gets that
        // answer again.
        if (known.Kind == ServerTransactionCache::State::Pending) return false;
        if (known.Kind == ServerTransactionCache::State::Answered) {
            if (HeldAnswers* held = HeldAnswers::Current()) {
                held->Add(&OnSendSip, nullptr, std::nullopt, remoteIp, remotePort, known.Response);
            } else if (OnSendSip) {
                OnSendSip(remoteIp, known.Response, remotePort);
            }
            return false;
        }
        PendingKey = key;
    }

    UaDialog.SetRemoteTarget(EncodeSipUrl(Message.Contact.Url));
    UaDialog.SetRemoteCSeq(Message.CSeq.Number);
    UaDialog.SetCallId(Message.CallId);
    {
        // SessionLocalTag of the moment.
        thread_local LocalTimeText tagTime;
        std::string tag = tagTime.Number(platform::DefaultClock().WallNs());
        tag.append(".").append(std::to_string(SeatId));
        UaDialog.SetLocalTag(std::move(tag));
    }
    UaDialog.SetLocalCSeq(0);
    UaDialog.SetRemoteTag(Message.From.GetTag());
    UaDialog.SetRemoteUri(Message.From.GetHeaderValue());
    UaDialog.SetLocalUri(Message.To.GetHeaderValue());
    UaDialog.SetRemoteSipIp(remoteIp);
    UaDialog.SetRemoteSipPort(static_cast<std::uint16_t>(remotePort));

    if (!AnswersOurChallenge(remoteIp)) {
        Send401ForCaller(remoteIp, remotePort);
        return false;
    }
    // Everything the acceptance needs but the database is ready before the database is
    // touched, so the shared transaction holds the lock only for the check and the write.
    Accepted = PrepareAcceptance(remoteIp, remotePort);
    if (!Accepted) return false;
    if (!CheckKnownStation(remoteIp)) {
        Send401ForCaller(remoteIp, remotePort);
        return false;
    }
    resetAtEnd.Kept = true;
    return true;
}

void CallRegisterSession::FinishRegister(const std::string& remoteIp, std::int32_t remotePort) {
    ResetAtEnd resetAtEnd{*this};
    if (!Accepted) return;
    const std::int32_t accountKind = CheckCredentials(remoteIp, remotePort, Accepted->Binding);
    if (accountKind == kStorageFailed) {
        Send500ForRegister(remoteIp, remotePort, std::move(Accepted->ComeBack));
    } else if (accountKind > 0) {
        Send401ForCaller(remoteIp, remotePort);
    } else {
        Send200ForRegister(remoteIp, remotePort, std::move(Accepted->Text), std::move(Accepted->ComeBack));
    }
}

void CallRegisterSession::SendAnswer(const std::string& remoteIp, std::int32_t remotePort, std::string text,
                                     std::string ifNotCommitted) {
    // Inside the registrar worker's shared transaction the answer waits for its commit.
    if (HeldAnswers* held = HeldAnswers::Current()) {
        held->Add(&OnSendSip, Transactions, std::exchange(PendingKey, std::nullopt), remoteIp, remotePort,
                  AnswerText(std::move(text)),
                  ifNotCommitted.empty() ? AnswerText() : AnswerText(std::move(ifNotCommitted)));
        return;
    }
    if (OnSendSip) OnSendSip(remoteIp, text, remotePort);
    if (Transactions != nullptr && PendingKey) Transactions->Answer(*PendingKey, std::move(text));
    PendingKey.reset();
}

bool CallRegisterSession::AnswersOurChallenge(const std::string& remoteIp) const {
    const SipAuthorizationHeader& auth = Message.Authorization;
    if (auth.GetNonce().empty() || auth.GetResponse().empty() || NonceCache == nullptr) return false;
    // Only a nonce this system issued to this address, for this realm, and still young.
    const auto realm = NonceCache->FindPubKeyRealm(auth.GetNonce(), remoteIp);
    if (!realm || *realm != auth.GetRealm()) return false;
    const std::string localIp = Settings != nullptr ? Settings->GetLocalIp() : std::string();
    const std::int32_t sipPort = Settings != nullptr ? Settings->GetSipPort() : 0;
    return DigestUriNamesRegistrar(auth.GetUri(), Message.StartLine.RequestUri, localIp, sipPort);
}

bool CallRegisterSession::CheckKnownStation(const std::string& remoteIp) {
    KnownPassword.reset();
    const SipAuthorizationHeader& auth = Message.Authorization;
    // A station that registered before (a refresh): its digest is checked against the
    // password it had then, outside the database's lock, and its nonce used up; the
    // database then only takes the binding, where the row still holds that password.
    if (!Accepted->Binding || StationPasswords == nullptr) return true;
    std::optional<StationPasswordCache::Known> station = StationPasswords->FindKnown(auth.GetUserName());
    if (!station) return true;
    bool matches = false;
    if (!station->Ha1.empty() && station->Realm == auth.GetRealm() &&
        !EqualsIgnoringCase(auth.GetAlgorithm(), "md5-sess")) {
        // The same realm as before: the key it gave then answers, no decryption.
        HASHHEX expected;
        DigestCalcResponse(station->Ha1, auth.GetNonce(), "", "", "", "REGISTER", auth.GetUri(), "", expected);
        matches = DigestResponsesEqual(std::string_view(expected, 32), auth.GetResponse());
    } else {
        const StoredDigestCheck check =
            CheckStoredDigest(station->StoredPassword, auth.GetUserName(), auth.GetRealm(), auth.GetNonce(),
                              auth.GetUri(), auth.GetResponse(), auth.GetAlgorithm(), "REGISTER");
        matches = check.Matches && check.Rewrite.empty() && check.RewriteError.empty();
    }
    if (!matches) return true;
    // A nonce already used (a copy handled at the same moment) is challenged afresh.
    if (!NonceCache->RemovePubKey(auth.GetNonce(), remoteIp)) return false;
    KnownPassword = std::move(station->StoredPassword);
    return true;
}

std::int32_t CallRegisterSession::CheckCredentials(const std::string& remoteIp, std::int32_t remotePort,
                                                   const std::optional<RegistrationColumns>& binding) {
    const SipAuthorizationHeader& auth = Message.Authorization;
    const std::string& account = auth.GetUserName();
    VerifiedStationPassword.clear();
    VerifiedStationHa1.clear();
    const std::optional<std::string>& known = KnownPassword;

    std::int32_t kind = kNoAccount;
    bool wrongAnswer = false;
    // The account check, the use of the nonce and the binding it allows are one unit: its
    // changes are kept (and the station accepted) only when all of it holds. Stations
    // registering at the same moment share one transaction and one commit. A refresh
    // writes one statement and needs no undo point of its own; the full check may write
    // twice and sets one first.
    const auto checkAndStore = [&](SharedUndoPoint& undo) {
        if (known) {
            switch (UpdateUnchangedContactInfo(account, *known, *binding)) {
                case GuardedWrite::Written:
                    kind = kStationAccount;
                    return true;
                case GuardedWrite::Failed:
                    kind = kStorageFailed;
                    return false;
                case GuardedWrite::RowChanged:
                    break;  // the account changed meanwhile: the full check decides
            }
        }
        if (!undo.Set()) {
            kind = kStorageFailed;
            return false;
        }
        kind = VerifyUser(account, auth.GetRealm(), auth.GetNonce(), auth.GetUri(), auth.GetResponse(),
                          auth.GetAlgorithm(), "REGISTER", remoteIp);
        // The station may try again with the same nonce once the database answers.
        if (kind == kStorageFailed) return false;
        // One answer per nonce, right or wrong: a replayed request (or a copy handled by
        // another session at the same moment) is challenged afresh, and a password list
        // needs a new challenge for every guess.
        const bool usedUp = known || NonceCache->RemovePubKey(auth.GetNonce(), remoteIp);
        if (kind > 0) {
            wrongAnswer = true;
            return false;
        }
        if (!usedUp) {
            kind = kNoAccount;
            return false;
        }
        // Nothing is recorded for an ATA account, nor for a REGISTER that only asks.
        if (kind != kStationAccount || !binding) return true;
        if (UpdateContactInfo(account, *binding)) return true;
        kind = kStorageFailed;
        return false;
    };
    if (Database == nullptr) {
        SharedUndoPoint none;
        checkAndStore(none);
    } else {
        // While another process holds "Config.a" locked the work waits a little, outside
        // the lock, then the station is told to come back (500 with Retry-After); the
        // locked file itself is reported once by the database, not per station.
        SharedWorkResult stored;
        const auto giveUp = SharedBusyDeadline::Current().value_or(std::chrono::steady_clock::now() +
                                                                   std::chrono::milliseconds(kRegisterBusyPatienceMs));
        for (int attempt = 0;; ++attempt) {
            stored = Database->RunSharedMarked(checkAndStore);
            if (stored.Result != SharedWorkResult::Outcome::Busy || std::chrono::steady_clock::now() >= giveUp) {
                break;
            }
            PauseWhileBusy(attempt);
        }
        if (stored.Result == SharedWorkResult::Outcome::Busy) {
            kind = kStorageFailed;
        } else if (stored.Result == SharedWorkResult::Outcome::NotOpen) {
            ReportErrorText("CallRegisterSession::VerifyUser", __LINE__, std::string(kOpenErrorText) + stored.Error);
            kind = kStorageFailed;
        } else if (stored.Result == SharedWorkResult::Outcome::NotCommitted && kind <= 0) {
            // A disk that cannot be written is the database's to report, once; no line per station.
            if (!SqliteConnection::IsStorageFault(stored.Code)) {
                ReportErrorText("CallRegisterSession::UpdateContactInfo", __LINE__,
                                std::string(kWriteDataErrorText) + stored.Error);
            }
            kind = kStorageFailed;
        }
    }
    if (StationPasswords != nullptr) {
        if (kind == kStationAccount && !VerifiedStationPassword.empty()) {
            StationPasswords->Remember(account, VerifiedStationPassword, auth.GetRealm(), VerifiedStationHa1);
        } else if (kind == kNoAccount || kind == kAtaAccount) {
            StationPasswords->Forget(account);
        }
    }
    if (wrongAnswer && AuthGuard != nullptr) AuthGuard->RecordFailure(account, remoteIp, remotePort);
    return kind;
}

std::string CallRegisterSession::AnswerStart(std::string_view statusLine) const {
    // Room for the whole answer at once: it grows no more while it is written.
    std::string text;
    text.reserve(1024);
    text.append(statusLine);
    for (std::size_t i = 0; i < Message.ViaValues.size(); ++i) {
        const std::string_view via = Message.ViaValues[i];
        text.append("Via: SIP/2.0/UDP ");
        if (i == 0 && via.find("rport") != std::string_view::npos) {
            text.append(RemoveAll(std::string(via), ";rport"));
        } else {
            text.append(via);
        }
        text.append("\r\n");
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
        std::string text = AnswerStart("SIP/2.0 401 Unauthorized\r\n");
        text.append("WWW-Authenticate: Digest realm=\"").append(realm).append("\", nonce=\"").append(nonce);
        text.append("\", algorithm=MD5\r\n");
        text.append("Content-Length: 0\r\n\r\n");
        if (NonceCache != nullptr) NonceCache->AddPubKey(nonce, remoteIp, realm);

        // An address that keeps failing gets its challenges spaced out, one at a time.
        const std::int64_t delay = AuthGuard != nullptr ? AuthGuard->ChallengeDelayMs(remoteIp) : 0;
        if (delay == 0 || Delayed == nullptr) {
            SendAnswer(remoteIp, remotePort, std::move(text));
            return;
        }
        if (delay < 0) return;  // too many already wait: this one stays unanswered
        // Until it leaves, copies of the request are absorbed rather than answered early.
        const std::optional<ServerTransactionCache::RequestKey> key = std::exchange(PendingKey, std::nullopt);
        const bool posted = Delayed->Post(delay, [send = OnSendSip, transactions = Transactions, guard = AuthGuard,
                                                  key, remoteIp, remotePort, text] {
            if (send) send(remoteIp, text, remotePort);
            if (transactions != nullptr && key) transactions->Answer(*key, text);
            guard->ChallengeSent(remoteIp);
        });
        if (!posted) {
            AuthGuard->ChallengeSent(remoteIp);
            if (Transactions != nullptr && key) Transactions->Abandon(*key);
        }
    } catch (const std::exception& e) {
        ReportErrorText("CallRegisterSession::Send401ForCaller", __LINE__, e.what());
    }
}

std::string CallRegisterSession::ComeBackLater() const {
    std::string text = AnswerStart("SIP/2.0 500 Server Internal Error\r\n");
    text.append("Retry-After: ").append(std::to_string(kRetryAfterSeconds)).append("\r\n");
    text.append("Content-Length: 0\r\n\r\n");
    return text;
}

void CallRegisterSession::Send500ForRegister(const std::string& remoteIp, std::int32_t remotePort,
                                             std::string text) {
    try {
        SendAnswer(remoteIp, remotePort, text.empty() ? ComeBackLater() : std::move(text));
    } catch (const std::exception& e) {
        ReportErrorText("CallRegisterSession::Send500ForRegister", __LINE__, e.what());
    }
}

std::optional<CallRegisterSession::Acceptance> CallRegisterSession::PrepareAcceptance(const std::string& remoteIp,
                                                                                       std::int32_t remotePort) {
    try {
        const std::int64_t registeredNs = platform::DefaultClock().WallNs();
        // E: the Expires header (-1 when absent; a negative value counts as absent).
        const std::int32_t expires = Message.Expires.GetValue() < 0 ? -1 : Message.Expires.GetValue();
        // C: the Contact's expires parameter.
        std::string contactExpires = ContactExpiresText(Message.Contact.Expires);

        Acceptance acceptance;
        std::string& text = acceptance.Text;
        text = AnswerStart("SIP/2.0 200 OK\r\n");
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
        // Made here, off the database's lock: sent in place of the 200 should the binding
        // not be stored.
        acceptance.ComeBack = ComeBackLater();
        acceptance.Binding = BindingFor(remoteIp, remotePort, registeredNs, expires, contactExpires, wildcard);
        return acceptance;
    } catch (const std::exception& e) {
        ReportErrorText("CallRegisterSession::Send200ForRegister", __LINE__, e.what());
        return std::nullopt;
    }
}

void CallRegisterSession::Send200ForRegister(const std::string& remoteIp, std::int32_t remotePort,
                                             std::string text, std::string comeBack) {
    try {
        // Should the shared commit fail after all, the station is told to come back.
        SendAnswer(remoteIp, remotePort, std::move(text), comeBack.empty() ? ComeBackLater() : std::move(comeBack));
    } catch (const std::exception& e) {
        ReportErrorText("CallRegisterSession::Send200ForRegister", __LINE__, e.what());
    }
}

std::optional<RegistrationColumns> CallRegisterSession::BindingFor(const std::string& remoteIp,
                                                                  std::int32_t remotePort, std::int64_t registeredNs,
                                                                  std::int32_t expires,
                                                                  const std::string& contactExpires,
                                                                  bool wildcard) const {
    const bool unregister = wildcard || (expires == 0 && (contactExpires.empty() || contactExpires == "0")) ||
                            (expires < 0 && contactExpires == "0");
    if (unregister) return RegistrationColumns{};
    const std::string& contactHost = Message.Contact.Url.Host;
    // A REGISTER without a contact asks only what is bound: nothing to store.
    if (contactHost.empty()) return std::nullopt;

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
    thread_local LocalTimeText startTime;
    thread_local LocalTimeText endTime;
    columns.STime = startTime.DateTime(registeredNs);
    columns.ETime = endTime.DateTime(registeredNs + lifetime * 1000000000LL);
    columns.LocalIP = Message.StartLine.RequestUri.Host;
    columns.LocalPort = Message.StartLine.RequestUri.Port;
    return columns;
}

}  // namespace orvanta
