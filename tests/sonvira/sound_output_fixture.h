// A sound output for tests: keeps every byte written, under its own lock, and either
// plays at once (its queue is always empty) or never (what is written stays queued).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orvanta/registration/peer_support.h"
#include "platform/audio_device.h"

namespace sonvira::test {

struct HeardSound {
    std::mutex Mutex;
    std::vector<std::vector<std::uint8_t>> Outputs;  // what each opened output was given
    int Resets = 0;
    std::vector<std::uint8_t> Output(std::size_t k) {
        std::lock_guard lock(Mutex);
        return k < Outputs.size() ? Outputs[k] : std::vector<std::uint8_t>{};
    }
    std::size_t Opened() {
        std::lock_guard lock(Mutex);
        return Outputs.size();
    }
};

class RecordedOutput final : public platform::AudioOutput {
public:
    RecordedOutput(HeardSound& heard, bool plays) : heard_(heard), plays_(plays) {
        std::lock_guard lock(heard_.Mutex);
        index_ = heard_.Outputs.size();
        heard_.Outputs.emplace_back();
    }
    std::size_t Write(const std::uint8_t* pcm, std::size_t bytes) override {
        std::lock_guard lock(heard_.Mutex);
        auto& out = heard_.Outputs[index_];
        out.insert(out.end(), pcm, pcm + bytes);
        return bytes;
    }
    std::size_t QueuedBytes() const override {
        std::lock_guard lock(heard_.Mutex);
        return plays_ ? 0 : heard_.Outputs[index_].size();
    }
    std::uint64_t PlayedBytes() const override {
        std::lock_guard lock(heard_.Mutex);
        return plays_ ? heard_.Outputs[index_].size() : 0;
    }
    int Reset() override {
        std::lock_guard lock(heard_.Mutex);
        ++heard_.Resets;
        return 0;
    }
    int Pause() override { return 0; }

private:
    HeardSound& heard_;
    bool plays_;
    std::size_t index_ = 0;
};

// An opener for SongTestPlayer whose outputs record into `heard`.
inline auto RecordingOpener(HeardSound& heard, bool plays) {
    return [&heard, plays](std::size_t, std::unique_ptr<platform::AudioOutput>& output) {
        output = std::make_unique<RecordedOutput>(heard, plays);
        return 0;
    };
}

using orvanta::test::WaitUntil;

}  // namespace sonvira::test
