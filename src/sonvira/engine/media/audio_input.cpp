/*
 * Carries captured audio to the send thread through one ring per slot. Setup names the slots after
 * the platform's devices, WaveinOpen finds the device behind a slot's name and binds its callback
 * to OnData, and WaveinStart lets the buffers through. OnData writes whole 20 ms buffers into the
 * ring under RingLock; once per tick TakeFrames moves at most one of them into FrameBuffer, where
 * it stays readable until FramesConsumed.
 */
#include "sonvira/engine/media/audio_input.h"

#include <algorithm>
#include <cstring>

#include "sonvira/engine/base/text.h"

namespace sonvira {
namespace {

// One less than the number of slots, so Setup leaves at least the last slot unnamed.
constexpr int kMaxNamedDevices = 15;
// The platform cuts a device's capability name here.
constexpr std::size_t kCapabilityNameLength = 31;

}  // namespace

CaptureBackend SystemCaptureBackend() {
    CaptureBackend backend;
    backend.DeviceNames = [] { return platform::CaptureDeviceNames(); };
    backend.Open = [](int index, platform::AudioInput::Callback callback, std::unique_ptr<platform::AudioInput>& input) {
        return platform::OpenAudioInput(index, 8000, kFrameSamples, std::move(callback), input);
    };
    backend.ErrorText = [](int code) { return platform::AudioErrorText(code); };
    return backend;
}

AudioInputSlots::AudioInputSlots(CaptureBackend backend, std::function<void(const std::string&)> debug)
    : backend_(std::move(backend)), debug_(std::move(debug)) {
    for (int i = 0; i < kAudioInputSlots; ++i) slots_[static_cast<std::size_t>(i)].Index = i;
}

// Devices are released while the slots and debug_ still exist, since the callbacks and the closing
// messages use them.
AudioInputSlots::~AudioInputSlots() { CloseAll(); }

void AudioInputSlots::Debug(const std::string& text) const {
    if (debug_) debug_(text);
}

int AudioInputSlots::Setup() {
    platformNames_ = backend_.DeviceNames ? backend_.DeviceNames() : std::vector<std::string>{};
    names_.clear();
    // The limit applies before duplicates are dropped: of 20 devices the first 15 are looked at,
    // and two repeats among them leave 13 names. The return value is still 20, and all 20 stay in
    // platformNames_ for FindDevice.
    const int count = std::min(static_cast<int>(platformNames_.size()), kMaxNamedDevices);
    for (int i = 0; i < count; ++i) {
        const WideString name = utf8_to_wide(platformNames_[static_cast<std::size_t>(i)]);
        if (std::find(names_.begin(), names_.end(), name) != names_.end()) continue;
        names_.push_back(name);
        Debug("add_device: " + platformNames_[static_cast<std::size_t>(i)] + "\n");
    }
    const std::size_t named = std::min<std::size_t>(names_.size(), kAudioInputSlots);
    for (std::size_t i = 0; i < named; ++i) {
        slots_[i].DeviceName = names_[i];
        slots_[i].Present = true;
    }
    return static_cast<int>(platformNames_.size());
}

int AudioInputSlots::DeviceCount() const {
    int count = 0;
    while (count < kAudioInputSlots && !slots_[static_cast<std::size_t>(count)].DeviceName.empty()) ++count;
    return count;
}

int AudioInputSlots::FindSlot(WideView name) const {
    for (int i = 0; i < kAudioInputSlots; ++i) {
        if (slots_[static_cast<std::size_t>(i)].DeviceName == name) return i;
    }
    return -1;
}

int AudioInputSlots::FindDevice(int slot) {
    AudioInputSlot& s = Slot(slot);
    s.DeviceId = -1;
    for (std::size_t id = 0; id < platformNames_.size(); ++id) {
        // The capability name is the friendly name cut short: a prefix of the slot's name.
        const WideString capability = utf8_to_wide(platformNames_[id]).substr(0, kCapabilityNameLength);
        // An empty name would be a prefix of every slot's name. Where two devices share their
        // first 31 characters, the lower id wins.
        if (capability.empty() || s.DeviceName.compare(0, capability.size(), capability) != 0) continue;
        s.DeviceId = static_cast<int>(id);
        return 0;
    }
    return 6;
}

int AudioInputSlots::WaveinOpen(int slot) {
    AudioInputSlot& s = Slot(slot);
    const int found = FindDevice(slot);
    if (found != 0) {
        Debug("no capture device matches the slot's name\n");
        return found;
    }
    if (!backend_.Open) return 6;
    const int result = backend_.Open(
        s.DeviceId, [this, slot](const std::int16_t* samples, std::size_t count) { OnData(slot, samples, count); }, s.Device);
    if (result != 0) {
        Debug((backend_.ErrorText ? backend_.ErrorText(result) : std::to_string(result)) + "\n");
        s.Device.reset();
        return result;
    }
    // From here on TakeFrames reads the slot's ring, but OnData drops what arrives until
    // WaveinStart sets Started.
    s.HasDevice = true;
    return 0;
}

int AudioInputSlots::WaveinStart(int slot) {
    AudioInputSlot& s = Slot(slot);
    if (!s.Device) return 6;
    // Set before Start(), so that OnData does not drop buffers that arrive before the call
    // returns.
    s.Started = true;
    const int result = s.Device->Start();
    if (result != 0) Debug((backend_.ErrorText ? backend_.ErrorText(result) : std::to_string(result)) + "\n");
    return result;
}

void AudioInputSlots::WaveinClose(int slot) {
    AudioInputSlot& s = Slot(slot);
    if (s.DeviceName.empty() || !s.Device) return;
    // Cleared before Stop(), so buffers delivered while the device winds down are dropped. Failed
    // is reset only after the device is released, because an incomplete buffer during the stop
    // could set it again.
    s.Started = false;
    const int result = s.Device->Stop();
    if (result != 0) Debug((backend_.ErrorText ? backend_.ErrorText(result) : std::to_string(result)) + "\n");
    s.Device.reset();
    s.Failed = false;
    s.HasDevice = false;
}

void AudioInputSlots::CloseAll() {
    for (int i = 0; i < kAudioInputSlots; ++i) {
        if (!Slot(i).DeviceName.empty()) WaveinClose(i);
    }
}

void AudioInputSlots::OnData(int slot, const std::int16_t* samples, std::size_t count) {
    if (slot < 0 || slot >= kAudioInputSlots) return;
    AudioInputSlot& s = Slot(slot);
    // A short buffer marks the slot failed until it is closed, as a buffer the device
    // gave back incomplete.
    if (s.Failed.load() || count != static_cast<std::size_t>(kFrameSamples)) {
        s.Failed = true;
        return;
    }
    if (!s.Started.load()) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
    {
        std::lock_guard lock(s.RingLock);
        // The writer does not look at the reader: a reader that falls behind loses the
        // oldest samples.
        for (int i = 0; i < kFrameBytes; ++i) {
            s.Ring[s.WritePos] = bytes[i];
            s.WritePos = (s.WritePos + 1) % kRingBytes;
        }
    }
    s.CapturedBuffers.fetch_add(1, std::memory_order_relaxed);
}

int AudioInputSlots::ReadFrame(int slot, std::uint8_t* frame) {
    AudioInputSlot& s = Slot(slot);
    std::lock_guard lock(s.RingLock);
    // Adding the ring size keeps the unsigned difference from wrapping: WritePos 320 and ReadPos
    // 960 give 1600 - 960 = 640 bytes waiting. A single waiting frame stays in the ring as a
    // reserve, so reading starts once a second one is there.
    const std::uint32_t waiting = (s.WritePos + kRingBytes - s.ReadPos) % kRingBytes;
    if (waiting <= static_cast<std::uint32_t>(kFrameBytes)) return 0;
    for (int i = 0; i < kFrameBytes; ++i) {
        frame[i] = s.Ring[s.ReadPos];
        s.ReadPos = (s.ReadPos + 1) % kRingBytes;
    }
    return kFrameBytes;
}

void AudioInputSlots::TakeFrames() {
    for (int i = 0; i < kAudioInputSlots; ++i) {
        AudioInputSlot& s = Slot(i);
        if (!s.HasDevice.load(std::memory_order_acquire)) {
            s.FrameBytes = 0;
            continue;
        }
        s.FrameBytes = ReadFrame(i, s.FrameBuffer.data());
    }
}

void AudioInputSlots::FramesConsumed() {
    // Runs after the lists have made their frames: until then several lists can read the same
    // slot's frame in one tick.
    for (AudioInputSlot& s : slots_) s.FrameBytes = std::max(0, s.FrameBytes - kFrameBytes);
}

}  // namespace sonvira
