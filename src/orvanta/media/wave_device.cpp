/*
 * Moves audio between the sound card and the rest of the program. Captured buffers arrive on the
 * audio thread, where they are copied, amplified, encoded to A-law and passed to the owner's
 * callback under a lock that also guards replacing it. Playback goes the other way: PCM is either
 * written to the device at once or collected into batches, which are dropped when too much is
 * still unplayed. Both destructors first switch the flow off, then pause briefly, and only then
 * stop the device.
 */
#include "orvanta/media/wave_device.h"

#include <algorithm>
#include <cstring>

#include "orvanta/media/sound_input_settings.h"
#include "orvanta/runtime/reports.h"
#include "platform/clock.h"
#include "platform/system_log.h"
#include "platform/thread.h"

namespace orvanta {
namespace {

void DebugCode(const char* text, int code) { platform::WriteStandardErrorLine(text + std::to_string(code)); }

// `g` is at least 0; the product is limited before it becomes a whole number, so no
// stored volume, however large, can overflow it.
std::int16_t Amplified(std::int32_t x, float g) {
    // In 32 bits the magnitude of -32768 is 32768, which a 16-bit sample could not hold.
    const std::int32_t magnitude = x < 0 ? -x : x;
    const auto r = static_cast<std::int32_t>(std::min(static_cast<float>(magnitude) * g, 32768.0f));
    // The two signs have different limits: at gain 2, 20000 becomes 32767 and -20000 becomes
    // -32768. Fractions are cut towards zero on both sides.
    if (x > 0) return static_cast<std::int16_t>(r > 32767 ? 32767 : r);
    return static_cast<std::int16_t>(r > 32768 ? -32768 : -r);
}

}  // namespace

void ApplyMicrophoneGain(std::int16_t* samples, std::size_t count, float volume) {
    if (volume == 10.0f) return;
    // A negative (or not a number) volume is silence, not a gain that flips the sign.
    const float g = volume > 0.0f ? 0.1f * volume : 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t x = samples[i];
        if (x == 0) continue;
        // Quiet samples are left alone only when amplifying, which keeps background noise down. At
        // volume 20 a sample of 300 stays 300 while 301 becomes 602; below volume 10 quiet samples
        // are reduced like the rest.
        if (g >= 1.0f && x >= -300 && x <= 300) continue;
        samples[i] = Amplified(x, g);
    }
}

WaveDeviceReader::WaveDeviceReader() { Codec.Mode = G711Codec::ALaw; }

WaveDeviceReader::~WaveDeviceReader() {
    SetCapturing(false);
    // Takes DataLock, which ProcessBuffer holds during the callback. Once this returns, no
    // callback is running and none can start, so the owner may go away.
    SetOnData(nullptr);
    platform::SleepMs(100);
    if (Device) {
        LastResult = Device->Stop();
        if (LastResult != 0) {
            DebugCode("waveInReset Error:", LastResult);
            return;  // nothing more is released after a failed reset
        }
        Device.reset();
        platform::OutputDebugText("WIM_CLOSE");
    }
}

// The callback runs with DataLock held and must not call this method itself, as the mutex is not
// recursive.
void WaveDeviceReader::SetOnData(DataCallback callback) {
    std::lock_guard lock(DataLock);
    OnData = std::move(callback);
}

void WaveDeviceReader::Open() {
    DeviceName.clear();
    const auto names = platform::CaptureDeviceNames();
    // The default input, -1, has no entry of its own in the list, so it takes the name of the
    // first device. The name is the key for the stored microphone volume; an index past the end
    // leaves it empty.
    const std::size_t named = DeviceIndex < 0 ? 0 : static_cast<std::size_t>(DeviceIndex);
    if (named < names.size()) DeviceName = names[named];

    // 20 ms at 8000 samples a second gives 160 frames per buffer.
    const std::int32_t frames = BufferMs * SampleRate / 1000;
    LastResult = platform::OpenAudioInput(
        DeviceIndex, SampleRate, frames,
        [this](const std::int16_t* samples, std::size_t count) { ProcessBuffer(samples, count); }, Device);
    if (LastResult != 0) {
        DebugCode("waveInOpen Error:", LastResult);
        return;
    }
    platform::OutputDebugText("WIM_OPEN");
    LastResult = Device->Start();
    if (LastResult != 0) DebugCode("waveInStart Error:", LastResult);
}

