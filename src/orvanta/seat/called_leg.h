// CalledLeg: one of a seat's called legs, the call to one station: its state, SIP dialog
// record, address, media socket, the two timers it keeps armed, where its RTP goes and
// may come from, its counters and the packet and codec the operator's monitor decodes
// with. The seat holds all its legs in one array and indexes them by leg number.
//
// Names: a member keeps the name the seat gave its per-leg array, without the leading
// "Called" and in the singular (CalledDialogs: Dialog, CalledTimerA: TimerA); names that
// had no "Called" stay (UaOutboundInfo, RelayedPackets). CalledRtpSources is Sources, as
// RtpSources names its type.
//
// Threads, as for the whole seat: the seat thread owns the leg. Other threads read State
// (any thread), UaOutboundInfo (under the seat's InfoLock, which its writes hold too) and
// Dialog through the seat's getters; the media threads read MediaSocket, RtpTarget,
// RtpLatched and Sources without a lock and count RelayedPackets and SendCount;
// RecvPacket and Codec belong to the leg socket's receiving thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "orvanta/media/g711.h"
#include "orvanta/media/rtp_packet.h"
#include "orvanta/seat/customer_info.h"
#include "orvanta/seat/leg_timer.h"
#include "orvanta/seat/seat_internal.h"
#include "orvanta/seat/sip_message_fields.h"
#include "orvanta/sip/sip_dialog.h"
#include "platform/change_notice.h"

namespace orvanta {

class UDPSource;

class CalledLeg {
public:
    CalledLeg();
    ~CalledLeg();
    CalledLeg(const CalledLeg&) = delete;
    CalledLeg& operator=(const CalledLeg&) = delete;

    // The seat's locks the leg's members take: InfoLock over UaOutboundInfo, and the lock
    // that serialises the choice of how each leg's socket is received. Set once, before
    // the seat starts.
    void UseLocks(std::mutex* infoLock, std::mutex* receiveModeLock) {
        InfoLock = infoLock;
        ReceiveModeLock = receiveModeLock;
    }

    // The seat thread: the leg back to its state before a call (the socket stays open,
    // the timers' entries are forgotten, not removed).
    void ClearRuntimeData();
    void ClearUaOutboundInfo();
    // Any thread: a copy taken under InfoLock.
    CalledAddress UaOutboundSnapshot() const;
    // The socket is swept (its datagrams taken in the poller's sweeps, not as they
    // arrive) while the station's RTP source is latched and nobody listens to it; any
    // thread, after changing either.
    void UpdateReceiveMode();
    // RtpTarget from the dialog's remote RTP address.
    void UpdateRtpTarget();
    // From a station's answer: its To tag, Record-Route set and Contact.
    void TakeDialogData(const SipMessageFields& message);
    void AddTagToRemoteUri();
    // The leg socket's receiving thread: a monitored leg's RTP payload as PCM (the codec
    // follows the payload type); false when the datagram carries no G.711 audio.
    bool DecodeForMonitor(const std::uint8_t* data, std::int32_t length, std::int16_t* pcm,
                          std::int32_t* pcmBytes);

    // The requests and answers the seat sends the station, built from the dialog record.
    std::string InviteText(const std::string& sdpBody) const;
    std::string CancelText() const;
    std::string AckFor200Text() const;
    std::string AckFor487Text() const;
    std::string AckForErrorText() const;
    std::string ByeText() const;
    std::string OkForByeText(const std::string& viaText) const;
    std::string VolumeMessageText(std::int32_t volume) const;

    // What the senders read for every frame comes first, together.
    // Any thread reads; a change raises the wiring's StateNotice.
    platform::NoticedValue<SipUaState> State{SipUaState::IDLE};
    std::unique_ptr<UDPSource> MediaSocket;
    // Where the leg's RTP goes, as one word (address << 16 | port; 0: nowhere), so the
    // senders read it without a lock.
    std::atomic<std::uint64_t> RtpTarget{0};
    // RTP datagrams of the caller relayed to the leg, and frames sent to it.
    std::atomic<std::uint32_t> RelayedPackets{0};
    std::atomic<std::uint32_t> SendCount{0};
    // SendCount when a scheduled programme began (seat thread only).
    std::uint32_t ProgrammeStartCount = 0;
    // Whether the station's source has been latched (written by the leg socket's
    // receiving thread, so it keeps off the senders' cache line), and the addresses the
    // leg's RTP may come from.
    alignas(64) std::atomic<bool> RtpLatched{false};
    RtpSources Sources;

    SipUaDialogState Dialog;
    CalledAddress UaOutboundInfo;
    LegTimer TimerA;
    LegTimer Progress;

    RTPPacket RecvPacket;
    G711Codec Codec;

private:
    std::mutex* InfoLock = nullptr;
    std::mutex* ReceiveModeLock = nullptr;
};

}  // namespace orvanta
