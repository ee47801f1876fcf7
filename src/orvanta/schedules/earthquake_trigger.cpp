#include "orvanta/schedules/earthquake_trigger.h"

#include <algorithm>
#include <set>

#include "orvanta/runtime/reports.h"
#include "orvanta/store/earthquake_settings.h"
#include "platform/change_notice.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace orvanta {
namespace {

bool DayFlag(const EARTHQUAKE_WARNING& s, std::int32_t weekDay) {
    switch (weekDay) {
    case 1: return s.Day2;
    case 2: return s.Day3;
    case 3: return s.Day4;
    case 4: return s.Day5;
    case 5: return s.Day6;
    case 6: return s.Day7;
    case 7: return s.Day1;
    default: return false;
    }
}

}  // namespace

EarthquakeTrigger::EarthquakeTrigger(SharedEarthquakeWarning& settings, platform::IniFile& history,
                                     PlanSeatHandOff& handOff, EarthquakeHost& host, ReportErrorThread* errorReport,
                                     ReportEventThread* eventReport)
    : Settings(settings),
      History(history),
      HandOff(handOff),
      Host(host),
      ErrorReport(errorReport),
      EventReport(eventReport),
      NowMs([] { return platform::DefaultClock().TickCountMs(); }),
      List(ListEarthquakeAlarmFiles),
      // The start-up recorded what the folder held then (when it existed).
      LastFolder(Settings.Get().Path),
      Handled(ReadHandledAlarmKeys(History.Read())) {}

bool EarthquakeTrigger::IsInEarthquakeWindow(const EARTHQUAKE_WARNING& settings, const std::string& time,
                                             std::int32_t weekDay) {
    if (!DayFlag(settings, weekDay)) return false;
    if (settings.OnTime <= settings.OffTime) return settings.OnTime <= time && time <= settings.OffTime;
    return (settings.OnTime <= time && time <= "23:59:59") || ("00:00:00" <= time && time <= settings.OffTime);
}

void EarthquakeTrigger::Event(const std::string& text) const {
    if (EventReport != nullptr) EventReport->ReportEventThreadSafe(platform::NowText(platform::kEventTimePattern), text);
}

void EarthquakeTrigger::AskPass(std::int64_t ms) const {
    if (PassRequest) PassRequest(ms);
}

std::optional<std::vector<std::string>> EarthquakeTrigger::ListFolder(const std::string& folder) {
    LastListingMs = NowMs();
    std::optional<std::vector<std::string>> names = List(folder);
    if (!names && !ListingFailed) {
        ReportError(ErrorReport, "GetPlanThread::GetEarthquakeData", __LINE__,
                    "The earthquake alarm folder " + folder + " cannot be read: no alarm is seen until it can.");
    }
    ListingFailed = !names;
    return names;
}

void EarthquakeTrigger::SaveHandled() {
    const bool written = WriteHandledAlarmKeys(History, Handled);
    if (!written && !RecordFailed) {
        ReportError(ErrorReport, "GetPlanThread::GetEarthquakeData", __LINE__,
                    "The handled alarm files could not be recorded in " + History.FileName());
    }
    RecordFailed = !written;
}

bool EarthquakeTrigger::ListingDue(bool watched) {
    const bool newlyWatched = watched && !Watched;
    Watched = watched;
    // Cleared before the listing, so a file that arrives while it runs is listed next time.
    const bool changed = FolderChanged.exchange(false);
    // Without a watch every check lists; with one, a file that arrived, the watch's start
    // (files may have come before it), and now and then in case it missed one.
    return !watched || changed || newlyWatched || NowMs() - LastListingMs >= kSafetyListingMs;
}

bool EarthquakeTrigger::RecordNewAlarms(const std::string& folder) {
    const std::optional<std::vector<std::string>> listed = ListFolder(folder);
    // A failed listing is no empty folder: forgetting every handled name would raise all
    // of them as new alarms on the next listing that works.
    if (!listed) return false;
    std::set<std::string> present;
    bool fresh = false;
    for (const std::string& name : *listed) {
        std::string key = EarthquakeAlarmKey(name);
        // Kept in memory even when it cannot be recorded: an alarm whose record failed
        // must not come back on every check, cutting every broadcast each time.
        if (Handled.insert(key).second) fresh = true;
        present.insert(std::move(key));
    }
    // Files that are gone need no record: the list stays as long as the folder.
    const std::size_t gone = std::erase_if(Handled, [&](const std::string& key) { return present.count(key) == 0; });
    if (fresh || gone > 0) HandledChanged = true;
    return fresh;
}

void EarthquakeTrigger::GiveUp(const std::string& why) {
    Pending = false;
    Host.SetEarthquakeBroadcasting(false);
    ReportError(ErrorReport, "GetPlanThread::GetEarthquakeData", __LINE__, why);
}

void EarthquakeTrigger::GetEarthquakeData(const std::string& date, const std::string& time, std::int32_t weekDay,
                                          const std::string& stamp) {
    Check(date, time, weekDay, stamp);
    // Written after the cut: a long list must not delay the warning.
    if (HandledChanged) {
        HandledChanged = false;
        SaveHandled();
    }
}

