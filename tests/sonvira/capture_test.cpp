// An audio-input slot on the real sound device: PortAudio on ALSA's default device,
// which the test command points at a PulseAudio server with a virtual device
// (ORVANTA_SOUND_SERVER is then set and the test must pass); skipped on a machine
// without any sound server.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "sonvira/engine/media/audio_input.h"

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
    const auto buffers = [&] { return slots.Slot(0).CapturedBuffers.load(); };
    const auto tick = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        taken += slots.ReadFrame(0, frame.data()) == kFrameBytes ? 1 : 0;
    };
    for (int i = 0; i < 500 && buffers() == 0; ++i) tick();
    ASSERT_GT(buffers(), 0u) << "no buffer in 10 s";
    // A sound server may hand over what it buffered in one burst at the start; from half a
    // second on a device fills one buffer a 20 ms, 100 in the two seconds counted (a few
    // late or early on a loaded machine; one that runs at twice the rate would fill 200).
    const auto first = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < first + std::chrono::milliseconds(500)) tick();
    const std::uint32_t before = buffers();
    while (std::chrono::steady_clock::now() < first + std::chrono::milliseconds(2500)) tick();
    const std::uint32_t window = buffers() - before;
    slots.WaveinClose(0);
    EXPECT_GE(window, 50u);
    EXPECT_LE(window, 150u);
    EXPECT_GE(taken, 25);
    EXPECT_FALSE(slots.Slot(0).Failed.load());
    EXPECT_FALSE(slots.Slot(0).HasDevice.load());
}

}  // namespace
}  // namespace sonvira
