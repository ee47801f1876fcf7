/*
 * Holds the state of one SIP dialog and hands out copies of it. Texts and route lists are read and
 * written under TextLock, while counters, ports and flags are loaded and stored one by one without
 * it. Changes of the Call-ID also publish its digest to an outside slot, so that a search can pass
 * over a dialog before comparing texts. NewBranch derives a fresh branch from the current tags,
 * sequence number, time and random bytes, and Reset returns the whole state to its start values.
 */
#include "orvanta/sip/sip_dialog.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <sys/random.h>

#include <openssl/evp.h>

#include "orvanta/runtime/helpers.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace orvanta {

namespace {

// Indexed by the state code, so the order is fixed; every text is padded to 15 characters to keep
// columns aligned.
constexpr std::array<std::string_view, 14> kStateTexts{{
    "IDLE           ",
    "CALL_OUT       ",
    "INCOMING       ",
    "PROCEEDING     ",
    "PROGRESS       ",
    "ALERTING       ",
    "CALL_ERROR     ",
    "CANCELLING     ",
    "CANCELED       ",
    "TERMINATED     ",
    "CONNECTING     ",
    "CONNECTED      ",
    "DISCONNECTING  ",
    "REGISTING      ",
}};
constexpr std::string_view kNoStateText = "               ";

void FillRandom(std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on until the whole buffer is filled.
        const ssize_t got = ::getrandom(bytes, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
        }
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
}

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// Codes 0 to 13 have a text; 14 and above give blanks of the same width. The view points at
// constants and stays valid.
std::string_view SipUaStateText(std::uint8_t state) {
    return state < kStateTexts.size() ? kStateTexts[state] : kNoStateText;
}

SipUaDialogState::SipUaDialogState() = default;

// The copy is made while the lock is held, so the caller's text cannot change under it. The field
// must be one of this object's own texts.
std::string SipUaDialogState::GetText(const std::string& field) const {
    std::lock_guard lock(TextLock);
    return field;
}

// In place: a session set again and again (a station's refreshes) keeps its texts'
// room and allocates nothing.
void SipUaDialogState::SetText(std::string& field, std::string_view value) {
    std::lock_guard lock(TextLock);
    field.assign(value);
}

void SipUaDialogState::SetCallId(std::string_view value) {
    std::lock_guard lock(TextLock);
    CallId.assign(value);
    // Flag and digest are updated under the same lock as the text, so they agree with it whenever
    // the lock is free.
    HasCallId.store(!CallId.empty());
    PublishDigestLocked();
}

bool SipUaDialogState::CallIdEquals(std::string_view callId) const {
    // A dialog without a Call-ID answers without taking the lock, and matches just an empty one.
    if (!HasCallId.load()) return callId.empty();
    std::lock_guard lock(TextLock);
    return CallId == callId;
}

std::uint64_t SipUaDialogState::CallIdDigest(std::string_view callId) {
    // FNV-1a: only a filter before the dialog's own comparison.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // The cast keeps bytes above 0x7F from being sign-extended into the upper bits of the hash.
    for (const char c : callId) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    // 0 in a slot means no Call-ID, so a hash that comes out as 0 is moved to 1.
    return hash != 0 ? hash : 1;
}

// The slot belongs to the caller and must stay alive while it is set here. Null ends publishing
// and leaves the former slot's value as it is.
void SipUaDialogState::PublishCallIdDigest(std::atomic<std::uint64_t>* slot) {
    std::lock_guard lock(TextLock);
    DigestSlot = slot;
    PublishDigestLocked();
}

// The caller holds TextLock, which guards both CallId and DigestSlot.
void SipUaDialogState::PublishDigestLocked() {
    if (DigestSlot == nullptr) return;
    // After the Call-ID itself: a search that sees the digest finds the Call-ID it stands for.
    DigestSlot->store(CallId.empty() ? 0 : CallIdDigest(CallId), std::memory_order_release);
}

void SipUaDialogState::NewBranch() {
    std::string localTag;
    std::string remoteTag;
    {
        // Just the tags are copied under the lock; the random bytes and the hashing below do not
        // hold up other users of the texts.
        std::lock_guard lock(TextLock);
        localTag = LocalTag;
        remoteTag = RemoteTag;
    }
    const platform::Clock& clock = platform::DefaultClock();
    const std::string cseq = std::to_string(LocalCSeq.load());
    const std::string now = platform::FormatDateTime(platform::kDefaultDateTimePattern, clock.LocalNow());
    const std::string tick = std::to_string(static_cast<std::uint32_t>(clock.TickCountMs()));
    // The time and tags alone repeat across the legs of one seat within a millisecond;
    // random bytes make every branch unique and unguessable.
    std::uint8_t salt[16];
    FillRandom(salt, sizeof salt);

    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Any failed step throws before Branch is touched, so the old branch stays. The length test
    // covers the 8 digest bytes used below.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), cseq.data(), cseq.size()) != 1 ||
        EVP_DigestUpdate(context.get(), localTag.data(), localTag.size()) != 1 ||
        EVP_DigestUpdate(context.get(), remoteTag.data(), remoteTag.size()) != 1 ||
        EVP_DigestUpdate(context.get(), now.data(), now.size()) != 1 ||
        EVP_DigestUpdate(context.get(), tick.data(), tick.size()) != 1 ||
        EVP_DigestUpdate(context.get(), salt, sizeof salt) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1 || digestLength < 8) {
        throw std::runtime_error("SipUaDialogState::NewBranch MD5 failed.");
    }
    char hex[16];
    // 8 bytes become 16 hex digits, so a branch has 7 + 16 = 23 characters. The prefix is the one
    // RFC 3261 requires of a branch.
    BinToHexLower(digest, 8, hex);
    std::string branch = "z9hG4bK";
    branch.append(hex, sizeof hex);
    std::lock_guard lock(TextLock);
    Branch.swap(branch);
}