void EarthquakeTrigger::Check(const std::string& /*date*/, const std::string& time, std::int32_t weekDay,
                              const std::string& stamp) {
    const EARTHQUAKE_WARNING settings = Settings.Get();
    bool newAlarm = false;
    const bool exists = !settings.Path.empty() && platform::DirectoryExists(settings.Path);
    // Followed even while missing: the watch then tells when the folder appears.
    const bool covered = !settings.Path.empty() && FollowFolder && FollowFolder(settings.Path);
    const bool watched = exists && covered;
    LookFolder = !settings.Path.empty();
    LookCovered = covered;
    LookExists = exists;
    if (settings.Path != LastFolder) {
        // A folder chosen on the settings page: what it holds now is its past. It counts
        // as chosen once that is recorded.
        if (!exists) {
            LastFolder = settings.Path;
        } else if (const auto names = ListFolder(settings.Path)) {
            Handled.clear();
            for (const std::string& name : *names) Handled.insert(EarthquakeAlarmKey(name));
            HandledChanged = true;
            LastFolder = settings.Path;
            Watched = watched;
            FolderChanged.store(false);
        }
    } else if (exists && ListingDue(watched)) {
        // A folder that appears after the start is read like one that was there: files
        // in it are alarms.
        newAlarm = RecordNewAlarms(settings.Path);
    }

    const std::int64_t now = NowMs();
    if (!settings.Active || settings.GroupID.empty() || settings.AlarmFile.empty()) {
        // Switched off meanwhile: a warning still waiting for a seat is dropped with it.
        if (Pending) GiveUp("The earthquake warning waiting for a seat is dropped: the warning was switched off.");
        return;
    }
    const bool cut =
        newAlarm && IsInEarthquakeWindow(settings, time, weekDay) && (Pending || !Host.GetEarthquakeBroadcasting());
    if (cut) {
        // Cut once per alarm; a warning already waiting for a seat is cut for again only
        // because a new alarm came. The flag first: no call or schedule takes a seat the
        // cut frees.
        Event("Earthquake warning: a new alarm; every broadcast is cut.");
        Host.SetEarthquakeBroadcasting(true);
        Host.CutAllBroadcasts();
        Pending = true;
        SearchReported = false;
        AlarmAtMs = now;
        SearchAtMs = now + kCutWaitMs;
    }
    if (!Pending) return;
    if (!cut && now - AlarmAtMs > kPendingLimitSeconds * 1000) {
        GiveUp("No seat for call setup: the earthquake warning is given up after " +
               std::to_string(kPendingLimitSeconds) + " s");
        return;
    }
    if (!cut && !IsInEarthquakeWindow(settings, time, weekDay)) {
        GiveUp("The earthquake warning waiting for a seat is dropped: its day and time window has closed.");
        return;
    }
    if (now < SearchAtMs) {
        // A station whose cut call has not had its BYE yet would get the warning's INVITE
        // while it is still in that call, and may refuse it as busy: until the half second
        // is out the search waits for the BYEs, and then for a seat to become free.
        if (SeatNotice != nullptr) SeatNotice->Take();
        if (Host.CutSettled() && HandOver(settings, stamp)) return;
        AskPass(SeatNotice != nullptr ? SearchAtMs - now : std::min(kCutLookMs, SearchAtMs - now));
        return;
    }
    if (HandOver(settings, stamp)) return;
    if (!SearchReported) {
        SearchReported = true;
        ReportError(ErrorReport, "GetPlanThread::GetEarthquakeData", __LINE__,
                    "No seat for call setup: the earthquake warning waits for a seat");
    }
    AskPass(kSeatSearchMs);
}

std::optional<std::int64_t> EarthquakeTrigger::NextLookInMs() const {
    // A warning waiting for its seat search has asked for its own passes.
    if (Pending || !LookFolder) return std::nullopt;
    // No watch: every pass looks, as often as the runner passes.
    if (!LookCovered) return kUnwatchedLookMs;
    if (!LookExists) return kSafetyListingMs;
    return std::max<std::int64_t>(0, LastListingMs + kSafetyListingMs - NowMs());
}

bool EarthquakeTrigger::HandOver(const EARTHQUAKE_WARNING& settings, const std::string& stamp) {
    // Set with the cut already; set again at each search, so the seats the cut frees stay
    // free for the warning however the flag went meanwhile.
    Host.SetEarthquakeBroadcasting(true);
    PlanBroadcastRequest request;
    request.PlanLogID = 999999;
    request.BroadcastTargetType = 3;
    request.PlanTargetIDs = settings.GroupID;
    request.PlanRunTime = stamp;
    request.PlanKind = 5;
    request.PlanKindName = HandOff.LanguageIndex() == 1 ? "地震警報" : "Earthquake warning";
    request.PlanMusic = settings.AlarmFile;
    request.Volume = -1;
    const std::int32_t seat = HandOff.StartPlanBroadcast(request);
    if (seat < 0) return false;
    Pending = false;
    Event("Earthquake warning: broadcast to group " + settings.GroupID + " on seat " + std::to_string(seat) +
          " after " + std::to_string(NowMs() - AlarmAtMs) + " ms.");
    return true;
}

}  // namespace orvanta
