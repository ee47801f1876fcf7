// The seat's life: construction, set-up of its legs, sockets and players, the event
// loop, the resets of a leg and of the broadcast, the leg predicates and the report lines.
#include "orvanta/seat/call_session.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <exception>

#include "orvanta/media/media_socket_poller.h"
#include "orvanta/media/udp_source.h"
#include "orvanta/media/wave_device.h"
#include "orvanta/media/wave_file_reader.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/registration/session_values.h"
#include "orvanta/seat/seat_internal.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace orvanta {

// The leg count is held to 0..300: a request for 500 gives 300 legs, and -1 gives none.
// CalledLegCount must stay declared before Legs, because members are initialised in declaration
// order and the array is sized from it.
CallSession::CallSession(std::int32_t seatIndex, std::int32_t calledLegs)
    : SeatIndex(seatIndex),
      CalledLegCount(std::clamp<std::int32_t>(calledLegs, 0, kDefaultCalledLegs)),
      Legs(std::make_unique<CalledLeg[]>(static_cast<std::size_t>(CalledLegCount))) {
    // Each leg keeps pointers to the seat's own mutexes, so the legs must not be used after the
    // seat is gone.
    for (std::int32_t leg = 0; leg < CalledLegCount; ++leg) Leg(leg).UseLocks(&InfoLock, &ReceiveModeLock);
    Caller.UseInfoLock(&InfoLock);
    CalledRtpPacket.Reset();
}

CallSession::~CallSession() {
    // The thread is joined before any member goes: Execute and its handlers use the players,
    // sockets and legs that are taken down below.
    Stop();
    // The players' callbacks call back into this object, so both players are ended before the
    // sockets are closed. They are null when SetUpSeat did not get as far as creating them.
    if (CallerPlayer) CallerPlayer->Terminate();
    if (CalledPlayer) CalledPlayer->Terminate();
    CallerPlayer.reset();
    CalledPlayer.reset();
    m_microphone.reset();
    m_speaker.reset();
    if (Caller.MediaSocket) Caller.MediaSocket->Close(true);
    for (std::int32_t leg = 0; leg < CalledLegCount; ++leg) {
        if (auto& socket = Leg(leg).MediaSocket) socket->Close(true);
    }
    // The sockets hold a raw pointer to the poller, so it stops only after they have been closed.
    if (Poller) Poller->Stop();
}

// To be called before Start, since SetUpSeat and the handlers read Wiring without a lock. The
// caller's state, each leg's state and Flow share one notice, so a waiter on it wakes for a change
// in any of them and has to look again at what it waits for.
void CallSession::SetWiring(const SeatWiring& wiring) {
    Wiring = wiring;
    Caller.State.SetNotice(Wiring.StateNotice);
    Flow.SetNotice(Wiring.StateNotice);
    for (std::int32_t leg = 0; leg < CalledLegCount; ++leg) {
        Leg(leg).State.SetNotice(Wiring.StateNotice);
    }
    Caller.TimerA.Attach(Wiring.SipTimerA, SeatIndex);
    Menu.DigitTimer.Attach(Wiring.DigitTimer, SeatIndex);
    Caller.Progress.Attach(Wiring.CallProgressTimer, SeatIndex);
    MicrophoneTimer.Attach(Wiring.MicrophoneTimer, SeatIndex);
    SpeakerConnTimer.Attach(Wiring.SpeakerConnTimer, SeatIndex);
    for (std::int32_t leg = 0; leg < CalledLegCount; ++leg) {
        // The legs use the same Timer A and call-progress timers as the caller leg, attached with
        // the same seat number.
        Leg(leg).TimerA.Attach(Wiring.SipTimerA, SeatIndex);
        Leg(leg).Progress.Attach(Wiring.CallProgressTimer, SeatIndex);
    }
}

void CallSession::AskToStop() {
    // The flag is set before the queue closes: Execute waits there without a time limit, and once
    // the wait ends its loop test must already find the seat terminated.
    Terminate();
    Queue.Close();
}

void CallSession::Stop() {
    AskToStop();
    // A seat driven by hand has no thread to wait for.
    if (Started()) WaitFor();
}

