// WaveFileReader: a wave file (or a buffer of ready A-law bytes) as a paced stream of
// packets. The whole file is read and encoded to A-law before Play; the player thread
// then hands one packet at a time to OnPayload, spaced by a microsecond deadline. The
// thread sleeps until that deadline itself (a timer at the absolute time, so the packets
// keep their grid and no clock thread or event stands between the deadline and the
// send); a Wake only adds a look whether a packet is due. While it does not play, the
// player thread sleeps until Play wakes it. The seat thread calls the loading and play
// operations; the callbacks run on the player thread.
//
// On a clock other than the system's (tests), the thread cannot sleep until a deadline
// of that clock: it then looks every WaitTimeout ms and at each Wake.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "orvanta/media/g711.h"
#include "platform/clock.h"
#include "platform/deadline_wait.h"
#include "platform/thread.h"

namespace orvanta {

class ReportErrorThread;
class ReportEventThread;
class ReportWarningThread;

class WaveFileReader final : public platform::Thread {
public:
    using PayloadCallback = std::function<void(const std::uint8_t* data, std::int32_t length)>;
    using PlayDoneCallback = std::function<void()>;

    explicit WaveFileReader(const platform::Clock& clock = platform::DefaultClock());
    // Ends the thread and waits for it.
    ~WaveFileReader() override;

    // Set-up, before Start.
    void SetOnPayload(PayloadCallback callback) { OnPayload = std::move(callback); }
    void SetOnPlayDone(PlayDoneCallback callback) { OnPlayDone = std::move(callback); }
    void SetReports(ReportErrorThread* error, ReportWarningThread* warning, ReportEventThread* event) {
        ErrorReport = error;
        WarningReport = warning;
        EventReport = event;
    }
    // The caller side paces on a plain grid; the called side runs slightly ahead.
    void SetPlainPacing(bool value) { PlainPacing = value; }
    void SetWaitTimeout(std::int32_t ms) { WaitTimeout = ms; }

    // Seat thread.
    void SetFileName(const std::string& name) { FileName = name; }
    const std::string& GetFileName() const { return FileName; }
    // Loads FileName (any earlier audio is freed first); on any failure nothing is loaded.
    void PrepaidPayload();
    // Takes `length` ready G.711 bytes as the audio.
    void PrepaidPayloadBuffer(const std::uint8_t* data, std::int32_t length);
    void SetLoop(bool value) { Loop.store(value, std::memory_order_release); }
    // Milliseconds, at least 10 (15 without plain pacing).
    void SetPtime(std::uint32_t ms);
    // Starts from packet 0 after 100 ms; with nothing left to play, reports play-done at once.
    void Play();
    // Stops handing out packets and, 100 ms later (at once when it was not playing),
    // rewinds. The audio stays loaded.
    void Stop();
    void FreeResource();

    // Any thread: the player looks whether a packet is due now.
    void Wake() { Sleep.Wake(); }
    // One pass of the player loop after a wake-up (the thread calls it; tests drive it).
    void ServeWakeUp() { Serve(GetElapsedTime()); }

    // Microseconds since construction on the clock.
    std::int64_t GetElapsedTime();
    bool GetPlaying() const { return Playing.load(std::memory_order_acquire); }
    std::int32_t GetTotalBytes() const { return TotalBytes.load(std::memory_order_acquire); }
    std::uint32_t GetPacketCount() const { return PacketCount.load(std::memory_order_acquire); }
    std::uint32_t GetPacketSize() const { return PacketSize.load(std::memory_order_acquire); }
    std::uint32_t GetCurrentIndex() const { return CurrentIndex.load(std::memory_order_acquire); }
    std::uint32_t GetPtime() const { return Ptime.load(std::memory_order_acquire); }
    std::int64_t GetMaxWatingTime() const { return maxWatingTime.load(); }
    std::int64_t GetMaxWatingTime2() const { return maxWatingTime2.load(); }
    std::int64_t GetMaxSendTime() const { return maxSendTime.load(); }
    std::int64_t GetFullRunTime() const { return fullRunTime.load(); }

protected:
    void Execute() override;

private:
    void Serve(std::int64_t t0);
    void ClearStatistics();
    void Rewind();
    void SetPacketLayout();
    // Player thread: the time of the next look, CLOCK_MONOTONIC nanoseconds (-1: none
    // until a wake-up).
    std::int64_t NextLookNs();
    static void Raise(std::atomic<std::int64_t>& value, std::int64_t candidate);

    const platform::Clock& clock_;
    PayloadCallback OnPayload;
    PlayDoneCallback OnPlayDone;
    // Held while the audio is replaced or a packet is handed out, so a packet never
    // points into freed audio.
    std::mutex Lock;
    std::unique_ptr<std::uint8_t[]> Buffer;
    std::atomic<std::int32_t> TotalBytes{0};
    std::atomic<std::uint32_t> PacketCount{0};
    std::atomic<std::uint32_t> PacketSize{0};
    std::atomic<std::uint32_t> CurrentIndex{0};
    std::string ThreadIdText;
    G711Codec Codec;
    std::int32_t WaitTimeout = 10;
    std::atomic<std::uint32_t> Ptime{10};
    std::int64_t StartCounter;
    std::string FileName;
    std::atomic<bool> Playing{false};
    std::atomic<bool> Loop{false};
    ReportErrorThread* ErrorReport = nullptr;
    ReportWarningThread* WarningReport = nullptr;
    ReportEventThread* EventReport = nullptr;
    // Whether clock_ is the system clock, whose deadlines the thread can sleep until.
    const bool SystemPaced;
    platform::DeadlineWait Sleep;
    bool PlainPacing = false;
    std::atomic<std::int64_t> maxWatingTime{0};
    std::atomic<std::int64_t> maxWatingTime2{0};
    std::atomic<std::int64_t> maxSendTime{0};
    std::atomic<std::int64_t> fullRunTime{0};
    std::int64_t Deadline = 0;       // player thread only
    std::uint32_t SentSincePlay = 0;  // under Lock
    std::uint32_t SentAtLastLook = 0;  // under Lock, player thread only
};

}  // namespace orvanta
