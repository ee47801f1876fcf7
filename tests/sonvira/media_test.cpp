// The music server's media: the A-law table and the mix, the wave reader, the
// audio-input rings, and the RTP engine's ticks as a speaker receives them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "orvanta/media/g711.h"
#include "sonvira/engine/media/audio_input.h"
#include "sonvira/engine/media/rtp_engine.h"
#include "sonvira/engine/media/rtp_mix.h"
#include "sonvira/engine/media/wave_file.h"
#include "sonvira/engine/songs/song_test.h"
#include "sonvira_fixture.h"
#include "sound_output_fixture.h"
#include "support/temp_dir.h"
#include "wave_fixture.h"

namespace sonvira::test {
namespace {

// The independent codec the tests compare against. The value is narrowed to 16 bits, so callers
// keep it within -32768..32767: 40000 would wrap to a negative sample instead of clipping.
std::uint8_t ReferenceAlaw(int sample) {
    return orvanta::G711Codec::EncodeSample(static_cast<std::int16_t>(sample), orvanta::G711Codec::ALaw);
}

// The encoder works on a whole frame, so the sample is spread over all of it and the first code
// stands for the rest.
std::uint8_t EncodeOne(float sample) {
    Frame frame{};
    frame.fill(sample);
    std::array<std::uint8_t, kFrameSamples> codes{};
    rtp_alaw_encode(frame.data(), codes.data());
    return codes[0];
}

TEST(SonviraAlaw, EncodesEverySampleAsTheG711ReferenceDoes) {
    Frame frame{};
    std::array<std::uint8_t, kFrameSamples> codes{};
    // Walks the 65535 values from -32767 to 32767 a frame at a time, leaving out -32768, which
    // lies beyond the clip. The last frame starts at 32673 and would run to 32832, so the min
    // holds its tail at 32767; line up the same min in the check below if the range changes.
    for (int base = -32767; base <= 32767; base += kFrameSamples) {
        for (int i = 0; i < kFrameSamples; ++i) frame[static_cast<std::size_t>(i)] = static_cast<float>(std::min(base + i, 32767));
        rtp_alaw_encode(frame.data(), codes.data());
        for (int i = 0; i < kFrameSamples; ++i) {
            const int sample = std::min(base + i, 32767);
            // The reference quarters a sample before its sign is taken: -3..-1 come out as
            // the positive code of 0, here as the negative one. Both decode to 8 in size.
            if (sample > -4 && sample < 0) continue;
            ASSERT_EQ(codes[static_cast<std::size_t>(i)], ReferenceAlaw(sample)) << "sample " << sample;
        }
    }
}

// Pins the two conversions that happen before the table lookup: the clip to +-32767, and the cut
// toward zero, which also decides the sign bit.
TEST(SonviraAlaw, ClipsAndTruncatesTowardZero) {
    EXPECT_EQ(EncodeOne(40000.0f), ReferenceAlaw(32767));
    EXPECT_EQ(EncodeOne(-40000.0f), ReferenceAlaw(-32767));
    // -0.9 truncates to 0, a non-negative sample; -16.5 to -16.
    EXPECT_EQ(EncodeOne(-0.9f), 0xD5);
    // -15.9 truncates to -15. Its magnitude shifted right by 4 is 0, the same table entry as
    // silence, but the sample is still negative, so the top bit is cleared: 0xD5 & 0x7F = 0x55.
    EXPECT_EQ(EncodeOne(-15.9f), 0x55);
    EXPECT_EQ(EncodeOne(-16.5f), ReferenceAlaw(-16));
    EXPECT_EQ(alaw_table()[0], 0xD5);
}

// Between the whole samples too, and past the clip: every quarter step gets the code the
// table gives its magnitude truncated toward zero.
TEST(SonviraAlaw, FractionalSamplesTakeTheTablesCode) {
    Frame frame{};
    std::array<std::uint8_t, kFrameSamples> codes{};
    // The loop counts in quarter steps, so base runs from -132000 to 132000 and the samples from
    // -33000 to 33000. Integers of this size and their quarters are exact in a float, so the
    // expected truncation suffers no rounding.
    for (int base = -33000 * 4; base <= 33000 * 4; base += kFrameSamples) {
        for (int i = 0; i < kFrameSamples; ++i) frame[static_cast<std::size_t>(i)] = static_cast<float>(base + i) / 4.0f;
        rtp_alaw_encode(frame.data(), codes.data());
        for (int i = 0; i < kFrameSamples; ++i) {
            const float sample = frame[static_cast<std::size_t>(i)];
            const int v = static_cast<int>(std::clamp(sample, -32767.0f, 32767.0f));
            // The table is indexed by magnitude in steps of 16 and holds the codes of non-negative
            // samples; 32767 >> 4 = 2047 is the highest index used here. The sign is applied
            // afterwards by clearing the top bit, and it comes from the truncated value, so -0.75
            // keeps the positive code.
            const std::uint8_t code = alaw_table()[static_cast<std::size_t>(std::abs(v) >> 4)];
            ASSERT_EQ(codes[static_cast<std::size_t>(i)], v < 0 ? code & 0x7F : code) << "sample " << sample;
        }
    }
}

// The main source goes in at full level and the flag decides whether the sum of the others is
// scaled. With 1000 and -300 beside a main of 500, the 20 % mix gives 500 + 0.2 * 700 = 640 and
// the unscaled one 1200.
TEST(SonviraMix, SumsScalesAndAddsTheMainSource) {
    Frame main{};
    Frame a{};
    Frame b{};
    main.fill(500.0f);
    a.fill(1000.0f);
    b.fill(-300.0f);
    Frame mix{};
    struct Case {
        std::vector<const float*> Others;
        bool SubMix;
        float Expected;
    } cases[] = {
        {{}, true, 500.0f},                      // the main source alone, unscaled
        {{a.data()}, true, 500.0f + 200.0f},     // 1000 at 20 % adds 200
        {{a.data(), b.data()}, true, 500.0f + 0.2f * 700.0f},
        {{a.data(), b.data()}, false, 500.0f + 700.0f},
    };
    for (const Case& c : cases) {
        rtp_mix_sources(main.data(), c.Others.data(), static_cast<int>(c.Others.size()), c.SubMix, 20 / 100.0f, mix.data());
        EXPECT_FLOAT_EQ(mix[0], c.Expected);
        // The last sample is checked as well as the first, so a mix that stops before the end of
        // the frame shows up.
        EXPECT_FLOAT_EQ(mix[159], c.Expected);
    }
}

// The reader accepts extra chunks between fmt and data but wants fmt first, a RIFF size that
// matches the file, and a data chunk that lies wholly inside it. An empty chunk on the way ends
// the search.
TEST(SonviraWaveFile, FindsTheSampleDataOnlyInWellFormedFiles) {
    // Four 16-bit samples make 8 bytes and the first byte is 1, which is what the accepted cases
    // check for the size and the offset.
    const std::string data = Chunk("data", PcmBytes({1, 2, 3, 4}));
    const std::string list = Chunk("LIST", "INFOabcd");
    struct Case {
        const char* Name;
        std::string Bytes;
        bool Accepted;
    } cases[] = {
        {"plain", RiffWave(FmtChunk() + data), true},
        {"18-byte fmt", RiffWave(FmtChunk(18) + data), true},
        {"LIST between fmt and data", RiffWave(FmtChunk() + list + data), true},
        {"LIST before fmt", RiffWave(list + FmtChunk() + data), false},
        {"RIFF size one byte off", RiffWave(FmtChunk() + data, 1), false},
        {"no data chunk", RiffWave(FmtChunk() + list), false},
        {"empty chunk before data", RiffWave(FmtChunk() + Chunk("junk", "") + data), false},
        {"data past the end", RiffWave(FmtChunk() + data.substr(0, data.size() - 2)), false},
        {"not WAVE", "RIFF" + std::string("\x0c\0\0\0", 4) + "AVI fmt ", false},
    };
    for (const Case& c : cases) {
        std::uint32_t size = 0;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.Bytes.data());
        // A negative result means rejected. Otherwise it is the offset of the first sample byte,
        // and size receives the length of the data.
        const std::int64_t at = wav_find_data(bytes, c.Bytes.size(), size);
        EXPECT_EQ(at >= 0, c.Accepted) << c.Name;
        if (at >= 0) {
            EXPECT_EQ(size, 8u) << c.Name;
            EXPECT_EQ(bytes[at], 1) << c.Name;
        }
    }
}

// A capture backend with named devices that records what is opened.
struct FakeCapture {
    std::vector<std::string> Names;
    std::vector<int> Opened;
    // The functions capture this object, so it must outlive every AudioInputSlots built on the
    // backend; the tests declare it first. The names are read when the backend is asked, not when
    // it is made.
    CaptureBackend Backend() {
        CaptureBackend b;
        b.DeviceNames = [this] { return Names; };
        // The callback is dropped, as the fake stream produces no sound: the tests feed samples by
        // calling OnData themselves. The new stream is handed to the caller, who owns it, and 0
        // reports success.
        b.Open = [this](int index, platform::AudioInput::Callback, std::unique_ptr<platform::AudioInput>& input) {
            struct Stream final : platform::AudioInput {
                int Start() override { return 0; }
                int Stop() override { return 0; }
            };
            Opened.push_back(index);
            input = std::make_unique<Stream>();
            return 0;
        };
        b.ErrorText = [](int code) { return std::to_string(code); };
        return b;
    }
};

TEST(SonviraAudioInput, NamesDevicesAndFindsThemByTheirCutName) {
    FakeCapture capture;
    for (int i = 0; i < 20; ++i) capture.Names.push_back("Device " + std::to_string(i));
    AudioInputSlots slots(capture.Backend());
    // Setup reports how many devices the backend named, while the slots stop at 15.
    EXPECT_EQ(slots.Setup(), 20);
    EXPECT_EQ(slots.DeviceCount(), 15);

    // Two names alike in their first 31 characters map to the first of them.
    capture.Names = {"Line input of the first USB sound card", "Line input of the first USB sound card #2"};
    AudioInputSlots alike(capture.Backend());
    alike.Setup();
    ASSERT_EQ(alike.DeviceCount(), 2);
    // Slot 1 opens but takes device 0, because the search uses the cut name "Line input of the
    // first USB sou", which both devices share. The slot number and the device number must
    // therefore not be used for one another.
    EXPECT_EQ(alike.WaveinOpen(1), 0);
    EXPECT_EQ(alike.Slot(1).DeviceId, 0);
    EXPECT_EQ(alike.FindSlot(u"Line input of the first USB sound card #2"), 1);
    // The beginning of a name is not enough for a match.
    EXPECT_EQ(alike.FindSlot(u"Line input"), -1);
}

// Follows the read and write positions of one slot's ring through waiting, reading, overrun and
// failure. The steps build on each other, so an added OnData or ReadFrame changes the values
// expected further down.
TEST(SonviraAudioInput, TheRingHandsOverAFrameOnlyWhenMoreThanOneWaits) {
    FakeCapture capture;
    capture.Names = {"Mic"};
    AudioInputSlots slots(capture.Backend());
    slots.Setup();
    ASSERT_EQ(slots.WaveinOpen(0), 0);
    ASSERT_EQ(slots.WaveinStart(0), 0);
    std::array<std::int16_t, kFrameSamples> buffer{};
    std::array<std::uint8_t, kFrameBytes> frame{};
    buffer.fill(7);
    slots.OnData(0, buffer.data(), buffer.size());
    // The reader needs strictly more than one frame, so the newest frame stays behind until
    // another arrives. That costs a frame of delay on live input.
    EXPECT_EQ(slots.ReadFrame(0, frame.data()), 0);  // exactly 320 bytes wait
    buffer.fill(9);
    slots.OnData(0, buffer.data(), buffer.size());
    // Now 640 bytes wait and one frame is handed over, the older one filled with 7. The first byte
    // of the frame is the low byte of its first sample.
    EXPECT_EQ(slots.ReadFrame(0, frame.data()), kFrameBytes);
    EXPECT_EQ(frame[0], 7);
    EXPECT_EQ(slots.ReadFrame(0, frame.data()), 0);  // 320 left

    // A reader that falls behind loses what was overwritten: the ring holds four frames
    // and the reader goes on from where it stood.
    for (std::int16_t v = 20; v < 26; ++v) {
        buffer.fill(v);
        slots.OnData(0, buffer.data(), buffer.size());
    }
    ASSERT_EQ(slots.ReadFrame(0, frame.data()), kFrameBytes);
    // Two frames were written before the loop and one was read, so the reader stands at place 1 of
    // 4. The values 20 to 25 go to places 2, 3, 0, 1, 2, 3, which leaves 23 at place 1.
    EXPECT_EQ(frame[0], 23);

    // A short buffer marks the slot failed until it is closed.
    slots.OnData(0, buffer.data(), 100);
    // OnData counts samples, not bytes: 100 is less than the 160 of a frame.
    EXPECT_TRUE(slots.Slot(0).Failed.load());
    slots.WaveinClose(0);
    EXPECT_FALSE(slots.Slot(0).Failed.load());
    EXPECT_FALSE(slots.Slot(0).HasDevice.load());
}

// A speaker's RTP port on 127.0.0.1.
// A new test replaces the one that still plays; Stop ends a test that would never end.
TEST(SonviraSongTest, ANewTestReplacesThePlayingOneAndStopEndsIt) {
    // Declared before the player so that it is destroyed after it, as the player's outputs record
    // into it.
    HeardSound heard;
    SongTestPlayer player(RecordingOpener(heard, false));
    // The two sounds differ in length and in value, so bytes of the first that reached the second
    // output would show in the comparison.
    const std::vector<std::uint8_t> first(8000, 1);
    const std::vector<std::uint8_t> second(6000, 2);
    player.Play(first);
    ASSERT_TRUE(WaitUntil([&] { return heard.Output(0).size() == first.size(); }, 2000));
    player.Play(second);
    ASSERT_TRUE(WaitUntil([&] { return heard.Output(1).size() == second.size(); }, 2000));
    EXPECT_EQ(heard.Output(1), second);
    EXPECT_EQ(player.Started(), 2);
    {
        // The player may still be writing to the record from its own side, so the counter is read
        // under the record's mutex.
        std::lock_guard lock(heard.Mutex);
        EXPECT_EQ(heard.Resets, 1) << "the first output dropped what it had queued";
    }
    const auto begin = std::chrono::steady_clock::now();
    player.Stop();
    // The test would play for ever: a stop that waited for its end would not return.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3000));
    player.Play(first);
    // Two plays opened two outputs; the third call, made after Stop, must not open another.
    EXPECT_EQ(heard.Opened(), 2u) << "nothing plays after Stop";
}

// An output that cannot be opened plays nothing and says why.
TEST(SonviraSongTest, AnOutputThatDoesNotOpenPlaysNothing) {
    // The opener fails without setting the output. The attempt still counts as started, its code
    // is kept as the last result, and no bytes are counted as played.
    SongTestPlayer player([](std::size_t, std::unique_ptr<platform::AudioOutput>&) { return -9996; });
    player.Play(std::vector<std::uint8_t>(320, 1));
    ASSERT_TRUE(WaitUntil([&] { return player.Started() == 1; }, 2000));
    EXPECT_EQ(player.LastResult(), -9996);
    EXPECT_EQ(player.PlayedBytes(), 0u);
}

// Stands in for a speaker: a UDP socket on the loopback address whose packets the kernel queues,
// so a test can run several ticks first and read the packets afterwards.
class RtpReceiver {
public:
    // The address is zeroed, so bind gets port 0 and the system picks a free one; getsockname
    // writes it back into the same structure. This lets several receivers live side by side.
    RtpReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        // 300000 microseconds. Without this limit a test that expects no packet would block for
        // ever in recv.
        timeval t{0, 300000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~RtpReceiver() { ::close(fd_); }
    std::uint16_t Port() const { return port_; }
    // Lets a test send from this socket, so that the engine sees the packet come from the
    // speaker's own RTP address.
    int Fd() const { return fd_; }
    // The next packet, or an empty one after 300 ms.
    std::vector<std::uint8_t> Next() {
        std::vector<std::uint8_t> packet(2048);
        const ssize_t n = ::recv(fd_, packet.data(), packet.size(), 0);
        // recv gives -1 when the time runs out, which becomes an empty packet. Callers tell it
        // from a real one by its size, and must do so before reading header bytes if a packet may
        // be absent.
        packet.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return packet;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

std::uint16_t Sequence(const std::vector<std::uint8_t>& p) { return static_cast<std::uint16_t>(p[2] << 8 | p[3]); }
// Both header readers take big-endian fields. The first byte is widened to unsigned before the
// shift, as a value of 0x80 or more shifted by 24 does not fit a signed int.
std::uint32_t Timestamp(const std::vector<std::uint8_t>& p) {
    return static_cast<std::uint32_t>(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
}

// Drives an engine over the fixture's tables. A test sets up lists and speakers in the tables,
// loads songs, calls Publish so the engine sees the state, and then runs ticks by hand or starts
// the threads. The engine refers to inputs_, so inputs_ must stay declared before it.
class RtpEngineTest : public TablesTest {
protected:
    RtpEngineTest() : inputs_(CaptureBackend{}), engine_(*tables_, inputs_) {
        std::uint16_t port = 0;
        EXPECT_EQ(engine_.Open(port), RtpEngine::OpenResult::Ok);
    }
    // List `n` active and past its first delay, with the gain `gain`.
    void ActiveList(int n, float gain) {
        ListRecord& list = List(n);
        list.Loaded = true;
        list.Active = true;
        list.FirstDelay = 0;
        list.Player.Gain.Gain = gain;
    }
    // Speaker `s` in a call, playing `main` mixed with `others`, at `receiver`.
    void PlayingSpeaker(int s, int main, const std::vector<int>& others, const RtpReceiver& receiver) {
        // The tests later compare the first packet with the speaker's Stream record. The engine
        // counts on by itself and leaves the record at its starting values, so the comparison
        // holds even after many ticks.
        SpeakerRecord& speaker = Speaker(s);
        speaker.Used = true;
        speaker.Call.Playing = true;
        speaker.MainSource = main;
        std::size_t k = 0;
        for (int n : others) speaker.Sources[k++] = static_cast<std::int16_t>(n);
        // The list of sources ends with kNoSource. The entry after the last source must be written
        // even when there are none, or old entries would still be read.
        speaker.Sources[k] = kNoSource;
        speaker.RtpAddress = Address("127.0.0.1", receiver.Port());
        tables_->RtpStreamReset(speaker);
    }
    // Takes the tables' mutex for the duration of the call. Code that already holds it, such as
    // the media watcher, must call engine_.Publish directly.
    void Publish() {
        std::lock_guard lock(tables_->Mutex());
        engine_.Publish(*tables_);
    }
    // Takes the real loading path: a wave file on disk, the reader, then the engine, which becomes
    // the song's owner. A failed ASSERT here leaves this helper only, and the test itself goes on.
    void Song(int n, const std::vector<std::int16_t>& samples) {
        const std::string path = temp_.path() + "/song" + std::to_string(n) + ".wav";
        // Padded past the loader's 1024-byte minimum with a trailing chunk.
        WriteBytes(path, RiffWave(FmtChunk() + Chunk("data", PcmBytes(samples)) + Chunk("pad ", std::string(1024, '\0'))));
        std::unique_ptr<LoadedSong> song = frame_source_read(path);
        ASSERT_TRUE(song);
        engine_.LoadSong(n, std::move(song));
    }

    testsupport::TempDir temp_;
    AudioInputSlots inputs_;
    RtpEngine engine_;
};

// A sawtooth within -15000..14999, so the values fit 16 bits. With step 37, sample 811 is 30007 %
// 30000 - 15000 = -14993. Different steps give songs that can be told apart in a mix.
std::vector<std::int16_t> Ramp(int count, int step) {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < count; ++i) samples.push_back(static_cast<std::int16_t>((i * step) % 30000 - 15000));
    return samples;
}

TEST_F(RtpEngineTest, ASpeakerReceivesTheSongScaledEncodedAndInSequence) {
    RtpReceiver receiver;
    ActiveList(16, 0.5f);
    // List 16 is the main source and is also named among the sources. The payload check expects it
    // once, so it must not be added a second time at the reduced level.
    PlayingSpeaker(3, 16, {16}, receiver);
    // This step keeps the halved samples clear of -3..-1, where the reference coder differs in
    // sign; the closest is -8 * 0.5 = -4 at sample 1216. Check this again when changing the step
    // or the gain.
    const std::vector<std::int16_t> samples = Ramp(12 * kFrameSamples, 37);
    Song(16, samples);
    Publish();
    EXPECT_TRUE(engine_.Playing(16));
    for (int t = 0; t < 12; ++t) engine_.RunTick();

    std::vector<std::uint8_t> previous;
    for (int k = 0; k < 12; ++k) {
        const std::vector<std::uint8_t> p = receiver.Next();
        // 12 bytes of RTP header and 160 A-law codes, one per sample.
        ASSERT_EQ(p.size(), 172u) << "packet " << k;
        // RTP version 2 without padding, extension or contributing sources. The low seven bits of
        // the next byte are the payload type, 8 for A-law, and its top bit is the marker, here set
        // on the first ten packets.
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1] & 0x7F, 8);
        EXPECT_EQ((p[1] & 0x80) != 0, k < 10) << "marker of packet " << k;
        if (k == 0) {
            EXPECT_EQ(Sequence(p), Speaker(3).Stream.Sequence);
            EXPECT_EQ(Timestamp(p), Speaker(3).Stream.Timestamp);
        } else {
            // The cast lets the expected number wrap from 65535 to 0 as the 16-bit field does,
            // since a stream may start close to the end of the range.
            EXPECT_EQ(Sequence(p), static_cast<std::uint16_t>(Sequence(previous) + 1));
            EXPECT_EQ(Timestamp(p), Timestamp(previous) + 160);
        }
        for (int i = 0; i < kFrameSamples; ++i) {
            const float scaled = static_cast<float>(samples[static_cast<std::size_t>(k * kFrameSamples + i)]) * 0.5f;
            ASSERT_EQ(p[static_cast<std::size_t>(12 + i)], ReferenceAlaw(static_cast<int>(scaled))) << k << "/" << i;
        }
        previous = p;
    }
    EXPECT_EQ(engine_.SentPackets(3), 12u);
}

// Speakers with the same main source and sources share one mix; any difference (the
// main source, one source more or fewer) gives a speaker its own. Each packet carries the
// mix of its own speaker's sources, in the tick that made it or sent one tick later.
TEST_F(RtpEngineTest, EachSpeakerGetsTheMixOfItsOwnSources) {
    struct Case {
        int Main;
        std::vector<int> Sources;
    };
    // Eight speakers need five different mixes. Entries 0, 1 and 5 are alike, and so are 2 and 7;
    // they are kept apart on purpose of the check, so sharing cannot rest on neighbours alone.
    // Entry 4 has no sources, and entry 6 has a main source that its list does not name.
    const std::vector<Case> cases{
        {16, {16, 17}}, {16, {16, 17}}, {17, {16, 17}}, {16, {16, 17, 18}},
        {18, {}},       {16, {16, 17}}, {18, {16, 17}}, {17, {16, 17}},
    };
    std::array<std::vector<std::int16_t>, 3> songs{Ramp(6 * kFrameSamples, 37), Ramp(6 * kFrameSamples, 53),
                                                   Ramp(6 * kFrameSamples, 71)};
    std::array<RtpReceiver, 8> receivers;
    for (int n = 0; n < 3; ++n) {
        ActiveList(16 + n, 1.0f);
        Song(16 + n, songs[static_cast<std::size_t>(n)]);
    }
    for (std::size_t s = 0; s < cases.size(); ++s) {
        PlayingSpeaker(static_cast<int>(s), cases[s].Main, cases[s].Sources, receivers[s]);
    }
    Publish();
    // Two ticks made and sent at once, then two paced ones (the second sends the first).
    engine_.RunTick();
    engine_.RunTick();
    engine_.PacedTick();
    engine_.PacedTick();
    // Four ticks leave three packets per speaker: the two direct ticks send at once, the first
    // paced tick only makes its packet, and the second sends that one while holding back its own.
    for (int tick = 0; tick < 3; ++tick) {
        std::array<Frame, 3> frames{};
        for (std::size_t n = 0; n < 3; ++n) {
            for (std::size_t i = 0; i < kFrameSamples; ++i) {
                frames[n][i] = songs[n][static_cast<std::size_t>(tick * kFrameSamples) + i];
            }
        }
        for (std::size_t s = 0; s < cases.size(); ++s) {
            std::vector<const float*> others;
            for (int n : cases[s].Sources) {
                // The main source is left out of the others, because the mix already carries it at
                // full level.
                if (n != cases[s].Main) others.push_back(frames[static_cast<std::size_t>(n - 16)].data());
            }
            Frame mix{};
            rtp_mix_sources(frames[static_cast<std::size_t>(cases[s].Main - 16)].data(), others.data(),
                            static_cast<int>(others.size()), true, 0.2f, mix.data());
            std::array<std::uint8_t, kFrameSamples> expected{};
            // The expectation uses the same mix and encoder as the engine, so this test proves
            // which sources reach which speaker. The arithmetic itself is covered by the mix and
            // A-law tests above.
            rtp_alaw_encode(mix.data(), expected.data());
            const std::vector<std::uint8_t> p = receivers[s].Next();
            ASSERT_EQ(p.size(), 172u) << "speaker " << s << " tick " << tick;
            EXPECT_EQ(Sequence(p), static_cast<std::uint16_t>(Speaker(static_cast<int>(s)).Stream.Sequence + tick));
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), p.begin() + 12)) << "speaker " << s << " tick " << tick;
        }
    }
}

