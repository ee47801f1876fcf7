// The scheduler's rules on a clock the test moves: when a list is due, how it becomes
// active and counts down its start delay, which song comes next, when speakers go
// offline; the song loader with its sox cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/media/rtp_engine.h"
#include "sonvira/engine/media/wave_file.h"
#include "sonvira/engine/songs/scheduler.h"
#include "sonvira/engine/songs/song_loader.h"
#include "sonvira/engine/songs/song_test.h"
#include "sonvira_fixture.h"
#include "sound_output_fixture.h"
#include "support/temp_dir.h"
#include "wave_fixture.h"

namespace sonvira::test {
namespace {

// Lets the conversion tests skip themselves where the converter is missing: X_OK asks whether this
// process may execute the path, not merely whether it exists.
bool ProgramFound(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Drives the scheduler by hand: a test sets the clock, calls one pass and then looks at the list,
// the posted messages and the status texts. Nothing happens between passes, so moving the clock
// has no effect until the next call.
class ScheduleTest : public TablesTest {
protected:
    ScheduleTest() : scheduler_(*tables_, nullptr, nullptr, [this](int part, const std::string& text) { status_[part] = text; }) {}

    // A loaded, enabled list in `mode` that plays to group 0, every day, without windows.
    ListRecord& Playlist(int n, PlayMode mode) {
        std::lock_guard lock(tables_->Mutex());
        // The list is created first and its fields are set afterwards, so nothing ListNew fills in
        // can override the values the tests rely on.
        tables_->ListNew(n, 0);
        ListRecord& list = List(n);
        list.Enable = true;
        list.PlayMode = static_cast<int>(mode);
        // The mask has one bit per group, so 1 is group 0. OnlineSpeaker uses the same bit, which
        // is how a list and a speaker find each other in these tests.
        list.GroupMask = 1;
        // With no week day chosen a list may play every day; a test that wants a restriction sets
        // the days itself.
        list.Weekly.fill(false);
        list.StartDate.Active = false;
        list.StartTime.Active = false;
        return list;
    }
    void At(int year, int month, int day, int hour, int minute = 0, int second = 0) {
        clock_.SetLocal(LocalTime(year, month, day, hour, minute, second));
    }
    bool Due(ListRecord& list) {
        // The creation time moves along with the test clock before each question, so jumps between
        // dates never make the list look older or newer than the moment asked about.
        list.CreationTime = clock_.LocalNow();
        return list_is_due(*tables_, list);
    }
    // Reports only what was posted since the last call, because Posted also empties the queue.
    // That is why an empty result after a pass proves that the pass asked for nothing.
    std::vector<std::uint32_t> LoaderIds() {
        std::vector<std::uint32_t> ids;
        for (const ThreadMessage& m : Posted(loader_)) ids.push_back(m.Id);
        return ids;
    }
    // A speaker in group 0 that reports voice and is online for an hour.
    SpeakerRecord& OnlineSpeaker(int s) {
        SpeakerRecord& speaker = Speaker(s);
        speaker.Used = true;
        tables_->DeviceSetEnable(speaker, true);
        speaker.Voice = true;
        speaker.GroupMask = 1;
        // The expiry is counted from the test clock in file time units, so advancing that clock by
        // 3601 seconds leaves it one second in the past.
        speaker.ExpiryTime = LocalFileTimeNow(clock_) + 3600 * kFileTimeSecond;
        return speaker;
    }

    Scheduler scheduler_;
    // Holds the last text given for each status part; an empty text replaces the earlier one, so a
    // cleared part reads as "" here.
    std::map<int, std::string> status_;
};

TEST_F(ScheduleTest, WeekDaysDatesAndTimesDecideWhetherAListIsDue) {
    ListRecord& list = Playlist(20, PlayMode::ListLoopRestart);
    At(2024, 3, 9, 10);  // a Saturday
    EXPECT_TRUE(Due(list)) << "no week day chosen: every day";
    // Indexes 1 to 5 are Monday to Friday, so Saturday the 9th falls outside and Monday the 11th
    // inside.
    for (int d = 1; d <= 5; ++d) list.Weekly[static_cast<std::size_t>(d)] = true;
    EXPECT_FALSE(Due(list));
    At(2024, 3, 11, 10);  // Monday
    EXPECT_TRUE(Due(list));

    // Start and end date are the same day, and only the end has a time. The window therefore opens
    // at midnight on the 11th and closes at 12:00:00; one second later the list is no longer due.
    list.StartDate = {.Active = true, .Year = 2024, .Month = 3, .Day = 11};
    list.EndDate = {.Active = true, .Year = 2024, .Month = 3, .Day = 11};
    list.EndTime = {.Active = true, .Hour = 12};
    At(2024, 3, 11, 0, 0, 0);
    EXPECT_TRUE(Due(list));
    At(2024, 3, 11, 12, 0, 0);
    EXPECT_TRUE(Due(list)) << "the end time is inclusive";
    At(2024, 3, 11, 12, 0, 1);
    EXPECT_FALSE(Due(list));
    list.EndTime.Active = false;
    // The 12th is a Tuesday, which the chosen week days allow, so it is the end date that refuses
    // the list.
    At(2024, 3, 12, 1);
    EXPECT_FALSE(Due(list)) << "the day after the end date";
    At(2024, 3, 10, 23);
    EXPECT_FALSE(Due(list)) << "the day before the start date";

    // Quick-list modes ignore every window.
    list.PlayMode = static_cast<int>(PlayMode::ListOnceExternal);
    // The clock still stands at 23:00 on the 10th, outside the chosen dates, so only the change of
    // mode can turn the answer. Enable is obeyed even in this mode, as the last check shows.
    EXPECT_TRUE(Due(list));
    list.Enable = false;
    EXPECT_FALSE(Due(list));
}

TEST_F(ScheduleTest, ATriggerListPlaysOnlyFromTheCrossingOfItsStartTime) {
    ListRecord& list = Playlist(30, PlayMode::ListOnceTrigger);
    list.StartTime = {.Active = true, .Hour = 9};
    list.EndTime = {.Active = true, .Hour = 11};
    // The program starts after the start time: no crossing, no play.
    At(2024, 3, 6, 10);
    // The first pass already finds the clock inside the window of 09:00 to 11:00. An ordinary list
    // would be due here; a trigger list needs a pass before its start and one at or after it.
    scheduler_.ScheduleTick();
    EXPECT_FALSE(list.Active);
    // The next day: before the start, then the crossing.
    At(2024, 3, 7, 8, 59, 59);
    // This pass shows the scheduler a time before the start, so the next one, a single second
    // later, is the crossing that makes the list active.
    scheduler_.ScheduleTick();
    EXPECT_FALSE(list.Active);
    At(2024, 3, 7, 9, 0, 0);
    scheduler_.ScheduleTick();
    EXPECT_TRUE(list.Active);
    EXPECT_EQ(status_[6], wide_to_utf8(list.Name));
    At(2024, 3, 7, 10, 30);
    scheduler_.ScheduleTick();
    EXPECT_TRUE(list.Active) << "stays active through its window";
    // One second past the end time, which itself still belongs to the window. The same pass
    // deactivates the list and clears its name from the status part.
    At(2024, 3, 7, 11, 0, 1);
    scheduler_.ScheduleTick();
    EXPECT_FALSE(list.Active);
    EXPECT_EQ(status_[6], "");
}

TEST_F(ScheduleTest, TheStartDelayRunsDownAndIsCutWhenEverySpeakerPlays) {
    // The delay is counted in scheduler passes: 3000 / 200 gives 15 steps. With a bias of 0
    // nothing is added, so the expected counts follow from the 15 alone.
    tables_->Settings().MaxDelaySteps = 3000 / 200;
    tables_->Settings().BiasDelaySteps = 0;
    ListRecord& list = Playlist(40, PlayMode::ListLoopNext);
    scheduler_.ScheduleTick();
    ASSERT_TRUE(list.Active);
    EXPECT_EQ(list.FirstDelay, 14) << "armed at 15 and counted once in the same pass";
    // The song is requested in the very pass that activates the list, so loading can go on while
    // the start delay runs down. Loading then blocks further requests until the loader is done.
    EXPECT_EQ(LoaderIds(), std::vector<std::uint32_t>{kLoadNextSong});
    EXPECT_TRUE(list.Player.Loading);
    scheduler_.ScheduleTick();
    EXPECT_EQ(list.FirstDelay, 13);
    EXPECT_TRUE(LoaderIds().empty()) << "no second request while loading";

    // Every speaker the list reaches plays: the rest of the wait is cut.
    SpeakerRecord& speaker = OnlineSpeaker(2);
    speaker.Call.Playing = true;
    speaker.Call.FirstRtpReceived = true;
    // This pass must come before the next tick: it counts how many speakers the list reaches and
    // how many of them play. With both at 1 the tick drops the delay from 13 straight to 0, where
    // a plain countdown would give 12.
    scheduler_.DeviceExpiryCheck();
    EXPECT_EQ(list.SpeakersReached, 1);
    EXPECT_EQ(list.SpeakersPlaying, 1);
    scheduler_.ScheduleTick();
    EXPECT_EQ(list.FirstDelay, 0);
    EXPECT_TRUE(list.DelayDone);
}

TEST_F(ScheduleTest, ALoadRequestThatCannotBePostedDoesNotKeepTheListLoading) {
    // Without a loader the request has nowhere to go. If Loading stayed set all the same, later
    // passes would take the request as pending and the list would never get a song.
    tables_->SetLoader(nullptr);
    ListRecord& list = Playlist(41, PlayMode::ListLoopNext);
    scheduler_.ScheduleTick();
    ASSERT_TRUE(list.Active);
    EXPECT_FALSE(list.Player.Loading);
    tables_->SetLoader(&loader_);
    // The list has been active since the earlier pass, so this request comes from an ordinary pass
    // and not from a new activation.
    scheduler_.ScheduleTick();
    EXPECT_EQ(LoaderIds(), std::vector<std::uint32_t>{kLoadNextSong});
}

TEST_F(ScheduleTest, TheSpeakerPassCallsServedSpeakersAndEndsExpiredOnes) {
    ListRecord& list = Playlist(50, PlayMode::ListLoopNext);
    ListRecord& offline = Playlist(51, PlayMode::ListLoopNext);
    // The offline list reaches no group and starts disabled, so it cannot compete with list 50 for
    // the speaker, and a later Enable can only come from the speaker going offline.
    offline.GroupMask = 0;
    offline.Enable = false;
    scheduler_.ScheduleTick();
    ASSERT_TRUE(list.Active);
    SpeakerRecord& speaker = OnlineSpeaker(7);
    // One device can be a speaker and a switch at once: it is counted under both in the status
    // text below.
    speaker.SipReg = true;
    speaker.SwitchPresent = true;
    speaker.OfflineList = offline.Id;
    speaker.Alive = true;
    scheduler_.DeviceExpiryCheck();
    EXPECT_EQ(speaker.MainSource, 50);
    std::vector<ThreadMessage> sent = Posted(sender_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Id, kSendInvite);
    EXPECT_EQ(status_[5], "SPK:1, SW:1");

    // No real call is made here, so the flag is set by hand; it gives the expiry pass a running
    // call to end, which it does with a BYE carrying the speaker's index.
    speaker.Call.Playing = true;
    clock_.AdvanceMs(3601 * 1000);
    scheduler_.DeviceExpiryCheck();
    EXPECT_FALSE(speaker.Alive);
    EXPECT_TRUE(offline.Enable) << "going offline enables the speaker's offline list";
    sent = Posted(sender_);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Id, kSendBye);
    EXPECT_EQ(sent[0].Param, 7u);
}

TEST_F(ScheduleTest, ALiveListOpensItsAudioInputWhileActive) {
    int opened = 0;
    CaptureBackend backend;
    backend.DeviceNames = [] { return std::vector<std::string>{"Line In"}; };
    backend.Open = [&](int, platform::AudioInput::Callback, std::unique_ptr<platform::AudioInput>& input) {
        struct Stream final : platform::AudioInput {
            int Start() override { return 0; }
            int Stop() override { return 0; }
        };
        ++opened;
        input = std::make_unique<Stream>();
        return 0;
    };
    AudioInputSlots inputs(backend);
    inputs.Setup();
    // The fixture's scheduler has no audio inputs, so this test needs its own. It keeps a pointer
    // to the slots and is declared after them, so it is destroyed first.
    Scheduler scheduler(*tables_, nullptr, &inputs, {});
    ListRecord& list = Playlist(42, PlayMode::ListLoopNext);
    list.Player.LiveInput = true;
    // Device 0 is the single "Line In" entry the backend lists.
    list.Player.WaveInDevId = 0;
    scheduler.ScheduleTick();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(inputs.Slot(0).Started.load());
    EXPECT_FALSE(list.Player.InputReady) << "ready from the pass after the open";
    EXPECT_TRUE(LoaderIds().empty()) << "a live list loads no song";
    // The second pass finds the input already started, so it only marks the list ready and does
    // not open the device again.
    scheduler.ScheduleTick();
    EXPECT_TRUE(list.Player.InputReady);
    EXPECT_EQ(opened, 1);
    list.Enable = false;
    scheduler.ScheduleTick();
    EXPECT_FALSE(list.Player.InputReady);
    EXPECT_FALSE(inputs.Slot(0).HasDevice.load()) << "closed once no list uses it";
}

TEST_F(ScheduleTest, SongOrderFollowsThePlayMode) {
    ListRecord& once = Playlist(60, PlayMode::ListOnceExternal);
    // The middle song is disabled, so the picks are 0, then 2, then -1 at the end. Only indexes
    // are chosen here, so the path need not lead to a real file.
    for (int s = 0; s < 3; ++s) tables_->SongAppend(once, u"/x.wav", s != 1, 0);
    EXPECT_EQ(song_next(*tables_, once), 0);
    EXPECT_EQ(song_next(*tables_, once), 2);
    EXPECT_EQ(song_next(*tables_, once), -1);
    EXPECT_FALSE(once.Enable) << "a once-through list ends by disabling itself";

    ListRecord& repeat = Playlist(61, PlayMode::SongRepeatNext);
    for (int s = 0; s < 3; ++s) tables_->SongAppend(repeat, u"/x.wav", true, 0);
    EXPECT_EQ(song_next(*tables_, repeat), 0);
    // The loader raises this count when it loads a song; no loader runs here, so the test sets it.
    // From then on the same song is picked again although two more are enabled.
    repeat.SongsLoaded = 1;
    EXPECT_EQ(song_next(*tables_, repeat), 0);
    EXPECT_EQ(song_next(*tables_, repeat), 0);

    ListRecord& empty = Playlist(62, PlayMode::ListLoopNext);
    // A looping mode must not search round and round in a list with no songs: the pick fails at
    // once with -1.
    EXPECT_EQ(song_next(*tables_, empty), -1);
    EXPECT_FALSE(empty.Enable) << "a list without a playable song is switched off";
}

// The song loader with sox (the Debian package) converting into the cache.
class SongLoaderTest : public ScheduleTest {
protected:
    // The engine takes a reference to the input slots, so inputs_ has to be declared before
    // engine_. TempFolder ends in a slash because file names are appended to it directly.
    SongLoaderTest() : inputs_(CaptureBackend{}), engine_(*tables_, inputs_) {
        settings_.SoxPath = "/usr/bin/sox";
        settings_.TempFolder = temp_.path() + "/temp/";
        ::mkdir(settings_.TempFolder.c_str(), 0700);
    }
    // The loader is built on first use, so settings a test changes before that call are in place
    // when it is created.
    SongLoader& Loader() {
        if (!loader_thread_) loader_thread_ = std::make_unique<SongLoader>(*tables_, engine_, settings_);
        return *loader_thread_;
    }
    // Writes a test song and returns its absolute path. Here `samples` counts stereo frames: 16000
    // of them are one second and 64000 bytes of data.
    std::string SongFile(const std::string& name, int samples) {
        const std::string path = temp_.path() + "/" + name;
        // 16 kHz stereo, so sox has something to do.
        std::string body;
        for (int i = 0; i < samples; ++i) {
            // The cast wraps the rising value at 65536, which gives a sawtooth: frame 218 holds
            // 65400 and frame 219 holds 164. Both channels get the same value.
            PutLe(body, static_cast<std::uint16_t>(i * 300), 2);
            PutLe(body, static_cast<std::uint16_t>(i * 300), 2);
        }
        std::string fmt;
        // The fields must agree with each other: PCM, 2 channels, 16000 frames a second, 64000
        // bytes a second, 4 bytes a frame, 16 bits a sample.
        PutLe(fmt, 1, 2);
        PutLe(fmt, 2, 2);
        PutLe(fmt, 16000, 4);
        PutLe(fmt, 64000, 4);
        PutLe(fmt, 4, 2);
        PutLe(fmt, 16, 2);
        WriteBytes(path, RiffWave(Chunk("fmt ", fmt) + Chunk("data", body)));
        return path;
    }
    int CacheFiles() {
        int count = 0;
        // Only .wav files count, each comparison adding 0 or 1.
        for (const auto& e : std::filesystem::directory_iterator(settings_.TempFolder)) count += e.path().extension() == ".wav";
        return count;
    }

