#include "platform/audio_device.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/system_log.h"

namespace platform {
namespace {

// PortAudio is initialised on first use and kept: initialising it probes every device of
// the machine (about a second, more on a busy one), which a microphone opened for a live
// broadcast cannot wait for. A rescan initialises it again while no stream is open, so a
// device plugged in since is found. Its set-up calls are not thread-safe: they all run
// under this lock.
std::mutex g_paLock;
bool g_paUp = false;
int g_openStreams = 0;

// ALSA prints a line for every card and plugin it probes and cannot open (on a machine
// without a sound card, dozens); the results reach the caller as PortAudio's codes.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// PortAudio starts its JACK host API at every initialisation, and libjack prints its
// failed connection (five lines each time) when no JACK server runs, as on most machines.
// Its messages go to the debugger output instead, seen only when that is switched on.
// libjack comes with PortAudio's own dependencies, so its setters are looked up among
// the loaded libraries (none when PortAudio was built without JACK).
void JackMessage(const char* text) { OutputDebugText(std::string("JACK: ") + (text != nullptr ? text : "")); }
void RouteJackMessages() {
    using Setter = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto* set = reinterpret_cast<Setter>(::dlsym(RTLD_DEFAULT, name))) set(&JackMessage);
    }
}

std::once_flag g_quietAlsa;
void MakeAlsaQuiet() {
    std::call_once(g_quietAlsa, [] {
        snd_lib_error_set_handler(&QuietAlsa);
        RouteJackMessages();
    });
}

// Under g_paLock. A failure is not kept: the next use tries again.
int EnsurePortAudio() {
    if (g_paUp) return paNoError;
    MakeAlsaQuiet();
    const int error = Pa_Initialize();
    g_paUp = error == paNoError;
    return error;
}

// Ends PortAudio at exit when no stream is left open (a stream's callback thread may
// still run in a process that ends without closing it).
struct PortAudioAtExit {
    ~PortAudioAtExit() {
        std::lock_guard lock(g_paLock);
        if (g_paUp && g_openStreams == 0) Pa_Terminate();
        g_paUp = false;
    }
} g_paAtExit;

// PortAudio device index of capture position `index`; -1 gives the default input.
PaDeviceIndex CaptureDeviceAt(int index) {
    if (index < 0) return Pa_GetDefaultInputDevice();
    const int count = Pa_GetDeviceCount();
    int position = 0;
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info == nullptr || info->maxInputChannels < 1) continue;
        if (position++ == index) return i;
    }
    return paNoDevice;
}

// One mono 16-bit stream: opened, started and stopped under the set-up lock, aborted
// and closed on destruction; PortAudio is not initialised again while it is open.
class PaStreamHolder {
public:
    PaStreamHolder() = default;
    ~PaStreamHolder() {
        std::lock_guard lock(g_paLock);
        if (stream_ != nullptr) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
            --g_openStreams;
        }
    }
    PaStreamHolder(const PaStreamHolder&) = delete;
    PaStreamHolder& operator=(const PaStreamHolder&) = delete;

    // `pick` chooses the device once PortAudio is initialised.
    template <typename Pick>
    int Open(bool input, Pick pick, int sampleRate, unsigned long frames, PaStreamCallback* callback, void* user) {
        std::lock_guard lock(g_paLock);
        const int error = EnsurePortAudio();
        if (error != paNoError) return error;
        const PaDeviceIndex device = pick();
        if (device == paNoDevice) return paInvalidDevice;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        PaStreamParameters params{};
        params.device = device;
        params.channelCount = 1;
        params.sampleFormat = paInt16;
        params.suggestedLatency =
            info == nullptr ? 0.05 : (input ? info->defaultLowInputLatency : info->defaultLowOutputLatency);
        const int rc = Pa_OpenStream(&stream_, input ? &params : nullptr, input ? nullptr : &params, sampleRate,
                                     frames, paClipOff, callback, user);
        if (rc == paNoError) ++g_openStreams;
        return rc;
    }
    int Start() {
        std::lock_guard lock(g_paLock);
        return stream_ != nullptr ? Pa_StartStream(stream_) : paBadStreamPtr;
    }
    int Stop() {
        std::lock_guard lock(g_paLock);
        if (stream_ == nullptr) return paBadStreamPtr;
        return Pa_IsStreamStopped(stream_) == 1 ? paNoError : Pa_StopStream(stream_);
    }

private:
    PaStream* stream_ = nullptr;
};

class PaInput final : public AudioInput {
public:
    explicit PaInput(Callback callback) : callback_(std::move(callback)) {}