TEST_F(RtpEngineTest, ASongEndingMidFrameIsPaddedThenSilentThenReleased) {
    RtpReceiver receiver;
    ActiveList(20, 1.0f);
    PlayingSpeaker(0, 20, {}, receiver);
    // 200 samples: one full frame and 40 samples of a second, so codes 40 to 159 of the second
    // packet must be silence.
    std::vector<std::int16_t> samples(kFrameSamples + 40, 1000);
    Song(20, samples);
    Publish();
    engine_.RunTick();
    engine_.RunTick();
    const std::vector<std::uint8_t> full = receiver.Next();
    const std::vector<std::uint8_t> partial = receiver.Next();
    ASSERT_EQ(partial.size(), 172u);
    EXPECT_EQ(full[12 + 159], ReferenceAlaw(1000));
    EXPECT_EQ(partial[12 + 39], ReferenceAlaw(1000));
    EXPECT_EQ(partial[12 + 40], ReferenceAlaw(0));
    engine_.RunTick();  // end reached: one silent tick
    EXPECT_EQ(receiver.Next()[12], ReferenceAlaw(0));
    // The song still counts as playing during the silent tick after its end; the following tick
    // lets it go.
    EXPECT_TRUE(engine_.Playing(20));
    engine_.RunTick();  // released
    EXPECT_FALSE(engine_.Playing(20));
    engine_.ReleaseRetired();
}

