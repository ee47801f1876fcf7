// WaveDeviceReader: sound-card capture at 8 kHz mono 16-bit in 20 ms buffers, with the
// operator's microphone gain, encoded to A-law and handed to the owner (a seat sends it
// to its stations). WaveDeviceWriter: 16-bit PCM to the default sound output, for the
// seat's monitor (batched) and speaker clip (at once). Device errors go to the debugger
// output as text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "orvanta/media/g711.h"
#include "platform/audio_device.h"

namespace orvanta {

class ReportErrorThread;
class SoundInputSettings;

// The microphone gain on captured samples, in place. volume 0..20, 10 leaves them as
// they are; amplifying keeps samples within -300..300 unchanged.
void ApplyMicrophoneGain(std::int16_t* samples, std::size_t count, float volume);

class WaveDeviceReader {
public:
    // (the 160 A-law bytes of one 20 ms buffer, their length), on the audio thread.
    using DataCallback = std::function<void(const std::uint8_t* data, std::int32_t length)>;

    static constexpr std::int32_t SampleRate = 8000;
    static constexpr std::int32_t OutBufferSize = 240;
    static constexpr std::int32_t MaxBufferSamples = 240;

    WaveDeviceReader();
    virtual ~WaveDeviceReader();
    WaveDeviceReader(const WaveDeviceReader&) = delete;
    WaveDeviceReader& operator=(const WaveDeviceReader&) = delete;

    // Opens device DeviceIndex (-1: the default input) and starts capturing.
    void Open();

    void SetDeviceIndex(std::int32_t index) { DeviceIndex = index; }
    void SetOnData(DataCallback callback);
    void SetCapturing(bool value) { Capturing.store(value, std::memory_order_release); }
    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }
    // Where the microphone volume comes from; null: every device at 10.
    void SetSoundInputSettings(SoundInputSettings* settings) { Settings = settings; }

    std::string GetDeviceName() const { return DeviceName; }
    float GetVolume() const { return Volume.load(std::memory_order_relaxed); }
    std::uint32_t GetBuffersDone() const { return BuffersDone.load(std::memory_order_relaxed); }
    bool IsOpen() const { return Device != nullptr; }

    // The work on one filled buffer (gain, A-law, OnData); the audio thread calls it.
    void ProcessBuffer(const std::int16_t* samples, std::size_t count);

private:
    std::unique_ptr<platform::AudioInput> Device;
    std::atomic<std::uint32_t> BuffersDone{0};
    std::atomic<bool> Requeue{true};
    std::int32_t LastResult = 0;
    std::mutex DataLock;  // OnData is replaced while the audio thread may call it
    DataCallback OnData;
    G711Codec Codec;
    std::int32_t OutLen = 0;
    std::uint8_t OutBuffer[OutBufferSize]{};
    std::int16_t Recorded[MaxBufferSamples]{};
    std::int32_t BufferMs = 20;
    std::atomic<bool> Capturing{false};
    ReportErrorThread* ErrorReport = nullptr;
    SoundInputSettings* Settings = nullptr;
    std::string DeviceName;
    std::atomic<float> Volume{10.0f};
    std::int32_t DeviceIndex = -1;
};

class WaveDeviceWriter {
public:
    static constexpr std::size_t PlayBufferSize = 2880000;  // 180 s
    static constexpr std::size_t PendingSize = 16000;
    static constexpr std::int32_t BatchThreshold = 2400;    // 150 ms
    // A batch is dropped rather than queued behind more than this much unplayed monitor
    // audio, so the monitor never lags far behind and never holds up its caller.
    static constexpr std::size_t MaxMonitorBacklog = 8000;

    // Opens the default output; a device can be handed in instead (tests).
    explicit WaveDeviceWriter(ReportErrorThread* errorReport = nullptr,
                              std::unique_ptr<platform::AudioOutput> device = nullptr);
    virtual ~WaveDeviceWriter();
    WaveDeviceWriter(const WaveDeviceWriter&) = delete;
    WaveDeviceWriter& operator=(const WaveDeviceWriter&) = delete;

    // 16-bit PCM. flushNow: played at once after what is queued; else collected until
    // more than 2400 bytes are pending. Never waits for the device.
    void AddQueue(const std::uint8_t* data, std::int32_t length, bool flushNow);
    // Drops the collected, not yet written bytes.
    void ResetPending();
    // Pauses the device and drops what it has queued.
    void Stop();

    void SetActive(bool value) { Active.store(value, std::memory_order_release); }
    bool GetActive() const { return Active.load(std::memory_order_acquire); }
    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }
    void SetTraceOn(bool value) { TraceOn = value; }
    bool IsOpen() const { return Device != nullptr; }
    std::int32_t GetPendingBytes() const;
    // Batches dropped because the device was too far behind.
    std::uint32_t GetDroppedBatches() const { return DroppedBatches.load(std::memory_order_relaxed); }

private:
    void Trace(const std::string& text) const;
    void WriteToDevice(const std::uint8_t* data, std::size_t length, bool monitor);

    std::int32_t LastResult = 0;
    bool TraceOn = false;
    std::unique_ptr<platform::AudioOutput> Device;
    mutable std::mutex PendingLock;
    std::uint8_t Pending[PendingSize]{};
    std::int32_t PendingBytes = 0;
    std::atomic<bool> Active{true};
    ReportErrorThread* ErrorReport = nullptr;
    std::atomic<std::uint32_t> DroppedBatches{0};
};

}  // namespace orvanta