// ---------------------------------------------------------------------------------------
// Queue and loop

SipUaState CallSession::GetCalledState(std::int32_t leg) const {
    // Leg() indexes the array without a check, so methods that take a leg number from outside test
    // the range first.
    if (leg < 0 || leg >= CalledLegCount) return SipUaState::IDLE;
    return Leg(leg).State.load();
}

void CallSession::SetCallerState(SipUaState state) {
    Caller.State.store(state);
    // The RTP-loss check watches connected callers only, and rests while there are none.
    if (state == SipUaState::CONNECTED && Wiring.Host != nullptr) Wiring.Host->CallerConnected();
}

void CallSession::SetCalledState(std::int32_t leg, SipUaState state) {
    if (leg < 0 || leg >= CalledLegCount) return;
    Leg(leg).State.store(state);
}

std::int32_t CallSession::GetBroadcastTargetType() const {
    // InfoLock is a plain std::mutex, which the same thread cannot take twice. These getters and
    // setters must therefore not be called from inside an EditRequest function or while an Edit()
    // object lives.
    std::lock_guard lock(InfoLock);
    return Info.BroadcastTargetType;
}

void CallSession::SetBroadcastTargetType(std::int32_t value) {
    std::lock_guard lock(InfoLock);
    Info.BroadcastTargetType = value;
}

std::string CallSession::GetDirectTargetIDs() const {
    std::lock_guard lock(InfoLock);
    return Info.DirectTargetIDs;
}

void CallSession::SetDirectTargetIDs(const std::string& value) {
    std::lock_guard lock(InfoLock);
    Info.DirectTargetIDs = value;
}

std::string CallSession::GetPlanTargetIDs() const {
    std::lock_guard lock(InfoLock);
    return Info.PlanTargetIDs;
}

void CallSession::SetPlanTargetIDs(const std::string& value) {
    std::lock_guard lock(InfoLock);
    Info.PlanTargetIDs = value;
}

std::int32_t CallSession::GetPlanKind() const {
    std::lock_guard lock(InfoLock);
    return Info.PlanKind;
}

std::int32_t CallSession::GetPlanLogID() const {
    std::lock_guard lock(InfoLock);
    return Info.PlanLogID;
}

CallSessionCustomerInfo CallSession::CustomerInfoSnapshot() const {
    std::lock_guard lock(InfoLock);
    // The returned copy is made before the guard is released, so the caller gets the fields of one
    // moment. Separate getter calls could straddle a write.
    return Info;
}

CalledAddress CallSession::CalledAddressSnapshot(std::int32_t leg) const {
    if (leg < 0 || leg >= CalledLegCount) return {};
    return Leg(leg).UaOutboundSnapshot();
}

std::uint32_t CallSession::GetRelayedPackets(std::int32_t leg) const {
    if (leg < 0 || leg >= CalledLegCount) return 0;
    return Leg(leg).RelayedPackets.load();
}

bool CallSession::IsIdle(std::int32_t legs) const {
    if (Handling.load() || GetCallerState() != SipUaState::IDLE || GetQueueCount() != 0 || GetFlow() != 0) {
        return false;
    }
    // Only the first `legs` legs matter to the search: with 10, a busy leg 12 does not make the
    // seat busy. A number above the seat's own count is cut to it, and zero or less checks no leg.
    const std::int32_t count = std::min(legs, CalledLegCount);
    for (std::int32_t leg = 0; leg < count; ++leg) {
        if (Leg(leg).State.load() != SipUaState::IDLE) return false;
    }
    return true;
}

void CallSession::DispatchNewMem(std::unique_ptr<CallSessionEventData> event) {
    // A record refused here is freed on return and is not counted, so DisconnectsHandled does not
    // wait for a disconnect that was never queued.
    if (Terminated() || !event) return;
    // Counted before the post: the seat's thread may handle the record at once, and a count raised
    // later would let DisconnectsHandled answer true while this disconnect was still waiting. The
    // type has to be read before the record is moved away.
    if (event->GetEventType() == CallDisconnectEvent) DisconnectsPosted.fetch_add(1);
    Queue.Post(std::move(event));
}

