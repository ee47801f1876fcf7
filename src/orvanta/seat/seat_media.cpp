// The seat's media callbacks, on the media threads: RTP back from the stations (liveness
// and the operator's monitor), RTP from the caller (relay to the stations, telephone
// events), and one frame of the players or the sound-card input sent as one RTP packet
// to every connected station.
#include <exception>

#include "orvanta/media/udp_source.h"
#include "orvanta/media/wave_device.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/seat_internal.h"

namespace orvanta {
void CallSession::UdpReadDataFromCalled(std::int32_t id, std::string_view ip, std::int32_t port,
                                        const std::uint8_t* data, std::int32_t length) {
    if (id < 0 || id >= CalledLegCount) return;
    CalledLeg& called = Leg(id);
    SipUaDialogState& dialog = called.Dialog;
    // The station's RTP counts from where its answer said, or from the one source of an
    // address translator; the first source taken is where the programme goes for the
    // rest of the call.
    if (!TakeRtpSource(id, called.RtpSource, called.RtpTarget, dialog, ip, port)) return;
    // Once the source is latched the datagrams only keep the leg's counters: the poller
    // takes them in its sweeps instead of waking for each of them.
    if (called.RtpSource.Latch()) called.UpdateReceiveMode();
    dialog.SetLastRtpTime(ClockSeconds());
    dialog.IncReceivedPackets();
    if (!dialog.GetMonitored()) return;
    std::int16_t pcm[720];
    std::int32_t outLength = sizeof pcm;
    if (!called.DecodeForMonitor(data, length, pcm, &outLength)) return;
    std::lock_guard lock(MonitorLock);
    // The monitor output opens when the operator first listens to a station.
    if (!MonitorOutput) MonitorOutput = std::make_unique<WaveDeviceWriter>(Wiring.ErrorReport);
    MonitorOutput->AddQueue(reinterpret_cast<const std::uint8_t*>(pcm), outLength, false);
}

void CallSession::UdpReadDataFromCaller(std::string_view ip, std::int32_t port, const std::uint8_t* data,
                                        std::int32_t length) {
    try {
        // The caller's RTP counts as a station's does. A stranger's packets are never
        // relayed.
        if (!TakeRtpSource(-1, Caller.RtpSource, Caller.RtpTarget, Caller.Dialog, ip, port)) return;
        Caller.RtpSource.Latch();
        const std::int64_t now = ClockSeconds();
        Caller.Dialog.SetLastRtpTime(now);
        Caller.Dialog.IncReceivedPackets();
        const std::int32_t flow = GetFlow();
        if (flow == SeatFlow::DialInRelay || flow == SeatFlow::PeerRelay) {
            RelayFanOut.Clear();
            for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
                CalledLeg& called = Leg(leg);
                UDPSource* socket = called.MediaSocket.get();
                if (socket == nullptr || GetCalledState(leg) != SipUaState::CONNECTED) continue;
                const std::uint64_t target = called.RtpTarget.load(std::memory_order_relaxed);
                if (target != 0 && socket->GetSendEnabled()) {
                    RelayFanOut.Add(socket->GetSocket(), static_cast<std::uint32_t>(target >> 16),
                                    static_cast<std::uint16_t>(target & 0xFFFF));
                }
                called.RelayedPackets.fetch_add(1);
            }
            RelayFanOut.Send(data, static_cast<std::size_t>(length));
            return;
        }
        if (Caller.RecvPacket.DecodeRTPPacket(data, length) != 0 || Caller.RecvPacket.GetPayloadLength() == 0) return;
        const std::uint8_t type = Caller.RecvPacket.GetPayloadType();
        if (type == 0 || type == 4 || type == 8 || type == 13 || type == 18) return;
        if (Caller.RecvPacket.GetPayloadLength() != 4 || !Caller.Dialog.GetTelephoneEvent()) return;
        if (Caller.RecvPacket.GetTimestamp() <= Caller.Dialog.GetLastDtmfTimestamp()) return;
        if (Caller.Dialog.GetFirstDtmfTime() == 0) Caller.Dialog.SetFirstDtmfTime(now);
        Caller.Dialog.SetLastRtpTime(now);
        Caller.Dialog.IncReceivedPackets();
        Caller.Dialog.SetLastDtmfTimestamp(Caller.RecvPacket.GetTimestamp());
        Caller.Rfc2833Packet.DecodeRTPPacket(Caller.RecvPacket.GetPayload(), 4);
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(CallerRfc2833Event);
        event->SetRemotePort(Caller.Rfc2833Packet.GetEvent());
        DispatchNewMem(std::move(event));
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::UdpReadDataFromCaller", __LINE__, e.what());
    }
}

bool CallSession::TakeRtpSource(std::int32_t leg, RtpSourceLatch& latch, std::atomic<std::uint64_t>& target,
                                SipUaDialogState& dialog, std::string_view ip, std::int32_t port) {
    const std::uint64_t source = RtpAddressWord(ip, port);
    switch (latch.Judge(source, target.load())) {
    case RtpSourceLatch::Verdict::Take:
        return true;
    case RtpSourceLatch::Verdict::Move:
        dialog.SetRemoteRtpIp(ip);
        dialog.SetRemoteRtpPort(static_cast<std::uint16_t>(port));
        target = source;
        return true;
    case RtpSourceLatch::Verdict::Drop:
        break;
    }
    DropStrayRtp(leg, ip, port);
    return false;
}

