// SipUaDialogState: the dialog record of one SIP leg (identity, sequence numbers, URIs,
// Via branch, route lists, negotiated media, RTP counters and times), and SipUaState,
// the leg-state byte that the sessions keep beside it.
//
// Threads: the owning session writes the signalling fields and resets the record; the
// leg's media socket thread and the thread that sends audio to the leg write the RTP
// counters, times and the caller leg's RTP address; the console reads Call-ID, tags,
// codec, counters, RTP address, LastRtpTime and CustomerNO, and writes Call-ID and
// LocalTag of an idle caller leg. So: every number and flag is a std::atomic (reads see
// the old or the new value, increments are never lost), and every text and both lists
// sit behind the record's own mutex: getters copy a text out under it, setters replace it
// under it. A torn std::string can therefore never be read. Snapshot() copies the fields
// the console shows under one lock; CallIdEquals() compares without copying. A dialog may
// also keep the digest of its Call-ID in a slot its owner's searches read without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

enum class SipUaState : std::uint8_t {
    IDLE = 0,
    CALL_OUT = 1,
    INCOMING = 2,
    PROCEEDING = 3,
    PROGRESS = 4,
    ALERTING = 5,
    CALL_ERROR = 6,
    CANCELLING = 7,
    CANCELED = 8,
    TERMINATED = 9,
    CONNECTING = 10,
    CONNECTED = 11,
    DISCONNECTING = 12,
    REGISTING = 13,
};

// The state name padded with blanks to 15 characters, as report lines print it; a value
// outside 0..13 gives 15 blanks.
std::string_view SipUaStateText(std::uint8_t state);
inline std::string_view SipUaStateText(SipUaState state) { return SipUaStateText(static_cast<std::uint8_t>(state)); }

inline constexpr std::uint8_t kNoCodec = 255;

// What the console shows of a leg, copied under one lock.
struct SipUaDialogSnapshot {
    std::string CallId;
    std::string LocalTag;
    std::string RemoteTag;
    std::string RemoteRtpIp;
    std::uint16_t RemoteRtpPort = 0;
    std::uint8_t Codec = kNoCodec;
    std::uint32_t SentPackets = 0;
    std::uint32_t ReceivedPackets = 0;
    std::int64_t LastRtpTime = 0;
    std::string CustomerNO;
};

class SipUaDialogState {
public:
    SipUaDialogState();
    SipUaDialogState(const SipUaDialogState&) = delete;
    SipUaDialogState& operator=(const SipUaDialogState&) = delete;

    std::string GetCallId() const { return GetText(CallId); }
    void SetCallId(std::string_view value);
    // Without the lock while the dialog has no Call-ID: the console's searches ask every
    // session, and most hold no dialog.
    bool CallIdEquals(std::string_view callId) const;
    // A digest of a Call-ID, never 0: a filter before CallIdEquals in a search over many dialogs.
    static std::uint64_t CallIdDigest(std::string_view callId);
    // From now on the dialog keeps CallIdDigest of its Call-ID (0 while it has none) in
    // `slot`, whoever sets or resets it: a search then reads adjacent numbers and looks at
    // a dialog only on a match. Null: nowhere.
    void PublishCallIdDigest(std::atomic<std::uint64_t>* slot);
    std::string GetLocalTag() const { return GetText(LocalTag); }
    void SetLocalTag(std::string_view value) { SetText(LocalTag, value); }
    std::string GetRemoteTag() const { return GetText(RemoteTag); }
    void SetRemoteTag(std::string_view value) { SetText(RemoteTag, value); }

    std::int32_t GetLocalCSeq() const { return LocalCSeq.load(); }
    void SetLocalCSeq(std::int32_t value) { LocalCSeq.store(value); }
    void IncLocalCSeq() { LocalCSeq.fetch_add(1); }
    std::int32_t GetRemoteCSeq() const { return RemoteCSeq.load(); }
    void SetRemoteCSeq(std::int32_t value) { RemoteCSeq.store(value); }

    std::string GetLocalUri() const { return GetText(LocalUri); }
    void SetLocalUri(std::string_view value) { SetText(LocalUri, value); }
    std::string GetLocalContact() const { return GetText(LocalContact); }
    void SetLocalContact(std::string_view value) { SetText(LocalContact, value); }
    std::string GetRemoteUri() const { return GetText(RemoteUri); }
    void SetRemoteUri(std::string_view value) { SetText(RemoteUri, value); }
    std::string GetRemoteTarget() const { return GetText(RemoteTarget); }
    void SetRemoteTarget(std::string_view value) { SetText(RemoteTarget, value); }

    std::string GetBranch() const { return GetText(Branch); }
    // A fresh Via branch: "z9hG4bK" and 16 lower-case hexadecimal digits (23 characters).
    void NewBranch();

    // Replace the whole list with the lines of the text (cut at CR, LF or CR LF); an
    // empty text empties it.
    void AddRoute(std::string_view text);
    void AddRecordRoute(std::string_view text);
    std::int32_t GetRouteCount() const;
    // The entry at index; the empty text outside the list.
    std::string GetRoute(std::int32_t index) const;
    // Every record-route entry followed by CR LF.
    std::string GetRecordRouteText() const;

    void SetSpareText(std::string_view value) { SetText(SpareText, value); }

    std::string GetRemoteRtpIp() const { return GetText(RemoteRtpIp); }
    void SetRemoteRtpIp(std::string_view value) { SetText(RemoteRtpIp, value); }
    std::uint16_t GetRemoteRtpPort() const { return RemoteRtpPort.load(); }
    void SetRemoteRtpPort(std::uint16_t value) { RemoteRtpPort.store(value); }

