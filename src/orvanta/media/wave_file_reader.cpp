#include "orvanta/media/wave_file_reader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "orvanta/media/riff_wave.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/zone_time.h"
#include "platform/system_log.h"

namespace orvanta {
namespace {

constexpr std::size_t kBlockBytes = 160;  // one 10 ms block of 16-bit PCM
constexpr std::size_t kReadBytes = kBlockBytes * 400;
// The loaded audio's length is a 32-bit count of A-law bytes.
constexpr std::uint64_t kMaxBlocks = INT32_MAX / (kBlockBytes / 2);

}  // namespace

WaveFileReader::WaveFileReader(const platform::Clock& clock)
    : clock_(clock),
      StartCounter(clock.MonotonicNs()),
      SystemPaced(dynamic_cast<const platform::SystemClock*>(&clock) != nullptr) {
    Codec.Mode = G711Codec::ALaw;
}

WaveFileReader::~WaveFileReader() {
    Terminate();
    Sleep.Wake();
    WaitFor();
    Playing = false;
}

std::int64_t WaveFileReader::GetElapsedTime() {
    const double exact = static_cast<double>(clock_.MonotonicNs() - StartCounter) / 1000.0;
    return std::llround(exact);
}

void WaveFileReader::Raise(std::atomic<std::int64_t>& value, std::int64_t candidate) {
    if (candidate > value.load(std::memory_order_relaxed)) value.store(candidate, std::memory_order_relaxed);
}

void WaveFileReader::ClearStatistics() {
    maxWatingTime = 0;
    maxWatingTime2 = 0;
    maxSendTime = 0;
    fullRunTime = 0;
}

void WaveFileReader::Rewind() { CurrentIndex.store(0, std::memory_order_release); }

void WaveFileReader::SetPacketLayout() {
    PacketSize.store((Ptime.load() / 10) * 80, std::memory_order_release);
    const std::int32_t total = TotalBytes.load();
    if (total != 0) PacketCount.store(static_cast<std::uint32_t>(total) / PacketSize.load(), std::memory_order_release);
}

void WaveFileReader::SetPtime(std::uint32_t ms) {
    const std::uint32_t least = PlainPacing ? 10 : 15;
    Ptime.store(std::max(ms, least), std::memory_order_release);
}

void WaveFileReader::PrepaidPayload() {
    try {
        std::lock_guard lock(Lock);
        TotalBytes = 0;
        Buffer.reset();
        CurrentIndex = 0;
        RiffWaveFile file;
        if (file.Open(FileName) && file.DataBytes() >= kBlockBytes) {
            const std::uint64_t blocks = std::min<std::uint64_t>(file.DataBytes() / kBlockBytes, kMaxBlocks);
            const std::size_t pcmBytes = static_cast<std::size_t>(blocks * kBlockBytes);
            auto encoded = std::make_unique<std::uint8_t[]>(pcmBytes / 2);
            std::vector<std::int16_t> pcm(kReadBytes / 2);
            std::size_t done = 0;
            bool ok = true;
            while (ok && done < pcmBytes) {
                const std::size_t want = std::min(kReadBytes, pcmBytes - done);
                const std::size_t got = file.ReadData(reinterpret_cast<std::uint8_t*>(pcm.data()), want);
                std::int32_t outLength = static_cast<std::int32_t>(want / 2);
                ok = got == want && Codec.Encode(pcm.data(), static_cast<std::int32_t>(want), encoded.get() + done / 2,
                                                 &outLength) == G711Codec::Ok;
                done += want;
            }
            if (ok) {
                Buffer = std::move(encoded);
                TotalBytes = static_cast<std::int32_t>(pcmBytes / 2);
            }
        }
        SetPacketLayout();
    } catch (const std::exception& e) {
        TotalBytes = 0;
        Buffer.reset();
        ReportError(ErrorReport, "WaveFileReader::PrepaidPayload", __LINE__, e.what());
    }
}

void WaveFileReader::PrepaidPayloadBuffer(const std::uint8_t* data, std::int32_t length) {
    try {
        std::lock_guard lock(Lock);
        TotalBytes = 0;
        Buffer.reset();
        CurrentIndex = 0;
        if (length > 0 && data != nullptr) {
            Buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length));
            std::copy(data, data + length, Buffer.get());
            TotalBytes = length;
        }
        SetPacketLayout();
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "WaveFileReader::PrepaidPayload", __LINE__, e.what());
    }
}

void WaveFileReader::FreeResource() {
    try {
        std::lock_guard lock(Lock);
        TotalBytes = 0;
        Buffer.reset();
        PacketSize = 0;
        PacketCount = 0;
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "WaveFileReader::FreeResource", __LINE__, e.what());
    }
}