void CallSession::DropStrayRtp(std::int32_t leg, std::string_view ip, std::int32_t port) {
    StrayRtpPackets.fetch_add(1, std::memory_order_relaxed);
    // One line a call and leg: a flood of forged datagrams must not become a flood of lines.
    if (!(leg < 0 ? Caller.RtpSource : Leg(leg).RtpSource).FirstStray()) return;
    const std::string where = leg < 0 ? "the caller leg" : "called leg " + std::to_string(leg);
    ReportErrorText(leg < 0 ? "CallSession::UdpReadDataFromCaller" : "CallSession::UdpReadDataFromCalled", __LINE__,
                    "RTP from " + std::string(ip) + ":" + std::to_string(port) + " dropped on " + where +
                        ": not the source its peer's SDP named (later ones on this call are counted, not reported).");
}

void CallSession::SendWaveDataToCalled(const std::uint8_t* data, std::int32_t length) {
    try {
        // One frame at a time: the player and the sound-card input never interleave
        // their packets, and the sends read the packet while no one rebuilds it.
        std::lock_guard lock(CalledRtpLock);
        bool sent = false;
        const std::uint32_t tick = TickCount();
        const std::int32_t legs = MaxLegs();
        CalledFanOut.Clear();
        // What goes where is decided for every leg first; the sends follow in one loop.
        for (std::int32_t leg = 0; leg < legs; ++leg) {
            CalledLeg& called = Leg(leg);
            if (called.State.load(std::memory_order_relaxed) != SipUaState::CONNECTED) continue;
            UDPSource* socket = called.MediaSocket.get();
            if (socket == nullptr) continue;
            try {
                SipUaDialogState& dialog = called.Dialog;
                // The packet is built for the first leg it goes to, and again for every
                // connected leg before it that takes nothing.
                if (!sent) {
                    if (dialog.GetPlayerRestarted()) {
                        dialog.SetPlayerRestarted(false);
                        CalledRtpPacket.SetTimestamp(CalledRtpPacket.GetTimestamp() +
                                                     8 * (tick - dialog.GetLastSendTick()));
                    }
                    CalledRtpPacket.SetPayloadType(8);
                    CalledRtpPacket.SetPayload(data, static_cast<std::uint32_t>(length));
                    CalledRtpPacket.SetMarker(dialog.GetSentPackets() == 0 ? 1 : 0);
                    CalledRtpPacket.Advance(true, true);
                    CalledRtpPacket.EncodeRTPPacket();
                } else if (dialog.GetPlayerRestarted()) {
                    dialog.SetPlayerRestarted(false);
                }
                if (!socket->GetSendEnabled()) continue;
                const std::uint64_t target = called.RtpTarget.load(std::memory_order_relaxed);
                if (target == 0) continue;
                CalledFanOut.Add(socket->GetSocket(), static_cast<std::uint32_t>(target >> 16),
                                 static_cast<std::uint16_t>(target & 0xFFFF));
                // Counted while the leg's record is at hand: a failed send counts as sent,
                // as it always did (a station that went away stops no one's frames).
                dialog.IncSentPackets();
                dialog.SetLastSendTick(tick);
                called.SendCount.fetch_add(1, std::memory_order_relaxed);
                sent = true;
            } catch (const std::exception& e) {
                ReportErrorText("CallSession::SendWaveDataToCalled", __LINE__, e.what());
            }
        }
        if (sent) CalledFanOut.Send(CalledRtpPacket.GetPacket(), CalledRtpPacket.GetPacketLength());
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendWaveDataToCalled", __LINE__, e.what());
    }
}

void CallSession::SendWaveDataToCaller(const std::uint8_t* data, std::int32_t length) {
    try {
        if (!Caller.MediaSocket) return;
        std::uint8_t type = 0;
        switch (Caller.Dialog.GetCodec()) {
        case 0:
            type = 0;
            break;
        case 8:
            type = 8;
            break;
        case 18:
            type = 18;
            break;
        case 4:
            type = 4;
            break;
        default:
            return;
        }
        std::lock_guard lock(Caller.RtpLock);
        const std::uint32_t tick = TickCount();
        bool restarted = false;
        if (Caller.Dialog.GetPlayerRestarted()) {
            restarted = true;
            Caller.Dialog.SetPlayerRestarted(false);
            Caller.RtpPacket.SetTimestamp(Caller.RtpPacket.GetTimestamp() + 8 * (tick - Caller.Dialog.GetLastSendTick()));
        }
        Caller.RtpPacket.SetPayloadType(type);
        Caller.RtpPacket.SetPayload(data, static_cast<std::uint32_t>(length));
        Caller.RtpPacket.SetMarker(Caller.Dialog.GetSentPackets() == 0 || restarted ? 1 : 0);
        Caller.RtpPacket.Advance(true, true);
        Caller.RtpPacket.EncodeRTPPacket();
        Caller.MediaSocket->SendTo(Caller.Dialog.GetRemoteRtpIp(), Caller.Dialog.GetRemoteRtpPort(),
                                  Caller.RtpPacket.GetPacket(), static_cast<std::int32_t>(Caller.RtpPacket.GetPacketLength()));
        Caller.Dialog.IncSentPackets();
        Caller.Dialog.SetLastSendTick(tick);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendWaveDataToCaller", __LINE__, e.what());
    }
}

}  // namespace orvanta
