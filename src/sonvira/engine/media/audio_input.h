// AudioInputSlots: the 16 audio-input slots. Capture device names are listed once at
// start-up (at most 15); the scheduler opens and closes a slot's device while a live
// list uses it; the capture side appends each 20 ms buffer to the slot's ring, and the
// RTP send thread takes one 20 ms frame per slot and tick.
//
// Threads: Setup and WaveinOpen/WaveinClose on the scheduler (Setup at start-up);
// OnData on the capture thread of the sound library; ReadFrame and FramesConsumed on the
// RTP send thread. The ring of each slot has its own lock, which only the capture side
// and the send thread take.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_device.h"
#include "sonvira/engine/base/types.h"
#include "sonvira/engine/media/rtp_mix.h"

namespace sonvira {

inline constexpr int kAudioInputSlots = 16;
inline constexpr int kRingBytes = 1280;

// The sound library as the slots use it (a fake in tests).
struct CaptureBackend {
    std::function<std::vector<std::string>()> DeviceNames;
    // Opens capture device `index` for 8 kHz mono 16-bit in 160-sample buffers.
    std::function<int(int index, platform::AudioInput::Callback callback, std::unique_ptr<platform::AudioInput>& input)>
        Open;
    std::function<std::string(int code)> ErrorText;
};
// PortAudio through the platform layer.
CaptureBackend SystemCaptureBackend();

struct AudioInputSlot {
    int Index = 0;
    // Ring and frame: under RingLock.
    std::mutex RingLock;
    std::uint32_t ReadPos = 0;
    std::uint32_t WritePos = 0;
    std::array<std::uint8_t, kRingBytes> Ring{};
    // The send thread's frame of the current tick.
    int FrameBytes = 0;
    std::array<std::uint8_t, kFrameBytes> FrameBuffer{};
    // Scheduler-owned.
    bool Present = false;
    WideString DeviceName;
    int DeviceId = -1;
    int UserCount = 0;
    std::unique_ptr<platform::AudioInput> Device;
    std::atomic<bool> Started{false};
    std::atomic<bool> Failed{false};
    std::atomic<bool> HasDevice{false};
    std::atomic<std::uint32_t> CapturedBuffers{0};
};

class AudioInputSlots {
public:
    explicit AudioInputSlots(CaptureBackend backend, std::function<void(const std::string&)> debug = {});
    ~AudioInputSlots();
    AudioInputSlots(const AudioInputSlots&) = delete;
    AudioInputSlots& operator=(const AudioInputSlots&) = delete;

    // Lists the capture devices and names the first slots after them; returns the
    // platform's device count.
    int Setup();
    const std::vector<WideString>& DeviceNames() const { return names_; }

    AudioInputSlot& Slot(int i) { return slots_[static_cast<std::size_t>(i)]; }
    // The number of named slots counted from slot 0.
    int DeviceCount() const;
    // The first slot with exactly that device name, or -1.
    int FindSlot(WideView name) const;

    // 0, or the library's error code; 6 when no device matches the slot's name.
    int WaveinOpen(int slot);
    // Starts the capture of an open slot: 0 or the library's error code.
    int WaveinStart(int slot);
    void WaveinClose(int slot);
    void CloseAll();

    // A full 160-sample buffer captured on slot `slot`.
    void OnData(int slot, const std::int16_t* samples, std::size_t count);
    // One frame when more than one frame waits in the ring: the bytes taken (320 or 0).
    int ReadFrame(int slot, std::uint8_t* frame);
    // Every slot hands over its frame for this tick; what it handed over is in
    // FrameBuffer with FrameBytes.
    void TakeFrames();
    void FramesConsumed();

private:
    int FindDevice(int slot);
    void Debug(const std::string& text) const;

    CaptureBackend backend_;
    std::function<void(const std::string&)> debug_;
    std::vector<WideString> names_;
    std::vector<std::string> platformNames_;
    std::array<AudioInputSlot, kAudioInputSlots> slots_;
};

}  // namespace sonvira
