/*
 * Starts and stops hand-made broadcasts by posting events to seats of the pool, and turns the
 * seats' replies into flag changes and event lines. A start raises the page's flag, claims an idle
 * seat, fills in its request and dispatches the event; the seat's later reports come back through
 * OnSeatMessage, which lowers the flag on failure or end. A stop posts the release first and
 * lowers the flag afterwards. The flags are atomic, while the monitored station is a string and
 * therefore sits behind MonitorLock.
 */
#include "orvanta/control/live_broadcasts.h"

#include "orvanta/control/console_texts.h"
#include "orvanta/control/operator_login.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/window_messages.h"
#include "orvanta/seat/call_session.h"
#include "orvanta/seat/seat_pool.h"
#include "platform/datetime.h"

namespace orvanta {

// Settings, seats, login and language are kept as references, so all four have to outlive this
// object. EventReport stays null until SetEventReport is called.
LiveBroadcasts::LiveBroadcasts(const MiscellaneousInfo& settings, SeatPool& seats, OperatorLogin& login,
                               const platform::NoticedValue<std::int32_t>& language)
    : MiscInfo(settings), Seats(seats), Login(login), LanguageIndex(language) {}

std::string LiveBroadcasts::GetMonitorStation() const {
    std::lock_guard lock(MonitorLock);
    return MonitorStation;
}

void LiveBroadcasts::SetMonitorStation(const std::string& account) {
    std::lock_guard lock(MonitorLock);
    MonitorStation = account;
}

// Touches only the flags and sends nothing to the seats; cutting the broadcasts themselves is up
// to the caller.
void LiveBroadcasts::ResetFlags() {
    GroupBroadcasting = false;
    StationBroadcasting = false;
}

LiveBroadcasts::LiveStart LiveBroadcasts::StartLiveBroadcast(const LiveBroadcastRequest& request) {
    if (!MiscInfo.GetReady()) return LiveStart::NotReady;
    std::atomic<bool>& flag = request.TargetType == 1 ? GroupBroadcasting : StationBroadcasting;
    // Raised ahead of the seat search because the seat may report as soon as it has the event, and
    // OnSeatMessage ignores an on-line report while this is false.
    flag = true;
    Login.WriteSystemLog(PickText(texts::kStartBroadcastingLog, LanguageIndex.load()));
    const std::int32_t index = Seats.FindIdleHandleForDirectBroadcast(request.TargetIds, request.TargetType);
    CallSession* seat = Seats.Get(index);
    // The only way back after the flag was raised: no seat took the request, so the page must not
    // stay marked as broadcasting.
    if (seat == nullptr) {
        flag = false;
        return LiveStart::NoSeat;
    }
    seat->EditRequest([&](CallSessionCustomerInfo& info) {
        info.DirectEndMusic = request.EndMusic;
        info.PromptBeepTone = request.BeepTone;
    });
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(BroadcastRequestEvent);
    event->SetKey(request.TargetIds);
    // RemoteIp and RemotePort are borrowed as carriers for the prompt music and the volume; no
    // network address is involved.
    event->SetRemoteIp(request.PromptMusic);
    event->SetRemotePort(request.Volume);
    seat->DispatchNewMem(std::move(event));
    return LiveStart::Started;
}

// Runs both halves back to back with no wait. A page that needs a pause between them calls the
// halves itself.
void LiveBroadcasts::StopLiveBroadcast(std::int32_t targetType, const std::string& targetIds) {
    PostDirectCallFree(targetType, targetIds);
    EndLiveStop(targetType);
}

void LiveBroadcasts::PostDirectCallFree(std::int32_t targetType, const std::string& targetIds) {
    // The event is built only when a seat carries this type, and its ownership then moves to the
    // seat.
    if (CallSession* seat = Seats.Get(Seats.FindDirectBroadcast(targetType))) {
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(DirectCallFreeEvent);
        event->SetKey(targetIds);
        seat->DispatchNewMem(std::move(event));
    }
}

void LiveBroadcasts::EndLiveStop(std::int32_t targetType) {
    Login.WriteSystemLog(PickText(texts::kStopBroadcastingLog, LanguageIndex.load()));
    (targetType == 1 ? GroupBroadcasting : StationBroadcasting) = false;
}

void LiveBroadcasts::ListenToStation(const std::string& account, bool on) {
    // Stored before the events go out, because seats read the station through GetMonitorStation
    // and may do so as soon as they are told to switch on.
    if (on) SetMonitorStation(account);
    for (std::int32_t s = 0; s < Seats.Count(); ++s) {
        CallSession* seat = Seats.Get(s);
        if (seat == nullptr) continue;
        for (std::int32_t leg = 0; leg < seat->GetCalledLegCount(); ++leg) {
            if (seat->GetCalledState(leg) != SipUaState::CONNECTED) continue;
            // The account is compared on connected legs only, and the scan goes on after a match,
            // since several seats or legs may hold the same station.
            if (seat->CalledUaDialog(leg).GetCustomerNO() != account) continue;
            auto event = std::make_unique<CallSessionEventData>();
            event->SetEventType(on ? MonitorVoiceOnEvent : MonitorVoiceOffEvent);
            event->SetStationId(account);
            seat->DispatchNewMem(std::move(event));
        }
    }
    if (!on) SetMonitorStation({});
}

void LiveBroadcasts::OnSeatMessage(std::int32_t message) {
    // Read once, so the whole event line uses one language even if the setting changes meanwhile.
    const std::int32_t language = LanguageIndex.load();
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
        // Guards against a late report: after EndLiveStop or ResetFlags the flag is false and no
        // on-line line is written.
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