    std::uint8_t GetCodec() const { return Codec.load(); }
    void SetCodec(std::uint8_t value) { Codec.store(value); }
    bool GetTelephoneEvent() const { return TelephoneEvent.load(); }
    void SetTelephoneEvent(bool value) { TelephoneEvent.store(value); }
    std::uint8_t GetTelephoneEventPayloadType() const { return TelephoneEventPayloadType.load(); }
    void SetTelephoneEventPayloadType(std::uint8_t value) { TelephoneEventPayloadType.store(value); }
    void SetPcma(bool value) { Pcma.store(value); }
    void SetPcmu(bool value) { Pcmu.store(value); }
    void SetG729(bool value) { G729.store(value); }
    void SetG723(bool value) { G723.store(value); }
    void SetRtpStat1(std::int32_t value) { RtpStat1.store(value); }
    void SetRtpStat2(std::int32_t value) { RtpStat2.store(value); }

    std::uint32_t GetLastDtmfTimestamp() const { return LastDtmfTimestamp.load(); }
    void SetLastDtmfTimestamp(std::uint32_t value) { LastDtmfTimestamp.store(value); }
    std::uint32_t GetSentPackets() const { return SentPackets.load(); }
    void SetSentPackets(std::uint32_t value) { SentPackets.store(value); }
    void IncSentPackets() { SentPackets.fetch_add(1); }
    std::uint32_t GetReceivedPackets() const { return ReceivedPackets.load(); }
    void IncReceivedPackets() { ReceivedPackets.fetch_add(1); }
    std::int64_t GetFirstDtmfTime() const { return FirstDtmfTime.load(); }
    void SetFirstDtmfTime(std::int64_t value) { FirstDtmfTime.store(value); }
    std::int64_t GetLastRtpTime() const { return LastRtpTime.load(); }
    void SetLastRtpTime(std::int64_t value) { LastRtpTime.store(value); }
    std::uint32_t GetLastSendTick() const { return LastSendTick.load(); }
    void SetLastSendTick(std::uint32_t value) { LastSendTick.store(value); }
    bool GetPlayerRestarted() const { return PlayerRestarted.load(); }
    void SetPlayerRestarted(bool value) { PlayerRestarted.store(value); }

    std::string GetRemoteSipIp() const { return GetText(RemoteSipIp); }
    void SetRemoteSipIp(std::string_view value) { SetText(RemoteSipIp, value); }
    std::uint16_t GetRemoteSipPort() const { return RemoteSipPort.load(); }
    void SetRemoteSipPort(std::uint16_t value) { RemoteSipPort.store(value); }
    std::string GetLocalIp() const { return GetText(LocalIp); }
    void SetLocalIp(std::string_view value) { SetText(LocalIp, value); }
    std::uint16_t GetLocalPort() const { return LocalPort.load(); }
    void SetLocalPort(std::uint16_t value) { LocalPort.store(value); }
    bool GetMonitored() const { return Monitored.load(); }
    void SetMonitored(bool value) { Monitored.store(value); }
    std::string GetCustomerNO() const { return GetText(CustomerNO); }
    void SetCustomerNO(std::string_view value) { SetText(CustomerNO, value); }

    SipUaDialogSnapshot Snapshot() const;

    // Every field back to its initial value; the lists are emptied, not recreated.
    void Reset();

private:
    std::string GetText(const std::string& field) const;
    void SetText(std::string& field, std::string_view value);
    static void ReplaceLines(std::vector<std::string>& list, std::string_view text);
    // Under TextLock.
    void PublishDigestLocked();

    mutable std::mutex TextLock;  // guards every text and both lists

    std::string CallId;
    std::atomic<bool> HasCallId{false};  // CallId is not empty
    std::atomic<std::uint64_t>* DigestSlot = nullptr;  // under TextLock
    std::string LocalTag;
    std::string RemoteTag;
    std::atomic<std::int32_t> LocalCSeq{0};
    std::atomic<std::int32_t> RemoteCSeq{0};
    std::string LocalUri;
    std::string LocalContact;
    std::string RemoteUri;
    std::string RemoteTarget;
    std::string Branch;
    std::vector<std::string> RouteSet;
    std::vector<std::string> RecordRoute;
    std::string SpareTextA;
    std::string SpareTextB;
    std::string SpareTextC;
    std::string SpareTextD;
    std::string SpareText;
    std::string RemoteRtpIp;
    std::atomic<std::uint16_t> RemoteRtpPort{0};
    std::atomic<std::uint8_t> Codec{kNoCodec};
    std::atomic<bool> TelephoneEvent{false};
    std::atomic<std::uint8_t> TelephoneEventPayloadType{0};
    std::atomic<bool> Pcma{false};
    std::atomic<bool> Pcmu{false};
    std::atomic<bool> G729{false};
    std::atomic<bool> G723{false};
    std::atomic<std::int32_t> RtpStat1{0};
    std::atomic<std::int32_t> RtpStat2{-1};
    std::atomic<std::uint32_t> LastDtmfTimestamp{0};
    std::atomic<std::uint32_t> SpareCount{0};
    std::atomic<std::uint32_t> SentPackets{0};
    std::atomic<std::uint32_t> ReceivedPackets{0};
    std::atomic<std::int64_t> FirstDtmfTime{0};
    std::atomic<std::int64_t> LastRtpTime{0};
    std::atomic<std::uint32_t> LastSendTick{0};
    std::atomic<bool> PlayerRestarted{false};
    std::string RemoteSipIp;
    std::atomic<std::uint16_t> RemoteSipPort{0};
    std::string LocalIp;
    std::atomic<std::uint16_t> LocalPort{0};
    std::atomic<bool> Monitored{false};
    std::string CustomerNO;
};

}  // namespace orvanta