bool CallSession::DisconnectsHandled() const {
    // Done first: a disconnect posted after that reading counts as not yet handled.
    const std::uint64_t done = DisconnectsDone.load();
    // With three disconnects posted and two done the answer is false, until the third one's
    // handler has returned or thrown.
    return done >= DisconnectsPosted.load();
}

std::int32_t CallSession::GetQueueCount() const { return Queue.Count(); }

std::unique_ptr<CallSessionEventData> CallSession::TakeEvent() { return Queue.Take(); }

void CallSession::ProcessQueue() {
    // A stop asked for during a handler takes effect when that handler returns; records still
    // queued are then left unhandled.
    while (!Terminated()) {
        // Busy from before the record leaves the queue until its handler returns, so a
        // search never finds the seat idle in between.
        Handling.store(true);
        std::unique_ptr<CallSessionEventData> event = Queue.Take();
        if (!event) {
            Handling.store(false);
            // Raised after Handling is cleared, so whoever the notice wakes finds the seat no
            // longer busy.
            if (Wiring.HandledNotice != nullptr) Wiring.HandledNotice->Raise();
            return;
        }
        try {
            // An exception ends only the handling of this record. It is reported and the loop goes
            // on with the next one, so the seat's thread survives a failed handler.
            HandleEvent(*event);
        } catch (const std::exception& e) {
            ReportErrorText("CallSession::Execute", __LINE__, e.what());
        }
        // Counted also when its handler failed: nobody would wait for it any longer.
        if (event->GetEventType() == CallDisconnectEvent) DisconnectsDone.fetch_add(1);
        // The disconnect count is already up when Handling falls, and the notice comes last, so a
        // woken waiter sees both results.
        Handling.store(false);
        if (Wiring.HandledNotice != nullptr) Wiring.HandledNotice->Raise();
    }
}

void CallSession::Execute() {
    try {
        SetUpSeat();
    } catch (const std::exception& e) {
        // A seat that cannot set itself up takes no events: it must not look idle.
        ReportErrorText("CallSession::Execute", __LINE__, e.what());
        // Handling stays true from here on, which makes IsIdle answer false, and the thread ends
        // without entering the loop.
        Handling.store(true);
        return;
    }
    while (!Terminated()) {
        Queue.Wait(-1);
        // Empties the queue before the next wait, including records posted meanwhile. After a stop
        // it returns at once and the outer loop ends.
        ProcessQueue();
    }
    // Stopped but not destroyed: GetCalledPlayer and GetCallerPlayer hand out raw pointers, which
    // stay valid until the destructor.
    if (CallerPlayer) CallerPlayer->Stop();
    if (CalledPlayer) CalledPlayer->Stop();
}

