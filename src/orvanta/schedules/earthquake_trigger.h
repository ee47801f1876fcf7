// EarthquakeTrigger: the earthquake-warning check at the end of every schedule-runner
// pass. A new "*.xml" file in the alarm folder, with the warning active, a group and an
// alarm sound set, inside the day and time window and no warning running, cuts every
// broadcast and starts the warning (a kind-5 scheduled broadcast of the alarm sound to the
// group) on a free seat. Only the file's name matters, compared exactly (names that differ
// in letter case are different files).
//
// The handled names are kept in memory, read from [EARTHQUAKE_LIST] of "history.ini" when
// the trigger is made and written back when they change (at the end of the check, after a
// cut, so a long list does not delay the warning). The folder is listed when the
// folder watch says something arrived (and, as a safety net, once a minute, or at every
// check while no watch covers it), so a folder of many thousand old files costs nothing
// while nothing arrives.
//
// The warning never holds the runner up: the cut is made once per alarm, and the seat
// search follows at a pass of its own as soon as every call the cut ends has had its
// CANCEL or BYE (at once when nothing ran), half a second after the cut at the latest; a
// seat that never sends them (it waits for a caller's answer) does not hold it longer.
// The seats' notice that they handled an event asks for that pass. While no seat is free
// after the half second it is tried again at passes 50 ms apart, for at most
// kPendingLimitSeconds, without a new cut unless a new alarm arrives.
// EarthquakeBroadcasting is set with the cut, so the seats refuse new calls and cancel
// scheduled broadcasts while the warning waits for its seat.
//
// Threads: GetEarthquakeData runs on the runner's thread; NoteFolderChanged on any; the
// console's settings page replaces the settings record under its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvanta/schedules/plan_hand_off.h"

namespace platform {
class ChangeNotice;
class IniFile;
}  // namespace platform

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
    // Whether every call the cut ends has had its CANCEL or BYE sent.
    virtual bool CutSettled() const { return true; }
};

class EarthquakeTrigger {
public:
    // After the cut, when the seat search runs at the latest, whatever the cut calls do;
    // how often the calls are looked at before, where no notice of the seats wakes the
    // runner; how long between searches while no seat is free; how long after the alarm
    // the warning keeps waiting for one.
    static constexpr std::int64_t kCutWaitMs = 500;
    static constexpr std::int64_t kCutLookMs = 5;
    static constexpr std::int64_t kSeatSearchMs = 50;
    static constexpr std::int64_t kPendingLimitSeconds = 60;
    // The folder is listed at least this often while a watch covers it.
    static constexpr std::int64_t kSafetyListingMs = 60000;
    // How often a folder no watch covers is looked at.
    static constexpr std::int64_t kUnwatchedLookMs = 200;

    EarthquakeTrigger(SharedEarthquakeWarning& settings, platform::IniFile& history, PlanSeatHandOff& handOff,
                      EarthquakeHost& host, ReportErrorThread* errorReport, ReportEventThread* eventReport);

    // A monotonic clock in milliseconds; tests replace it.
    void SetNowMs(std::function<std::int64_t()> nowMs) { NowMs = std::move(nowMs); }
    // The alarm files of a folder, none when it cannot be read; tests replace it.
    using Listing = std::function<std::optional<std::vector<std::string>>(const std::string& folder)>;
    void SetListing(Listing listing) { List = std::move(listing); }
    // Told the alarm folder on every check (a folder watch that wakes the runner as soon as
    // a file arrives in it, or, while it is missing, as soon as it may have appeared);
    // answers whether the watch covers it.
    void SetFollowFolder(std::function<bool(const std::string& folder)> follow) { FollowFolder = std::move(follow); }
    // Asks the runner for a pass within that many milliseconds.
    void SetPassRequest(std::function<void(std::int64_t ms)> request) { PassRequest = std::move(request); }
    // Raised by the seats after each event they handle, its raise asking the runner for a
    // pass: while the warning waits for the cut calls to end, the trigger takes it before
    // it looks at the seats. None: it looks every kCutLookMs.
    void SetSeatNotice(platform::ChangeNotice* notice) { SeatNotice = notice; }
    // The watch saw a file arrive: the next check lists the folder. Any thread.
    void NoteFolderChanged() { FolderChanged.store(true); }

    // One check, with the pass's date "yyyy/mm/dd", time "hh:nn:ss" and weekday (1 Monday
    // ... 7 Sunday); `stamp` is the pass stamp the broadcast is logged with.
    void GetEarthquakeData(const std::string& date, const std::string& time, std::int32_t weekDay,
                           const std::string& stamp);
    // After a check: in how many milliseconds the next check is needed when nothing wakes
    // the runner before (the watch's safety listing; every pass without a watch); none when
    // only a wake-up (a file, a settings change) or a pass asked for can bring anything.
    std::optional<std::int64_t> NextLookInMs() const;

    // Today's day flag set and `time` within OnTime..OffTime (a window across midnight
    // tested with the flag of the day it falls on).
    static bool IsInEarthquakeWindow(const struct EARTHQUAKE_WARNING& settings, const std::string& time,
                                     std::int32_t weekDay);

private:
    void Check(const std::string& date, const std::string& time, std::int32_t weekDay, const std::string& stamp);
    // The names new in the folder (recorded as handled now); names of files gone from the
    // folder are dropped from the list, so it does not grow for ever. A folder that cannot
    // be read changes nothing.
    bool RecordNewAlarms(const std::string& folder);
    // Whether the folder is to be listed at this check.
    bool ListingDue(bool watched);
    // The folder's files, or none (reported once until it can be read again).
    std::optional<std::vector<std::string>> ListFolder(const std::string& folder);
    void SaveHandled();
    // One seat search for the waiting warning; false when no seat was free.
    bool HandOver(const struct EARTHQUAKE_WARNING& settings, const std::string& stamp);
    void GiveUp(const std::string& why);
    void AskPass(std::int64_t ms) const;
    void Event(const std::string& text) const;

    SharedEarthquakeWarning& Settings;
    platform::IniFile& History;
    PlanSeatHandOff& HandOff;
    EarthquakeHost& Host;
    ReportErrorThread* ErrorReport;
    ReportEventThread* EventReport;
    std::function<std::int64_t()> NowMs;
    Listing List;
    std::function<bool(const std::string&)> FollowFolder;
    std::function<void(std::int64_t)> PassRequest;
    platform::ChangeNotice* SeatNotice = nullptr;

    // The warning waiting for a seat: since its (latest) alarm, and when its search runs
    // whatever the cut calls do.
    bool Pending = false;
    bool SearchReported = false;
    std::int64_t AlarmAtMs = 0;
    std::int64_t SearchAtMs = 0;
    // The folder whose files are known (the start-up recorded them, or a folder chosen
    // later had them recorded when first read): a folder that appears after the start
    // has its files listed as new.
    std::string LastFolder;
    bool ListingFailed = false;
    // The listing: asked for by the watch, last made when, and whether the watch covered
    // the folder at the last check.
    std::atomic<bool> FolderChanged{true};
    std::int64_t LastListingMs = 0;
    bool Watched = false;
    // What the last check found: a folder set, covered by the watch, present.
    bool LookFolder = false;
    bool LookCovered = false;
    bool LookExists = false;
    // The handled names' keys (as "history.ini" holds them), exactly.
    std::set<std::string> Handled;
    bool HandledChanged = false;  // to be written at the end of the check
    bool RecordFailed = false;
};

}  // namespace orvanta
