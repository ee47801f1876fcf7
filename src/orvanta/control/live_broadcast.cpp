// The seats' side of the console: what a seat asks of it (sending, the station sound
// list, the monitored station, the sound input), the seats' creation, the live
// broadcasts the group and station pages start and stop, and the seats' reports about
// them.
#include <algorithm>

#include "orvanta/control/console_texts.h"
#include "orvanta/control/run_time_control.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/wave_convert.h"
#include "platform/datetime.h"

namespace orvanta {

// Returns a copy taken under MonitorLock, so the caller never holds a reference into a string that
// SetMonitorStation may be replacing on another thread.
std::string RunTimeControl::GetMonitorStation() const {
    std::lock_guard lock(MonitorLock);
    return MonitorStation;
}

void RunTimeControl::SetMonitorStation(const std::string& account) {
    std::lock_guard lock(MonitorLock);
    MonitorStation = account;
}

void RunTimeControl::PostConsoleMessage(std::int32_t message) {
    if (Host != nullptr) Host->PostWindowMessage(message);
}

// A device source set in Options takes precedence over the CaptureDevices member.
std::vector<std::string> RunTimeControl::GetCaptureDeviceNames() {
    return Options.CaptureDevices ? Options.CaptureDevices() : CaptureDevices.Get();
}

// The rescan hook runs before the names are read, so the returned list can reflect it. Without a
// hook the result is the same as GetCaptureDeviceNames.
std::vector<std::string> RunTimeControl::RescanCaptureDeviceNames() {
    if (Options.RescanCaptureDevices) Options.RescanCaptureDevices();
    return GetCaptureDeviceNames();
}

std::int32_t RunTimeControl::GetMicrophoneVolume(const std::string& deviceName) {
    return MicrophoneVolumes.GetMicrophoneVolume(deviceName);
}

std::int32_t RunTimeControl::FindCaptureDeviceIndex(const std::string& deviceName) {
    return CaptureDevices.FindCaptureDeviceIndex(deviceName);
}

// The wiring carries raw pointers into this object, so the clock, reports, timers and nonce cache
// have to be created before this call and have to outlive the seats. One convert cache is made
// here and handed to every seat.
void RunTimeControl::CreateSeats() {
    Seats.SetErrorReport(ErrorReport.get());
    ConvertCache = std::make_shared<WaveConvertCache>();
    SeatWiring wiring;
    wiring.Host = this;
    wiring.Database = &Database;
    wiring.PbxInfo = &PBX_INFO;
    wiring.Clock = Clock.get();
    wiring.Settings = &MiscInfo;
    wiring.AudioInfo = &AudioInfo;
    wiring.ErrorReport = ErrorReport.get();
    wiring.WarningReport = WarningReport.get();
    wiring.EventReport = EventReport.get();
    wiring.NonceCache = NonceCache.get();
    wiring.SipTimerA = SipTimerA.get();
    wiring.CallRetryTimer = CallRetryTimer.get();
    wiring.DigitTimer = DigitTimer.get();
    wiring.CallProgressTimer = CallProgressTimer.get();
    wiring.BillingTimer = BillingTimer.get();
    wiring.MicrophoneTimer = MicrophoneTimer.get();
    wiring.SpeakerConnTimer = SpeakerConnTimer.get();
    wiring.ProgramFolder = Options.ProgramFolder;
    wiring.SoxProgram = Options.SoxProgram;
    wiring.ConvertCache = ConvertCache;
    wiring.Throttle = &Throttle;
    wiring.StateNotice = &DisplayNotice;
    // A negative setting gives no seats at all, and a setting above kSeatPoolSize gives exactly
    // kSeatPoolSize seats.
    const std::int32_t count = std::clamp(MiscInfo.GetSeatCount(), 0, kSeatPoolSize);
    for (std::int32_t i = 0; i < count; ++i) {
        auto seat = std::make_unique<CallSession>(i, MiscInfo.GetMaxCalledLegs());
        seat->SetWiring(wiring);
        seat->SetAnyMediaPorts(Options.AnyMediaPorts);
        // The seat starts only after it has its wiring and port choice. It enters the pool, which
        // takes ownership, after the start, so a lookup through Seats cannot return a seat that is
        // not started yet.
        seat->Start();
        Seats.Set(i, std::move(seat));
    }
}

RunTimeControl::LiveStart RunTimeControl::StartLiveBroadcast(const LiveBroadcastRequest& request) {
    if (!MiscInfo.GetReady()) return LiveStart::NotReady;
    // Binding the flag once makes the failure path below lower the same flag that is raised here.
    // Any TargetType other than 1 counts as stations.
    std::atomic<bool>& flag = request.TargetType == 1 ? GroupBroadcasting : StationBroadcasting;
    // The flag goes up before the seat gets its event. OnSeatMessage drops an on-line report while
    // the flag is down, and a flag raised after the dispatch could overwrite the false set by a
    // quick failure report.
    flag = true;
    WriteSystemLog(PickText(texts::kStartBroadcastingLog, GetLanguageIndex()));
    const std::int32_t index = Seats.FindIdleHandleForDirectBroadcast(request.TargetIds, request.TargetType);
    CallSession* seat = Seats.Get(index);
    // A null seat means none could take the request. The flag is lowered again, though the start
    // line is already in the system log.
    if (seat == nullptr) {
        flag = false;
        return LiveStart::NoSeat;
    }
    // The end music and beep choice are stored in the seat before the event is dispatched, so they
    // are in place when the seat handles it.
    seat->EditRequest([&](CallSessionCustomerInfo& info) {
        info.DirectEndMusic = request.EndMusic;
        info.PromptBeepTone = request.BeepTone;
    });
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(BroadcastRequestEvent);
    event->SetKey(request.TargetIds);
    // The event's address and port fields are reused here: RemoteIp carries the prompt music and
    // RemotePort the volume, where -1 leaves each station at its own volume.
    event->SetRemoteIp(request.PromptMusic);
    event->SetRemotePort(request.Volume);
    seat->DispatchNewMem(std::move(event));
    return LiveStart::Started;
}

void RunTimeControl::StopLiveBroadcast(std::int32_t targetType, const std::string& targetIds) {
    PostDirectCallFree(targetType, targetIds);
    EndLiveStop(targetType);
}

void RunTimeControl::PostDirectCallFree(std::int32_t targetType, const std::string& targetIds) {
    // The seat is looked up by broadcast type alone; targetIds only travels along as the event's
    // key. With no matching seat nothing is sent.
    if (CallSession* seat = Seats.Get(Seats.FindDirectBroadcast(targetType))) {
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(DirectCallFreeEvent);
        event->SetKey(targetIds);
        seat->DispatchNewMem(std::move(event));
    }
}

// Logs and lowers the flag whether or not PostDirectCallFree found a seat, so the page returns to
// idle either way.
void RunTimeControl::EndLiveStop(std::int32_t targetType) {
    WriteSystemLog(PickText(texts::kStopBroadcastingLog, GetLanguageIndex()));
    (targetType == 1 ? GroupBroadcasting : StationBroadcasting) = false;
}

// Switching on stores the account before any leg is told, and switching off clears it after the
// last one, so the monitored station is set for as long as events are being handed out.
void RunTimeControl::ListenToStation(const std::string& account, bool on) {
    if (on) SetMonitorStation(account);
    for (std::int32_t s = 0; s < Seats.Count(); ++s) {
        CallSession* seat = Seats.Get(s);
        if (seat == nullptr) continue;
        for (std::int32_t leg = 0; leg < seat->GetCalledLegCount(); ++leg) {
            // Legs that are still being called or have ended are passed over, so a leg that
            // connects later gets no event from this call.
            if (seat->GetCalledState(leg) != SipUaState::CONNECTED) continue;
            if (seat->CalledUaDialog(leg).GetCustomerNO() != account) continue;
            // One event goes out per matching leg and names the station, not the leg. Two
            // connected legs of the same account in one seat give that seat two events.
            auto event = std::make_unique<CallSessionEventData>();
            event->SetEventType(on ? MonitorVoiceOnEvent : MonitorVoiceOffEvent);
            event->SetStationId(account);
            seat->DispatchNewMem(std::move(event));
        }
    }
    if (!on) SetMonitorStation({});
}

void RunTimeControl::CutAllBroadcasts() {
    Seats.CutAll();
    // The live pages show these flags; the pages' own controls follow on the window thread.
    GroupBroadcasting = false;
    StationBroadcasting = false;
    // The event line is optional, but the flags above are cleared and the pages below are reset
    // with or without a report.
    if (EventReport) {
        EventReport->ReportEventThreadSafe(platform::NowText(platform::kEventTimePattern), "Cut all broadcasting.");
    }
    if (Host != nullptr) Host->ResetLivePages();
}

// A failed or over report lowers the flag of its page, while an on-line report only reads it.
// Other messages return early, so the event line at the end always has a text.
void RunTimeControl::OnSeatMessage(std::int32_t message) {
    const std::int32_t language = GetLanguageIndex();
    std::string text;
    switch (message) {
    case WM_GROUP_BROADCAST_FAILED:
    case WM_GROUP_BROADCAST_OVER:
        GroupBroadcasting = false;
        text = "Group broadcast: " + PickText(message == WM_GROUP_BROADCAST_FAILED ? texts::kGroupBroadcastFailed
                                                                                    : texts::kGroupBroadcastOver,
                                              language);
        break;
    case WM_STATION_BROADCAST_FAILED:
    case WM_STATION_BROADCAST_OVER:
        StationBroadcasting = false;
        text = "Station broadcast: " + PickText(message == WM_STATION_BROADCAST_FAILED
                                                    ? texts::kStationBroadcastFailed
                                                    : texts::kStationBroadcastOver,
                                                language);
        break;
    case WM_GROUP_BROADCAST_ONLINE:
        // An on-line report that arrives after a stop or a cut finds the flag down and is dropped,
        // so the event list does not show a broadcast as running once it was ended.
        if (!GroupBroadcasting) return;
        text = "Group broadcast: " + PickText(texts::kBroadcastingOnLine, language);
        break;
    case WM_STATION_BROADCAST_ONLINE:
        if (!StationBroadcasting) return;
        text = "Station broadcast: " + PickText(texts::kBroadcastingOnLine, language);
        break;
    default:
        return;
    }
    if (EventReport) EventReport->ReportEventThreadSafe(platform::NowText(platform::kEventTimePattern), text);
}

}  // namespace orvanta
