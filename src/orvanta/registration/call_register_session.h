// CallRegisterSession: one of the 100 registrar sessions. The console hands it REGISTERs
// (it marks an idle session REGISTING and posts a RecvSipRequestEvent; when none is
// idle it queues behind a busy one); the session answers each in turn with a digest
// challenge (401), an acceptance (200 OK) once the station's contact is committed to
// its DeviceLists row, or, when the database fails, 500 with Retry-After; then it
// returns to IDLE. Nothing is kept between two REGISTERs but the nonce cache, the
// server transactions (a retransmitted REGISTER gets the answer already sent) and the
// failed-authentication counts.
//
// An answer to a challenge is accepted only when its nonce was issued to the same
// address by this system and is still young, its realm is the realm that nonce was
// issued for, its digest uri names this registrar (the host of the REGISTER's request
// URI or the system's own address), the account is enabled and the response matches;
// the nonce is used up by that answer, right or wrong. Every refusal gets the same new
// 401; a wrong answer to a live nonce also counts as a failed authentication.
//
// Threads: the creator sets everything before Start. The queue (SessionThread),
// GetUaState/SetUaState, IsIdle, BelongsToDialog, GetUaDialog and PublishDialogDigest
// are for any thread (the console's receive thread, the pool). The protocol steps run on
// the session thread only (or on a test's thread while the session is not started).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/registration/digest.h"
#include "orvanta/registration/register_message.h"
#include "orvanta/registration/server_transactions.h"
#include "orvanta/registration/session_thread.h"
#include "orvanta/registration/session_values.h"
#include "orvanta/runtime/session_event.h"
#include "orvanta/sip/sip_dialog.h"
#include "orvanta/store/database.h"

namespace orvanta {

// Results of VerifyUser.
inline constexpr std::int32_t kStationAccount = 0;
inline constexpr std::int32_t kAtaAccount = -1;
inline constexpr std::int32_t kNoAccount = 4;
// The database could not be read: the station is asked to come back later.
inline constexpr std::int32_t kStorageFailed = 5;

class AuthFailureGuard;
class DelayedSender;
class StationPasswordCache;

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
    // Seconds a station is asked to wait after a database failure.
    static constexpr std::int32_t kRetryAfterSeconds = 10;
    // How long a REGISTER waits for "Config.a" while another process holds it locked
    // before it is answered 500: well inside the second a station waits for an answer.
    // The REGISTERs of one pass of the worker share this wait.
    static constexpr std::int64_t kRegisterBusyPatienceMs = 400;

    CallRegisterSession();
    ~CallRegisterSession() override;

    void SetDatabase(ConfigDatabase* database) { Database = database; }
    // Shared by the pool; set before Start (each may stay null).
    void SetTransactions(ServerTransactionCache* transactions) { Transactions = transactions; }
    void SetAuthGuard(AuthFailureGuard* guard, DelayedSender* delayed) {
        AuthGuard = guard;
        Delayed = delayed;
    }
    void SetStationPasswords(StationPasswordCache* passwords) { StationPasswords = passwords; }

    void SetUaState(SipUaState state) { UaState.store(state); }
    // IDLE with nothing queued: the console may hand it a new REGISTER.
    bool IsIdle() const { return GetUaState() == SipUaState::IDLE && GetQueueCount() == 0; }
    // A session without a dialog is passed over without the dialog's lock.
    bool BelongsToDialog(std::string_view callId, std::string_view tag) const { return DialogMatches(callId, tag); }
    // Where the dialog keeps the digest of its Call-ID, for the pool's search.
    void PublishDialogDigest(std::atomic<std::uint64_t>* slot) { UaDialog.PublishCallIdDigest(slot); }

    // 0 for an enabled station whose password gives `response`, -1 for an enabled ATA
    // account when no single station row has the name, 5 when the database could not be
    // read or the stored password could not be (the key store), 4 otherwise: only a
    // wrong answer, or an account that does not exist or is disabled, is challenged again.
    std::int32_t VerifyUser(const std::string& userName, const std::string& realm, const std::string& nonce,
                            const std::string& uri, const std::string& response, const std::string& algorithm,
                            const std::string& method, const std::string& remoteIp);
    // Writes (or, for Clear, empties) the station's registration columns; true once the
    // row is written.
    bool UpdateContactInfo(const std::string& account, const RegistrationColumns& columns);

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
    // The registration columns written only while the row still holds `storedPassword`
    // and is enabled.
    enum class GuardedWrite { Written, RowChanged, Failed };
    GuardedWrite UpdateUnchangedContactInfo(const std::string& account, const std::string& storedPassword,
                                            const RegistrationColumns& columns);
    // The one writer of the registration columns: guarded by `storedPassword` when given.
    GuardedWrite WriteContactInfo(const std::string& account, const RegistrationColumns& columns,
                                  const std::string* storedPassword);

