// SongLoader: the thread that prepares songs. On a load request it picks a list's next
// song by the list's play mode, converts it with sox into the cache (or finds it there)
// and hands the file to the list's player in the RTP engine; on a stop request it ends
// the list's current song; on a test request it converts one song the same way and hands
// it to the song-test player. Requests are taken one at a time in the order posted.
//
// Threads: Start and Stop on the owner's thread; Queue().Post from any thread; the
// rest on the loader thread. The table lock is held while a list is read or changed,
// never while sox runs or a file is read.
#pragma once

#include <functional>

#include "sonvira/engine/base/message_queue.h"
#include "sonvira/engine/base/worker_thread.h"
#include "sonvira/engine/media/rtp_engine.h"
#include "sonvira/engine/songs/song_cache.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

class SongTestPlayer;

// The slot of the list's next song, or -1; moves the list's current and next song, and
// at the end of the list arms its repeat, disables it or switches it off as its play
// mode says. Table lock held.
int song_next(MusicTables& tables, ListRecord& list);

class SongLoader {
public:
    // `settings` gives the sox path, the temp folder and the limits; the normalise
    // option is read from the tables at each load.
    SongLoader(MusicTables& tables, RtpEngine& engine, SongCacheSettings settings);
    ~SongLoader();
    SongLoader(const SongLoader&) = delete;
    SongLoader& operator=(const SongLoader&) = delete;

    MessageQueue& Queue() { return queue_; }
    // Where tested songs play (none: test requests are dropped). Set before Start.
    void SetTester(SongTestPlayer* tester) { tester_ = tester; }
    void Start();
    void Stop();

    // One request as the thread carries it out.
    void Handle(const ThreadMessage& message);
    void SongLoad(int list);
    void SongTest(int list, int slot);

private:
    void Loop(ThreadControl& control);
    // The song from the cache, converted first when it is not there (`ready`: a usable
    // cache file exists); none when it cannot be read.
    std::unique_ptr<LoadedSong> Prepared(const SongCacheSettings& settings, const std::string& path, bool& ready);

    MusicTables& tables_;
    RtpEngine& engine_;
    SongCacheSettings settings_;
    SongTestPlayer* tester_ = nullptr;
    MessageQueue queue_;
    WorkerThread thread_;
};

}  // namespace sonvira
