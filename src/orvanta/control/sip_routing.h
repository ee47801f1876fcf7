// SipRouting: the signalling socket. Every SIP datagram that arrives is routed to the
// session it belongs to (a seat, a registration session, the PBX registration client,
// the INVITE screen for a new call), and every SIP datagram that leaves goes through
// UdpSend (or UdpSendMany, a registrar commit's answers in one call).
//
// Threads: UdpRecv (and what it calls) runs on the socket's receive thread; UdpSend on
// any thread; the socket and the screen are opened and closed on the window thread.
// Error reports keep the names the console's methods have always had in the logs
// ("TMainForm::UdpRecv", ...), so log readers and tools keep working.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/registration/session_values.h"
#include "orvanta/sip/sip_message_reader.h"

namespace orvanta {

class CallSessionEventData;
class ConsoleHost;
class InviteScreen;
class MiscellaneousInfo;
class RegistrationPool;
class ReportErrorThread;
class ReportIpMsgThread;
class ReportWarningThread;
class SeatPool;
class StationSounds;
class UdpStack;
struct InviteScreenWiring;
struct ScreenedInvite;

class SipRouting {
public:
    static constexpr std::int32_t kSipBufferSize = 2048;

    SipRouting(MiscellaneousInfo& settings, SeatPool& seats, RegistrationPool& registrations, StationSounds& sounds);
    ~SipRouting();
    SipRouting(const SipRouting&) = delete;
    SipRouting& operator=(const SipRouting&) = delete;

    // The window that shows the overload lines; set before the socket opens.
    void SetHost(ConsoleHost* host) { Host = host; }
    void SetReports(ReportErrorThread* errorReport, ReportWarningThread* warningReport,
                    ReportIpMsgThread* ipMsgReport);

    // The screen that answers new INVITEs refused before their caller is known and hands
    // the others to a seat; made before the socket opens. `wiring` needs no SendSip.
    void StartInviteScreen(InviteScreenWiring wiring);
    // The shutdown: nothing posts to the screen once the socket is closed.
    void StopInviteScreen();
    InviteScreen* GetInviteScreen() const { return InviteScreening.get(); }
    // Binds the socket on the configured port and address without receiving yet (the
    // creation's check that the port is free, kept for the run-time start; port 0 takes
    // the port the system chooses). False, with the errno in `error`, when it cannot.
    bool BindSocket(int* error = nullptr);
    // Drops what reached the bound socket before anyone received it.
    void DiscardQueued();
    // Starts receiving on the socket, binding it first when that has not been done; false
    // when it cannot (the socket then stays closed and sends nothing).
    bool OpenSocket();
    // True when there was an open socket to close (one only bound has no receiver to wait for).
    bool CloseSocket();
    // The socket's bound port; 0 while there is none.
    std::uint16_t GetSipUdpPort() const;

    void UdpRecv(std::string_view ip, std::int32_t port, const std::uint8_t* data, std::int32_t length);
    void UdpSend(const std::string& ip, const std::string& text, std::int32_t port);
    // The same for several datagrams, in as few system calls as the socket takes.
    void UdpSendMany(std::span<const OutgoingSip> datagrams);
    bool IsReceiveEnabled(std::string_view ip) const;
    void DeocdeMESSAGE(const std::string& text);
    // REGISTERs dropped because every registration session's queue was full.
    std::uint64_t GetDroppedRegisters() const { return DroppedRegisters.load(); }

private:
    bool BindLocked(int* error);
    void RouteDatagram(std::string_view ip, std::int32_t port, std::string_view text);
    void Send(const std::string& ip, const std::string& text, std::int32_t port, bool writeTraffic);
    // The received line of a new INVITE that reaches a seat (screen's thread).
    void WriteReceivedLine(const ScreenedInvite& invite);
    void ReportDroppedRegister();
    void DispatchToRegisterSession(std::int32_t index, std::unique_ptr<CallSessionEventData> event);
    void DispatchToSeat(std::int32_t index, std::unique_ptr<CallSessionEventData> event);
    void Warn(std::int32_t line, const std::string& message);
    void ReportOversizedSend(std::string_view ip, std::int32_t port, std::size_t size);

    MiscellaneousInfo& MiscInfo;
    SeatPool& Seats;
    RegistrationPool& Registrations;
    StationSounds& Sounds;
    ConsoleHost* Host = nullptr;
    ReportErrorThread* ErrorReport = nullptr;
    ReportWarningThread* WarningReport = nullptr;
    ReportIpMsgThread* IpMsgReport = nullptr;

    // Shared by the senders; held alone while the socket is opened or freed.
    mutable std::shared_mutex SendLock;
    std::unique_ptr<UdpStack> SipUdp;  // replaced only under SendLock
    std::unique_ptr<InviteScreen> InviteScreening;  // made before the socket, stopped after it
    std::atomic<std::uint64_t> DroppedRegisters{0};
    std::uint64_t ReportedDrops = 0;           // receive thread only
    std::int64_t LastDropReportMs = -1000000;  // receive thread only

    // The receive thread's reader of the datagram being routed, and its keys.
    SipMessageReader Reader;
    SipRouteKeys Keys;
};

}  // namespace orvanta
