// "Test this song": a song played on this machine's sound output, so the operator hears
// it without sending it to any speaker. The song loader converts it through its sox
// cache (the cache folder stays the loader's own); this player plays the converted
// samples through the platform's audio output on a thread of its own. A new test
// replaces the one playing.
//
// Threads: Play from the song loader's thread; Stop from the owner's; Played* from any.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_device.h"

namespace sonvira {

class SongTestPlayer {
public:
    // Opens the sound output for 8 kHz mono 16-bit samples with a queue of `bytes`; 0 or
    // an error code as platform::OpenAudioOutput.
    using OutputOpener = std::function<int(std::size_t bytes, std::unique_ptr<platform::AudioOutput>& output)>;

    explicit SongTestPlayer(OutputOpener open = {});
    ~SongTestPlayer();
    SongTestPlayer(const SongTestPlayer&) = delete;
    SongTestPlayer& operator=(const SongTestPlayer&) = delete;

    // Plays `pcm` (8 kHz mono 16-bit samples), ending the test that plays now.
    void Play(std::vector<std::uint8_t> pcm);
    // Ends the test that plays and the thread; Play afterwards does nothing.
    void Stop();
    // How many tests have reached the output (opened or not), and the bytes of the latest
    // one the device has taken.
    int Started() const;
    std::uint64_t PlayedBytes() const;
    // The result of the latest output open (0 when it opened).
    int LastResult() const;

private:
    void Loop();
    // Feeds one test to the output until it is played, replaced or stopped.
    void PlayOne(std::vector<std::uint8_t> pcm, std::uint64_t number);

    OutputOpener open_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::uint8_t> next_;
    std::uint64_t requested_ = 0;  // number of the newest test asked for
    bool stop_ = false;
    int started_ = 0;
    std::uint64_t played_ = 0;
    int lastResult_ = 0;
    std::thread thread_;
};

}  // namespace sonvira
