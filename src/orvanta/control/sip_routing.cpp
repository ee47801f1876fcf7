#include <shared_mutex>

#include "orvanta/control/sip_routing.h"

#include "orvanta/control/console_host.h"
#include "orvanta/registration/registration_pool.h"
#include "orvanta/control/station_sounds.h"
#include "orvanta/control/traffic_lines.h"
#include "orvanta/media/udp_stack.h"
#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/register_client.h"
#include "orvanta/registration/register_message.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/invite_screen.h"
#include "orvanta/seat/seat_pool.h"
#include "platform/system_log.h"
#include "orvanta/sip/sip_api.h"
#include "orvanta/sip/sip_from_to.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace orvanta {
namespace {

// Requests that only ever continue a dialog a seat holds.
bool IsInDialogMethod(std::string_view method) {
    for (std::string_view m : {"UPDATE", "NOTIFY", "REFER", "INFO", "BYE", "ACK", "CANCEL"}) {
        if (method == m) return true;
    }
    return false;
}

// `callId`: the record's key, for the receivers that match by it; a registration session
// reads the datagram itself and gets none.
std::unique_ptr<CallSessionEventData> SipEvent(std::int32_t type, std::string_view ip, std::int32_t port,
                                               std::string_view callId, std::string_view text) {
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(type);
    event->SetRemoteIp(ip);
    event->SetRemotePort(port);
    event->SetKey(callId);
    event->SetMessage(std::string(text));
    return event;
}

}  // namespace

SipRouting::SipRouting(MiscellaneousInfo& settings, SeatPool& seats, RegistrationPool& registrations,
                       StationSounds& sounds)
    : MiscInfo(settings), Seats(seats), Registrations(registrations), Sounds(sounds) {}

SipRouting::~SipRouting() {
    CloseSocket();
    StopInviteScreen();
}

void SipRouting::SetReports(ReportErrorThread* errorReport, ReportWarningThread* warningReport,
                            ReportIpMsgThread* ipMsgReport) {
    ErrorReport = errorReport;
    WarningReport = warningReport;
    IpMsgReport = ipMsgReport;
}

bool SipRouting::BindSocket(int* error) {
    std::lock_guard lock(SendLock);
    return BindLocked(error);
}

bool SipRouting::BindLocked(int* error) {
    if (SipUdp) return true;
    auto socket = std::make_unique<UdpStack>();
    socket->SetOnReceive([this](std::string_view ip, std::int32_t port, const std::uint8_t* data, std::int32_t length) {
        UdpRecv(ip, port, data, length);
    });
    socket->SetLocalPort(MiscInfo.GetSipPort());
    // The configured address when it is one of this PC's, else every address.
    socket->SetLocalIP(MiscInfo.GetBindIp());
    socket->SetName("SipUdp");
    if (!socket->Bind()) {
        if (error != nullptr) *error = socket->GetBindError();
        return false;
    }
    SipUdp = std::move(socket);
    return true;
}

void SipRouting::DiscardQueued() {
    std::lock_guard lock(SendLock);
    if (SipUdp) SipUdp->DiscardPending();
}

bool SipRouting::OpenSocket() {
    // Opened under the send lock, so no answer to a first datagram finds it missing.
    std::lock_guard lock(SendLock);
    if (!BindLocked(nullptr) || !SipUdp->Open()) return false;
    // Port 0 lets the system choose a free port; it is the port the system announces.
    if (MiscInfo.GetSipPort() == 0) MiscInfo.SetSipPort(SipUdp->GetBoundPort());
    // Whoever runs the server without the window (or a test that let the system choose)
    // learns where the stations must register.
    platform::WriteStandardErrorLine("SIP signalling on UDP port " + std::to_string(SipUdp->GetBoundPort()));
    // The kernel counts twice the data it takes; less than asked means its ceiling held.
    const int granted = SipUdp->GetReceiveBufferBytes();
    if (granted < 2 * UdpStack::ReceiveBufferSize) {
        platform::WriteStandardErrorLine(
            "SIP receive buffer: " + std::to_string(granted) + " bytes, not the " +
            std::to_string(2 * UdpStack::ReceiveBufferSize) +
            " asked for bursts; raise net.core.rmem_max or give the program CAP_NET_ADMIN");
    }
    return true;
}