TEST_F(RtpEngineTest, AListThatWentInactiveAddsNothingToTheMix) {
    RtpReceiver receiver;
    ActiveList(16, 1.0f);
    ActiveList(17, 1.0f);
    PlayingSpeaker(0, 16, {16, 17}, receiver);
    Song(16, std::vector<std::int16_t>(20 * kFrameSamples, 1000));
    Song(17, std::vector<std::int16_t>(20 * kFrameSamples, 4000));
    Publish();
    engine_.RunTick();
    // 1000 + 0.2 * 4000 = 1800. Byte 12 is the first code after the header.
    EXPECT_EQ(receiver.Next()[12], ReferenceAlaw(1000 + 800));  // 4000 at 20 %
    // List 17 stops; the speaker's sources still name it until the next speaker pass.
    List(17).Active = false;
    Publish();
    engine_.RunTick();
    EXPECT_EQ(receiver.Next()[12], ReferenceAlaw(1000));
}

TEST_F(RtpEngineTest, ListsInTheirFirstDelayOrStoppedSendSilence) {
    RtpReceiver receiver;
    ActiveList(16, 1.0f);
    // A list in its first delay still makes frames, silent ones, so the speaker keeps receiving
    // packets. The song has one constant value, so this test does not tell whether the delay uses
    // up any of it.
    List(16).FirstDelay = 3;
    PlayingSpeaker(0, 16, {}, receiver);
    Song(16, std::vector<std::int16_t>(20 * kFrameSamples, 1000));
    Publish();
    engine_.RunTick();
    EXPECT_EQ(receiver.Next()[12], ReferenceAlaw(0));
    List(16).FirstDelay = 0;
    Publish();
    engine_.RunTick();
    EXPECT_EQ(receiver.Next()[12], ReferenceAlaw(1000));
    // The request takes effect in the next tick, which is silent and releases the song at once,
    // unlike a song that runs out and is released one tick later.
    engine_.RequestStop(16);
    engine_.RunTick();
    EXPECT_EQ(receiver.Next()[12], ReferenceAlaw(0));
    EXPECT_FALSE(engine_.Playing(16));
    // A speaker whose main source made no frame gets nothing.
    List(16).Active = false;
    Publish();
    engine_.RunTick();
    EXPECT_TRUE(receiver.Next().empty());
}

