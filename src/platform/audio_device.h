// Sound devices: capture and playback of 16-bit mono PCM at a fixed rate, and the names
// of the capture devices. Built on PortAudio; on a machine without a sound card the same
// code opens whatever ALSA's default device is (in the tests a PulseAudio null device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Result codes: 0 success, otherwise the audio library's (negative) error code.
std::string AudioErrorText(int code);

// Names of the capture devices; a capture index is a position in this list. The list is
// the one found when the sound library was first used or last rescanned.
std::vector<std::string> CaptureDeviceNames();

// Looks for the machine's devices again (a device plugged in since), unless a stream is
// open; slow (the sound library probes every device).
void RescanAudioDevices();

// Opens the default capture device for mono 16-bit samples at `sampleRate` and closes it
// at once: whether a sound input is there. Opens that one device only (the sound
// library's enumeration opens every device of the machine).
bool ProbeCaptureDevice(int sampleRate);

// An open capture stream. The callback gets each filled buffer on the audio thread.
class AudioInput {
public:
    using Callback = std::function<void(const std::int16_t* samples, std::size_t count)>;
    virtual ~AudioInput() = default;
    virtual int Start() = 0;
    // Stops the stream; when it returns the callback no longer runs.
    virtual int Stop() = 0;
};

// Opens capture device `index` of CaptureDeviceNames (-1: the default input) for mono
// 16-bit samples at `sampleRate`, `framesPerBuffer` samples per callback.
int OpenAudioInput(int index, int sampleRate, int framesPerBuffer, AudioInput::Callback callback,
                   std::unique_ptr<AudioInput>& input);

// An open playback stream fed from a bounded queue: Write never waits for the device.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Appends whole samples; returns the bytes taken (fewer when the queue is full).
    virtual std::size_t Write(const std::uint8_t* pcm, std::size_t bytes) = 0;
    // Bytes written and not yet handed to the device.
    virtual std::size_t QueuedBytes() const = 0;
    // Bytes the device has taken from the queue so far.
    virtual std::uint64_t PlayedBytes() const = 0;
    // Drops what is queued; the stream keeps running and plays silence.
    virtual int Reset() = 0;
    // Stops the stream; Write still queues.
    virtual int Pause() = 0;
};

// Opens the default output device for mono 16-bit samples at `sampleRate` with a queue
// of `capacityBytes`.
int OpenAudioOutput(int sampleRate, std::size_t capacityBytes, std::unique_ptr<AudioOutput>& output);

}  // namespace platform
