/*
 * Plays one converted song at a time on a thread of its own. Play leaves the samples in a single
 * slot and raises a request number; Loop takes the slot, and PlayOne feeds an output until the
 * samples have drained, the number has moved on or the stop flag is set. The mutex guards the
 * slot, flags and counters, and is released while the device is opened or written to.
 */
#include "sonvira/engine/songs/song_test.h"

#include <algorithm>
#include <chrono>

namespace sonvira {
namespace {

constexpr int kSampleRate = 8000;
// Half a second queued ahead: a replaced test stops within it.
constexpr std::size_t kQueueBytes = kSampleRate;
constexpr auto kFeedStep = std::chrono::milliseconds(20);

}  // namespace

SongTestPlayer::SongTestPlayer(OutputOpener open) : open_(std::move(open)) {
    if (!open_) {
        open_ = [](std::size_t bytes, std::unique_ptr<platform::AudioOutput>& output) {
            return platform::OpenAudioOutput(kSampleRate, bytes, output);
        };
    }
    // Started last, once open_ is filled in, because the loop uses open_ without the lock.
    thread_ = std::thread([this] { Loop(); });
}

SongTestPlayer::~SongTestPlayer() { Stop(); }

void SongTestPlayer::Play(std::vector<std::uint8_t> pcm) {
    {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        // A song still waiting here is replaced, so two quick calls may play only the second.
        next_ = std::move(pcm);
        ++requested_;
    }
    cv_.notify_all();
}

void SongTestPlayer::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

int SongTestPlayer::Started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::uint64_t SongTestPlayer::PlayedBytes() const {
    std::lock_guard lock(mutex_);
    return played_;
}

int SongTestPlayer::LastResult() const {
    std::lock_guard lock(mutex_);
    return lastResult_;
}

void SongTestPlayer::Loop() {
    std::uint64_t done = 0;
    for (;;) {
        std::vector<std::uint8_t> pcm;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || requested_ != done; });
            if (stop_) return;
            // Takes the newest number, not the next: if 2 and 3 arrive during test 1, only 3 is
            // played.
            done = requested_;
            pcm.swap(next_);
            played_ = 0;
        }
        PlayOne(std::move(pcm), done);
    }
}

void SongTestPlayer::PlayOne(std::vector<std::uint8_t> pcm, std::uint64_t number) {
    // The device is opened for each test and closed after it, so it is held only while
    // something plays (the capture of the audio inputs is not disturbed).
    std::unique_ptr<platform::AudioOutput> output;
    const int rc = open_(kQueueBytes, output);
    {
        std::lock_guard lock(mutex_);
        ++started_;
        lastResult_ = rc;
    }
    if (rc != 0 || !output) return;
    // A sample is two bytes, so an odd last byte is dropped: 1001 becomes 1000.
    pcm.resize(pcm.size() & ~std::size_t{1});
    std::size_t written = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        lock.unlock();
        if (written < pcm.size()) written += output->Write(pcm.data() + written, pcm.size() - written);
        // Also waits for the queue to empty, since closing earlier would cut off the queued end.
        const bool finished = written >= pcm.size() && output->QueuedBytes() == 0;
        const std::uint64_t played = std::min<std::uint64_t>(output->PlayedBytes(), pcm.size());
        lock.lock();
        played_ = played;
        if (finished) break;
        if (cv_.wait_for(lock, kFeedStep, [&] { return stop_ || requested_ != number; })) {
            lock.unlock();
            output->Reset();
            return;
        }
    }
}

}  // namespace sonvira