// Builds its own tables and engine, because the fixture's inputs have an empty backend and this
// test needs an opened capture slot. No song is loaded: the list's live flags and slot number 0
// make the ring its source.
TEST(SonviraLiveInput, ALiveListSendsTheCapturedFrameTimesItsGain) {
    FakeCapture capture;
    capture.Names = {"Line In"};
    AudioInputSlots inputs(capture.Backend());
    inputs.Setup();
    ASSERT_EQ(inputs.WaveinOpen(0), 0);
    ASSERT_EQ(inputs.WaveinStart(0), 0);
    RecordingView view;
    platform::ManualClock clock;
    auto tables = MakeMusicTables(view, clock);
    tables->ListTableInit();
    tables->DeviceTableInit();
    RtpEngine engine(*tables, inputs);
    std::uint16_t port = 0;
    ASSERT_EQ(engine.Open(port), RtpEngine::OpenResult::Ok);
    RtpReceiver receiver;
    ListRecord& list = tables->List(16);
    list.Active = true;
    list.Player.LiveNow = true;
    list.Player.InputReady = true;
    list.Player.WaveInDevId = 0;
    list.Player.Gain.Gain = 2.0f;
    SpeakerRecord& speaker = tables->Speaker(1);
    speaker.Call.Playing = true;
    speaker.MainSource = 16;
    speaker.Sources[0] = kNoSource;
    speaker.RtpAddress = Address("127.0.0.1", receiver.Port());
    engine.Publish(*tables);
    std::array<std::int16_t, kFrameSamples> captured{};
    // Three frames wait. The first two ticks take 300 and 500, doubled by the gain to 600 and
    // 1000; the third finds only the frame of 700, which the ring does not hand over yet.
    for (std::int16_t v : {300, 500, 700}) {
        captured.fill(v);
        inputs.OnData(0, captured.data(), captured.size());
    }
    engine.RunTick();
    engine.RunTick();
    engine.RunTick();
    EXPECT_EQ(receiver.Next()[12], ReferenceAlaw(600));
    EXPECT_EQ(receiver.Next()[12], ReferenceAlaw(1000));
    EXPECT_EQ(receiver.Next()[12], ReferenceAlaw(0)) << "one frame stays in the ring: silence";
    inputs.WaveinClose(0);
}

