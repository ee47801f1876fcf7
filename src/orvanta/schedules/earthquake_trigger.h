// EarthquakeTrigger: the earthquake-warning check at the end of every schedule-runner
// pass. A new "*.xml" file in the alarm folder, with the warning active, a group and an
// alarm sound set, inside the day and time window and no warning running, cuts every
// broadcast and starts the warning (a kind-5 scheduled broadcast of the alarm sound to the
// group) on a free seat. Only the file's name matters; handled names are kept in
// [EARTHQUAKE_LIST] of "history.ini".
//
// Threads: GetEarthquakeData runs on the runner's thread; the console's settings page
// replaces the settings record under its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvanta/schedules/plan_hand_off.h"

namespace platform {
class IniFile;
}

namespace orvanta {

class ReportErrorThread;
class ReportEventThread;
class SharedEarthquakeWarning;

// What the trigger needs of the console.
class EarthquakeHost {
public:
    virtual ~EarthquakeHost() = default;
    // Every seat disconnects (its event is queued when this returns); the live pages'
    // state is reset on the window thread.
    virtual void CutAllBroadcasts() = 0;
    virtual bool GetEarthquakeBroadcasting() const = 0;
    virtual void SetEarthquakeBroadcasting(bool value) = 0;
};

class EarthquakeTrigger {
public:
    // How long after the cut the trigger waits for a seat to become free, and how long
    // after the alarm it keeps trying on later passes.
    static constexpr std::int64_t kSeatWaitMs = 5000;
    static constexpr std::int64_t kPendingLimitSeconds = 60;

    EarthquakeTrigger(SharedEarthquakeWarning& settings, platform::IniFile& history, PlanSeatHandOff& handOff,
                      EarthquakeHost& host, ReportErrorThread* errorReport, ReportEventThread* eventReport);

    // The waits (500 ms after the cut, 100 ms between seat searches); tests replace them.
    void SetPause(std::function<void(std::int64_t ms)> pause) { Pause = std::move(pause); }
    // Monotonic seconds for the pending limit; tests replace it.
    void SetSeconds(std::function<std::int64_t()> seconds) { Seconds = std::move(seconds); }
    // The alarm files of a folder, none when it cannot be read; tests replace it.
    using Listing = std::function<std::optional<std::vector<std::string>>(const std::string& folder)>;
    void SetListing(Listing listing) { List = std::move(listing); }
    // Told the alarm folder on every check while it exists (a folder watch that wakes the
    // runner as soon as a file arrives).
    void SetFollowFolder(std::function<void(const std::string& folder)> follow) { FollowFolder = std::move(follow); }

    // One check, with the pass's date "yyyy/mm/dd", time "hh:nn:ss" and weekday (1 Monday
    // ... 7 Sunday); `stamp` is the pass stamp the broadcast is logged with.
    void GetEarthquakeData(const std::string& date, const std::string& time, std::int32_t weekDay,
                           const std::string& stamp);

    // Today's day flag set and `time` within OnTime..OffTime (a window across midnight
    // tested with the flag of the day it falls on).
    static bool IsInEarthquakeWindow(const struct EARTHQUAKE_WARNING& settings, const std::string& time,
                                     std::int32_t weekDay);

private:
    // The names new in the folder (recorded as handled now); names of files gone from the
    // folder are dropped from the list, so it does not grow for ever. A folder that cannot
    // be read changes nothing.
    bool RecordNewAlarms(const std::string& folder);
    // The folder's files, or none (reported once until it can be read again).
    std::optional<std::vector<std::string>> ListFolder(const std::string& folder);
    // Cuts every broadcast and hands the warning to a seat; false when no seat came free.
    bool StartWarning(const struct EARTHQUAKE_WARNING& settings, const std::string& stamp);
    void Event(const std::string& text) const;

    SharedEarthquakeWarning& Settings;
    platform::IniFile& History;
    PlanSeatHandOff& HandOff;
    EarthquakeHost& Host;
    ReportErrorThread* ErrorReport;
    ReportEventThread* EventReport;
    std::function<void(std::int64_t)> Pause;
    std::function<std::int64_t()> Seconds;
    Listing List;
    std::function<void(const std::string&)> FollowFolder;
    // A warning that found no seat, tried again on the next passes for a while.
    bool Pending = false;
    std::int64_t PendingSince = 0;
    // The folder whose files are known (the start-up recorded them, or a folder chosen
    // later had them recorded when first read): a folder that appears after the start
    // has its files listed as new.
    std::string LastFolder;
    bool ListingFailed = false;
    // The alarm names handled in this run (letter case folded), while their files remain.
    std::set<std::string> Handled;
    bool RecordFailed = false;
};

}  // namespace orvanta
