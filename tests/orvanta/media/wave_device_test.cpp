/*
 * Checks microphone gain, capture and playback without any sound hardware. Samples are pushed by
 * hand into a WaveDeviceReader, which scales them by the volume from its settings, encodes them as
 * A-law and passes the frame to a callback, provided capturing is on. A WaveDeviceWriter takes
 * bytes through AddQueue, gathers them into batches and hands these to a fake device that copies
 * each write, so the assertions can read what went out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "orvanta/media/g711.h"
#include "orvanta/media/sound_input_settings.h"
#include "orvanta/media/wave_device.h"

namespace orvanta {
namespace {

TEST(MicrophoneGain, Table) {
    struct Case {
        float volume;
        std::int16_t in;
        std::int16_t out;
    };
    // Volume 10 leaves a sample as it is; others scale by volume / 10, cut toward zero and clamped
    // to 16 bits: 1001 at 15 gives 1501.5, so 1501. At 20, a sample of 300 stays 300 while 301
    // doubles; at 5 even 300 shrinks, to 150. A negative volume acts like 0.
    const Case cases[] = {
        {10, 301, 301},     {10, -32768, -32768}, {20, 300, 300},     {20, -300, -300},  {20, 301, 602},
        {20, -301, -602},   {20, 20000, 32767},   {20, -20000, -32768}, {20, 16384, 32767}, {20, -16384, -32768},
        {15, 1001, 1501},   {5, 7, 3},            {5, -7, -3},        {5, 0, 0},         {5, 300, 150},
        {0, 12345, 0},      {0, -1, 0},           {1, -32768, -3276},
        // Any stored volume: none overflows, none flips the sign.
        {2147483647.0f, 301, 32767}, {2147483647.0f, -301, -32768}, {1e30f, 1000, 32767}, {-20, 12345, 0},
        {-2147483648.0f, -32768, 0},
    };
    for (const auto& c : cases) {
        std::int16_t sample = c.in;
        ApplyMicrophoneGain(&sample, 1, c.volume);
        EXPECT_EQ(sample, c.out) << "volume " << c.volume << " sample " << c.in;
    }
}

class FixedVolume final : public SoundInputSettings {
public:
    explicit FixedVolume(std::int32_t volume) : volume_(volume) {}
    std::int32_t GetMicrophoneVolume(const std::string& name) override {
        asked = name;
        return volume_;
    }
    std::int32_t FindCaptureDeviceIndex(const std::string&) override { return -1; }
    // Starts as a marker, so that a volume query is visible as a change.
    std::string asked = "unset";

private:
    std::int32_t volume_;
};

TEST(WaveDeviceReaderTest, CapturedBuffersGetTheGainAndGoOutAsALaw) {
    WaveDeviceReader reader;
    FixedVolume settings(20);
    reader.SetSoundInputSettings(&settings);
    std::vector<std::vector<std::uint8_t>> frames;
    reader.SetOnData([&](const std::uint8_t* data, std::int32_t length) { frames.emplace_back(data, data + length); });

    std::vector<std::int16_t> buffer(160);
    // The index is unsigned, so for i below 80 the difference wraps and the cast brings it back as
    // a negative sample. The ramp runs from -8000 to 7900: doubled it never clips, and it includes
    // samples of at most 300 in size, which the gain leaves alone.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::int16_t>(i * 100 - 8000);

    reader.ProcessBuffer(buffer.data(), buffer.size());  // not capturing yet
    EXPECT_TRUE(frames.empty());
    reader.SetCapturing(true);
    reader.ProcessBuffer(buffer.data(), buffer.size());
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].size(), 160u);
    EXPECT_EQ(reader.GetBuffersDone(), 2u);
    EXPECT_EQ(reader.GetVolume(), 20.0f);
    EXPECT_EQ(settings.asked, "");  // no device opened: no name
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        // Taken from the buffer after the call: had ProcessBuffer scaled the caller's samples in
        // place, 400 would now read 800 and the expected value would be scaled twice.
        std::int16_t expected = buffer[i];
        ApplyMicrophoneGain(&expected, 1, 20);
        ASSERT_EQ(frames[0][i], G711Codec::EncodeSample(expected, G711Codec::ALaw)) << i;
    }

    reader.SetOnData(nullptr);
    reader.ProcessBuffer(buffer.data(), buffer.size());
    EXPECT_EQ(frames.size(), 1u);
}

// A device that records what is written and claims a backlog the test sets.
class RecordingOutput final : public platform::AudioOutput {
public:
    std::size_t Write(const std::uint8_t* pcm, std::size_t bytes) override {
        writes.emplace_back(pcm, pcm + bytes);
        return bytes;
    }
    // Does not grow with Write, so the test alone decides whether the writer sees a backlog.
    std::size_t QueuedBytes() const override { return backlog; }
    std::uint64_t PlayedBytes() const override { return 0; }
    int Reset() override {
        ++resets;
        return 0;
    }
    int Pause() override { return 0; }

    std::vector<std::vector<std::uint8_t>> writes;
    std::size_t backlog = 0;
    int resets = 0;
};

struct WriterFixture {
    RecordingOutput* output;
    std::unique_ptr<WaveDeviceWriter> writer;
    WriterFixture() {
        auto device = std::make_unique<RecordingOutput>();
        // Taken before the move, which empties device; valid as long as writer owns the device.
        output = device.get();
        writer = std::make_unique<WaveDeviceWriter>(nullptr, std::move(device));
    }
};

TEST(WaveDeviceWriterTest, MonitorAudioIsWrittenInBatches) {
    WriterFixture f;
    std::vector<std::uint8_t> piece(320);
    for (int i = 0; i < 16; ++i) {
        std::fill(piece.begin(), piece.end(), static_cast<std::uint8_t>(i));
        f.writer->AddQueue(piece.data(), 320, false);
    }
    ASSERT_EQ(f.output->writes.size(), 2u);
    EXPECT_EQ(f.output->writes[0].size(), 2560u);  // eight pieces: the first total above 2400
    EXPECT_EQ(f.output->writes[1].size(), 2560u);
    EXPECT_EQ(f.output->writes[0][0], 0);
    // Batch two holds pieces 8 to 15, so its last byte must come from piece 15.
    EXPECT_EQ(f.output->writes[1][2559], 15);
    EXPECT_EQ(f.writer->GetPendingBytes(), 0);

    f.writer->AddQueue(piece.data(), 320, false);
    EXPECT_EQ(f.writer->GetPendingBytes(), 320);
    f.writer->ResetPending();
    EXPECT_EQ(f.writer->GetPendingBytes(), 0);
    // Seven pieces make 2240 bytes, short of the limit; with the dropped 320 still counted they
    // would reach 2560 and go out.
    for (int i = 0; i < 7; ++i) f.writer->AddQueue(piece.data(), 320, false);
    EXPECT_EQ(f.output->writes.size(), 2u);  // the dropped piece does not count toward a batch
}

TEST(WaveDeviceWriterTest, OneLargeCallStaysInsideTheBatchArea) {
    WriterFixture f;
    std::vector<std::uint8_t> big(40000, 3);
    f.writer->AddQueue(big.data(), 40000, false);
    std::size_t total = 0;
    for (const auto& w : f.output->writes) {
        EXPECT_LE(w.size(), WaveDeviceWriter::PendingSize);
        total += w.size();
    }
    // Bytes may still be pending after the call, so written and pending together must account for
    // all 40000.
    EXPECT_EQ(total + static_cast<std::size_t>(f.writer->GetPendingBytes()), 40000u);
}

TEST(WaveDeviceWriterTest, FlushNowWritesAtOnce) {
    WriterFixture f;
    std::vector<std::uint8_t> clip(6432, 9);
    f.writer->AddQueue(clip.data(), 6432, true);
    ASSERT_EQ(f.output->writes.size(), 1u);
    EXPECT_EQ(f.output->writes[0], clip);
    // A flush with nothing queued must not reach the device as an empty write.
    f.writer->AddQueue(clip.data(), 0, true);
    EXPECT_EQ(f.output->writes.size(), 1u);
}

TEST(WaveDeviceWriterTest, InactiveWriterWritesNothing) {
    WriterFixture f;
    f.writer->SetActive(false);
    // 3000 bytes exceed the batch limit, so an active writer would write in either mode.
    std::vector<std::uint8_t> piece(3000, 1);
    f.writer->AddQueue(piece.data(), 3000, false);
    f.writer->AddQueue(piece.data(), 3000, true);
    EXPECT_TRUE(f.output->writes.empty());
}

TEST(WaveDeviceWriterTest, AMonitorFarBehindDropsBatchesInsteadOfWaiting) {
    WriterFixture f;
    f.output->backlog = WaveDeviceWriter::MaxMonitorBacklog + 1;
    std::vector<std::uint8_t> piece(320, 1);
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 80; ++i) f.writer->AddQueue(piece.data(), 320, false);
    // The backlog never drains: a writer that waited for it would not return.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
    EXPECT_TRUE(f.output->writes.empty());
    // 80 pieces at eight to a batch. Dropped audio is not kept for later: once the backlog is
    // gone, eight new pieces give one write.
    EXPECT_EQ(f.writer->GetDroppedBatches(), 10u);
    f.output->backlog = 0;
    for (int i = 0; i < 8; ++i) f.writer->AddQueue(piece.data(), 320, false);
    EXPECT_EQ(f.output->writes.size(), 1u);
}

TEST(WaveDeviceWriterTest, StopDropsWhatTheDeviceHolds) {
    WriterFixture f;
    f.writer->Stop();
    EXPECT_EQ(f.output->resets, 1);
}

}  // namespace
}  // namespace orvanta
