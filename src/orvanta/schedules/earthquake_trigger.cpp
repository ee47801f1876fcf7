#include "orvanta/schedules/earthquake_trigger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <thread>

#include "orvanta/runtime/reports.h"
#include "orvanta/store/earthquake_settings.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace orvanta {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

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
      Pause([](std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      Seconds([] { return platform::DefaultClock().TickCountMs() / 1000; }),
      List(ListEarthquakeAlarmFiles),
      // The start-up recorded what the folder held then (when it existed).
      LastFolder(Settings.Get().Path) {}

bool EarthquakeTrigger::IsInEarthquakeWindow(const EARTHQUAKE_WARNING& settings, const std::string& time,
                                             std::int32_t weekDay) {
    if (!DayFlag(settings, weekDay)) return false;
    if (settings.OnTime <= settings.OffTime) return settings.OnTime <= time && time <= settings.OffTime;
    return (settings.OnTime <= time && time <= "23:59:59") || ("00:00:00" <= time && time <= settings.OffTime);
}

void EarthquakeTrigger::Event(const std::string& text) const {
    if (EventReport != nullptr) EventReport->ReportEventThreadSafe(platform::NowText(platform::kEventTimePattern), text);
}

std::optional<std::vector<std::string>> EarthquakeTrigger::ListFolder(const std::string& folder) {
    std::optional<std::vector<std::string>> names = List(folder);
    if (!names && !ListingFailed) {
        ReportError(ErrorReport, "GetPlanThread::GetEarthquakeData", __LINE__,
                    "The earthquake alarm folder " + folder + " cannot be read: no alarm is seen until it can.");
    }
    ListingFailed = !names;
    return names;
}

bool EarthquakeTrigger::RecordNewAlarms(const std::string& folder) {
    const std::optional<std::vector<std::string>> listed = ListFolder(folder);
    // A failed listing is no empty folder: forgetting every handled name would raise all
    // of them as new alarms on the next listing that works.
    if (!listed) return false;
    const std::vector<std::string>& names = *listed;
    const platform::IniDocument current = History.Read();
    std::vector<std::string> fresh;
    std::set<std::string> present;
    for (const std::string& name : names) {
        const std::string key = Lower(EarthquakeAlarmKey(name));
        present.insert(key);
        if (IsEarthquakeAlarmHandled(current, name) || Handled.count(key) != 0) continue;
        fresh.push_back(name);
        // Kept here as well: an alarm whose record could not be written must not come
        // back on every pass, cutting every broadcast each time.
        Handled.insert(key);
    }
    std::erase_if(Handled, [&](const std::string& key) { return present.count(key) == 0; });
    std::vector<std::string> gone;
    for (const std::string& key : current.ReadSection(kEarthquakeListSection)) {
        if (present.count(Lower(key)) == 0) gone.push_back(key);
    }
    if (fresh.empty() && gone.empty()) return false;
    const bool written = History.Update([&](platform::IniDocument& document) {
        for (const std::string& name : fresh) document.WriteBool(kEarthquakeListSection, EarthquakeAlarmKey(name), true);
        // Files that are gone need no record: the list stays as long as the folder.
        for (const std::string& key : gone) document.DeleteKey(kEarthquakeListSection, key);
        return true;
    });
    if (!written && !RecordFailed) {
        ReportError(ErrorReport, "GetPlanThread::GetEarthquakeData", __LINE__,
                    "The handled alarm files could not be recorded in " + History.FileName());
    }
    RecordFailed = !written;
    return !fresh.empty();
}

void EarthquakeTrigger::GetEarthquakeData(const std::string& /*date*/, const std::string& time, std::int32_t weekDay,
                                          const std::string& stamp) {
    const EARTHQUAKE_WARNING settings = Settings.Get();
    bool newAlarm = false;
    const bool exists = !settings.Path.empty() && platform::DirectoryExists(settings.Path);
    if (exists && FollowFolder) FollowFolder(settings.Path);
    if (settings.Path != LastFolder) {
        // A folder chosen on the settings page: what it holds now is its past. It counts
        // as chosen once that is recorded.
        if (!exists) {
            LastFolder = settings.Path;
        } else if (const auto names = ListFolder(settings.Path)) {
            MarkEarthquakeAlarmsHandled(History, *names);
            Handled.clear();
            for (const std::string& name : *names) Handled.insert(Lower(EarthquakeAlarmKey(name)));
            LastFolder = settings.Path;
        }
    } else if (exists) {
        // A folder that appears after the start is read like one that was there: files
        // in it are alarms.
        newAlarm = RecordNewAlarms(settings.Path);
    }
    if (Pending && Seconds() - PendingSince > kPendingLimitSeconds) {
        Pending = false;
        ReportError(ErrorReport, "GetPlanThread::GetEarthquakeData", __LINE__,
                    "No seat for call setup: the earthquake warning is given up after " +
                        std::to_string(kPendingLimitSeconds) + " s");
    }
    if (!settings.Active || settings.GroupID.empty() || settings.AlarmFile.empty()) {
        // Switched off meanwhile: a warning still waiting for a seat is dropped with it.
        Pending = false;
        return;
    }
    if (!newAlarm && !Pending) return;
    if (!IsInEarthquakeWindow(settings, time, weekDay) || Host.GetEarthquakeBroadcasting()) {
        Pending = false;
        return;
    }
    if (newAlarm) {
        Pending = false;
        PendingSince = Seconds();
        Event("Earthquake warning: a new alarm; every broadcast is cut.");
    }
    if (!StartWarning(settings, stamp) && !Pending) {
        Pending = true;
        ReportError(ErrorReport, "GetPlanThread::GetEarthquakeData", __LINE__,
                    "No seat for call setup: the earthquake warning waits for a seat");
    }
}

bool EarthquakeTrigger::StartWarning(const EARTHQUAKE_WARNING& settings, const std::string& stamp) {
    Host.CutAllBroadcasts();
    Pause(500);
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
    // Tearing 300 legs down can take longer than the half second: wait for a seat a while
    // rather than drop the warning.
    for (std::int64_t waited = 0;; waited += 100) {
        const std::int32_t seat = HandOff.StartPlanBroadcast(request);
        if (seat >= 0) {
            Pending = false;
            Event("Earthquake warning: broadcast to group " + settings.GroupID + " on seat " + std::to_string(seat) +
                  " after " + std::to_string(waited + 500) + " ms.");
            return true;
        }
        if (waited >= kSeatWaitMs) break;
        Pause(100);
    }
    Host.SetEarthquakeBroadcasting(false);
    return false;
}

}  // namespace orvanta