    // The prefix and the database's text of the failed statement, to the error report;
    // nothing for a storage fault, which the database reports itself.
    void ReportUnlessStorageFault(DatabaseAccess& db, const char* functionName, std::int32_t lineNumber,
                                  std::string_view prefix);

    // The 200 OK of an accepted REGISTER, the 500 sent in its place when the binding is
    // not stored, and the binding it confirms (none: nothing to store), all made before
    // the database is asked.
    struct Acceptance {
        std::string Text;
        std::string ComeBack;
        std::optional<RegistrationColumns> Binding;
    };
    struct ResetAtEnd;

    void HandleEvent(const CallSessionEventData& event) override;
    bool PrepareEvent(const CallSessionEventData& event) override;
    void CompleteEvent(const CallSessionEventData& event) override;
    // `datagram`: the REGISTER's text, which outlives the handling.
    void DecodeSipMessageForCaller(std::string_view datagram, const std::string& remoteIp, std::int32_t remotePort);
    // The handling up to the database: true when the REGISTER's credentials are to be
    // checked and its binding stored (FinishRegister), with the answers ready; false once
    // it is answered (or left unanswered) and the session is free again.
    bool BeginRegister(std::string_view datagram, const std::string& remoteIp, std::int32_t remotePort);
    // The database's part and the answer it decides; the session is free again after it.
    void FinishRegister(const std::string& remoteIp, std::int32_t remotePort);
    // A station whose password is remembered: its digest checked without the database.
    // False when the answer holds but its nonce was used up meanwhile (challenged again).
    bool CheckKnownStation(const std::string& remoteIp);
    // The credentials answer a challenge this registrar sent to this address, for this
    // realm, with a digest uri that names it: only then is the database asked.
    bool AnswersOurChallenge(const std::string& remoteIp) const;
    // Checks the account, uses up the nonce and stores `binding` for a station, kept only
    // as a whole: 0 / -1 once accepted and committed, 4 to challenge, 5 when the database
    // failed. A station CheckKnownStation found only has its binding written, where the
    // row still holds the password it was checked with.
    std::int32_t CheckCredentials(const std::string& remoteIp, std::int32_t remotePort,
                                  const std::optional<RegistrationColumns>& binding);
    void Send401ForCaller(const std::string& remoteIp, std::int32_t remotePort);
    std::optional<Acceptance> PrepareAcceptance(const std::string& remoteIp, std::int32_t remotePort);
    // `comeBack`: the 500 to send should the commit fail (made afresh when empty).
    void Send200ForRegister(const std::string& remoteIp, std::int32_t remotePort, std::string text,
                            std::string comeBack);
    // `text`: the 500 already made, or empty.
    void Send500ForRegister(const std::string& remoteIp, std::int32_t remotePort, std::string text = {});
    // The columns the accepted REGISTER asks for (cleared ones to unregister); none when
    // there is nothing to store.
    std::optional<RegistrationColumns> BindingFor(const std::string& remoteIp, std::int32_t remotePort,
                                                  std::int64_t registeredNs, std::int32_t expires,
                                                  const std::string& contactExpires, bool wildcard) const;
    // Sends an answer and keeps it for the request's retransmissions; inside the worker's
    // shared transaction `ifNotCommitted` (when not empty) goes out in its place should
    // the commit fail.
    void SendAnswer(const std::string& remoteIp, std::int32_t remotePort, std::string text,
                    std::string ifNotCommitted = {});
    // The 500 with Retry-After of a REGISTER that cannot be stored now.
    std::string ComeBackLater() const;
    // An answer's start line followed by its Via, From, To with tag, Call-ID and CSeq
    // lines, in a text with room for the whole answer.
    std::string AnswerStart(std::string_view statusLine) const;
    void ClearRuntimeDataForCaller();

    RegisterMessage Message;
    ConfigDatabase* Database = nullptr;
    ServerTransactionCache* Transactions = nullptr;
    AuthFailureGuard* AuthGuard = nullptr;
    DelayedSender* Delayed = nullptr;
    StationPasswordCache* StationPasswords = nullptr;
    // The transaction key of the request being handled; none once it is answered.
    std::optional<ServerTransactionCache::RequestKey> PendingKey;
    // Between BeginRegister and FinishRegister: the answers made, and the stored password
    // of a station whose digest held against it.
    std::optional<Acceptance> Accepted;
    std::optional<std::string> KnownPassword;
    // The stored password of the station the last VerifyUser accepted (empty when it
    // accepted none, or the password still waits to be stored in the protected form).
    std::string VerifiedStationPassword;
    // Its digest key for the realm that accepted it.
    std::string VerifiedStationHa1;
};

}  // namespace orvanta