// Runs under the caller's TextLock. The text must not view an entry of the list, which is emptied
// first. Blank lines are kept as empty entries, but a line end at the very end adds none.
void SipUaDialogState::ReplaceLines(std::vector<std::string>& list, std::string_view text) {
    list.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        list.emplace_back(text.substr(start, end - start));
        // CR LF counts as one line end: in "a\r\nb" end moves from 1 to 2 and the next line starts
        // at 3, not at an empty line between.
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
}

// Replaces the whole route set instead of extending it; an empty text leaves it empty.
void SipUaDialogState::AddRoute(std::string_view text) {
    std::lock_guard lock(TextLock);
    ReplaceLines(RouteSet, text);
}

void SipUaDialogState::AddRecordRoute(std::string_view text) {
    std::lock_guard lock(TextLock);
    ReplaceLines(RecordRoute, text);
}

std::int32_t SipUaDialogState::GetRouteCount() const {
    std::lock_guard lock(TextLock);
    return static_cast<std::int32_t>(RouteSet.size());
}

std::string SipUaDialogState::GetRoute(std::int32_t index) const {
    std::lock_guard lock(TextLock);
    // The set may shrink between GetRouteCount and this call, as each locks separately; an index
    // out of range then gives an empty text.
    if (index < 0 || static_cast<std::size_t>(index) >= RouteSet.size()) return {};
    return RouteSet[static_cast<std::size_t>(index)];
}

std::string SipUaDialogState::GetRecordRouteText() const {
    std::lock_guard lock(TextLock);
    std::string text;
    // The last entry gets its CR LF too, and AddRecordRoute splits the result back into the same
    // list.
    for (const auto& entry : RecordRoute) text.append(entry).append("\r\n");
    return text;
}

SipUaDialogSnapshot SipUaDialogState::Snapshot() const {
    SipUaDialogSnapshot view;
    {
        std::lock_guard lock(TextLock);
        view.CallId = CallId;
        view.LocalTag = LocalTag;
        view.RemoteTag = RemoteTag;
        view.RemoteRtpIp = RemoteRtpIp;
        view.CustomerNO = CustomerNO;
    }
    // The texts above belong to one moment; these numbers are loaded after the lock is released
    // and may be slightly newer.
    view.RemoteRtpPort = RemoteRtpPort.load();
    view.Codec = Codec.load();
    view.SentPackets = SentPackets.load();
    view.ReceivedPackets = ReceivedPackets.load();
    view.LastRtpTime = LastRtpTime.load();
    return view;
}

void SipUaDialogState::Reset() {
    {
        std::lock_guard lock(TextLock);
        for (std::string* text : {&CallId, &LocalTag, &RemoteTag, &LocalUri, &LocalContact, &RemoteUri,
                                  &RemoteTarget, &Branch, &SpareTextA, &SpareTextB, &SpareTextC, &SpareTextD,
                                  &SpareText, &RemoteRtpIp, &RemoteSipIp, &LocalIp, &CustomerNO}) {
            text->clear();
        }
        HasCallId.store(false);
        // Must follow the clearing of CallId, from which it works out the 0 to publish. The slot
        // itself stays registered for the next call.
        PublishDigestLocked();
        RouteSet.clear();
        RecordRoute.clear();
    }
    // Stored one by one outside the lock, so a concurrent reader can meet emptied texts beside old
    // numbers.
    LocalCSeq.store(0);
    RemoteCSeq.store(0);
    RemoteRtpPort.store(0);
    Codec.store(kNoCodec);
    TelephoneEvent.store(false);
    TelephoneEventPayloadType.store(0);
    Pcma.store(false);
    Pcmu.store(false);
    G729.store(false);
    G723.store(false);
    RtpStat1.store(0);
    RtpStat2.store(-1);
    LastDtmfTimestamp.store(0);
    SpareCount.store(0);
    SentPackets.store(0);
    ReceivedPackets.store(0);
    FirstDtmfTime.store(0);
    LastRtpTime.store(0);
    LastSendTick.store(0);
    PlayerRestarted.store(false);
    RemoteSipPort.store(0);
    LocalPort.store(0);
    Monitored.store(false);
}

}  // namespace orvanta