void CallSession::SetUpSeat() {
    // A test may have set the seat up by hand before the thread runs; the second call must not
    // replace its sockets and players. The mark is made before the work, so a set-up that threw is
    // not repeated, and IsSetUp stays false after it.
    if (SetUpDone) return;
    SetUpDone = true;
    for (std::int32_t leg = 0; leg < CalledLegCount; ++leg) {
        Leg(leg).State = SipUaState::IDLE;
        Leg(leg).Codec.Mode = G711Codec::ALaw;
    }
    Caller.State = SipUaState::IDLE;
    if (!SocketThreads) {
        // The poller has to exist before the sockets below are given its pointer. Without it, when
        // SocketThreads is set, each socket runs on a thread of its own.
        Poller = std::make_unique<MediaSocketPoller>();
        Poller->SetErrorReport(Wiring.ErrorReport);
        Poller->Start();
    }
    // The media sockets bind where the signalling socket does.
    const std::string bindIp = Wiring.Settings != nullptr ? Wiring.Settings->GetBindIp() : std::string("0.0.0.0");
    // Only legs below this number get a socket. With 300 legs and a maximum of 50, legs 50 to 299
    // keep a null MediaSocket, and GetCalledMediaSocket returns null for them.
    const std::int32_t legs = MaxLegs();
    for (std::int32_t leg = 0; leg < legs; ++leg) {
        auto socket = std::make_unique<UDPSource>();
        // Port 0 leaves the choice to the system, and CalledMediaPort then reports the port really
        // bound. Otherwise it computes the number here, as the leg has no socket yet.
        socket->SetLocalPort(AnyMediaPorts ? 0 : CalledMediaPort(leg));
        socket->SetLocalIp(bindIp);
        socket->SetTosBits(7, 16);
        // The leg index serves as the socket's id, so one callback can pass it on to tell
        // UdpReadDataFromCalled which leg the datagram belongs to.
        socket->SetId(leg);
        socket->SetOnReceiveWithId([this](std::int32_t id, std::string_view ip, std::int32_t port,
                                          const std::uint8_t* data, std::int32_t length) {
            UdpReadDataFromCalled(id, ip, port, data, length);
        });
        socket->SetReports(Wiring.ErrorReport, Wiring.WarningReport, Wiring.EventReport);
        if (Poller) socket->SetPoller(Poller.get());
        // Started last: from here datagrams may arrive on another thread, so the callbacks,
        // reports and poller must already be in place.
        socket->Start();
        Leg(leg).MediaSocket = std::move(socket);
    }
    Caller.MediaSocket = std::make_unique<UDPSource>();
    Caller.MediaSocket->SetLocalPort(AnyMediaPorts ? 0 : CallerMediaPort());
    Caller.MediaSocket->SetLocalIp(bindIp);
    Caller.MediaSocket->SetTosBits(7, 16);
    Caller.MediaSocket->SetOnReceive(
        [this](std::string_view ip, std::int32_t port, const std::uint8_t* data, std::int32_t length) {
            UdpReadDataFromCaller(ip, port, data, length);
        });
    Caller.MediaSocket->SetReports(Wiring.ErrorReport, Wiring.WarningReport, Wiring.EventReport);
    if (Poller) Caller.MediaSocket->SetPoller(Poller.get());
    Caller.MediaSocket->Start();

    // Checked after all sockets were started, so those with their own threads open side by side
    // and the waits overlap.
    ReportMediaSocketFailures();

    CalledPlayer = std::make_unique<WaveFileReader>();
    CalledPlayer->SetOnPayload([this](const std::uint8_t* data, std::int32_t length) {
        SendWaveDataToCalled(data, length);
    });
    // Runs outside the seat's event loop, so it only posts a record and leaves the reaction to the
    // seat's thread. The key carries the play number current at that moment, such as "4" for the
    // fourth start, by which a late record of an earlier play can be told apart.
    CalledPlayer->SetOnPlayDone([this] {
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(CalledWaveFilePlayDoneEvent);
        event->SetKey(std::to_string(CalledPlayGeneration.load()));
        DispatchNewMem(std::move(event));
    });
    CalledPlayer->SetReports(Wiring.ErrorReport, Wiring.WarningReport, Wiring.EventReport);
    CalledPlayer->SetPtime(20);
    CalledPlayer->Start();

    CallerPlayer = std::make_unique<WaveFileReader>();
    CallerPlayer->SetOnPayload([this](const std::uint8_t* data, std::int32_t length) {
        SendWaveDataToCaller(data, length);
    });
    CallerPlayer->SetOnPlayDone([this] {
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(CallerWaveFilePlayDoneEvent);
        event->SetKey(std::to_string(CallerPlayGeneration.load()));
        DispatchNewMem(std::move(event));
    });
    CallerPlayer->SetReports(Wiring.ErrorReport, Wiring.WarningReport, Wiring.EventReport);
    CallerPlayer->SetPlainPacing(true);
    CallerPlayer->SetPtime(20);
    CallerPlayer->Start();

    ClearCustomerInfo();
    Caller.ClearUaInboundInfo();
    // All legs are cleared, also those above MaxLegs() that got no socket.
    for (std::int32_t leg = 0; leg < CalledLegCount; ++leg) {
        ClearRuntimeDataForCalled(leg);
        Leg(leg).ClearUaOutboundInfo();
    }
    ClearRuntimeDataForCaller();
    // The release store pairs with the acquire load in IsSetUp: a thread that reads true also sees
    // the sockets, players and cleared legs written before it. It must remain the last step.
    SetUpFinished.store(true, std::memory_order_release);
}

