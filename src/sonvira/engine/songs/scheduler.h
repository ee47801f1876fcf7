// Scheduler: decides five times a second what the music server plays. A list pass
// decides for each list whether it is active now (loaded, enabled, play mode, week days,
// date and time windows, repeat timer), asks the song loader for the next song of each
// active list that plays files, opens and closes the audio inputs that active live lists
// use and counts down each list's start delay. A speaker pass 100 ms later decides which
// speakers are online, gives each its sources and starts or ends its call. Both passes
// publish the result to the RTP send thread.
//
// Threads: Start and Stop on the owner's thread; the passes on the scheduler thread
// (tests call them directly), each with the table lock held while it walks the tables.
#pragma once

#include <functional>
#include <string>

#include "platform/clock.h"
#include "sonvira/engine/base/worker_thread.h"
#include "sonvira/engine/media/audio_input.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

class RtpEngine;

// The due rules of a list at its pass date and time (the list's CreationTime field).
bool list_date_in_window(const ListRecord& list, const platform::LocalDateTime& date);
bool list_time_in_window(ListRecord& list, const platform::LocalDateTime& time);
bool list_is_due(MusicTables& tables, ListRecord& list);
// Whether the list is a candidate now; moves it between active and inactive.
bool playlist_schedule_step(MusicTables& tables, ListRecord& list);

class Scheduler {
public:
    using StatusWriter = std::function<void(int part, const std::string& text)>;

    // `engine` and `inputs` may be absent (tests of the rules alone).
    Scheduler(MusicTables& tables, RtpEngine* engine, AudioInputSlots* inputs, StatusWriter status);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void Start();
    void Stop();

    // The start-up speaker pass: speakers that play by "[SMUZ]" and whose report has
    // expired are asked to play; false while an enabled one was among them.
    bool DeviceInitialPlay();
    // The list pass.
    void ScheduleTick();
    // The speaker pass.
    void DeviceExpiryCheck();

private:
    void Loop(ThreadControl& control);
    void Publish();

    MusicTables& tables_;
    RtpEngine* engine_;
    AudioInputSlots* inputs_;
    StatusWriter status_;
    WorkerThread thread_;
};

}  // namespace sonvira