bool SipRouting::CloseSocket() {
    std::lock_guard lock(SendLock);
    const bool hadSocket = SipUdp != nullptr && SipUdp->GetState() == UdpStack::StateOpen;
    SipUdp.reset();
    return hadSocket;
}

std::uint16_t SipRouting::GetSipUdpPort() const {
    std::shared_lock lock(SendLock);
    return SipUdp ? SipUdp->GetBoundPort() : 0;
}

bool SipRouting::IsReceiveEnabled(std::string_view /*ip*/) const { return MiscInfo.GetReady(); }

void SipRouting::UdpRecv(std::string_view ip, std::int32_t port, const std::uint8_t* data, std::int32_t length) {
    if (data == nullptr || length <= 0) return;
    // The socket never delivers more; a longer length is not trusted.
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(length), kSipBufferSize);
    std::string_view received(reinterpret_cast<const char*>(data), size);
    received = received.substr(0, received.find('\0'));
    try {
        // A new call is sorted out first, read no further than its To header: a flood of
        // them then costs this thread little, and answers and requests of a dialog behind
        // them are taken at once. Its traffic line waits until it reaches a seat; what the
        // screen refuses or drops is counted instead.
        if (InviteScreening && IsInviteWithoutToTag(received)) {
            if (IsReceiveEnabled(ip)) InviteScreening->Post(ip, port, received);
            return;
        }
        if (IpMsgReport && IpMsgReport->Writes()) {
            IpMsgReport->ReportIpMsgThreadSafe(
                ReceivedTrafficLine(platform::DefaultDateTimeText(), ip, port, length, received));
        }
        if (!IsReceiveEnabled(ip)) return;
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "TMainForm::UdpRecv", __LINE__, e.what());
        return;
    }
    try {
        RouteDatagram(ip, port, received);
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "TMainForm::UdpRecv", __LINE__,
                    std::string(e.what()) + "\r\n" + MaskDigestResponses(received));
    }
}

void SipRouting::WriteReceivedLine(const ScreenedInvite& invite) {
    if (invite.Logged || !IpMsgReport || !IpMsgReport->Writes()) return;
    IpMsgReport->ReportIpMsgThreadSafe(ReceivedTrafficLine(platform::DefaultDateTimeText(), invite.RemoteIp,
                                                           invite.RemotePort,
                                                           static_cast<std::int32_t>(invite.Text.size()), invite.Text));
}

void SipRouting::Warn(std::int32_t line, const std::string& message) {
    if (WarningReport) {
        WarningReport->ReportWarningThreadSafe(platform::DefaultDateTimeText(), "TMainForm::UdpRecv", line, message);
    }
}

void SipRouting::RouteDatagram(std::string_view ip, std::int32_t port, std::string_view text) {
    // Views only: the session a datagram goes to reads it again on its own thread.
    const std::string_view startLine = Reader.Begin(text);
    std::string method;
    std::int32_t code = -1;
    if (IsSipRequestLine(startLine)) {
        method = GetSipRequestMethod(startLine);
    } else {
        code = GetSipStatusCode(startLine);
    }
    if (method.empty() && code == -1) return;

    ReadRouteKeys(Reader, Keys);
    if (!Keys.Problem.empty()) {
        Warn(__LINE__, Keys.Problem);
        return;
    }
    const std::string& callId = Keys.CallId;
    const std::string& fromTag = Keys.FromTag;

    if (!method.empty()) {
        if (method == "REGISTER") {
            std::int32_t index = Registrations.FindIndexByCallIDForRegister(callId, fromTag);
            if (index < 0) index = Registrations.FindIdleHandleForRegister();
            // More REGISTERs at once than sessions (a site powering up): they wait in the
            // shortest queue, within bounds.
            if (index < 0) index = Registrations.FindQueueForRegister();
            if (index < 0) {
                if (Host != nullptr) Host->ShowInformation("Register Overload!");
                ReportDroppedRegister();
                return;
            }
            DispatchToRegisterSession(index, SipEvent(RecvSipRequestEvent, ip, port, {}, text));
        } else if (method == "INVITE") {
            const std::int32_t index = Seats.FindIndexByCallID(callId, fromTag);
            if (index >= 0) {
                DispatchToSeat(index, SipEvent(RecvSipRequestEvent, ip, port, callId, text));
            } else if (InviteScreening) {
                // A new call after all (a To tag of no dialog): screened like any other.
                InviteScreening->Post(ip, port, text, true);
            }
        } else if (method == "MESSAGE") {
            DeocdeMESSAGE(std::string(text));
        } else if (method == "OPTIONS") {
            return;
        } else if (IsInDialogMethod(method)) {
            const std::int32_t index = Seats.FindIndexByCallID(callId, fromTag);
            if (index >= 0) DispatchToSeat(index, SipEvent(RecvSipRequestEvent, ip, port, callId, text));
        } else {
            Warn(__LINE__, "unsupport method StartLine:" + std::string(startLine));
        }
        return;
    }

    const std::int32_t index = Seats.FindIndexByCallID(callId, fromTag);
    if (index >= 0) {
        DispatchToSeat(index, SipEvent(RecvSipResponseEvent, ip, port, callId, text));
    } else if (code != 487 && Registrations.IsRegisterClientDialog(callId, fromTag)) {
        if (orvanta::RegisterClient* client = Registrations.GetRegisterClient()) {
            client->DispatchNewMem(SipEvent(RecvSipResponseEvent, ip, port, callId, text));
        }
    }
}