    testsupport::TempDir temp_;
    SongCacheSettings settings_;
    AudioInputSlots inputs_;
    RtpEngine engine_;
    // Declared last so that the loader is destroyed before the engine it was given.
    std::unique_ptr<SongLoader> loader_thread_;
};

TEST_F(SongLoaderTest, TheCacheKeyFollowsSizeAndModificationNotReading) {
    const std::string song = SongFile("a.wav", 4000);
    // Only the cache path is worked out here, so the test runs without sox.
    const std::string first = song_prepare_cache(settings_, song);
    EXPECT_TRUE(std::regex_match(first, std::regex(".*/temp/[0-9a-f]{32}\\.wav")));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(wave_file_read(song, bytes));
    // The fields are access time, then modification time: this one sets the modification time to
    // 0, which makes the song count as changed.
    const utimbuf readLater{::time(nullptr) + 100, 0};
    // UTIME_OMIT leaves the modification time alone. The access time is set explicitly because
    // many mounts do not update it on every read.
    const timespec accessOnly[2] = {{::time(nullptr) + 100, 0}, {0, UTIME_OMIT}};
    ::utimensat(AT_FDCWD, song.c_str(), accessOnly, 0);
    EXPECT_EQ(song_prepare_cache(settings_, song), first) << "reading a song is no change";
    ::utime(song.c_str(), &readLater);
    EXPECT_NE(song_prepare_cache(settings_, song), first);
    settings_.NormalizeEnable = true;
    EXPECT_NE(song_prepare_cache(settings_, song), first);
    EXPECT_EQ(sox_norm_option(true, -3), " --norm=-3");

    // A song must be an absolute path to an existing file. sox would take a leading dash as an
    // option and a leading bar as a command to run, so such names must not reach it.
    EXPECT_FALSE(song_path_acceptable("relative.wav"));
    EXPECT_FALSE(song_path_acceptable("-n"));
    EXPECT_FALSE(song_path_acceptable("|cat /etc/passwd"));
    EXPECT_FALSE(song_path_acceptable(temp_.path()));
    EXPECT_TRUE(song_path_acceptable(song));
}

TEST_F(SongLoaderTest, ASongIsConvertedOnceThenTakenFromTheCache) {
    if (!ProgramFound(settings_.SoxPath)) GTEST_SKIP() << "sox is not installed";
    ListRecord& list = Playlist(70, PlayMode::ListLoopNext);
    tables_->SongAppend(list, utf8_to_wide(SongFile("b.wav", 16000)), true, 0);
    tables_->SongAppend(list, utf8_to_wide(SongFile("c.wav", 16000)), true, 0);
    // Set by hand, as the scheduler does when it posts a request; SongLoad has to clear it again.
    list.Player.Loading = true;
    Loader().SongLoad(70);
    EXPECT_FALSE(list.Player.Loading);
    EXPECT_TRUE(engine_.Playing(70));
    EXPECT_EQ(list.SongsLoaded, 1);
    EXPECT_EQ(list.Songs[0].Note, u"playing");
    EXPECT_EQ(CacheFiles(), 1);
    const std::string converted = song_prepare_cache(settings_, wide_to_utf8(list.Songs[0].Path));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(wave_file_read(converted, bytes));
    EXPECT_EQ(bytes.size(), 44u + 8000 * 2) << "one second of 8 kHz 16-bit mono";

    // While a song plays the loader loads nothing; after it, the next song.
    Loader().SongLoad(70);
    EXPECT_EQ(list.SongsLoaded, 1);
    // RequestStop only asks; the engine ends the song in its next tick. Without both calls the
    // list would still count as playing and SongLoad would do nothing.
    engine_.RequestStop(70);
    engine_.RunTick();
    Loader().SongLoad(70);
    EXPECT_EQ(list.SongsLoaded, 2);
    EXPECT_EQ(CacheFiles(), 2);

    // Round again: both come from the cache, sox does not run.
    const std::size_t consoleBefore = view_.Console().size();
    for (int i = 0; i < 2; ++i) {
        engine_.RequestStop(70);
        engine_.RunTick();
        Loader().SongLoad(70);
    }
    EXPECT_EQ(list.SongsLoaded, 4);
    EXPECT_EQ(view_.Console().find("sox", consoleBefore), std::string::npos);
}

TEST_F(SongLoaderTest, ASongThatCannotBeConvertedIsDisabledAndTheNextOneLoads) {
    if (!ProgramFound(settings_.SoxPath)) GTEST_SKIP() << "sox is not installed";
    ListRecord& list = Playlist(71, PlayMode::ListLoopNext);
    const std::string broken = temp_.path() + "/broken.wav";
    WriteBytes(broken, "not a sound at all");
    tables_->SongAppend(list, utf8_to_wide(broken), true, 0);
    tables_->SongAppend(list, u"relative/path.wav", true, 0);
    tables_->SongAppend(list, utf8_to_wide(SongFile("d.wav", 8000)), true, 0);
    // One call for each song. A spare call would do no harm, because nothing is loaded while the
    // list plays.
    for (int i = 0; i < 3; ++i) Loader().SongLoad(71);
    EXPECT_EQ(list.Songs[0].Error, 1);
    EXPECT_FALSE(list.Songs[0].Enable);
    EXPECT_EQ(list.Songs[0].Note, u"error1");
    EXPECT_EQ(list.Songs[1].Error, 1) << "a path sox must not see counts as a failed conversion";
    EXPECT_TRUE(engine_.Playing(71));
    EXPECT_EQ(list.CurrentSong, 2);
    EXPECT_EQ(CacheFiles(), 1) << "a failed conversion leaves nothing in the cache";
}

// "Test this song" goes through the loader's conversion and cache to the sound output,
// and leaves the list and its player alone.
TEST_F(SongLoaderTest, ATestedSongIsConvertedByTheCacheAndPlayedOnTheSoundOutput) {
    if (!ProgramFound(settings_.SoxPath)) GTEST_SKIP() << "sox is not installed";
    HeardSound heard;
    // The player is a local that the loader only points to, and the fixture's loader outlives it,
    // so no test request may be handled after this body ends.
    SongTestPlayer player(RecordingOpener(heard, true));
    Loader().SetTester(&player);
    ListRecord& list = Playlist(72, PlayMode::ListLoopNext);
    tables_->SongAppend(list, utf8_to_wide(SongFile("e.wav", 16000)), true, 0);
    // The parameter packs list and song as list * kSongSlotCount + slot. Slot 5 is empty and comes
    // first, so a start count of 1 shows that it was passed over.
    Loader().Handle({kTestSong, 72 * kSongSlotCount + 5});
    Loader().Handle({kTestSong, 72 * kSongSlotCount + 0});
    // One second of the converted song is 8000 samples of 2 bytes, hence 16000. The comparison
    // below skips the 44 header bytes for the same reason.
    ASSERT_TRUE(WaitUntil([&] { return player.PlayedBytes() == 16000; }, 3000)) << player.PlayedBytes();
    EXPECT_EQ(player.Started(), 1) << "an empty slot plays nothing";
    std::vector<std::uint8_t> converted;
    ASSERT_TRUE(wave_file_read(song_prepare_cache(settings_, wide_to_utf8(list.Songs[0].Path)), converted));
    EXPECT_EQ(heard.Output(0), std::vector<std::uint8_t>(converted.begin() + 44, converted.end()))
        << "the samples of the converted song, whole";
    EXPECT_FALSE(engine_.Playing(72));
    EXPECT_EQ(list.Songs[0].Note, u"");
    EXPECT_EQ(list.SongsLoaded, 0);

    // Playing the list later takes the song from the cache.
    const std::size_t consoleBefore = view_.Console().size();
    Loader().SongLoad(72);
    EXPECT_TRUE(engine_.Playing(72));
    EXPECT_EQ(view_.Console().find("sox", consoleBefore), std::string::npos);
    EXPECT_EQ(CacheFiles(), 1);
}

TEST_F(SongLoaderTest, TheCacheKeepsItsBoundDroppingTheLeastRecentlyUsed) {
    const std::string folder = settings_.TempFolder;
    const char* names[] = {"00000000000000000000000000000001.wav", "00000000000000000000000000000002.wav",
                           "00000000000000000000000000000003.wav"};
    for (int i = 0; i < 3; ++i) {
        WriteBytes(folder + names[i], std::string(1000, 'x'));
        // Access times are 10 seconds apart and modification times equal, so only the last use can
        // decide the order: names[0] is the oldest, names[2] the newest.
        const utimbuf used{1000000 + i * 10, 1000000};
        ::utime((folder + names[i]).c_str(), &used);
    }
    WriteBytes(folder + "notes.txt", "kept");
    settings_.MaxFiles = 2;
    // Three files exceed the limit of 2. names[0] would be the first to go, but it is passed as
    // the file to keep, so names[1] is dropped. The text file is neither counted nor removed.
    song_cache_trim(settings_, folder + names[0]);
    EXPECT_TRUE(std::filesystem::exists(folder + names[0])) << "the file just made stays";
    EXPECT_FALSE(std::filesystem::exists(folder + names[1]));
    EXPECT_TRUE(std::filesystem::exists(folder + names[2]));
    EXPECT_TRUE(std::filesystem::exists(folder + "notes.txt"));
    // The two remaining files hold 2000 bytes, over the limit of 1500. Removing the older one,
    // names[0], leaves 1000, so names[2] stays.
    settings_.MaxBytes = 1500;
    song_cache_trim(settings_, "");
    EXPECT_FALSE(std::filesystem::exists(folder + names[0]));
    EXPECT_TRUE(std::filesystem::exists(folder + names[2]));
}

}  // namespace
}  // namespace sonvira::test
