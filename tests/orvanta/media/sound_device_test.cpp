// The sound devices through the real code path: PortAudio on ALSA's default device. The
// test command runs a PulseAudio server with a virtual device (ORVANTA_SOUND_SERVER is
// then set and these tests must pass); on a developer machine without any sound server
// they are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "orvanta/media/wave_device.h"
#include "platform/audio_device.h"

namespace orvanta {
namespace {

using Clock = std::chrono::steady_clock;

bool SoundServerRequired() { return std::getenv("ORVANTA_SOUND_SERVER") != nullptr; }

// Skips when no device can be had and none is required.
#define REQUIRE_SOUND_DEVICE(opened, what)                                                             \
    do {                                                                                               \
        if (!(opened)) {                                                                               \
            if (SoundServerRequired()) FAIL() << what << " did not open although a sound server runs"; \
            GTEST_SKIP() << "no sound server reachable: " << what << " could not be opened";           \
        }                                                                                              \
    } while (0)

TEST(SoundDevice, CaptureDevicesAreListed) {
    const auto names = platform::CaptureDeviceNames();
    REQUIRE_SOUND_DEVICE(!names.empty(), "a capture device");
    for (const auto& name : names) EXPECT_FALSE(name.empty());
}

TEST(SoundDevice, CaptureDeliversPacedTwentyMillisecondFrames) {
    WaveDeviceReader reader;
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    std::vector<std::int32_t> lengths;
    reader.SetOnData([&](const std::uint8_t*, std::int32_t length) {
        std::lock_guard lock(mutex);
        arrivals.push_back(Clock::now());
        lengths.push_back(length);
    });
    reader.SetCapturing(true);
    reader.SetDeviceIndex(-1);
    reader.Open();
    REQUIRE_SOUND_DEVICE(reader.IsOpen(), "the default capture device");
    const auto first = [&] {
        std::lock_guard lock(mutex);
        return arrivals.empty() ? std::optional<Clock::time_point>() : arrivals.front();
    };
    for (int i = 0; i < 1000 && !first(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(first()) << "no frame in 10 s";
    const Clock::time_point begin = *first();
    std::this_thread::sleep_until(begin + std::chrono::milliseconds(2600));
    reader.SetCapturing(false);

    std::lock_guard lock(mutex);
    for (auto length : lengths) EXPECT_EQ(length, 160);
    // Counted from the first frame. A sound server may hand over what it buffered in one
    // burst at the start; from then on a real device delivers 50 frames a second, 100 in
    // the two seconds below, a few late or early on a loaded machine (one that returns
    // frames at processor speed would deliver thousands).
    const auto window = std::count_if(arrivals.begin(), arrivals.end(), [&](Clock::time_point t) {
        return t >= begin + std::chrono::milliseconds(500) && t < begin + std::chrono::milliseconds(2500);
    });
    EXPECT_GE(window, 50) << arrivals.size() << " frames in all";
    EXPECT_LE(window, 150) << arrivals.size() << " frames in all";
    EXPECT_FALSE(reader.GetDeviceName().empty());
}

TEST(SoundDevice, PlaybackConsumesAudioInRealTime) {
    std::unique_ptr<platform::AudioOutput> output;
    const int rc = platform::OpenAudioOutput(8000, WaveDeviceWriter::PlayBufferSize, output);
    REQUIRE_SOUND_DEVICE(rc == 0, "the default output device");
    std::vector<std::uint8_t> second(16000);
    for (std::size_t i = 0; i < second.size(); i += 2) second[i + 1] = static_cast<std::uint8_t>((i / 40) % 2 ? 0x10 : 0xF0);
    ASSERT_EQ(output->Write(second.data(), second.size()), second.size());
    const auto begin = Clock::now();
    while (output->QueuedBytes() > 0 && Clock::now() - begin < std::chrono::seconds(15)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    EXPECT_EQ(output->QueuedBytes(), 0u);
    EXPECT_GE(output->PlayedBytes(), 16000u);
    // One second of audio; the device may buffer ahead a little, and a sound server on a
    // loaded machine falls behind.
    EXPECT_GE(took, 500) << "audio was taken faster than real time";
    EXPECT_LE(took, 12000);
}

TEST(SoundDevice, MonitorWriterNeverHoldsUpItsCaller) {
    WaveDeviceWriter writer;
    REQUIRE_SOUND_DEVICE(writer.IsOpen(), "the default output device");
    std::vector<std::uint8_t> piece(320, 0);
    // Three seconds of monitor audio offered at once: the writer takes what the device
    // can follow and drops the rest, without waiting.
    const auto begin = Clock::now();
    for (int i = 0; i < 150; ++i) writer.AddQueue(piece.data(), 320, false);
    // Following the device would take about three seconds.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_GT(writer.GetDroppedBatches(), 0u);
}

}  // namespace
}  // namespace orvanta