void WaveFileReader::Play() {
    if (CurrentIndex.load() == PacketCount.load()) {
        Playing = false;
        if (OnPlayDone) OnPlayDone();
        return;
    }
    platform::SleepMs(100);
    ClearStatistics();
    Sleep.Clear();
    {
        std::lock_guard lock(Lock);
        Rewind();
        SentSincePlay = 0;
    }
    Playing = true;
    // The player thread sleeps while nothing plays: packet 0 goes at once.
    Sleep.Wake();
}

void WaveFileReader::Stop() {
    // A packet under way finishes within the wait; a player that was not playing has
    // none (a seat's cut stops both players, mostly idle ones).
    if (Playing.exchange(false)) platform::SleepMs(100);
    std::lock_guard lock(Lock);
    Rewind();
}

void WaveFileReader::Serve(std::int64_t t0) {
    const std::int64_t t1 = GetElapsedTime();
    const std::int64_t tStart = GetElapsedTime();
    if (Playing) Raise(maxWatingTime, t1 - t0);
    const std::int64_t t2 = GetElapsedTime();
    if (Playing) Raise(maxWatingTime2, t2 - t0);

    bool done = false;
    {
        std::lock_guard lock(Lock);
        const std::uint32_t index = CurrentIndex.load();
        const std::uint32_t count = PacketCount.load();
        if (Playing && index < count) {
            if (TotalBytes.load() == 0 || !Buffer) {
                done = true;
            } else if (SentSincePlay == 0 || GetElapsedTime() >= Deadline) {
                // The pacing steps count the packets since Play, not the position in the
                // audio, so a loop goes on on the same grid instead of starting each pass
                // early.
                const std::uint32_t sent = SentSincePlay;
                const std::int64_t p = static_cast<std::int64_t>(Ptime.load()) * 1000;
                if (!PlainPacing) {
                    if (sent == 0) {
                        Deadline = GetElapsedTime() + p - 2;
                        ClearStatistics();
                    } else if (sent == 10) {
                        // Packet 11 leaves early; the step is unsigned, so a packet time
                        // under 15 ms counts as 15 here.
                        Deadline += static_cast<std::uint32_t>((std::max<std::uint32_t>(Ptime.load(), 15) - 15) * 1000);
                    } else if (sent < 1500) {
                        Deadline += p - 2;
                    } else {
                        Deadline += p;
                    }
                } else if (sent == 0) {
                    Deadline = GetElapsedTime() + p;
                    ClearStatistics();
                } else {
                    Deadline += p;
                }
                const std::uint32_t size = PacketSize.load();
                const std::int64_t s0 = GetElapsedTime();
                // The audio may be shorter than the packets counted from an earlier load.
                if (OnPayload && static_cast<std::uint64_t>(index + 1) * size <= static_cast<std::uint64_t>(TotalBytes)) {
                    OnPayload(Buffer.get() + static_cast<std::size_t>(index) * size, static_cast<std::int32_t>(size));
                }
                Raise(maxSendTime, GetElapsedTime() - s0);
                if (SentSincePlay < UINT32_MAX) ++SentSincePlay;
                CurrentIndex = index + 1;
                if (index + 1 == count) {
                    if (Loop) {
                        CurrentIndex = 0;
                    } else {
                        done = true;
                    }
                }
            }
        }
    }
    if (done) {
        // Outside the lock: the owner's handler may start the next file at once.
        Playing = false;
        if (OnPlayDone) OnPlayDone();
    }
    if (Playing) Raise(fullRunTime, GetElapsedTime() - tStart);
}

std::int64_t WaveFileReader::NextLookNs() {
    // Nothing to pace while nothing plays: sleep until Play (or the end) wakes it.
    if (!Playing) return -1;
    const std::int64_t now = platform::SystemClock().MonotonicNs();
    const std::int64_t bounded = now + std::int64_t{WaitTimeout} * 1000000;
    if (!SystemPaced) return bounded;
    std::lock_guard lock(Lock);
    const std::uint32_t sent = std::exchange(SentAtLastLook, SentSincePlay);
    // Packet 0 goes at the wake-up of Play; every later one at its deadline, which lies
    // on the microsecond grid of GetElapsedTime.
    if (SentSincePlay == 0) return bounded;
    const std::int64_t due = StartCounter + Deadline * 1000;
    // A packet overdue that the last look did not hand out either (the audio was freed
    // while playing): look again later instead of at once, over and over.
    if (due <= now && SentSincePlay == sent) return bounded;
    return due;
}

void WaveFileReader::Execute() {
    ThreadIdText = ThreadIdHex(ThreadId());
    platform::OutputDebugText("WaveFileReader Thread ID:" + ThreadIdText);
    while (!Terminated()) {
        try {
            const std::int64_t t0 = GetElapsedTime();
            Sleep.Wait(NextLookNs());
            if (Terminated()) break;
            Serve(t0);
        } catch (const std::exception& e) {
            ReportError(ErrorReport, "WaveFileReader::Execute", __LINE__, e.what());
        }
    }
    std::lock_guard lock(Lock);
    TotalBytes = 0;
    Buffer.reset();
}

}  // namespace orvanta