void SipRouting::StartInviteScreen(InviteScreenWiring wiring) {
    if (InviteScreening) return;
    // The screen's refusals are counted, not written one by one; a few of each period are.
    wiring.SendSip = [this](const std::string& ip, const std::string& text, std::int32_t port) {
        Send(ip, text, port, false);
    };
    wiring.SendWritten = [this](const ScreenedInvite& invite, const std::string& answer) {
        WriteReceivedLine(invite);
        Send(invite.RemoteIp, answer, invite.RemotePort, true);
    };
    wiring.WarningReport = WarningReport;
    wiring.IpMsgReport = IpMsgReport;
    const auto toSeat = [this](std::int32_t index, const ScreenedInvite& invite) {
        WriteReceivedLine(invite);
        DispatchToSeat(index, SipEvent(RecvSipRequestEvent, invite.RemoteIp, invite.RemotePort, invite.CallId,
                                       invite.Text));
    };
    const auto takeSeat = [this, toSeat](const ScreenedInvite& invite) {
        const std::int32_t index = Seats.FindIdleHandleForInvite(invite.CallId, invite.FromTag);
        if (index < 0) {
            // A stopping program takes no new call; that is no overload.
            if (Host != nullptr && !Seats.Closed()) Host->ShowInformation("Seat Overload!");
            return false;
        }
        toSeat(index, invite);
        return true;
    };
    const auto seatOfDialog = [this, toSeat](const ScreenedInvite& invite) {
        const std::int32_t index = Seats.FindIndexByCallID(invite.CallId, invite.FromTag);
        if (index < 0) return false;
        toSeat(index, invite);
        return true;
    };
    InviteScreening = std::make_unique<InviteScreen>(std::move(wiring), takeSeat, seatOfDialog);
    InviteScreening->Start();
}

void SipRouting::StopInviteScreen() { InviteScreening.reset(); }

void SipRouting::ReportDroppedRegister() {
    // One line a second at most, with the count, however hard the flood.
    DroppedRegisters.fetch_add(1);
    const std::int64_t now = platform::DefaultClock().TickCountMs();
    if (now - LastDropReportMs < 1000) return;
    const std::uint64_t dropped = DroppedRegisters.load();
    ReportError(ErrorReport, "TMainForm::UdpRecv", __LINE__,
                "Register Overload! " + std::to_string(dropped - ReportedDrops) +
                    " REGISTER(s) dropped: every registration session's queue is full.");
    ReportedDrops = dropped;
    LastDropReportMs = now;
}

void SipRouting::DispatchToRegisterSession(std::int32_t index, std::unique_ptr<CallSessionEventData> event) {
    // A session handed out is never null; a pool still being filled drops the datagram.
    if (CallRegisterSession* session = Registrations.GetRegisterSession(index)) {
        session->DispatchNewMem(std::move(event));
    }
}

void SipRouting::DispatchToSeat(std::int32_t index, std::unique_ptr<CallSessionEventData> event) {
    if (CallSession* seat = Seats.Get(index)) seat->DispatchNewMem(std::move(event));
}