void CallSession::ReportMediaSocketFailures() {
    // A port another program holds leaves its leg without media: the operator must learn
    // it from the error log, not only from the debugger output.
    std::vector<std::string> failed;
    std::int32_t count = 0;
    const auto check = [&](UDPSource* socket, std::uint16_t port) {
        // A leg without a socket is not a failure. With the poller the result is asked for without
        // waiting; a socket with its own thread gets up to 2000 ms to open.
        if (socket == nullptr || socket->WaitForSocket(Poller ? 0 : 2000)) return;
        ++count;
        // Every failure is counted but only five ports are named. If legs 0 to 6 of seat 0 fail at
        // base 13050, the line says 7 and lists "13050, 13052, 13054, 13056, 13058, ...".
        if (failed.size() < 5) failed.push_back(std::to_string(port));
    };
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) check(GetCalledMediaSocket(leg), CalledMediaPort(leg));
    check(Caller.MediaSocket.get(), CallerMediaPort());
    if (count == 0) return;
    std::string ports;
    for (const std::string& port : failed) ports += (ports.empty() ? "" : ", ") + port;
    ReportErrorText("CallSession::Execute", __LINE__,
                    "Seat " + std::to_string(SeatIndex) + ": " + std::to_string(count) +
                        " media sockets could not be opened (ports in use?): " + ports + (count > 5 ? ", ..." : ""));
}

UDPSource* CallSession::GetCalledMediaSocket(std::int32_t leg) const {
    if (leg < 0 || leg >= CalledLegCount) return nullptr;
    return Leg(leg).MediaSocket.get();
}

// ---------------------------------------------------------------------------------------
// Resets and predicates

void CallSession::ClearRuntimeDataForCalled(std::int32_t leg) {
    try {
        if (leg < 0 || leg >= CalledLegCount) return;
        Leg(leg).ClearRuntimeData();
    } catch (const std::exception& e) {
        // Reported and not passed on, so a loop over the legs, as in SetUpSeat, still clears the
        // ones after a failing leg.
        ReportErrorText("CallSession::ClearRuntimeDataForCalled", __LINE__, e.what());
    }
}

void CallSession::ClearRuntimeDataForCaller() {
    try {
        // The voice menu's state belongs to the caller's call, so it is cleared together with the
        // caller leg.
        Menu.Clear();
        Caller.ClearRuntimeData();
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ClearRuntimeDataForCaller", __LINE__, e.what());
    }
}

void CallSession::ClearCustomerInfo() {
    try {
        // A broadcast that ends without its row (a call cancelled before any station
        // answered) leaves nothing for the next start to record.
        ForgetRunningBroadcast();
        {
            // The inner block releases InfoLock before ClearCallerProfile takes it again; holding
            // it across that call would deadlock.
            std::lock_guard lock(InfoLock);
            Info = CallSessionCustomerInfo{};
        }
        ClearCallerProfile();
        // Set last: the change raises the state notice, and IsIdle requires Flow 0, so by then the
        // old request and caller profile are already gone.
        Flow = SeatFlow::Idle;
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::ClearCustomerInfo", __LINE__, e.what());
    }
}

void CallSession::ClearCallerProfile() {
    // CallerProfile lies outside Info but is guarded by the same lock, so resetting Info does not
    // clear it.
    std::lock_guard lock(InfoLock);
    CallerProfile = CallerProfileRecord{};
}

namespace {

bool IsCalling(SipUaState s) {
    // CONNECTED is left out on purpose: a calling leg still waits for its answer.
    // IsAnyCalledLegActive adds the connected state itself.
    return s == SipUaState::CALL_OUT || s == SipUaState::PROCEEDING || s == SipUaState::PROGRESS ||
           s == SipUaState::ALERTING;
}

}  // namespace

bool CallSession::IsAnyCalledLegCalling() const {
    // Legs from MaxLegs() upward are not looked at, and with a maximum of 0 the answer is false.
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
        if (IsCalling(GetCalledState(leg))) return true;
    }
    return false;
}