void WaveDeviceReader::ProcessBuffer(const std::int16_t* samples, std::size_t count) {
    // Counted before the checks, so the counter moves whenever the device delivers, even with
    // capturing off.
    BuffersDone.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(DataLock);
    if (!OnData || !Capturing.load(std::memory_order_acquire)) return;
    // Both Recorded and OutBuffer have 240 places and A-law takes one byte per sample, so this one
    // limit covers both. Samples beyond it are dropped.
    const std::size_t used = std::min<std::size_t>(count, MaxBufferSamples);
    std::memcpy(Recorded, samples, used * sizeof(std::int16_t));
    // Asked anew for each buffer, so a changed setting is heard from the next buffer on.
    const std::int32_t volume = Settings != nullptr ? Settings->GetMicrophoneVolume(DeviceName) : 10;
    Volume.store(static_cast<float>(volume), std::memory_order_relaxed);
    ApplyMicrophoneGain(Recorded, used, static_cast<float>(volume));
    // Holds the room available going in and the encoded length coming out, so it must be set
    // before each call. A usual buffer of 160 samples, 320 bytes, gives 160.
    OutLen = OutBufferSize;
    if (Codec.Encode(Recorded, static_cast<std::int32_t>(used * 2), OutBuffer, &OutLen) == G711Codec::Ok) {
        OnData(OutBuffer, OutLen);
    }
}

WaveDeviceWriter::WaveDeviceWriter(ReportErrorThread* errorReport, std::unique_ptr<platform::AudioOutput> device)
    : Device(std::move(device)), ErrorReport(errorReport) {
    // A device handed in is used as it is, and none is opened.
    if (Device) return;
    LastResult = platform::OpenAudioOutput(8000, PlayBufferSize, Device);
    if (LastResult != 0) {
        ReportError(ErrorReport, "WaveDeviceWriter::WaveDeviceWriter", __LINE__,
                    "waveOutOpen Error:" + std::to_string(LastResult));
    }
}

WaveDeviceWriter::~WaveDeviceWriter() {
    SetActive(false);
    platform::SleepMs(50);
    Stop();
}

void WaveDeviceWriter::Trace(const std::string& text) const {
    if (TraceOn) platform::OutputDebugText(text);
}

std::int32_t WaveDeviceWriter::GetPendingBytes() const {
    std::lock_guard lock(PendingLock);
    return PendingBytes;
}

void WaveDeviceWriter::WriteToDevice(const std::uint8_t* data, std::size_t length, bool monitor) {
    // At 16000 bytes a second the limit of 8000 is half a second of sound. The new batch is
    // dropped, not the older audio; speaker clips skip this check.
    if (monitor && Device->QueuedBytes() > MaxMonitorBacklog) {
        DroppedBatches.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const std::size_t taken = Device->Write(data, length);
    if (taken < length) {
        Trace("AddQueue waveOutWrite Error:" + std::to_string(length - taken));
    } else {
        Trace("AddQueue waveOutWrite Ticket:" + std::to_string(platform::DefaultClock().TickCountMs()));
    }
}

void WaveDeviceWriter::AddQueue(const std::uint8_t* data, std::int32_t length, bool flushNow) {
    if (length <= 0 || data == nullptr || !Device || !GetActive()) return;
    if (flushNow) {
        // A clip goes past the batch area and its lock, so monitor bytes already collected stay
        // there and play later. Anything beyond 180 seconds is cut off.
        WriteToDevice(data, std::min<std::size_t>(static_cast<std::size_t>(length), PlayBufferSize), false);
        return;
    }
    // Collected in the fixed batch area piece by piece, so no call can overrun it.
    std::lock_guard lock(PendingLock);
    std::size_t done = 0;
    const auto total = static_cast<std::size_t>(length);
    while (done < total) {
        // Never zero: at most 2400 bytes remain between rounds, so at least 13600 are free. From
        // empty, 20000 bytes go as 16000 and then 4000.
        const std::size_t take = std::min(total - done, PendingSize - static_cast<std::size_t>(PendingBytes));
        std::memcpy(Pending + PendingBytes, data + done, take);
        PendingBytes += static_cast<std::int32_t>(take);
        done += take;
        // With pieces of 320 bytes, seven make 2240 and wait, and the eighth brings 2560 and sends
        // the batch.
        if (PendingBytes > BatchThreshold) {
            if (GetActive()) WriteToDevice(Pending, static_cast<std::size_t>(PendingBytes), true);
            // Emptied even if the batch was dropped or the writer was switched off meanwhile, so
            // old sound does not play later.
            PendingBytes = 0;
        }
    }
}

void WaveDeviceWriter::ResetPending() {
    std::lock_guard lock(PendingLock);
    PendingBytes = 0;
}

// Reset is tried even when the pause fails, and its result is the one LastResult keeps. Bytes
// still being collected are not touched; ResetPending drops those.
void WaveDeviceWriter::Stop() {
    if (!Device) return;
    LastResult = Device->Pause();
    if (LastResult != 0) Trace("waveOutPause Error:" + std::to_string(LastResult));
    LastResult = Device->Reset();
    if (LastResult != 0) Trace("waveOutReset Error:" + std::to_string(LastResult));
}

}  // namespace orvanta
