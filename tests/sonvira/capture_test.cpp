// An audio-input slot on the real sound device: PortAudio on ALSA's default device,
// which the test command points at a PulseAudio server with a virtual device
// (ORVANTA_SOUND_SERVER is then set and the test must pass); skipped on a machine
// without any sound server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "sonvira/engine/audio_input.h"

namespace sonvira {
namespace {

TEST(SonviraCapture, AnOpenSlotFillsItsRingEvery20Ms) {
    AudioInputSlots slots(SystemCaptureBackend());
    slots.Setup();
    if (slots.DeviceCount() == 0) {
        if (std::getenv("ORVANTA_SOUND_SERVER") != nullptr) FAIL() << "no capture device although a sound server runs";
        GTEST_SKIP() << "no sound server reachable";
    }
    ASSERT_EQ(slots.WaveinOpen(0), 0);
    ASSERT_EQ(slots.WaveinStart(0), 0);
    // Taken every 20 ms as the send thread takes it (a reader four frames behind finds the
    // ring's positions alike, and so empty).
    std::array<std::uint8_t, kFrameBytes> frame{};
    int taken = 0;
    const auto begin = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 25; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        taken += slots.ReadFrame(0, frame.data()) == kFrameBytes ? 1 : 0;
    }
    const std::uint32_t buffers = slots.Slot(0).CapturedBuffers.load();
    // A loaded machine stretches the 25 sleeps; the device still fills one buffer a 20 ms.
    const auto periods = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count() / 20);
    slots.WaveinClose(0);
    EXPECT_GE(buffers, periods * 3 / 5) << "about one buffer of 20 ms in every 20 ms";
    EXPECT_LE(buffers, periods + 15);
    EXPECT_GE(taken, 10);
    EXPECT_FALSE(slots.Slot(0).Failed.load());
    EXPECT_FALSE(slots.Slot(0).HasDevice.load());
}

}  // namespace
}  // namespace sonvira