bool CallSession::IsAnyCalledLegActive() const {
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
        // Read once, so that both tests judge the same value even if another thread changes the
        // state in between.
        const SipUaState s = GetCalledState(leg);
        if (IsCalling(s) || s == SipUaState::CONNECTED) return true;
    }
    return false;
}

bool CallSession::IsAnyCalledLegConnected() const {
    for (std::int32_t leg = 0; leg < MaxLegs(); ++leg) {
        if (GetCalledState(leg) == SipUaState::CONNECTED) return true;
    }
    return false;
}

void CallSession::ReturnToIdle() {
    // This also puts Flow back to Idle. The called legs are not reset here, so the method fits
    // only a request that invited none of them.
    ClearCustomerInfo();
    Caller.ClearUaInboundInfo();
    ClearRuntimeDataForCaller();
}

// ---------------------------------------------------------------------------------------
// Report lines

namespace {

std::string Fill(std::string_view text) {
    std::string out(text);
    // Pads to 15 characters, the length of the longest dotted IPv4 address, to keep the columns
    // aligned. An 8-character text gets 7 blanks; a longer one is kept whole, not cut.
    if (out.size() < 15) out.append(15 - out.size(), ' ');
    return out;
}

std::string StateName(SipUaState state) {
    // The state texts may come padded with blanks. They are trimmed here, so the per-leg line can
    // print them bare while the summary line pads them to its own width.
    std::string_view padded = SipUaStateText(state);
    while (!padded.empty() && padded.back() == ' ') padded.remove_suffix(1);
    return std::string(padded);
}

}  // namespace

void CallSession::SendEvent(std::string_view text) const {
    if (Wiring.EventReport == nullptr) return;
    try {
        char head[64];
        // The width 4 is a minimum: seat 12 prints as 0012, and a longer number is printed in full
        // and still fits the buffer.
        std::snprintf(head, sizeof head, "Seat:%04d Called:", SeatIndex);
        std::string line = head;
        // This form shows only called leg 0 for the whole seat; the overload with a leg number
        // names the leg concerned.
        line += Fill(StateName(GetCalledState(0)));
        line += " Caller:";
        line += Fill(StateName(GetCallerState()));
        std::snprintf(head, sizeof head, " Flow:%04d Msg:", GetFlow());
        line += head;
        line += text;
        Wiring.EventReport->ReportEventThreadSafe(platform::NowText(platform::kEventTimePattern), line);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendEvent", __LINE__, e.what());
    }
}

void CallSession::SendEvent(std::int32_t leg, std::string_view text) const {
    if (Wiring.EventReport == nullptr) return;
    try {
        // A leg number out of range does no harm here: the address comes back empty and the state
        // as IDLE, and the line is still written.
        const CalledAddress address = CalledAddressSnapshot(leg);
        char head[64];
        std::snprintf(head, sizeof head, "Seat:%04d ", SeatIndex);
        std::string line = head;
        line += "Called[" + std::to_string(leg) + ":" + address.UserInfo + "]:" + StateName(GetCalledState(leg));
        line += " Caller:" + StateName(GetCallerState());
        std::snprintf(head, sizeof head, " Flow:%04d Msg:", GetFlow());
        line += head;
        line += text;
        Wiring.EventReport->ReportEventThreadSafe(platform::NowText(platform::kEventTimePattern), line);
    } catch (const std::exception& e) {
        ReportErrorText("CallSession::SendEvent", __LINE__, e.what());
    }
}

void CallSession::SendEventIp(std::string_view remoteIp, std::string_view text) const {
    // SendEvent puts its own "Msg:" in front, so these lines carry the mark twice: "Msg:RIP:", the
    // padded address, then " Msg:" and the text.
    SendEvent("RIP:" + Fill(remoteIp) + " Msg:" + std::string(text));
}

void CallSession::SendEventIp(std::int32_t leg, std::string_view remoteIp, std::string_view text) const {
    SendEvent(leg, "RIP:" + Fill(remoteIp) + " Msg:" + std::string(text));
}

