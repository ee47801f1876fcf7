// LiveBroadcasts: the broadcasts the group and station pages start and stop by hand,
// the station monitor's listening, and the seats' reports about them (WM_USER+3..+8).
// The two flags say whether a page broadcasts; the quick slots and the pages read them.
//
// Threads: the window thread, except GetMonitorStation (the seats) and ResetFlags (any
// thread that cuts every broadcast).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/change_notice.h"

namespace orvanta {

class MiscellaneousInfo;
class OperatorLogin;
class ReportEventThread;
class SeatPool;

class LiveBroadcasts {
public:
    struct LiveBroadcastRequest {
        std::int32_t TargetType = 1;  // 1 groups, 2 stations
        std::string TargetIds;        // comma-joined group ids or station accounts
        std::string PromptMusic;
        std::string EndMusic;
        bool BeepTone = true;
        std::int32_t Volume = -1;     // -1: each station's own volume
    };
    enum class LiveStart { NotReady, NoSeat, Started };

    LiveBroadcasts(const MiscellaneousInfo& settings, SeatPool& seats, OperatorLogin& login,
                   const platform::NoticedValue<std::int32_t>& language);

    void SetEventReport(ReportEventThread* report) { EventReport = report; }

    // Takes an idle seat, hands it the request and marks the page broadcasting.
    LiveStart StartLiveBroadcast(const LiveBroadcastRequest& request);
    // The page's stop: the end music to the running broadcast of that type.
    void StopLiveBroadcast(std::int32_t targetType, const std::string& targetIds);
    // The stop in its two halves, for a page that waits between them without blocking:
    // the seat that runs the broadcast of that type gets its DirectCallFreeEvent (none
    // when no seat carries the type; a seat still calling its stations ends the request)...
    void PostDirectCallFree(std::int32_t targetType, const std::string& targetIds);
    // ...and after the wait, the system-log line and the page's flag.
    void EndLiveStop(std::int32_t targetType);
    bool GetGroupBroadcasting() const { return GroupBroadcasting.load(); }
    bool GetStationBroadcasting() const { return StationBroadcasting.load(); }
    // Every broadcast was cut: both pages return to idle.
    void ResetFlags();
    // A seat reports its live broadcast failed, over or on line; the page's flag follows
    // and an event line says so.
    void OnSeatMessage(std::int32_t message);

    // The station monitor's listening: the monitored station, and each connected leg of
    // it told to switch its monitor output on (off).
    void ListenToStation(const std::string& account, bool on);
    // The station the operator monitors (its account); empty when none.
    std::string GetMonitorStation() const;

private:
    void SetMonitorStation(const std::string& account);

    const MiscellaneousInfo& MiscInfo;
    SeatPool& Seats;
    OperatorLogin& Login;
    const platform::NoticedValue<std::int32_t>& LanguageIndex;
    ReportEventThread* EventReport = nullptr;
    std::atomic<bool> GroupBroadcasting{false};
    std::atomic<bool> StationBroadcasting{false};
    mutable std::mutex MonitorLock;
    std::string MonitorStation;
};

}  // namespace orvanta