TEST_F(RtpEngineTest, PeriodsWithoutATickStillAdvanceTheTimestamp) {
    RtpReceiver receiver;
    ActiveList(16, 1.0f);
    PlayingSpeaker(0, 16, {}, receiver);
    Publish();
    engine_.RunTick();
    // Two periods passed without a tick, so the timestamp moves by 2 + 1 periods, 480 samples,
    // while the sequence number goes up by one as no packet was lost. The list has no song, yet
    // its packets still go out.
    engine_.RunTick(2);
    const std::vector<std::uint8_t> a = receiver.Next();
    const std::vector<std::uint8_t> b = receiver.Next();
    EXPECT_EQ(Timestamp(b), Timestamp(a) + 3 * 160);
    EXPECT_EQ(Sequence(b), static_cast<std::uint16_t>(Sequence(a) + 1));
    EXPECT_EQ(engine_.MissedTicks(), 2u);
}

TEST_F(RtpEngineTest, ThePacedTickSendsThePreviousTicksPacketsWhereTheSpeakerIsNow) {
    RtpReceiver first;
    RtpReceiver moved;
    RtpReceiver stopping;
    RtpReceiver restarted;
    ActiveList(16, 1.0f);
    PlayingSpeaker(0, 16, {}, first);
    PlayingSpeaker(1, 16, {}, stopping);
    PlayingSpeaker(2, 16, {}, restarted);
    const std::vector<std::int16_t> samples = Ramp(4 * kFrameSamples, 37);
    Song(16, samples);
    Publish();
    // Both values are taken before the ticks and the stream reset, to compare with what is sent
    // afterwards.
    const std::uint32_t start = Speaker(0).Stream.Timestamp;
    const std::uint32_t oldSsrc = Speaker(2).Stream.Ssrc;
    engine_.PacedTick();
    EXPECT_TRUE(first.Next().empty()) << "the first tick only makes its packets";
    // Before the next tick: speaker 0 moves its RTP port, speaker 1 stops playing,
    // speaker 2 begins a new stream (a new call), and two periods pass without a tick.
    Speaker(0).RtpAddress = Address("127.0.0.1", moved.Port());
    Speaker(1).Call.Playing = false;
    tables_->RtpStreamReset(Speaker(2));
    Publish();
    // Sends what the first tick made, after checking it against the published state: speaker 0's
    // packet goes to the new port, speaker 1's is dropped, and so is speaker 2's, which belongs to
    // the old stream. It also makes the next packets, which the last tick sends.
    engine_.PacedTick(2);
    engine_.PacedTick();
    const std::vector<std::uint8_t> a = moved.Next();
    const std::vector<std::uint8_t> b = moved.Next();
    ASSERT_EQ(a.size(), 172u);
    ASSERT_EQ(b.size(), 172u);
    EXPECT_EQ(Sequence(a), Speaker(0).Stream.Sequence);
    EXPECT_EQ(Sequence(b), static_cast<std::uint16_t>(Sequence(a) + 1));
    // Sent one period late, with the two skipped: on the grid of the time it goes out.
    EXPECT_EQ(Timestamp(a), start + 2 * 160);
    EXPECT_EQ(Timestamp(b), Timestamp(a) + 160);
    for (int i = 0; i < kFrameSamples; ++i) {
        ASSERT_EQ(a[static_cast<std::size_t>(12 + i)], ReferenceAlaw(samples[static_cast<std::size_t>(i)])) << i;
        // The second packet carries the very next frame of the song: skipped periods move the
        // timestamp on but drop no audio.
        ASSERT_EQ(b[static_cast<std::size_t>(12 + i)], ReferenceAlaw(samples[static_cast<std::size_t>(kFrameSamples + i)])) << i;
    }
    EXPECT_TRUE(first.Next().empty());
    EXPECT_TRUE(stopping.Next().empty()) << "made before its call ended, never sent";
    // The new stream begins with its own first packet; the old stream's last is dropped.
    const std::vector<std::uint8_t> c = restarted.Next();
    ASSERT_EQ(c.size(), 172u);
    // The stream's SSRC lies big-endian in bytes 8 to 11. It shows that the packet belongs to the
    // stream begun by the reset.
    const std::uint32_t ssrc = static_cast<std::uint32_t>(c[8]) << 24 | c[9] << 16 | c[10] << 8 | c[11];
    EXPECT_EQ(ssrc, Speaker(2).Stream.Ssrc);
    EXPECT_NE(ssrc, oldSsrc);
    EXPECT_EQ(Sequence(c), Speaker(2).Stream.Sequence);
    EXPECT_NE(c[1] & 0x80, 0) << "the first packet of a stream carries the marker";
    EXPECT_EQ(engine_.MissedTicks(), 2u);
}