void CallSession::ReportErrorText(const char* functionName, std::int32_t line, std::string_view message) const {
    ReportError(Wiring.ErrorReport, functionName, line, message);
}

// ---------------------------------------------------------------------------------------
// Helpers

std::int64_t CallSession::ClockSeconds() const {
    if (Wiring.Clock != nullptr) return Wiring.Clock->GetSeconds();
    // Whole seconds, the fraction dropped: 12345 ms gives 12.
    return platform::DefaultClock().TickCountMs() / 1000;
}

std::uint32_t CallSession::TickCount() const {
    // Cut to 32 bits, the count starts again from 0 after 4294967296 ms, about 49.7 days.
    // Intervals should be taken as unsigned differences, which stay right across one such wrap.
    return static_cast<std::uint32_t>(platform::DefaultClock().TickCountMs());
}

std::int32_t CallSession::MaxLegs() const {
    const std::int32_t k = Wiring.Settings != nullptr ? Wiring.Settings->GetMaxCalledLegs() : CalledLegCount;
    // Whatever the setting says, the result never exceeds the legs that exist, so a loop below it
    // may index Leg() directly. A setting of 400 on a 300-leg seat gives 300.
    return std::clamp<std::int32_t>(k, 0, CalledLegCount);
}

std::uint16_t CallSession::CalledMediaPort(std::int32_t leg) const {
    // A bound port wins over the computed one, which keeps the answer true when the system chose
    // the port.
    if (const UDPSource* socket = GetCalledMediaSocket(leg); socket != nullptr && socket->GetBoundPort() != 0) {
        return socket->GetBoundPort();
    }
    const std::int32_t base = Wiring.Settings != nullptr ? Wiring.Settings->GetCalledRtpBasePort() : 13050;
    // Ports go up in steps of two, the usual RTP layout that leaves the odd port beside each for
    // RTCP. Seat 1, leg 5 gives 300 + 5 = 305, so 13050 + 610 = 13660. The cast keeps 16 bits:
    // seat 100, leg 0 comes to 73050 and ends as 7514.
    return static_cast<std::uint16_t>(base + 2 * ((SeatIndex * kPortLegsPerSeat + leg) % 65536));
}

std::uint16_t CallSession::CallerMediaPort() const {
    if (Caller.MediaSocket && Caller.MediaSocket->GetBoundPort() != 0) return Caller.MediaSocket->GetBoundPort();
    const std::int32_t base = Wiring.Settings != nullptr ? Wiring.Settings->GetCallerRtpBasePort() : 13000;
    // One port pair per seat, as there is a single caller leg: seat 3 gives 13006 with the default
    // base.
    return static_cast<std::uint16_t>(base + 2 * SeatIndex);
}

std::string CallSession::NewTimerKey(std::string_view suffix) const {
    // Tick 5000 with the suffix "A" gives "5000A". Two keys made within the same millisecond
    // differ only by their suffix.
    return std::to_string(TickCount()) + std::string(suffix);
}

std::string CallSession::NewLocalTag() const {
    // The date-time number and the seat as the tag always began, then random bits, so a
    // host on the network cannot guess a dialog's tag.
    return DateTimeNumberText(platform::DefaultClock().LocalNow()) + "." + std::to_string(SeatIndex) + "." +
           RandomHexText(8);
}

std::string CallSession::NewCallId(std::int32_t leg, const std::string& localIp) const {
    // The time is read once, so the time and date parts belong to the same instant even around
    // midnight.
    const platform::LocalDateTime now = platform::DefaultClock().LocalNow();
    // Seat 2, leg 5 gives 205. From leg 100 on, the number can equal another seat's: seat 1, leg
    // 100 and seat 2, leg 0 both give 200. The random part is what keeps such Call-IDs apart and
    // must stay.
    return std::to_string(ClockSeconds()) + "-" + std::to_string(TimeStampTime(now)) + "-" + std::to_string(TimeStampDate(now)) +
           "-" + std::to_string(100 * SeatIndex + leg) + "-" + RandomHexText(8) + "@" + localIp;
}

}  // namespace orvanta
