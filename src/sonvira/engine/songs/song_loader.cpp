/*
 * Chooses, converts and starts songs on a thread of its own, driven by messages. For a load,
 * SongLoad picks a slot with song_next under the table lock, lets go of the lock while Prepared
 * finds or makes the wave file, and takes it again to hand the song to the engine and record the
 * outcome. The scheduler sets Player.Loading when it posts the request; SongLoad must clear it on
 * success and failure alike, or the list would not be given another song.
 */
#include "sonvira/engine/songs/song_loader.h"

#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/media/rtp_engine.h"
#include "sonvira/engine/media/wave_file.h"
#include "sonvira/engine/songs/song_test.h"

namespace sonvira {
namespace {

bool Playable(const SongSlot& slot) { return slot.Used && slot.Enable; }

// Asks only whether the slot is used, so a song can be repeated although it was disabled
// meanwhile.
int CurrentIfUsed(const ListRecord& list) {
    const int current = list.CurrentSong;
    return current >= 0 && current < kSongSlotCount && list.Songs[static_cast<std::size_t>(current)].Used ? current : -1;
}

}  // namespace

// The slot to play next, or -1 for none; the caller holds the table lock. It moves CurrentSong and
// NextSong on and may switch the list off or call for a new repeat time.
int song_next(MusicTables& tables, ListRecord& list) {
    const int mode = list.PlayMode;
    if (mode == static_cast<int>(PlayMode::VoiceButton)) return list.CueSound ? CurrentIfUsed(list) : -1;
    // The first load of a run searches for a song; later loads in that run repeat it. The
    // scheduler clears SongsLoaded when the list goes inactive, so the next run moves on to the
    // following song.
    if (mode == static_cast<int>(PlayMode::SongRepeatNext) && list.SongsLoaded != 0) return CurrentIfUsed(list);
    int i = list.NextSong >= 0 && list.NextSong < kSongSlotCount ? list.NextSong : 0;
    // One round over the slots at most, so a list with nothing playable ends the search.
    for (int examined = 0; examined < kSongSlotCount; ++examined) {
        if (Playable(list.Songs[static_cast<std::size_t>(i)])) {
            list.CurrentSong = i;
            list.NextSong = (i + 1) % kSongSlotCount;
            return i;
        }
        i = (i + 1) % kSongSlotCount;
        if (i != 0) continue;
        // The end of the list was passed.
        RepeatPart& repeat = list.Repeat;
        if (mode == static_cast<int>(PlayMode::ListOnceExternal)) {
            // A Count of 0 repeats without limit. With a Count of 3, an end passed with Done at 2
            // asks for another run, and one with Done at 3 switches the list off.
            if (repeat.Enable && (repeat.Count == 0 || repeat.Done < repeat.Count)) {
                tables.RepeatDueTime(list);
            } else {
                tables.ListSwitchOff(list);
            }
            return -1;
        }
        if ((mode == static_cast<int>(PlayMode::ListLoopRestart) || mode == static_cast<int>(PlayMode::ListOnceTrigger)) &&
            repeat.Enable) {
            if (repeat.Count != 0 && repeat.Done >= repeat.Count) {
                list.StartEdge = false;
            } else {
                tables.RepeatDueTime(list);
            }
            return -1;
        }
    }
    // Reached by the modes that simply wrap round, when no slot is playable. If the list stayed
    // active, the scheduler would ask for a song again on each pass.
    tables.ListSwitchOff(list);
    return -1;
}

SongLoader::SongLoader(MusicTables& tables, RtpEngine& engine, SongCacheSettings settings)
    : tables_(tables),
      engine_(engine),
      settings_(std::move(settings)),
      thread_([this](ThreadControl& control) { Loop(control); }) {}

SongLoader::~SongLoader() { Stop(); }

void SongLoader::Start() { thread_.StartWorker(); }

void SongLoader::Stop() {
    // The thread may be waiting in Take, where it does not look at the stop flag; the wake message
    // brings it back to the test.
    thread_.StopWorker(5, [this] { queue_.Post(kLoaderWake, 0); }, [this] { queue_.Post(kLoaderWake, 0); });
}

void SongLoader::Loop(ThreadControl& control) {
    while (!control.Stop.load()) {
        ThreadMessage message;
        if (!queue_.Take(message, -1)) continue;
        // Requests still queued behind the wake message are dropped.
        if (control.Stop.load()) break;
        Handle(message);
    }
}

void SongLoader::Handle(const ThreadMessage& message) {
    // Param holds list and slot in one number, list * kSongSlotCount + slot, so it can exceed
    // kListCount and must be handled before the range check below. Were there 100 slots, 305 would
    // mean list 3, slot 5.
    if (message.Id == kTestSong) {
        SongTest(static_cast<int>(message.Param / kSongSlotCount), static_cast<int>(message.Param % kSongSlotCount));
        return;
    }
    if (message.Param >= static_cast<std::uint32_t>(kListCount)) return;
    const int n = static_cast<int>(message.Param);
    if (message.Id == kLoadNextSong) {
        SongLoad(n);
    } else if (message.Id == kStopSong) {
        engine_.RequestStop(n);
    }
}

void SongLoader::SongLoad(int n) {
    if (n < 0 || n >= kListCount) return;
    int slot = -1;
    std::string path;
    // A copy, so that the normalising options read from the tables apply to this song without
    // altering the shared settings.
    SongCacheSettings settings = settings_;
    {
        std::lock_guard lock(tables_.Mutex());
        ListRecord& list = tables_.List(n);
        settings.NormalizeEnable = tables_.Settings().NormalizeEnable;
        settings.NormalizeDb = tables_.Settings().NormalizeDb;
        // A request that arrives while a song is playing only clears Loading.
        if (!engine_.Playing(n)) {
            if (list.PlayMode == static_cast<int>(PlayMode::SongOnceTrigger) && list.SongsLoaded != 0) {
                // Song Once plays one song per trigger.
                list.StartEdge = false;
            } else {
                slot = song_next(tables_, list);
            }
        }
        if (slot < 0) {
            list.Player.Loading = false;
            return;
        }
        // Copied because the table may change once the lock is released.
        path = wide_to_utf8(list.Songs[static_cast<std::size_t>(slot)].Path);
        tables_.SongNoteSet(u"taking", slot, list);
        tables_.ListRefreshSongRow(list, slot);
        tables_.EventLine(tables_.Words().SongLoading, {path});
    }
    bool ready = false;
    // Runs without the lock: sox may take up to TimeLimitMs, 60 seconds by default, and the
    // scheduler's passes need the tables meanwhile.
    std::unique_ptr<LoadedSong> song = Prepared(settings, path, ready);

    std::lock_guard lock(tables_.Mutex());
    ListRecord& list = tables_.List(n);
    SongSlot& entry = list.Songs[static_cast<std::size_t>(slot)];
    if (!song) {
        // Prepared leaves ready false when the conversion failed, and true when the wave file was
        // there but could not be read.
        const int error = ready ? 2 : 1;
        tables_.EventLine(error == 1 ? tables_.Words().SongNotConverted : tables_.Words().SongNotRead, {path});
        // Takes the song out of song_next's search; otherwise a broken file would be tried again
        // and again.
        entry.Enable = false;
        entry.Error = error;
        tables_.SongNoteSet(error == 1 ? u"error1" : u"error2", slot, list);
    } else {
        engine_.LoadSong(n, std::move(song));
        // Set before Loading is cleared and under the same lock, so the scheduler finds no gap in
        // which to request a second song.
        list.Player.Playing = true;
        entry.Error = 0;
        ++list.SongsLoaded;
        tables_.EventLine(tables_.Words().SongPlaying, {std::to_string(n), std::to_string(slot), path});
        tables_.SongNoteSet(u"playing", slot, list);
    }
    tables_.ListRefreshSongRow(list, slot);
    list.Player.Loading = false;
}

std::unique_ptr<LoadedSong> SongLoader::Prepared(const SongCacheSettings& settings, const std::string& path, bool& ready) {
    const std::string target = song_prepare_cache(settings, path);
    // A usable file in the cache saves the run of sox. A fresh conversion passes its target to the
    // trimming as the file to keep, so it is still there for the read below.
    ready = wav_file_load(target);
    if (!ready) ready = sox_convert(settings, target, path, tables_.View());
    return ready ? frame_source_read(target) : nullptr;
}

// Runs on the loader thread, so a long conversion here delays the songs requested after it. A
// failure leaves the slot's Enable and Error untouched.
void SongLoader::SongTest(int n, int slot) {
    if (tester_ == nullptr || n < 0 || n >= kListCount || slot < 0 || slot >= kSongSlotCount) return;
    std::string path;
    SongCacheSettings settings = settings_;
    {
        std::lock_guard lock(tables_.Mutex());
        const SongSlot& song = tables_.List(n).Songs[static_cast<std::size_t>(slot)];
        // The slot need not be enabled: a disabled song can be tried out too.
        if (!song.Used) return;
        path = wide_to_utf8(song.Path);
        settings.NormalizeEnable = tables_.Settings().NormalizeEnable;
        settings.NormalizeDb = tables_.Settings().NormalizeDb;
    }
    // The operator hears the song as the speakers would: the same conversion, the same
    // cache. A song that cannot be converted plays nothing, as a failed "open" would.
    bool ready = false;
    std::unique_ptr<LoadedSong> song = Prepared(settings, path, ready);
    if (!song) return;
    // Only the sample data is copied for the tester, without the wave header; PcmOffset and
    // PcmLength must lie within Bytes.
    const auto begin = song->Bytes.begin() + static_cast<std::ptrdiff_t>(song->PcmOffset);
    tester_->Play(std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(song->PcmLength)));
}

}  // namespace sonvira