void SipRouting::DeocdeMESSAGE(const std::string& text) {
    if (text.find("Sound=") == std::string::npos) return;
    constexpr std::string_view kReport = "[VL320]Sound=";
    std::string account;
    std::string value;
    Reader.Begin(text);
    const SipReadResult read = Reader.ReadHeaders([&account](const SipHeader& header) {
        if (header.Id != SipHeaderId::From) return;
        // A From line the decoder refuses ends the decoding; the routing reports it.
        SipFromHeader from;
        from.Decode(header.Line);
        account = from.GetUser();
    });
    if (!read.Ok()) return;
    platform::ForEachSipLine(Reader.Body(), [&value, kReport](std::string_view line) {
        if (!line.starts_with(kReport)) return;
        // The line's last character is never part of the value.
        const std::size_t end = line.size() > kReport.size() ? line.size() - 1 : kReport.size();
        value = std::string(Trim(line.substr(kReport.size(), end - kReport.size())));
    });
    if (account.empty() || value.empty()) return;
    try {
        Sounds.UpdateDeviceSound(account, value);
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "TMainForm::DeocdeMESSAGE", __LINE__, e.what());
    }
}

void SipRouting::ReportOversizedSend(std::string_view ip, std::int32_t port, std::size_t size) {
    ReportError(ErrorReport, "TMainForm::UdpSend", __LINE__,
                "Message of " + std::to_string(size) + " bytes not sent to " + std::string(ip) + ":" +
                    std::to_string(port) + " (at most " + std::to_string(kSipBufferSize) + ")");
}

void SipRouting::UdpSend(const std::string& ip, const std::string& text, std::int32_t port) {
    Send(ip, text, port, true);
}

void SipRouting::Send(const std::string& ip, const std::string& text, std::int32_t port, bool writeTraffic) {
    // Shared: sends of several threads go out side by side (the socket takes each
    // datagram whole); only opening and freeing the socket exclude them.
    std::shared_lock lock(SendLock);
    try {
        if (ip.empty() || text.empty() || !SipUdp || SipUdp->GetState() != UdpStack::StateOpen) return;
        if (text.size() > static_cast<std::size_t>(kSipBufferSize)) {
            ReportOversizedSend(ip, port, text.size());
            return;
        }
        const auto length = static_cast<std::int32_t>(text.size());
        if (SipUdp->SendTo(ip, port, reinterpret_cast<const std::uint8_t*>(text.data()), length) && writeTraffic &&
            IpMsgReport && IpMsgReport->Writes()) {
            IpMsgReport->ReportIpMsgThreadSafe(SentTrafficLine(platform::DefaultDateTimeText(), ip, port, length, text));
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "TMainForm::UdpSend", __LINE__, e.what());
    }
}

void SipRouting::UdpSendMany(std::span<const OutgoingSip> datagrams) {
    std::shared_lock lock(SendLock);
    try {
        if (!SipUdp || SipUdp->GetState() != UdpStack::StateOpen) return;
        std::vector<UdpStack::OutgoingDatagram> batch;
        batch.reserve(datagrams.size());
        for (const OutgoingSip& datagram : datagrams) {
            if (datagram.RemoteIp.empty() || datagram.Message.empty()) continue;
            if (datagram.Message.size() > static_cast<std::size_t>(kSipBufferSize)) {
                ReportOversizedSend(datagram.RemoteIp, datagram.RemotePort, datagram.Message.size());
                continue;
            }
            batch.push_back({.Ip = datagram.RemoteIp, .Port = datagram.RemotePort, .Data = datagram.Message});
        }
        std::vector<bool> sent;
        SipUdp->SendMany(batch, sent);
        if (!IpMsgReport || !IpMsgReport->Writes()) return;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!sent[i]) continue;
            IpMsgReport->ReportIpMsgThreadSafe(SentTrafficLine(platform::DefaultDateTimeText(), batch[i].Ip,
                                                               batch[i].Port,
                                                               static_cast<std::int32_t>(batch[i].Data.size()),
                                                               batch[i].Data));
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "TMainForm::UdpSend", __LINE__, e.what());
    }
}

}  // namespace orvanta