TEST_F(RtpEngineTest, PacedThreadsSendEvery20MsAndCountTheSpeakersRtp) {
    RtpReceiver receiver;
    ActiveList(16, 1.0f);
    PlayingSpeaker(0, 16, {}, receiver);
    {
        std::lock_guard lock(tables_->Mutex());
        // Here the watcher publishes in place of the fixture's helper. MediaChanged is called with
        // the mutex held, so the watcher must not lock it again.
        tables_->SetMediaWatcher([this] { engine_.Publish(*tables_); });
        tables_->MediaChanged();
    }
    engine_.Start();
    const auto started = std::chrono::steady_clock::now();
    int packets = 0;
    while (packets < 25 && !receiver.Next().empty()) ++packets;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(packets, 25);
    // 25 packets span 24 gaps, 480 ms, so the bound of 460 ms allows some jitter. It catches
    // sending too fast; too slow shows only as a gap of 300 ms, which ends the loop early.
    EXPECT_GT(elapsed, std::chrono::milliseconds(25 * 20 - 40));

    // The speaker's own RTP counts; a SIP answer from its address does not.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(engine_.Port());
    // 0x80 in the first byte carries RTP version 2 in its top bits, while the letter S, 0x53, does
    // not.
    const std::string rtp(172, '\x80');
    const std::string sip = "SIP/2.0 200 OK\r\n\r\n";
    ::sendto(receiver.Fd(), sip.data(), sip.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::sendto(receiver.Fd(), rtp.data(), rtp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::sendto(receiver.Fd(), rtp.data(), rtp.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    bool counted = false;
    // The packets are counted on the engine's side, so the test polls for up to about 500 ms. It
    // sleeps without the mutex, leaving the engine free to take it.
    for (int i = 0; i < 100 && !counted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(tables_->Mutex());
        counted = Speaker(0).RtpReceived == 2;
    }
    EXPECT_TRUE(counted);
    // Stopped before the mutex is taken below, as holding it could block an engine thread that has
    // yet to finish. The count is then read once more, with nothing left to change it.
    engine_.Stop();
    std::lock_guard lock(tables_->Mutex());
    EXPECT_EQ(Speaker(0).RtpReceived, 2u);
    EXPECT_TRUE(Speaker(0).Call.FirstRtpReceived);
    // The watcher captures the fixture, so it is removed before the engine it publishes to goes
    // away.
    tables_->SetMediaWatcher({});
}

}  // namespace
}  // namespace sonvira::test
