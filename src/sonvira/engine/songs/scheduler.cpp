/*
 * Works out from the clock and each list's settings whether it is active, and from that what the
 * loader, the sender and the audio inputs have to do. The due rules feed playlist_schedule_step,
 * which keeps the state of a list from pass to pass; ScheduleTick runs it for each list and then
 * posts load or stop requests. DeviceExpiryCheck does the same for speakers and their calls. The
 * passes share the tables, and requests that are still needed are posted again on a later pass, so
 * the state there, not the queue, is what counts.
 */
#include "sonvira/engine/songs/scheduler.h"

#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/media/rtp_engine.h"

namespace sonvira {
namespace {

// Packs a date or a time into one number that sorts in calendar or clock order, since the lower
// parts stay below 256. Thus 08:30:00 gives 8*65536 + 30*256 = 531968 and 08:29:59 gives 531771,
// which is less.
int DateNumber(const platform::LocalDateTime& t) { return t.year * 65536 + t.month * 256 + t.day; }
int DateNumber(const DateBound& d) { return d.Year * 65536 + d.Month * 256 + d.Day; }
int TimeNumber(const platform::LocalDateTime& t) { return t.hour * 65536 + t.minute * 256 + t.second; }
int TimeNumber(const TimeBound& t) { return t.Hour * 65536 + t.Minute * 256 + t.Seconds; }

// Forgets the repeat timer and its count, so the next stay in the window arms the timer anew and
// counts runs from zero.
void ClearRepeatWait(ListRecord& list) {
    list.Repeat.Waiting = false;
    list.Repeat.Armed = false;
    list.Repeat.Done = 0;
}

bool IsMode(const ListRecord& list, PlayMode mode) { return list.PlayMode == static_cast<int>(mode); }

// Sleeps up to `ms`, waking early when the thread is asked to stop.
void SleepUnlessStopped(const ThreadControl& control, int ms) {
    // Steps of 10 ms bound how long a stop can go unnoticed. The wait is rounded up: 113 takes
    // twelve steps, 120 ms.
    for (int slept = 0; slept < ms && !control.Stop.load(); slept += 10) platform::SleepMs(10);
}

}  // namespace

// Both end days belong to the window, and a bound that is not Active sets no limit.
bool list_date_in_window(const ListRecord& list, const platform::LocalDateTime& date) {
    const int d = DateNumber(date);
    if (list.StartDate.Active && d < DateNumber(list.StartDate)) return false;
    return !list.EndDate.Active || d <= DateNumber(list.EndDate);
}

// Besides testing the window, this remembers in BeforeStart that a pass came before the start
// time, and raises StartEdge once when a later pass finds the start reached. With a start of
// 08:00:00, passes at 07:59:59 and 08:00:00 raise the edge; a first pass at 09:00:00 is in the
// window but raises none. The end second is included. A window does not run over midnight: a start
// of 22:00 with an end of 02:00 has no valid time.
bool list_time_in_window(ListRecord& list, const platform::LocalDateTime& time) {
    const int t = TimeNumber(time);
    if (list.StartTime.Active) {
        if (t < TimeNumber(list.StartTime)) {
            list.BeforeStart = true;
            return false;
        }
        list.InTime = true;
        if (list.BeforeStart) {
            list.BeforeStart = false;
            list.StartEdge = true;
        }
    }
    return !list.EndTime.Active || t <= TimeNumber(list.EndTime);
}

// An unloaded or disabled list loses its start edge as well as its repeat state; a list merely
// outside its days or window loses only the repeat state here.
bool list_is_due(MusicTables& tables, ListRecord& list) {
    if (!list.Loaded || !list.Enable) {
        ClearRepeatWait(list);
        list.StartEdge = false;
        list.BeforeStart = false;
        list.InTime = false;
        return false;
    }
    // These two modes ignore days, dates and times: being loaded and enabled is enough.
    if (IsMode(list, PlayMode::ListOnceExternal) || IsMode(list, PlayMode::VoiceButton)) return true;
    const platform::LocalDateTime& now = list.CreationTime;
    // No week day chosen means no restriction by week day.
    bool anyDay = false;
    for (bool day : list.Weekly) anyDay = anyDay || day;
    if (anyDay && !list.Weekly[static_cast<std::size_t>(now.weekday % 7)]) {
        ClearRepeatWait(list);
        return false;
    }
    // The time test has side effects and runs only when the day and date fit, so a start edge
    // needs a pass before the start time on a permitted day.
    if (!list_date_in_window(list, now) || !list_time_in_window(list, now)) {
        ClearRepeatWait(list);
        return false;
    }
    // Armed limits this to one call per stay in the window; without it the due time would be
    // worked out again on each pass.
    if (list.Repeat.Enable && !list.Repeat.Armed &&
        (IsMode(list, PlayMode::ListLoopRestart) || IsMode(list, PlayMode::ListOnceTrigger))) {
        tables.RepeatDueTime(list);
        list.Repeat.Armed = true;
    }
    return true;
}

// The caller must set PassTime and CreationTime and hold the table lock. Due is only the first
// condition: start triggers and the repeat wait can still keep the list inactive.
bool playlist_schedule_step(MusicTables& tables, ListRecord& list) {
    const bool due = list_is_due(tables, list);
    bool candidate = due;
    const bool trigger = IsMode(list, PlayMode::SongOnceTrigger) ||
                         (IsMode(list, PlayMode::ListOnceTrigger) && !list.Repeat.Enable);
    // A trigger list runs only while StartEdge stands, not for the whole window. For
    // SongOnceTrigger the loader lowers the edge when it is asked for a second song.
    if (trigger) {
        if (!due) list.StartEdge = false;
        candidate = list.StartEdge;
    }
    if (list.Repeat.Enable && list.Repeat.Waiting) {
        if (list.PassTime > list.Repeat.NextDue) list.Repeat.Waiting = false;
        if (list.Repeat.Waiting) candidate = false;
    }
    if (candidate) {
        // The count stops at 100 and so cannot come back to 1 during a long run; the rewind below
        // happens on the first active pass only. Modes other than those tested go on from where
        // NextSong was left.
        if (list.ActivePasses < 100) ++list.ActivePasses;
        const int mode = list.PlayMode;
        if (list.ActivePasses == 1 && (mode == 0 || mode == 1 || mode == 4 || mode == 6)) list.NextSong = 0;
    } else {
        list.ActivePasses = 0;
        // song_next and SongLoad take a nonzero SongsLoaded to mean that this run has already had
        // a song, so it has to be cleared between runs.
        list.SongsLoaded = 0;
    }
    const bool changed = list.Active != candidate;
    if (changed) {
        if (candidate) {
            list.ActivationTime = list.PassTime;
            // Counts activations, not songs; song_next compares it with Repeat.Count when it
            // passes the end of the list.
            ++list.Repeat.Done;
            tables.ListRunLabel(list);
            list.FirstDelay = tables.Settings().MaxDelaySteps;
            tables.EventLine(tables.Words().FirstDelay, {std::to_string(list.FirstDelay)}, "\n");
            list.DelayDone = false;
            tables.ListCopyCue(list, tables.List(0));
            list.Active = true;
        } else {
            list.Active = false;
        }
        if (list.Active != list.LastReportedActive) {
            list.LastReportedActive = list.Active;
            tables.ListRefreshRow(list);
        }
    }
    // The panel hears of a change of state, or else once of the end of the start delay.
    // ScheduleTick sets DelayDone after this function has returned, so that news goes out one pass
    // later.
    if (list.IsQuickList()) {
        if (changed) {
            tables.View().ControlPanelListChanged(list.Index);
        } else if (list.DelayDone) {
            list.DelayDone = false;
            tables.View().ControlPanelListChanged(list.Index);
        }
    }
    return candidate;
}

Scheduler::Scheduler(MusicTables& tables, RtpEngine* engine, AudioInputSlots* inputs, StatusWriter status)
    : tables_(tables),
      engine_(engine),
      inputs_(inputs),
      status_(std::move(status)),
      thread_([this](ThreadControl& control) { Loop(control); }) {}

// The loop uses this object's members, so the thread is stopped before they are destroyed.
Scheduler::~Scheduler() { Stop(); }

void Scheduler::Start() { thread_.StartWorker(); }

void Scheduler::Stop() { thread_.StopWorker(5); }

// Up to three start-up passes give expired speakers time to report. Afterwards the two passes
// alternate, 100 ms apart. A stop shortens the sleeps but does not skip the passes that follow
// them in the same round.
void Scheduler::Loop(ThreadControl& control) {
    for (int i = 0; i < 3 && !control.Stop.load(); ++i) {
        SleepUnlessStopped(control, 113);
        if (DeviceInitialPlay()) break;
    }
    while (!control.Stop.load()) {
        SleepUnlessStopped(control, 100);
        ScheduleTick();
        SleepUnlessStopped(control, 100);
        DeviceExpiryCheck();
    }
}

void Scheduler::Publish() {
    // Callers hold the table lock, so the engine is given one consistent state of the tables.
    if (engine_ != nullptr) engine_->Publish(tables_);
}

bool Scheduler::DeviceInitialPlay() {
    bool result = true;
    const LocalFileTime now = LocalFileTimeNow(tables_.Clock());
    for (int i = 0; i < kSpeakerCount; ++i) {
        bool asked = false;
        {
            std::lock_guard lock(tables_.Mutex());
            SpeakerRecord& speaker = tables_.Speaker(i);
            // Speakers with SipReg set are left as they are; the continue also gives up the lock.
            if (!speaker.Used || speaker.SipReg) continue;
            if (now > speaker.ExpiryTime) {
                speaker.Alive = false;
                tables_.PostToSender(kSendPlayMessage, i);
                asked = true;
                // A disabled speaker is asked too, but does not cause another start-up pass.
                if (speaker.Enable) result = false;
            } else {
                speaker.Alive = true;
            }
        }
        // Spaces the requests out, with the lock released so that other threads can use the tables
        // meanwhile.
        if (asked) platform::SleepMs(5);
    }
    return result;
}

void Scheduler::ScheduleTick() {
    // One reading of the clock serves the whole pass, so lists are judged at the same moment and
    // PassTime agrees with CreationTime.
    const platform::LocalDateTime now = tables_.Clock().LocalNow();
    const LocalFileTime passTime = ToLocalFileTime(now);
    WideString names;
    {
        std::lock_guard lock(tables_.Mutex());
        if (inputs_ != nullptr) {
            // Users are counted afresh on each pass; a slot left at zero is closed below.
            for (int s = 0; s < kAudioInputSlots; ++s) inputs_->Slot(s).UserCount = 0;
        }
        for (int n = 0; n < kListCount; ++n) {
            ListRecord& list = tables_.List(n);
            PlayerPart& player = list.Player;
            list.PassTime = passTime;
            list.CreationTime = now;
            player.LiveNow = player.LiveInput;
            if (engine_ != nullptr) {
                player.Playing = engine_->Playing(n);
                player.PlayPosition = engine_->PlayPosition(n);
            }
            if (playlist_schedule_step(tables_, list)) {
                if (!names.empty()) names += u",";
                names += list.Name;
                const bool slotValid = player.WaveInDevId >= 0 && player.WaveInDevId < kAudioInputSlots;
                if (player.LiveNow) {
                    // Slots are opened after this loop, so a live list normally becomes ready one
                    // pass after it first asks for its input.
                    player.InputReady = slotValid && inputs_ != nullptr && inputs_->Slot(player.WaveInDevId).HasDevice.load();
                    if (slotValid && inputs_ != nullptr) ++inputs_->Slot(player.WaveInDevId).UserCount;
                    // A song that was playing stops when the list switches to live input.
                    if (player.Playing) tables_.PostToLoader(kStopSong, n);
                } else {
                    player.InputReady = false;
                    // Loading stays set from the request until SongLoad ends, which keeps a slow
                    // conversion from being requested again on each pass.
                    if (!player.Playing && !player.Loading && tables_.ListVoiceButtonStep(list)) {
                        // A request the loader never gets must not keep the list loading.
                        player.Loading = tables_.PostToLoader(kLoadNextSong, n);
                    }
                }
                const int bias = tables_.Settings().BiasDelaySteps;
                // Once all speakers reached are playing, the rest of the delay is cut to the bias.
                // With 20 steps left and a bias of 3 it becomes 3, then 2 in the countdown below.
                // A bias of 0 becomes 1, because the countdown sets DelayDone only on the step
                // from 1 to 0.
                if (list.SpeakersReached != 0 && list.SpeakersPlaying == list.SpeakersReached && list.FirstDelay > bias) {
                    list.FirstDelay = bias != 0 ? bias : 1;
                }
                if (list.FirstDelay != 0 && --list.FirstDelay == 0) list.DelayDone = true;
            } else {
                player.InputReady = false;
                // Also catches a song whose loading ended after the list went inactive, once the
                // engine reports it playing.
                if (player.Playing) tables_.PostToLoader(kStopSong, n);
            }
            list.SpeakersReached = 0;
            list.SpeakersPlaying = 0;
        }
        Publish();
    }
    // This and the work on the audio inputs run without the table lock, so a slow device does not
    // hold up the other threads.
    if (engine_ != nullptr) engine_->ReleaseRetired();
    if (inputs_ != nullptr) {
        for (int s = 0; s < kAudioInputSlots; ++s) {
            AudioInputSlot& slot = inputs_->Slot(s);
            if (slot.UserCount > 0) {
                // A failed slot is not tried again while Failed stays set.
                if (slot.Failed.load() || slot.DeviceName.empty() || slot.Started.load() || slot.HasDevice.load()) continue;
                if (inputs_->WaveinOpen(s) == 0) inputs_->WaveinStart(s);
            } else {
                // Called on each pass for an unused slot, so it must accept one that is already
                // closed.
                inputs_->WaveinClose(s);
            }
        }
    }
    if (status_) status_(6, wide_to_utf8(names));
}

void Scheduler::DeviceExpiryCheck() {
    int spk = 0;
    int sw = 0;
    {
        std::lock_guard lock(tables_.Mutex());
        const LocalFileTime now = LocalFileTimeNow(tables_.Clock());
        for (SpeakerRecord& speaker : tables_.Speakers()) {
            if (engine_ != nullptr) speaker.RtpSent = engine_->SentPackets(speaker.Index);
            if (!speaker.Used) {
                speaker.Call.StartAttempts = 0;
                if (speaker.Call.Playing) tables_.PostToSender(kSendBye, speaker.Index);
                continue;
            }
            const bool online = now <= speaker.ExpiryTime;
            // Acts only on a change of state. A speaker with a switch that goes offline enables
            // its offline list; coming back online does not disable it here.
            if (online != speaker.Alive) {
                speaker.Alive = online;
                if (!online && speaker.SwitchPresent) {
                    ListRecord* offline = tables_.ListFindByUuid(speaker.OfflineList);
                    if (offline != nullptr && !offline->Enable) tables_.ListEnable(*offline);
                }
                tables_.DeviceOnlineLine(speaker);
            }
            if (!speaker.Alive) {
                speaker.Call.StartAttempts = 0;
                // Posted again on each pass until Call.Playing is cleared.
                if (speaker.Call.Playing) tables_.PostToSender(kSendBye, speaker.Index);
                continue;
            }
            if (speaker.SwitchPresent) ++sw;
            if (!speaker.Voice || !speaker.Enable) {
                // A disabled voice speaker still counts as online, and a device with voice and
                // switch counts in both totals: alone it gives "SPK:1, SW:1".
                if (speaker.Voice) ++spk;
                tables_.DeviceStopCall(speaker);
                continue;
            }
            ++spk;
            // Sources are chosen before the call is started, and a speaker left without one has
            // its call stopped.
            if (tables_.DeviceSelectSources(speaker) != kNoSource) {
                tables_.DeviceStartCall(speaker);
            } else {
                tables_.DeviceStopCall(speaker);
            }
        }
        Publish();
    }
    if (status_) status_(5, "SPK:" + std::to_string(spk) + ", SW:" + std::to_string(sw));
}

}  // namespace sonvira
