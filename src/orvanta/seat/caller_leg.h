// CallerLeg: the seat's caller leg, the call into the system that a dial-in, peer or
// extension broadcast answers: its state, SIP dialog record, address, timers, media
// socket, the RTP source it latches and the packets it sends and receives.
//
// Names: a member keeps the seat's old name for it without the leading "Caller"
// (CallerDialog: Dialog, CallerTimerA: TimerA, CallerRtpLock: RtpLock); UaInboundInfo
// keeps its name.
//
// Threads, as for the whole seat: the seat thread owns the leg. State is read by any
// thread; UaInboundInfo is written under the seat's InfoLock; the media threads read
// MediaSocket and RtpTarget without a lock and judge sources with RtpSource, and the
// caller socket's receiving thread owns RecvPacket and Rfc2833Packet. RtpPacket is
// built under RtpLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "orvanta/media/rtp_packet.h"
#include "orvanta/seat/customer_info.h"
#include "orvanta/seat/leg_timer.h"
#include "orvanta/seat/seat_internal.h"
#include "orvanta/sip/sip_dialog.h"
#include "platform/change_notice.h"

namespace orvanta {

class UDPSource;

class CallerLeg {
public:
    CallerLeg();
    ~CallerLeg();
    CallerLeg(const CallerLeg&) = delete;
    CallerLeg& operator=(const CallerLeg&) = delete;

    // The seat's InfoLock, which writes of UaInboundInfo hold. Set once, before the seat
    // starts.
    void UseInfoLock(std::mutex* infoLock) { InfoLock = infoLock; }

    // The seat thread: the leg back to its state before a call (the socket stays open,
    // the timers' entries are forgotten, not removed; RtpTarget stays as it is, and only
    // datagrams from there are taken until the next call names its own).
    void ClearRuntimeData();
    void ClearUaInboundInfo();

    // What the seat answers and sends the caller, built from the dialog record: 100, 180,
    // the 200 to CANCEL, 487, the 200 to the INVITE and to a re-INVITE with the SDP
    // answer, and the seat's BYE and CANCEL with the seat's own Via line.
    std::string TryingText() const;
    std::string RingingText() const;
    std::string OkForCancelText(const std::string& viaText) const;
    std::string RequestTerminatedText() const;
    std::string OkForInviteText(const std::string& sdpBody) const;
    std::string OkForReInviteText(const std::string& viaText, const std::string& sdpBody) const;
    std::string ByeText(const std::string& viaLine) const;
    std::string CancelText(const std::string& viaLine) const;

    platform::NoticedValue<SipUaState> State{SipUaState::IDLE};
    SipUaDialogState Dialog;
    CalledAddress UaInboundInfo;
    LegTimer TimerA;
    LegTimer Progress;

    std::unique_ptr<UDPSource> MediaSocket;
    // Where the caller's RTP goes, as one word (RtpAddressWord), and which source it is
    // taken from, latched like a station's.
    std::atomic<std::uint64_t> RtpTarget{0};
    RtpSourceLatch RtpSource;
    std::mutex RtpLock;
    RTPPacket RtpPacket;
    RTPPacket RecvPacket;
    RFC2833Packet Rfc2833Packet;

private:
    std::mutex* InfoLock = nullptr;
};

}  // namespace orvanta