    int Open(int index, int sampleRate, int framesPerBuffer) {
        return stream_.Open(
            true, [index] { return CaptureDeviceAt(index); }, sampleRate, static_cast<unsigned long>(framesPerBuffer),
            &PaInput::OnAudio, this);
    }
    int Start() override { return stream_.Start(); }
    int Stop() override { return stream_.Stop(); }

private:
    static int OnAudio(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags, void* self) {
        auto* me = static_cast<PaInput*>(self);
        if (input != nullptr && me->callback_) me->callback_(static_cast<const std::int16_t*>(input), frames);
        return paContinue;
    }

    Callback callback_;
    PaStreamHolder stream_;  // last member: closed before the callback goes
};

class PaOutput final : public AudioOutput {
public:
    explicit PaOutput(std::size_t capacity) : ring_(capacity & ~std::size_t{1}) {}

    int Open(int sampleRate) {
        int rc = stream_.Open(
            false, [] { return Pa_GetDefaultOutputDevice(); }, sampleRate, paFramesPerBufferUnspecified,
            &PaOutput::OnAudio, this);
        if (rc == paNoError) rc = stream_.Start();
        return rc;
    }

    std::size_t Write(const std::uint8_t* pcm, std::size_t bytes) override {
        bytes &= ~std::size_t{1};
        std::lock_guard lock(mutex_);
        const std::size_t take = std::min(bytes, ring_.size() - queued_);
        std::size_t tail = (head_ + queued_) % ring_.size();
        std::size_t done = 0;
        while (done < take) {
            const std::size_t chunk = std::min(take - done, ring_.size() - tail);
            std::memcpy(ring_.data() + tail, pcm + done, chunk);
            done += chunk;
            tail = (tail + chunk) % ring_.size();
        }
        queued_ += take;
        return take;
    }
    std::size_t QueuedBytes() const override {
        std::lock_guard lock(mutex_);
        return queued_;
    }
    std::uint64_t PlayedBytes() const override { return played_.load(std::memory_order_relaxed); }
    int Reset() override {
        std::lock_guard lock(mutex_);
        head_ = 0;
        queued_ = 0;
        return paNoError;
    }
    int Pause() override { return stream_.Stop(); }

private:
    static int OnAudio(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags, void* self) {
        auto* me = static_cast<PaOutput*>(self);
        auto* out = static_cast<std::uint8_t*>(output);
        const std::size_t want = frames * 2;
        std::size_t done = 0;
        {
            std::lock_guard lock(me->mutex_);
            const std::size_t take = std::min(want, me->queued_);
            while (done < take) {
                const std::size_t chunk = std::min(take - done, me->ring_.size() - me->head_);
                std::memcpy(out + done, me->ring_.data() + me->head_, chunk);
                done += chunk;
                me->head_ = (me->head_ + chunk) % me->ring_.size();
            }
            me->queued_ -= take;
        }
        if (done < want) std::memset(out + done, 0, want - done);
        me->played_.fetch_add(done, std::memory_order_relaxed);
        return paContinue;
    }

    mutable std::mutex mutex_;
    std::vector<std::uint8_t> ring_;
    std::size_t head_ = 0;
    std::size_t queued_ = 0;
    std::atomic<std::uint64_t> played_{0};
    PaStreamHolder stream_;  // last member: closed before the queue goes
};

}  // namespace

std::string AudioErrorText(int code) { return Pa_GetErrorText(code); }

bool ProbeCaptureDevice(int sampleRate) {
    // Apart from the sound library's lock: the probe may run while a device list is made.
    MakeAlsaQuiet();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, 0) != 0) return false;
    const bool ok = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                       static_cast<unsigned int>(sampleRate), 1, 100000) == 0;
    snd_pcm_close(pcm);
    return ok;
}

std::vector<std::string> CaptureDeviceNames() {
    std::vector<std::string> names;
    std::lock_guard lock(g_paLock);
    if (EnsurePortAudio() != paNoError) return names;
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info != nullptr && info->maxInputChannels > 0) names.emplace_back(info->name != nullptr ? info->name : "");
    }
    return names;
}

void RescanAudioDevices() {
    std::lock_guard lock(g_paLock);
    if (g_paUp && g_openStreams == 0) {
        Pa_Terminate();
        g_paUp = false;
    }
    EnsurePortAudio();
}

int OpenAudioInput(int index, int sampleRate, int framesPerBuffer, AudioInput::Callback callback,
                   std::unique_ptr<AudioInput>& input) {
    auto opened = std::make_unique<PaInput>(std::move(callback));
    const int rc = opened->Open(index, sampleRate, framesPerBuffer);
    if (rc != paNoError) return rc;
    input = std::move(opened);
    return paNoError;
}

int OpenAudioOutput(int sampleRate, std::size_t capacityBytes, std::unique_ptr<AudioOutput>& output) {
    if (capacityBytes < 2) return paInsufficientMemory;
    auto opened = std::make_unique<PaOutput>(capacityBytes);
    const int rc = opened->Open(sampleRate);
    if (rc != paNoError) return rc;
    output = std::move(opened);
    return paNoError;
}

}  // namespace platform
